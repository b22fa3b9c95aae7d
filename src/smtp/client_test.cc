// Each SMTP dialogue is written down as data: what the server answers, the
// lines the client must send, and the result.

#include "smtp/client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "base/unique_fd.h"
#include "tests/fakes/scripted_connection.h"
#include "tests/fakes/string_writer.h"
#include "tests/support/param_name.h"

namespace parcelo::smtp {
namespace {

using ::testing::ElementsAreArray;

constexpr char kPlainAuth[] = "AUTH PLAIN AHBhcmNlbG8Ac2VjcmV0";
constexpr char kEhlo[] = "EHLO localhost";
constexpr char kPipelining[] = "250-hi\n250-PIPELINING\n250 AUTH PLAIN";

struct Dialogue {
  const char* name;
  std::string host = "localhost";
  bool ssl = false, tls = false;
  std::vector<std::string> to = {"a@example.com"};
  std::string from = "robot@example.com";
  std::string user = "parcelo", password = "secret";
  std::string subject = "Files";
  bool unreadable_attachment = false;  // a folder, which opens but fails read
  std::string greeting = "220 mail.example.com ESMTP";
  std::vector<std::string> replies = {};
  std::vector<std::string> sent = {};    // what the client must send
  std::string result = {};               // empty for none
  std::vector<std::string> errors = {};  // lines logged at error
  bool data_ended = true;  // the "." was sent, when the data phase began
  std::vector<std::string> flights = {};  // when given: the lines each write
                                          // held, joined by " + "
};

void PrintTo(const Dialogue& d, std::ostream* os) { *os << d.name; }

// The replies of a server that takes the whole mail after `auth`.
std::vector<std::string> Accepting(std::vector<std::string> head) {
  for (const char* r : {"250 2.1.0 sender ok", "250 2.1.5 rcpt ok",
                        "354 go ahead", "250 2.0.0 queued", "221 2.0.0 bye"}) {
    head.push_back(r);
  }
  return head;
}

// The lines of a whole mail after `head`, the size declared when `size`;
// QUIT only when `quit`.
std::vector<std::string> Sent(std::vector<std::string> head,
                              bool eightbit = false, bool size = false,
                              bool quit = true) {
  head.push_back(std::string("MAIL FROM:<robot@example.com>") +
                 (size ? " SIZE=289" : "") +
                 (eightbit ? " BODY=8BITMIME" : ""));
  for (const char* s : {"RCPT TO:<a@example.com>", "DATA", "<data>"}) {
    head.push_back(s);
  }
  if (quit) head.push_back("QUIT");
  return head;
}

class ClientTest : public ::testing::TestWithParam<Dialogue> {
 protected:
  // Runs `d` against a scripted server; returns the result's text.
  std::string Run(const Dialogue& d) {
    config_.Host = d.host;
    config_.Port = 25;
    config_.SSL = d.ssl;
    config_.TLS = d.tls;
    config_.Username = d.user;
    config_.Password = d.password;
    mail_.From = d.from;
    mail_.To = d.to;
    mail_.Subject = d.subject;
    mail_.Body = ".first line\nsecond";
    conn_ =
        std::make_unique<testing::ScriptedConnection>(d.greeting, d.replies);
    if (!tls_error_.empty()) conn_->FailTlsWith(tls_error_);
    client c(&config_, &logger_);
    SessionOptions options;
    options.dial = [&](const std::string& hostport,
                       const net::TlsClientConfig* tls, const net::Timeouts&,
                       std::unique_ptr<net::Connection>* out) -> Error {
      dialed_ = hostport;
      dialed_tls_ = tls != nullptr;
      *out = std::make_unique<testing::BorrowedConnection>(conn_.get());
      return {};
    };
    c.SetSessionOptions(options);
    SourceFiles files;
    UniqueFd folder;
    if (d.unreadable_attachment) {
      folder.Reset(open("/", O_RDONLY | O_DIRECTORY));
      files.push_back({"/", folder.get()});
    }
    return c.SendMail(mail_, files).message();
  }

  std::vector<std::string> Lines(const char* level) const {
    std::vector<std::string> lines;
    std::string all = log_out_.data(), tag = std::string("[") + level + "] ";
    for (size_t pos = 0; pos < all.size();) {
      size_t nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl - pos);
      pos = nl + 1;
      if (size_t t = line.find(tag); t != std::string::npos) {
        lines.push_back(line.substr(t + tag.size()));
      }
    }
    return lines;
  }

  Config config_;
  Mail mail_;
  StringWriter log_out_;
  log::logger logger_{&log_out_, log::LevelDebug, [] { return 0; }};
  std::unique_ptr<testing::ScriptedConnection> conn_;
  std::string tls_error_;
  std::string dialed_;
  bool dialed_tls_ = false;
};

TEST_P(ClientTest, Dialogue) {
  const Dialogue& d = GetParam();
  EXPECT_EQ(Run(d), d.result);
  EXPECT_THAT(conn_->sent(), ElementsAreArray(d.sent));
  EXPECT_THAT(Lines("error"), ElementsAreArray(d.errors));
  bool data_began =
      std::find(d.sent.begin(), d.sent.end(), "<data>") != d.sent.end();
  EXPECT_EQ(conn_->data_ended(), data_began && d.data_ended);
  if (!d.flights.empty()) {
    EXPECT_THAT(conn_->flights(), ElementsAreArray(d.flights));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Smtp, ClientTest,
    ::testing::Values(
        Dialogue{.name = "plain to localhost with PLAIN",
                 .replies = Accepting({"250-mail.example.com\n250-8BITMIME\n"
                                       "250 AUTH PLAIN LOGIN",
                                       "235 2.7.0 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}, true),
                 .result = ""},
        Dialogue{.name = "greeting refused",
                 .greeting = "554 5.3.2 go away",
                 .replies = {},
                 .sent = {},
                 .result = "SMTP dial error: 554 5.3.2 go away"},
        Dialogue{.name = "short greeting",
                 .greeting = "22",
                 .sent = {},
                 .result = "SMTP dial error: short response: 22"},
        Dialogue{.name = "greeting code not a number",
                 .greeting = "2x0 hello",
                 .sent = {},
                 .result = "SMTP dial error: invalid response code: 2x0 hello"},
        Dialogue{.name = "greeting code below 100",
                 .greeting = "099 hello",
                 .sent = {},
                 .result = "SMTP dial error: invalid response code: 099 hello"},
        Dialogue{.name = "server closes before greeting",
                 .greeting = "<eof>",
                 .sent = {},
                 .result = "SMTP dial error: EOF"},
        Dialogue{
            .name = "LOGIN advertised first",
            .replies = Accepting({"250-hi\n250 AUTH LOGIN PLAIN",
                                  "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6",
                                  "235 ok"}),
            .sent = Sent({kEhlo, "AUTH LOGIN", "cGFyY2Vsbw==", "c2VjcmV0"}),
            .result = ""},
        Dialogue{
            .name = "CRAM-MD5 passed over",
            .replies = Accepting({"250-hi\n250 AUTH CRAM-MD5 PLAIN", "235 ok"}),
            .sent = Sent({kEhlo, kPlainAuth}),
            .result = ""},
        Dialogue{.name = "keywords in lower case are not known",
                 .replies = {"250-hi\n250-8bitmime\n250 auth plain",
                             "503 5.5.1 no", "501 ok", "221 bye"},
                 .sent = {kEhlo, "AUTH", "*", "QUIT"},
                 .result = "SMTP error (during auth): 503 5.5.1 no",
                 .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"}},
        Dialogue{
            .name = "no AUTH advertised and a 235 anyway",
            .replies = {"250 hi", "235 fine", "501 ok", "221 bye"},
            .sent = {kEhlo, "AUTH", "*", "QUIT"},
            .result = "SMTP error (during auth): unexpected server challenge",
            .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                       "use of closed network connection"}},
        Dialogue{
            .name = "credentials refused",
            .replies = {"250-hi\n250 AUTH PLAIN", "535 5.7.8 bad credentials",
                        "501 ok", "221 bye"},
            .sent = {kEhlo, kPlainAuth, "*", "QUIT"},
            .result = "SMTP error (during auth): 535 5.7.8 bad credentials",
            .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                       "use of closed network connection"}},
        Dialogue{
            .name = "LOGIN accepted after the user name",
            .replies = {"250-hi\n250 AUTH LOGIN", "334 VXNlcm5hbWU6", "235 ok",
                        "501 ok", "221 bye"},
            .sent = {kEhlo, "AUTH LOGIN", "cGFyY2Vsbw==", "*", "QUIT"},
            .result = "SMTP error (during auth): unexpected lack of server "
                      "challenge",
            .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                       "use of closed network connection"}},
        Dialogue{.name = "challenge not base64",
                 .replies = {"250-hi\n250 AUTH LOGIN", "334 %%%", "501 ok",
                             "221 bye"},
                 .sent = {kEhlo, "AUTH LOGIN", "*", "QUIT"},
                 .result = "SMTP error (during auth): illegal base64 data at "
                           "input byte 0",
                 .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"}},
        Dialogue{
            .name = "PLAIN answered with a challenge",
            .replies = {"250-hi\n250 AUTH PLAIN", "334 ", "501 ok", "221 bye"},
            .sent = {kEhlo, kPlainAuth, "*", "QUIT"},
            .result = "SMTP error (during auth): unexpected server challenge",
            .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                       "use of closed network connection"}},
        Dialogue{
            .name = "second of three recipients refused",
            .to = {"a@example.com", "b@example.com", "c@example.com"},
            .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok", "250 ok",
                        "550 5.1.1 no such user", "221 bye"},
            .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                     "RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>",
                     "QUIT"},
            .result = "SMTP error (during rcpt to): 550 5.1.1 no such user"},
        Dialogue{.name = "line feed in a recipient",
                 .to = {"a@example.com\nRCPT TO:<evil@example.com>"},
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "QUIT"},
                 .result = "SMTP error (during rcpt to): smtp: A line must not "
                           "contain CR or LF"},
        Dialogue{
            .name = "carriage return in the sender",
            .from = "robot@example.com\r",
            .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "221 bye"},
            .sent = {kEhlo, kPlainAuth, "QUIT"},
            .result = "SMTP error (during mail from): smtp: A line must not "
                      "contain CR or LF"},
        Dialogue{.name = "sender refused: no RCPT, no DATA",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok",
                             "550 5.7.1 sender rejected", "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "QUIT"},
                 .result = "SMTP error (during mail from): 550 5.7.1 sender "
                           "rejected"},
        Dialogue{.name = "no recipients and DATA refused",
                 .to = {},
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "554 5.5.1 no valid recipients", "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "DATA", "QUIT"},
                 .result = "SMTP error (during data): 554 5.5.1 no valid "
                           "recipients"},
        Dialogue{.name = "message refused after the data",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "250 ok", "354 go", "554 5.6.0 spam", "221 bye"},
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "554 5.6.0 spam",
                 .errors = {"smtp.SendMail: SMTP error (during writer close): "
                            "554 5.6.0 spam"}},
        Dialogue{.name = "QUIT answered without 221",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "250 ok", "354 go", "250 queued", "250 whatever"},
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "250 whatever",
                 .errors = {"smtp.SendMail: SMTP error (during quit): 250 "
                            "whatever"}},
        Dialogue{.name = "unencrypted to 127.0.0.2",
                 .host = "127.0.0.2",
                 .replies = {"250-hi\n250 AUTH PLAIN LOGIN", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): unencrypted connection",
                 .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"}},
        Dialogue{.name = "unencrypted to LOCALHOST",
                 .host = "LOCALHOST",
                 .replies = {"250-hi\n250 AUTH LOGIN", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): unencrypted connection",
                 .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"}},
        Dialogue{.name = "bracketed host on a plain connection",
                 .host = "[::1]",
                 .replies = {"250-hi\n250 AUTH PLAIN", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): wrong host name",
                 .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"}},
        Dialogue{.name = "bracketed host with implicit TLS",
                 .host = "[::1]",
                 .ssl = true,
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = ""},
        Dialogue{
            .name = "STARTTLS to a remote server",
            .host = "mail.example.com",
            .tls = true,
            .replies = Accepting({"250 hi", "220 ready",
                                  "250-hi again\n250 AUTH PLAIN", "235 ok"}),
            .sent = Sent({kEhlo, "STARTTLS", "<starttls>", kEhlo,
                          "AUTH PLAIN AHBhcmNlbG8Ac2VjcmV0"}),
            .result = ""},
        Dialogue{.name = "bytes injected after the STARTTLS reply are dropped",
                 .host = "mail.example.com",
                 .tls = true,
                 .replies = Accepting(
                     {"250-hi\n250 AUTH PLAIN", "220 ready\n250 AUTH LOGIN",
                      "250-hi again\n250 AUTH PLAIN", "235 ok"}),
                 .sent = Sent({kEhlo, "STARTTLS", "<starttls>", kEhlo,
                               "AUTH PLAIN AHBhcmNlbG8Ac2VjcmV0"}),
                 .result = ""},
        Dialogue{
            .name = "nothing learnt before STARTTLS is kept",
            .host = "mail.example.com",
            .tls = true,
            .replies = {"250-hi\n250-8BITMIME\n250 AUTH PLAIN", "220 ready",
                        "250 hi again", "504 no", "501 ok", "221 bye"},
            .sent = {kEhlo, "STARTTLS", "<starttls>", kEhlo, "AUTH", "*",
                     "QUIT"},
            .result = "SMTP error (during auth): 504 no",
            .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                       "use of closed network connection"}},
        Dialogue{.name = "STARTTLS refused",
                 .tls = true,
                 .replies = {"250 hi", "502 5.5.1 not here", "221 bye"},
                 .sent = {kEhlo, "STARTTLS", "QUIT"},
                 .result = "SMTP error (during STARTTLS): 502 5.5.1 not here"},
        Dialogue{.name = "both SSL and TLS: no STARTTLS",
                 .ssl = true,
                 .tls = true,
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = ""},
        Dialogue{.name = "HELO after a refused EHLO",
                 .replies = {"500 what", "250 hello", "503 no AUTH", "501 ok",
                             "221 bye"},
                 .sent = {kEhlo, "HELO localhost", "AUTH", "*", "QUIT"},
                 .result = "SMTP error (during auth): 503 no AUTH",
                 .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"}},
        Dialogue{.name = "introduction failed: remembered",
                 .replies = {"500 what", "502 no HELO either"},
                 .sent = {kEhlo, "HELO localhost"},
                 .result = "SMTP error (during auth): 502 no HELO either",
                 .errors = {"smtp.SendMail: SMTP error (during quit): 502 no "
                            "HELO either"}},
        Dialogue{.name = "a 250 that came with the 354 is no verdict",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "250 ok", "354 go\n250 2.0.0 early"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA", "<data>"},
                 .result = "server replied before the end of the data: 250 "
                           "2.0.0 early",
                 .errors = {"smtp.SendMail: SMTP error (during writer close): "
                            "server replied before the end of the data: 250 "
                            "2.0.0 early",
                            "smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"},
                 .data_ended = false},
        Dialogue{.name = "an unreadable attachment ends no message",
                 .unreadable_attachment = true,
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"}),
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA", "<data>"},
                 .result = "SMTP error (during transmission of attachment "
                           "\"\"): read /: Is a directory",
                 .data_ended = false},
        Dialogue{.name = "a bare code is a whole reply",
                 .greeting = "220",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235", "250", "250",
                             "354", "250", "221"},
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = ""},
        Dialogue{.name = "no verdict in time: QUIT does not wait",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "250 ok", "354 go", "<silent>"},
                 .sent = Sent({kEhlo, kPlainAuth}, false, false, false),
                 .result = "read: i/o timeout after 1s",
                 .errors = {"smtp.SendMail: SMTP error (during writer close): "
                            "read: i/o timeout after 1s",
                            "smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"}},
        Dialogue{.name = "a reply line too long is not quoted",
                 .greeting = "220-" + std::string(3000, 'x') + "\n220 hi",
                 .result = "SMTP dial error: smtp: reply line too long"},
        Dialogue{.name = "a reply too long is not quoted",
                 .replies = {[] {
                   std::string r;
                   for (int i = 0; i < 40; ++i) {
                     r += "250-" + std::string(2000, 'x') + "\n";
                   }
                   return r + "250 end";
                 }()},
                 .sent = {kEhlo},
                 .result = "SMTP error (during auth): smtp: reply too long",
                 .errors = {"smtp.SendMail: SMTP error (during quit): smtp: "
                            "reply too long"}},
        Dialogue{.name = "SIZE declared",
                 .replies = Accepting({"250-hi\n250-SIZE\n250-8BITMIME\n"
                                       "250 AUTH PLAIN",
                                       "235 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}, true, true),
                 .result = ""},
        Dialogue{.name = "over the server's SIZE limit: no MAIL",
                 .replies = {"250-hi\n250-SIZE 288\n250 AUTH PLAIN", "235 ok",
                             "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "QUIT"},
                 .result = "SMTP error (during mail from): message of 289 "
                           "bytes exceeds the server's limit of 288 bytes"},
        Dialogue{.name = "relay without AUTH and no credentials",
                 .user = "",
                 .password = "",
                 .replies = {"250-hi\n250 8BITMIME", "250 ok", "250 ok",
                             "354 go", "250 queued", "221 bye"},
                 .sent = Sent({kEhlo}, true),
                 .result = ""},
        Dialogue{.name = "relay without EHLO and no credentials",
                 .user = "",
                 .password = "",
                 .replies = {"502 no", "250 hello", "250 ok", "250 ok",
                             "354 go", "250 queued", "221 bye"},
                 .sent = Sent({kEhlo, "HELO localhost"}),
                 .result = ""},
        Dialogue{.name = "no credentials and AUTH offered: no AUTH",
                 .user = "",
                 .password = "",
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN"}),
                 .sent = Sent({kEhlo}),
                 .result = ""},
        Dialogue{.name = "no credentials and no introduction",
                 .user = "",
                 .password = "",
                 .replies = {"500 what", "502 no HELO either"},
                 .sent = {kEhlo, "HELO localhost"},
                 .result = "SMTP error (during auth): 502 no HELO either",
                 .errors = {"smtp.SendMail: SMTP error (during quit): 502 no "
                            "HELO either"}},
        Dialogue{.name = "no PIPELINING: one command a write",
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "",
                 .flights = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                             "RCPT TO:<a@example.com>", "DATA", ".", "QUIT"}},
        Dialogue{
            .name = "pipelined: all accepted",
            .to = {"a@example.com", "b@example.com"},
            .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                        "251 forwarded", "354 go", "250 queued", "221 bye"},
            .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                     "RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>",
                     "DATA", "<data>", "QUIT"},
            .result = "",
            .flights = {kEhlo, kPlainAuth,
                        "MAIL FROM:<robot@example.com> + "
                        "RCPT TO:<a@example.com> + "
                        "RCPT TO:<b@example.com> + DATA",
                        ". + QUIT"}},
        Dialogue{
            .name = "pipelined: second of three recipients refused",
            .to = {"a@example.com", "b@example.com", "c@example.com"},
            .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                        "550 5.1.1 no such user", "250 ok",
                        "554 5.5.1 not all recipients", "221 bye"},
            .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                     "RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>",
                     "RCPT TO:<c@example.com>", "DATA", "QUIT"},
            .result = "SMTP error (during rcpt to): 550 5.1.1 no such user"},
        Dialogue{.name = "pipelined: 354 after a refused recipient",
                 .to = {"a@example.com", "b@example.com"},
                 .replies = {kPipelining, "235 ok", "250 ok", "550 5.1.1 no",
                             "250 ok", "354 go", "250 queued", "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "RCPT TO:<b@example.com>",
                          "DATA", "<data>"},
                 .result = "SMTP error (during rcpt to): 550 5.1.1 no",
                 .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"},
                 .data_ended = false},
        Dialogue{
            .name = "pipelined: MAIL refused",
            .replies = {kPipelining, "235 ok", "550 5.7.1 sender rejected",
                        "503 5.5.1 sender first", "503 5.5.1 no", "221 bye"},
            .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                     "RCPT TO:<a@example.com>", "DATA", "QUIT"},
            .result = "SMTP error (during mail from): 550 5.7.1 sender "
                      "rejected"},
        Dialogue{.name = "pipelined: DATA refused",
                 .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                             "554 5.5.1 no", "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA", "QUIT"},
                 .result = "SMTP error (during data): 554 5.5.1 no"},
        Dialogue{.name = "pipelined: a bad recipient sends nothing",
                 .to = {"a@example.com", "b@example.com\r"},
                 .replies = {kPipelining, "235 ok", "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "QUIT"},
                 .result = "SMTP error (during rcpt to): smtp: A line must not "
                           "contain CR or LF"},
        Dialogue{.name = "pipelined: the connection breaks after MAIL",
                 .replies = {kPipelining, "235 ok", "250 ok", "<eof>"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA"},
                 .result = "SMTP error (during rcpt to): EOF",
                 .errors = {"smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"}},
        Dialogue{.name = "pipelined: message refused, QUIT went with the dot",
                 .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                             "354 go", "554 5.6.0 spam", "221 bye"},
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "554 5.6.0 spam",
                 .errors = {"smtp.SendMail: SMTP error (during writer close): "
                            "554 5.6.0 spam"},
                 .flights = {kEhlo, kPlainAuth,
                             "MAIL FROM:<robot@example.com> + "
                             "RCPT TO:<a@example.com> + DATA",
                             ". + QUIT"}},
        Dialogue{.name = "pipelined: QUIT answered without 221",
                 .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                             "354 go", "250 queued", "250 whatever"},
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "250 whatever",
                 .errors = {"smtp.SendMail: SMTP error (during quit): 250 "
                            "whatever"}},
        Dialogue{.name = "pipelined: an early reply stops the dot and QUIT",
                 .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                             "354 go\n250 2.0.0 early"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA", "<data>"},
                 .result = "server replied before the end of the data: 250 "
                           "2.0.0 early",
                 .errors = {"smtp.SendMail: SMTP error (during writer close): "
                            "server replied before the end of the data: 250 "
                            "2.0.0 early",
                            "smtp.SendMail: SMTP error (during quit): write: "
                            "use of closed network connection"},
                 .data_ended = false},
        Dialogue{
            .name = "pipelined after STARTTLS only when said after it",
            .host = "mail.example.com",
            .tls = true,
            .replies = Accepting({"250-hi\n250-PIPELINING\n250 STARTTLS",
                                  "220 ready", "250-hi again\n250 AUTH PLAIN",
                                  "235 ok"}),
            .sent = Sent({kEhlo, "STARTTLS", "<starttls>", kEhlo, kPlainAuth}),
            .result = "",
            .flights = {kEhlo, "STARTTLS", kEhlo, kPlainAuth,
                        "MAIL FROM:<robot@example.com>",
                        "RCPT TO:<a@example.com>", "DATA", ".", "QUIT"}},
        Dialogue{.name = "line break in the subject: nothing sent",
                 .subject = "Files\r\nBcc: evil@example.com",
                 .greeting = "<eof>",
                 .result = "mail subject must not contain CR or LF"},
        Dialogue{.name = "multi-line reply with a stray line",
                 .replies = Accepting({"250-hi\n250-PIPELINING\nnonsense\n"
                                       "250-hi\n250 AUTH PLAIN",
                                       "235 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = ""}),
    testing::ParamName());

TEST_F(ClientTest, DebugLinesNameEveryStep) {
  Dialogue d{.name = "log",
             .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"})};
  ASSERT_EQ(Run(d), "");
  EXPECT_EQ(dialed_, "localhost:25");
  EXPECT_FALSE(dialed_tls_);
  EXPECT_THAT(
      Lines("debug"),
      ElementsAreArray({
          "smtp.SendMail: Opening unencrypted connection to SMTP host "
          "\"localhost:25\"",
          "smtp.SendMail: Starting authentication",
          "smtp.MultiAuth.Start: Authenticating using mechanism \"PLAIN\"",
          "smtp.SendMail: Sending mail from \"robot@example.com\"",
          "smtp.SendMail: Sending rcpt to \"a@example.com\"",
          "smtp.SendMail: Sending data",
          "smtp.SendMail: Closing data writer",
          "smtp.SendMail: Sending quit",
      }));
}

TEST_F(ClientTest, A354AfterARefusalGetsNoData) {
  Dialogue d{.name = "354 after refusal",
             .replies = {kPipelining, "235 ok", "550 5.7.1 no", "503 no",
                         "354 go", "250 queued", "221 bye"}};
  EXPECT_EQ(Run(d), "SMTP error (during mail from): 550 5.7.1 no");
  EXPECT_EQ(conn_->data(), "");
  EXPECT_FALSE(conn_->data_ended());
  EXPECT_TRUE(conn_->closed());
}

TEST_F(ClientTest, RecipientsGoToInOrderThenCopyThenBlindCopy) {
  Dialogue d{.name = "order",
             .to = {"t1@example.com", "t2@example.com"},
             .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"})};
  mail_.Copy = {"c1@example.com"};
  mail_.BlindCopy = {"b1@example.com", "b2@example.com"};
  d.replies.insert(d.replies.begin() + 4, 4, "250 ok");  // the further RCPTs
  ASSERT_EQ(Run(d), "");
  std::vector<std::string> rcpts;
  for (const std::string& line : conn_->sent()) {
    if (line.rfind("RCPT", 0) == 0) rcpts.push_back(line);
  }
  EXPECT_THAT(
      rcpts,
      ElementsAreArray({"RCPT TO:<t1@example.com>", "RCPT TO:<t2@example.com>",
                        "RCPT TO:<c1@example.com>", "RCPT TO:<b1@example.com>",
                        "RCPT TO:<b2@example.com>"}));
}

TEST_F(ClientTest, DataIsDotStuffedAndTheReplyGetsLonger) {
  Dialogue d{.name = "data",
             .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"})};
  ASSERT_EQ(Run(d), "");
  EXPECT_NE(conn_->data().find("\r\n\r\n..first line\r\nsecond\r\n"),
            std::string::npos)
      << conn_->data();
  // The verdict on the message may take longer than any other reply.
  EXPECT_THAT(conn_->read_timeouts(),
              ::testing::Contains(std::chrono::milliseconds(600000)));
}

TEST_F(ClientTest, ImplicitTlsDialsWithTls) {
  Dialogue d{.name = "ssl",
             .ssl = true,
             .replies = {"250-hi\n250 AUTH PLAIN", "235 ok"}};
  Run(d);
  EXPECT_TRUE(dialed_tls_);
  EXPECT_NE(log_out_.data().find("Opening SSL/TLS connection to SMTP host "
                                 "\"localhost:25\""),
            std::string::npos);
}

TEST_F(ClientTest, MissingAddressFailsTheDial) {
  config_.Host = "";
  config_.Port = 25;
  client c(&config_, nullptr);
  EXPECT_EQ(c.SendMail(mail_, {}).message(),
            "SMTP dial error: dial tcp: missing address");
  config_.SSL = true;
  EXPECT_EQ(c.SendMail(mail_, {}).message(),
            "TLS dial error: dial tcp: missing address");
}

TEST_F(ClientTest, FailedHandshakeAfterStartTls) {
  tls_error_ = "tls: handshake failure";
  Dialogue d{.name = "tls fails",
             .tls = true,
             .replies = {"250 hi", "220 go", "221 bye"}};
  EXPECT_EQ(Run(d), "SMTP error (during STARTTLS): tls: handshake failure");
  EXPECT_THAT(conn_->sent(),
              ElementsAreArray({kEhlo, "STARTTLS", "<starttls>", "QUIT"}));
}

TEST_F(ClientTest, SetConfigEmptiesTheCaches) {
  config_.Host = "one.example.com";
  config_.Port = 25;
  EXPECT_EQ(config_.getHostport(), "one.example.com:25");
  auto tls = config_.getTLSClientConfig();
  EXPECT_EQ(config_.getTLSClientConfig(), tls);  // built once
  config_.Host = "two.example.com";
  EXPECT_EQ(config_.getHostport(), "one.example.com:25");
  EXPECT_EQ(config_.getTLSClientConfig()->server_name(), "one.example.com");
  client c(&config_, nullptr);
  c.SetConfig(&config_);
  EXPECT_EQ(config_.getHostport(), "two.example.com:25");
  EXPECT_EQ(config_.getTLSClientConfig()->server_name(), "two.example.com");
}

TEST(HostportTest, CachedOnceBothPartsAreSet) {
  struct Case {
    std::string host;
    uint16_t port;
    std::string want;
  } cases[] = {{"mail.example.com", 587, "mail.example.com:587"},
               {"mail.example.com", 0, ""},
               {"", 25, ""},
               {"::1", 25, "::1:25"},
               {"[::1]", 25, "[::1]:25"}};
  for (const Case& c : cases) {
    Config cfg;
    cfg.Host = c.host;
    cfg.Port = c.port;
    EXPECT_EQ(cfg.getHostport(), c.want);
  }
  Config cfg;
  cfg.Host = "h";
  EXPECT_EQ(cfg.getHostport(), "");
  cfg.Port = 25;  // an empty text was not cached
  EXPECT_EQ(cfg.getHostport(), "h:25");
}

}  // namespace
}  // namespace parcelo::smtp
