#ifndef PARCELO_SMTP_SESSION_H_
#define PARCELO_SMTP_SESSION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "net/connection.h"
#include "smtp/auth.h"
#include "smtp/data_writer.h"
#include "smtp/session_options.h"

namespace parcelo::smtp {

// The client side of one SMTP connection (RFC 5321, with STARTTLS of RFC
// 3207 and AUTH of RFC 4954). Each command is one line sent at once; each
// reply is read whole and checked against the code the command expects.
class Session final : public DataChannel {
 public:
  // `conn` is open and its greeting not yet read.
  Session(std::unique_ptr<net::Connection> conn, std::string server_name,
          bool tls_active, const SessionOptions& options);
  ~Session();

  // Reads the greeting, which must be 220. When none has come after the
  // options' `greeting_warning`, calls `still_waiting` (if given) once and
  // waits on for the rest of the reply time-out.
  Error Greet(const std::function<void()>& still_waiting = {});
  Error StartTLS(const net::TlsClientConfig& config);
  // Signs in with `mechanism`. A final reply other than 235 is
  // ErrorCode::kRefused.
  Error Auth(AuthMechanism& mechanism);
  // The mechanisms the server advertised with AUTH, in its order.
  const std::vector<std::string>& mechanisms() const { return mechanisms_; }
  // The name the server gave itself in its reply to EHLO (or HELO).
  const std::string& announced_name() const { return announced_name_; }
  // The TLS version and cipher in use; empty without TLS.
  std::string tls_description() const { return conn_->TlsDescription(); }
  // The mechanism of the last AUTH; empty before one.
  const std::string& mechanism() const { return mechanism_; }
  // Every extension the server advertised, by keyword.
  const std::map<std::string, std::string>& extensions() const {
    return extensions_;
  }
  // Makes the introduction once: EHLO, or HELO when EHLO fails.
  Error Hello();
  // The parameter text of an extension the server advertised, if it did.
  std::optional<std::string> Extension(const std::string& keyword) const {
    auto it = extensions_.find(keyword);
    if (it == extensions_.end()) return std::nullopt;
    return it->second;
  }
  // MAIL FROM, declaring the message's `size` when given (RFC 1870).
  Error Mail(const std::string& from, std::optional<uint64_t> size = {});
  Error Rcpt(const std::string& to);
  // Opens the data phase; `*writer` stays valid as long as the session.
  Error Data(DataWriter** writer);

  // Whether the server takes commands in groups (RFC 2920).
  bool Pipelining() const { return Extension("PIPELINING").has_value(); }
  // The command of a pipelined transaction that failed.
  enum class Step { kMail, kRcpt, kData };
  // MAIL, every RCPT and DATA in one write, then every reply read in order
  // (RFC 2920). The first failure is returned with its `*step`; nothing is
  // sent when a line would not be one. A 354 after a failure drops the
  // connection, so that the server discards the transaction.
  Error PipelinedTransaction(const std::string& from,
                             std::optional<uint64_t> size,
                             const std::vector<std::string>& recipients,
                             Step* step, DataWriter** writer);

  // The data phase, as the writer that Data() hands out drives it: the
  // message text goes out in pieces; a failure breaks the session.
  Error SendData(std::string_view text) override;
  // Sends the rest of the text with the end of the data, and QUIT with it
  // when this is the `last` message and the server pipelines (its reply
  // then follows the verdict without another wait); reads the verdict,
  // which must be 250. A reply that came before the end fails instead: only
  // the answer to the whole message is the server's verdict.
  Error EndData(std::string rest, bool last) override;

  // QUIT, or only its reply when it went with the end of the data.
  Error Quit();
  // Drops the connection without a word.
  void Close();
  // Whether the connection was dropped, on purpose or because it broke:
  // nothing more can be said over it.
  bool Over() const { return over_; }
  bool tls_active() const { return tls_active_; }
  // Whether the server has said something that was not asked for yet.
  bool InputWaiting();

 private:
  Error Ehlo();
  std::string MailLine(const std::string& from,
                       std::optional<uint64_t> size) const;
  // Hands out the data-phase writer once DATA was answered with 354.
  DataWriter* OpenData();
  // A transport failure: the connection is closed at once, so that nothing
  // later waits on it.
  Error Broken(Error e);
  // Sends `line` and reads the reply. `expect` is a code (250), a class
  // (25), or 0 for any code.
  Error Cmd(int expect, std::string_view line, int* code, std::string* text);
  Error Send(std::string_view line);
  // Reads one reply, which must arrive whole within the reply time-out (or
  // `timeout`).
  Error ReadReply(int expect, int* code, std::string* text);
  Error ReadReplyWithin(std::chrono::milliseconds timeout, int expect,
                        int* code, std::string* text);
  Error ReadLine(std::string* line);

  std::unique_ptr<net::Connection> conn_;
  std::string server_name_;
  bool tls_active_;
  SessionOptions options_;

  bool broken_ = false;
  bool over_ = false;
  bool did_hello_ = false;
  bool quit_sent_ = false;  // with the end of the data
  Error hello_error_;
  std::map<std::string, std::string> extensions_;
  std::vector<std::string> mechanisms_;
  std::string mechanism_;
  std::string announced_name_;

  std::string in_;  // bytes read but not yet taken
  size_t in_pos_ = 0;
  std::unique_ptr<DataWriter> data_;
};

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_SESSION_H_
