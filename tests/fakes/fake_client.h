#ifndef PARCELO_TESTS_FAKES_FAKE_CLIENT_H_
#define PARCELO_TESTS_FAKES_FAKE_CLIENT_H_

#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "smtp/client.h"

namespace parcelo::testing {

// A sender that records what it was given, reading each file whole, and
// answers with a set error. The hooks let a test touch the files while they
// are "sent".
class FakeClient : public smtp::Client {
 public:
  struct Attachment {
    std::string path;
    std::string content;
  };

  Error SendMail(const smtp::Mail& mail,
                 const smtp::SourceFiles& files) override {
    ++calls;
    last_mail = &mail;
    attachments.clear();
    if (before_read) before_read();
    for (const smtp::SourceFile& f : files) {
      Attachment a{f.path, ""};
      char buf[4096];
      ssize_t n;
      size_t cap = stop_early.count(f.path) ? 1 : sizeof buf;
      while ((n = ::read(f.fd, buf, cap)) > 0) {
        a.content.append(buf, static_cast<size_t>(n));
        if (stop_early.count(f.path)) break;
      }
      attachments.push_back(a);
    }
    if (after_read) after_read();
    return fail.empty() ? Error() : Error(fail);
  }
  void SetConfig(smtp::Config*) override {}
  void SetLogger(log::Logger*) override {}
  void SetTokenSource(smtp::TokenSource* source) override { tokens = source; }
  Error Check() override {
    ++checks;
    return fail.empty() ? Error() : Error(fail);
  }

  std::string fail;  // the error to answer with; empty for success
  std::function<void()> before_read;
  std::function<void()> after_read;
  // Paths of which only the first byte is read, as by a sender that
  // reported success without sending the whole file.
  std::set<std::string> stop_early;
  smtp::TokenSource* tokens = nullptr;
  int calls = 0;
  int checks = 0;
  const smtp::Mail* last_mail = nullptr;
  std::vector<Attachment> attachments;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_FAKE_CLIENT_H_
