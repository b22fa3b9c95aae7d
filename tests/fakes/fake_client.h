#ifndef PARCELO_TESTS_FAKES_FAKE_CLIENT_H_
#define PARCELO_TESTS_FAKES_FAKE_CLIENT_H_

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "smtp/client.h"

namespace parcelo::testing {

// A sender that records what it was given, reading each file whole, and
// answers with a set error. By default every file goes in one mail that
// the server takes unless `fail` is set; `plan` and `answered` share the
// files among several mails and say how many were taken. The hooks let a
// test touch the files while they are "sent".
class FakeClient : public smtp::Client {
 public:
  struct Attachment {
    std::string path;
    std::string content;
  };

  Error SendMail(const smtp::Mail& mail, const smtp::SourceFiles& files,
                 smtp::Delivery* delivery) override {
    ++calls;
    last_mail = &mail;
    attachments.clear();
    smtp::Delivery d;
    d.mail_of_file = plan.empty() ? std::vector<int>(files.size(), 1) : plan;
    d.mails = 1;
    for (int m : d.mail_of_file) d.mails = std::max(d.mails, m);
    d.answered = answered >= 0 ? answered : fail.empty() ? d.mails : 0;
    d.ended = ended;
    d.too_large = too_large;
    if (before_read) before_read();
    for (size_t i = 0; i < files.size(); ++i) {
      // The mails after a refused one are never begun.
      int m = d.mail_of_file.at(i);
      if (m == 0 || m > d.answered + 1) continue;
      const smtp::SourceFile& f = files[i];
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
    if (delivery != nullptr) {
      d.on_answered = std::move(delivery->on_answered);
      *delivery = d;
      for (int m = 1; m <= d.answered && d.on_answered; ++m) {
        d.on_answered(m, "<fake." + std::to_string(m) + "@example.com>");
        if (after_answered) after_answered(m);
      }
    }
    return fail.empty() ? Error() : Error(fail, fail_code);
  }
  void SetConfig(smtp::Config*) override {}
  void SetLogger(log::Logger*) override {}
  void SetTokenSource(smtp::TokenSource* source) override { tokens = source; }
  Error Check() override {
    ++checks;
    return fail.empty() ? Error() : Error(fail);
  }
  // All files in one mail of `rehearsed_bytes`, or as `plan` shares them.
  Error Rehearse(const smtp::Mail&, const smtp::SourceFiles& files,
                 smtp::Delivery* delivery) override {
    ++rehearsals;
    smtp::Delivery d;
    d.connection = {"localhost:25", "no TLS", "", "PLAIN"};
    d.mail_of_file = plan.empty() ? std::vector<int>(files.size(), 1) : plan;
    d.mails = 1;
    for (int m : d.mail_of_file) d.mails = std::max(d.mails, m);
    d.mail_bytes.assign(static_cast<size_t>(d.mails), rehearsed_bytes);
    d.too_large = too_large;
    *delivery = d;
    return fail.empty() ? Error() : Error(fail);
  }

  std::string fail;  // the error to answer with; empty for success
  ErrorCode fail_code = ErrorCode::kOther;
  // For each file, the mail (from 1) that holds it, 0 for none; empty puts
  // them all in mail 1.
  std::vector<int> plan;
  int answered = -1;  // mails answered 250; -1: all, or none with `fail`
  bool ended = true;  // the session ended with 221
  std::vector<smtp::Delivery::TooLarge> too_large;
  std::function<void()> before_read;
  std::function<void()> after_read;
  // Called after the caller heard that mail `m` (from 1) was taken.
  std::function<void(int m)> after_answered;
  // Paths of which only the first byte is read, as by a sender that
  // reported success without sending the whole file.
  std::set<std::string> stop_early;
  smtp::TokenSource* tokens = nullptr;
  int calls = 0;
  int checks = 0;
  int rehearsals = 0;
  std::uint64_t rehearsed_bytes = 1000;
  const smtp::Mail* last_mail = nullptr;
  std::vector<Attachment> attachments;
};

}  // namespace parcelo::testing

#endif  // PARCELO_TESTS_FAKES_FAKE_CLIENT_H_
