// A minimal SMTP server for benchmarks: it accepts every command and throws
// the message away. One connection at a time, on 127.0.0.1.
//
//   smtp_sink [-d MS] PORT [ssl|starttls CERT KEY]
//
// ssl: implicit TLS; starttls: plain until the client's STARTTLS. After
// each connection it prints the longest time one read waited for the
// client, "longest_wait_ms=N", on standard error.
//
// -d plays a distant server: the greeting, each reply and the TLS close
// leave MS milliseconds after what they answer arrived. Replies to commands
// that arrived together (pipelined, RFC 2920) leave together, as they would
// over a link with that round trip.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  std::chrono::milliseconds delay{0};
  std::string in;
  double longest_wait_ms = 0;  // the longest the client kept us waiting
  Clock::time_point arrived = Clock::now();  // of the last bytes read
  std::string replies;                       // not yet sent
  Clock::time_point due;

  long Read(char* buf, size_t n) {
    Flush();  // nothing is read before what was asked is answered
    auto start = Clock::now();
    long r = ssl ? SSL_read(ssl, buf, static_cast<int>(n)) : read(fd, buf, n);
    arrived = Clock::now();
    std::chrono::duration<double, std::milli> waited = arrived - start;
    if (waited.count() > longest_wait_ms) longest_wait_ms = waited.count();
    return r;
  }
  // Queues a reply to what arrived last.
  void Write(const std::string& s) {
    if (replies.empty()) due = arrived + delay;
    replies += s;
  }
  void Flush() {
    if (replies.empty()) return;
    std::this_thread::sleep_until(due);
    if (ssl) {
      SSL_write(ssl, replies.data(), static_cast<int>(replies.size()));
    } else if (write(fd, replies.data(), replies.size()) < 0) {
      std::perror("write");
    }
    replies.clear();
  }
  bool Line(std::string* line) {
    for (;;) {
      size_t nl = in.find("\r\n");
      if (nl != std::string::npos) {
        *line = in.substr(0, nl);
        in.erase(0, nl + 2);
        return true;
      }
      char buf[4096];
      long n = Read(buf, sizeof buf);
      if (n <= 0) return false;
      in.append(buf, static_cast<size_t>(n));
    }
  }
  // Discards the data up to and including the end-of-data line.
  bool SkipData() {
    static const char kEnd[] = "\r\n.\r\n";
    std::string tail = "\r\n" + in;  // the data starts at a line start
    in.clear();
    static char buf[1 << 20];
    for (;;) {
      size_t at = tail.find(kEnd);
      if (at != std::string::npos) {
        in = tail.substr(at + 5);
        return true;
      }
      if (tail.size() > 4) tail.erase(0, tail.size() - 4);
      long n = Read(buf, sizeof buf);
      if (n <= 0) return false;
      tail.append(buf, static_cast<size_t>(n));
    }
  }
};

bool Accept(Conn& c, SSL_CTX* ctx) {
  c.ssl = SSL_new(ctx);
  SSL_set_fd(c.ssl, c.fd);
  return SSL_accept(c.ssl) == 1;
}

void Serve(Conn& c, SSL_CTX* starttls) {
  c.arrived = Clock::now();
  c.Write("220 sink ESMTP\r\n");
  std::string line;
  while (c.Line(&line)) {
    std::string verb = line.substr(0, 4);
    if (verb == "EHLO") {
      c.Write(starttls && !c.ssl
                  ? "250-sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n"
                    "250 STARTTLS\r\n"
                  : "250-sink\r\n250-PIPELINING\r\n250-8BITMIME\r\n"
                    "250 AUTH PLAIN LOGIN\r\n");
    } else if (line == "STARTTLS" && starttls && !c.ssl) {
      c.Write("220 go ahead\r\n");
      c.Flush();
      c.in.clear();
      if (!Accept(c, starttls)) return;
    } else if (verb == "AUTH") {
      c.Write("235 ok\r\n");
    } else if (verb == "DATA") {
      c.Write("354 go\r\n");
      if (!c.SkipData()) return;
      c.Write("250 discarded\r\n");
    } else if (verb == "QUIT") {
      c.Write("221 bye\r\n");
      c.Flush();
      // The close follows the 221 by the same delay: a client that waits
      // for it shows it.
      c.arrived = Clock::now();
      std::this_thread::sleep_until(c.arrived + c.delay);
      return;
    } else {
      c.Write("250 ok\r\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::milliseconds delay{0};
  if (argc > 2 && std::strcmp(argv[1], "-d") == 0) {
    delay = std::chrono::milliseconds(std::atoi(argv[2]));
    argc -= 2;
    argv += 2;
  }
  // A client that has gone must not end the sink.
  std::signal(SIGPIPE, SIG_IGN);
  bool ssl = argc == 5 && std::strcmp(argv[2], "ssl") == 0;
  bool starttls = argc == 5 && std::strcmp(argv[2], "starttls") == 0;
  if (argc != 2 && !ssl && !starttls) {
    std::fprintf(stderr,
                 "usage: smtp_sink [-d MS] PORT [ssl|starttls CERT KEY]\n");
    return 2;
  }
  SSL_CTX* ctx = nullptr;
  if (argc == 5) {
    ctx = SSL_CTX_new(TLS_server_method());
    // Whole records in few reads: the sink must never be what is measured.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, 256 * 1024);
    if (SSL_CTX_use_certificate_chain_file(ctx, argv[3]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[4], SSL_FILETYPE_PEM) != 1) {
      std::fprintf(stderr, "cannot load the certificate\n");
      return 1;
    }
  }
  int lfd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(lfd, 8) != 0) {
    std::perror("listen");
    return 1;
  }
  for (;;) {
    int fd = accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    Conn c;
    c.fd = fd;
    c.delay = delay;
    if (!ssl || Accept(c, ctx)) Serve(c, starttls ? ctx : nullptr);
    // What the bench reads: the longest wait for the client in this run.
    std::fprintf(stderr, "longest_wait_ms=%.3f\n", c.longest_wait_ms);
    std::fflush(stderr);
    if (c.ssl) {
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    }
    close(fd);
  }
}
