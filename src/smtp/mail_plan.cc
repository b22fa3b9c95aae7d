#include "smtp/mail_plan.h"

#include <fmt/format.h>

#include "smtp/message.h"

namespace parcelo::smtp {
namespace {

// One sharing, the subjects numbered as if there were `assumed` messages.
Error FillMails(const Mail& mail, const SourceFiles& files,
                const std::vector<std::uint64_t>& parts, std::time_t now,
                const MessageSources& sources, std::uint64_t limit, int assumed,
                MailPlan* plan) {
  plan->mails.clear();
  plan->too_large.clear();
  // The frame of message k depends on its subject alone, not on which
  // files it holds.
  std::vector<std::uint64_t> frames;
  Mail numbered = mail;
  auto frame = [&](int k, std::uint64_t* bytes) -> Error {
    while (static_cast<int>(frames.size()) < k) {
      numbered.Subject = NumberedSubject(
          mail.Subject, static_cast<int>(frames.size()) + 1, assumed);
      MessageSizes sizes;
      if (Error e =
              MeasureMessage(numbered, {files[0]}, now, sources, &sizes)) {
        return e;
      }
      frames.push_back(sizes.frame);
    }
    *bytes = frames[k - 1];
    return {};
  };
  int k = 1;
  PlannedMail current;
  std::uint64_t bytes = 0;
  if (Error e = frame(k, &bytes)) return e;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (bytes + parts[i] <= limit) {
      current.files.push_back(i);
      bytes += parts[i];
      continue;
    }
    // A file that fits nowhere is left out; the message being filled stays
    // open for the files after it.
    const int next = current.files.empty() ? k : k + 1;
    std::uint64_t alone = 0;
    if (Error e = frame(next, &alone)) return e;
    alone += parts[i];
    if (alone > limit) {
      plan->too_large.push_back({i, alone, limit});
      continue;
    }
    plan->mails.push_back(std::move(current));
    k = next;
    current = PlannedMail{{}, {i}};
    bytes = alone;
  }
  if (!current.files.empty()) plan->mails.push_back(std::move(current));
  return {};
}

}  // namespace

std::string NumberedSubject(const std::string& subject, int k, int n) {
  if (n <= 1) return subject;
  return fmt::format("{} ({}/{})", subject, k, n);
}

Error PlanMails(const Mail& mail, const SourceFiles& files, std::time_t now,
                const MessageSources& sources, std::uint64_t limit,
                MailPlan* plan) {
  MessageSizes sizes;
  if (Error e = MeasureMessage(mail, files, now, sources, &sizes)) return e;
  // The numbers in the subjects take room, so the count of messages is
  // sought until the sharing needs no more than it assumed. It only grows,
  // and never beyond the number of files.
  int assumed = 1;
  for (;;) {
    if (Error e = FillMails(mail, files, sizes.parts, now, sources, limit,
                            assumed, plan)) {
      return e;
    }
    int n = static_cast<int>(plan->mails.size());
    if (n <= assumed) break;
    assumed = n;
  }
  // Fewer messages than assumed only shorten the subjects.
  int n = static_cast<int>(plan->mails.size());
  for (int k = 0; k < n; ++k) {
    plan->mails[k].subject = NumberedSubject(mail.Subject, k + 1, n);
  }
  return {};
}

}  // namespace parcelo::smtp
