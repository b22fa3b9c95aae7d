// The data-phase writer fed any bytes in any pieces: what goes on the wire
// has only CR LF line breaks, every line that begins with "." has it
// doubled, and taking the doubling off gives the input back with its line
// breaks as CR LF.

#include <memory>
#include <string>

#include "fuzz/fuzz_connection.h"
#include "fuzz/fuzz_util.h"
#include "smtp/data_writer.h"
#include "smtp/session.h"

using namespace parcelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  auto owned =
      std::make_unique<fuzz::FuzzConnection>("220 hi\r\n354 go\r\n", 1 << 20);
  fuzz::FuzzConnection* conn = owned.get();
  smtp::Session session(std::move(owned), "localhost", false,
                        smtp::SessionOptions());
  fuzz::Check(!session.Greet(), "greeting");
  smtp::DataWriter* writer = nullptr;
  fuzz::Check(!session.Data(&writer), "DATA");
  size_t head = conn->written().size();  // "DATA\r\n"
  std::string input;
  for (std::string_view piece : fuzz::Pieces(all)) {
    fuzz::Check(!writer->Write(piece), "write failed");
    input.append(piece);
  }
  // No verdict follows in the script: Close reads the end of the stream.
  writer->Close().Ignore();
  std::string wire = conn->written().substr(head);

  fuzz::Check(wire.size() >= 5 && wire.ends_with("\r\n.\r\n"),
              "no end-of-data line");
  wire.resize(wire.size() - 3);  // the "." line
  std::string unstuffed;
  size_t start = 0;
  while (start < wire.size()) {
    size_t end = wire.find("\r\n", start);
    fuzz::Check(end != std::string::npos, "line without CR LF");
    std::string_view line(wire.data() + start, end - start);
    fuzz::Check(line.find_first_of("\r\n") == std::string_view::npos,
                "bare CR or LF");
    if (!line.empty() && line[0] == '.') {
      fuzz::Check(line.size() >= 2 && line[1] == '.', "dot not doubled");
      line.remove_prefix(1);
    }
    unstuffed.append(line);
    unstuffed += "\r\n";
    start = end + 2;
  }
  std::string want = fuzz::CrLfLines(input);
  if (!want.ends_with("\r\n")) want += "\r\n";  // Close ends the last line
  fuzz::Check(unstuffed == want, "unstuffs to something else");
  return 0;
}
