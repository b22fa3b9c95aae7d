// A whole send against a server that says any bytes: an error or success,
// never a crash, a hang or a leak; success only after every message was
// ended and QUIT sent. With two files and a small limit, they may go in two
// messages of one session.

#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzz/fuzz_connection.h"
#include "fuzz/fuzz_util.h"
#include "smtp/client.h"

using namespace parcelo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  unsigned flags = data[0];
  std::string script(reinterpret_cast<const char*>(data) + 1, size - 1);

  static const int file = [] {
    int fd = memfd_create("attachment", 0);
    const char text[] = ".a file\nwith lines\r\n";
    if (write(fd, text, sizeof text - 1) < 0) fuzz::Fail("memfd");
    return fd;
  }();
  lseek(file, 0, SEEK_SET);
  static const int file2 = [] {
    int fd = memfd_create("attachment", 0);
    const char text[] = "another file\n";
    if (write(fd, text, sizeof text - 1) < 0) fuzz::Fail("memfd");
    return fd;
  }();

  // One record for every run: its TLS settings (the system's roots parsed
  // once) are cached in it, as in a real run.
  static smtp::Config config;
  config.Host = "localhost";
  config.Port = 25;
  config.SSL = flags & 1;
  config.TLS = flags & 2;
  config.Username = flags & 4 ? "user" : "";
  config.Password = flags & 4 ? "secret" : "";
  smtp::Mail mail;
  mail.From = "robot@example.com";
  mail.To = {"a@example.com"};
  mail.Copy = {"c@example.com"};
  mail.Body = "body\n";
  // What the client wrote, kept past the session that owns the connection.
  std::string sent;
  bool dialed = false;
  smtp::SessionOptions options;
  options.dial = [&](const std::string&, const net::TlsClientConfig*,
                     const net::Timeouts&,
                     std::unique_ptr<net::Connection>* out) -> Error {
    *out =
        std::make_unique<fuzz::FuzzConnection>(script, 1 + (flags >> 3), &sent);
    dialed = true;
    return {};
  };
  smtp::client sender(&config, nullptr);
  sender.SetSessionOptions(options);
  smtp::SourceFiles files;
  if (flags & 128) files.push_back({"dir/a.txt", file});
  if ((flags & 192) == 192) {
    lseek(file2, 0, SEEK_SET);
    files.push_back({"dir/b.txt", file2});
    // Room for either file alone, not for both.
    mail.MaxSize = 800;
    mail.Split = true;
  }
  smtp::Delivery delivery;
  Error e = sender.SendMail(mail, files, &delivery);
  int ends = 0;
  for (size_t at = 0; (at = sent.find("\r\n.\r\n", at)) != std::string::npos;
       at += 5) {
    ++ends;
  }
  fuzz::Check(delivery.delivered_mails() <= ends,
              "a mail taken that was not ended");
  if (!e) {
    fuzz::Check(dialed, "success without a connection");
    fuzz::Check(ends == delivery.mails && delivery.delivered_mails() == ends,
                "success without the end of every message");
    fuzz::Check(sent.ends_with("QUIT\r\n"), "success without QUIT");
  }
  return 0;
}
