// A minimal SMTP server for benchmarks: it accepts every command and throws
// the message away. One connection at a time, on 127.0.0.1.
//
//   smtp_sink PORT [CERT KEY]   (with CERT and KEY: implicit TLS)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Conn {
  int fd;
  SSL* ssl;
  std::string in;

  long Read(char* buf, size_t n) {
    return ssl ? SSL_read(ssl, buf, static_cast<int>(n)) : read(fd, buf, n);
  }
  void Write(const std::string& s) {
    if (ssl) {
      SSL_write(ssl, s.data(), static_cast<int>(s.size()));
    } else if (write(fd, s.data(), s.size()) < 0) {
      std::perror("write");
    }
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

void Serve(Conn& c) {
  c.Write("220 sink ESMTP\r\n");
  std::string line;
  while (c.Line(&line)) {
    std::string verb = line.substr(0, 4);
    if (verb == "EHLO") {
      c.Write("250-sink\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN\r\n");
    } else if (verb == "AUTH") {
      c.Write("235 ok\r\n");
    } else if (verb == "DATA") {
      c.Write("354 go\r\n");
      if (!c.SkipData()) return;
      c.Write("250 discarded\r\n");
    } else if (verb == "QUIT") {
      c.Write("221 bye\r\n");
      return;
    } else {
      c.Write("250 ok\r\n");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s PORT [CERT KEY]\n", argv[0]);
    return 2;
  }
  SSL_CTX* ctx = nullptr;
  if (argc == 4) {
    ctx = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(ctx, argv[2]) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, argv[3], SSL_FILETYPE_PEM) != 1) {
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
    Conn c{fd, nullptr, ""};
    if (ctx) {
      c.ssl = SSL_new(ctx);
      SSL_set_fd(c.ssl, fd);
      if (SSL_accept(c.ssl) != 1) {
        SSL_free(c.ssl);
        close(fd);
        continue;
      }
    }
    Serve(c);
    if (c.ssl) SSL_free(c.ssl);
    close(fd);
  }
}
