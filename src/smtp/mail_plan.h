#ifndef PARCELO_SMTP_MAIL_PLAN_H_
#define PARCELO_SMTP_MAIL_PLAN_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/error.h"
#include "smtp/delivery.h"
#include "smtp/mail.h"
#include "smtp/message.h"
#include "smtp/source_file.h"

namespace parcelo::smtp {

// One message of a plan: its subject and the files it attaches.
struct PlannedMail {
  std::string subject;
  std::vector<std::size_t> files;  // places among the files given, in order
};

struct MailPlan {
  std::vector<PlannedMail> mails;
  std::vector<Delivery::TooLarge> too_large;
};

// Shares `files` (not empty), in their order, among messages of at most
// `limit` bytes each, as MessageSize counts them at `now`. Each file goes
// whole into the message being filled while that still fits, else it opens
// the next one: in order, not the fewest messages any order could make.
// With more than one message, each subject ends in " (k/n)". A file that
// does not fit even alone is in no message and is listed as too large.
Error PlanMails(const Mail& mail, const SourceFiles& files, std::time_t now,
                const MessageSources& sources, std::uint64_t limit,
                MailPlan* plan);

// The subject of message `k` (from 1) of `n`.
std::string NumberedSubject(const std::string& subject, int k, int n);

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_MAIL_PLAN_H_
