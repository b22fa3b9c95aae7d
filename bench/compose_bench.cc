// Composes a message with the given files attached into a writer that
// discards it, and prints the time taken and the peak resident set size.
//
//   compose_bench FILE...

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "base/writer.h"
#include "smtp/message.h"

int main(int argc, char** argv) {
  using namespace parcelo;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  smtp::Mail mail;
  mail.From = "bench@example.com";
  mail.To = {"sink@example.com"};
  mail.Subject = "bench";
  smtp::SourceFiles files;
  long long input = 0;
  for (int i = 1; i < argc; ++i) {
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) {
      std::perror(argv[i]);
      return 1;
    }
    input += lseek(fd, 0, SEEK_END);
    lseek(fd, 0, SEEK_SET);
    files.push_back({argv[i], fd});
  }
  DiscardWriter out;
  auto start = std::chrono::steady_clock::now();
  Error e = smtp::writeMessage(&out, mail, files, nullptr, 0);
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  if (e) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf(
      "input_bytes=%lld output_bytes=%llu seconds=%.3f MiB_per_s=%.0f "
      "peak_rss_KiB=%ld\n",
      input, out.bytes(), seconds, input / seconds / (1 << 20), ru.ru_maxrss);
  return 0;
}
