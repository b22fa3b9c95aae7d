#ifndef PARCELO_SMTP_DELIVERY_H_
#define PARCELO_SMTP_DELIVERY_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace parcelo::smtp {

// What became of the files of one call of SendMail: which mail held each
// file, and how many of those mails the server took.
struct Delivery {
  // A file that does not fit in a message even alone; it is never sent.
  struct TooLarge {
    std::size_t file;     // its place among the files given
    std::uint64_t bytes;  // the size of a message with it alone
    std::uint64_t limit;
  };

  // How the session reached the server; empty until it signed in.
  struct Connection {
    std::string server;       // host:port
    std::string security;     // "TLS", "STARTTLS" or "no TLS"
    std::string tls_version;  // "TLSv1.3"; empty without TLS
    std::string mechanism;    // "PLAIN", "XOAUTH2", ...; empty for none
  };

  Connection connection;
  // The mails planned; they went out one after another.
  int mails = 0;
  // How many of them, from the first, the server answered with 250.
  int answered = 0;
  // Whether the session then ended with 221. Without that nothing counts as
  // delivered: the worst that follows is a second copy, never a loss.
  bool ended = false;
  // For each file given, in order: the number (from 1) of the mail that
  // holds it, or 0 when it is in none.
  std::vector<int> mail_of_file;
  std::vector<TooLarge> too_large;
  // Filled by a rehearsal: each planned mail's size in bytes, and the
  // limit every mail is held to (0 for none) and whether the server's SIZE
  // set it, else mail.max_size.
  std::vector<std::uint64_t> mail_bytes;
  std::uint64_t limit = 0;
  bool servers_limit = false;
  // Set by the caller, kept by SendMail: called as soon as the server has
  // answered 250 to mail `mail` (from 1) with the Message-ID it carries,
  // before anything else is sent, so that the caller can note durably what
  // the server has.
  std::function<void(int mail, const std::string& message_id)> on_answered;

  // The mails delivered: answered with 250 in a session that ended with
  // 221. Only their files may be disposed of.
  int delivered_mails() const { return ended ? answered : 0; }
  // Whether the file at place `i` went out in a delivered mail.
  bool FileDelivered(std::size_t i) const {
    return i < mail_of_file.size() && mail_of_file[i] > 0 &&
           mail_of_file[i] <= delivered_mails();
  }
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_DELIVERY_H_
