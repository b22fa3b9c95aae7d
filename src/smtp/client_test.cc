// Each SMTP dialogue is written down as data: what the server answers, the
// lines the client must send, and the result.

#include "smtp/client.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>

#include "base/interrupt.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "smtp/base64.h"
#include "tests/fakes/fake_interrupts.h"
#include "tests/fakes/fake_token_source.h"
#include "tests/fakes/scripted_connection.h"
#include "tests/fakes/string_writer.h"
#include "tests/support/param_name.h"
#include "tests/support/temp_dir.h"

namespace parcelo::smtp {
namespace {

using ::testing::ElementsAreArray;

// The exact AUTH line the cases expect from PLAIN while user and password keep the Dialogue
// defaults. It is compared as text, so a case that changes the user or the password must build its
// own line with PlainWith.
constexpr char kPlainAuth[] = "AUTH PLAIN AHBhcmNlbG8Ac2VjcmV0";
// The introduction the cases expect whatever host is configured, including mail.example.com and
// [::1]. After a STARTTLS it is sent again, so STARTTLS cases list it twice.
constexpr char kEhlo[] = "EHLO localhost";
// A three-line EHLO reply, written like every multi-line reply here with "\n" between its lines.
// It offers PIPELINING and PLAIN, so the cases that use it expect MAIL, RCPT and DATA to go out in
// one write.
constexpr char kPipelining[] = "250-hi\n250-PIPELINING\n250 AUTH PLAIN";

// One scripted session. Cases use designated initializers, so each names only what differs from
// these defaults and must follow this field order; the defaults describe a plain session to
// localhost:25 that signs in as parcelo. As the results show, "<eof>" in the greeting or replies
// ends the stream (result "EOF") and "<silent>" never answers (a read timeout). In the sent lines,
// "<data>" stands for the whole message and "<starttls>" for the handshake.
struct Dialogue {
  const char* name;
  std::string host = "localhost";
  // ssl dials with TLS from the start, which the dial hook records in dialed_tls_. tls asks for
  // STARTTLS on a plain connection. With both set, the cases expect no STARTTLS command.
  bool ssl = false, tls = false;
  // Each address becomes one RCPT TO, in order. An empty list goes from MAIL FROM straight to
  // DATA, as "no recipients and DATA refused" shows.
  std::vector<std::string> to = {"a@example.com"};
  std::string from = "robot@example.com";
  // Leaving both empty makes the client skip AUTH even when the server offers it, which is how a
  // relay is reached.
  std::string user = "parcelo", password = "secret";
  // A subject holding CR or LF fails the run before anything is read, so its case's greeting of
  // "<eof>" is never reached.
  std::string subject = "Files";
  bool unreadable_attachment = false;  // a folder, which opens but fails read
  // The server's first line; its code must be a three-digit number from 100 up, or the dial fails
  // and quotes it.
  std::string greeting = "220 mail.example.com ESMTP";
  // Read in order, one entry for each reply the client reads. An entry with "\n" inside is either
  // one multi-line reply or a reply followed by extra bytes, such as "220 ready\n250 AUTH LOGIN",
  // which the client must drop, or "354 go\n250 2.0.0 early", which it must treat as an early
  // verdict.
  std::vector<std::string> replies = {};
  std::vector<std::string> sent = {};    // what the client must send
  std::string result = {};               // empty for none
  std::vector<std::string> errors = {};  // lines logged at error
  bool data_ended = true;  // the "." was sent, when the data phase began
  std::vector<std::string> flights = {};  // when given: the lines each write
                                          // held, joined by " + "
  // Signing in with these tokens, the first from the cache when `cached`;
  // none for the password.
  std::vector<std::string> tokens = {};
  // With cached set, the first token counts as taken from the cache. If the server refuses it, the
  // client may try once more with the next token on a second connection. A refused fresh token is
  // never retried.
  bool cached = false;
  std::vector<std::string> refused = {};  // tokens given back as refused
  // A second connection, when the run opens one.
  std::vector<std::string> replies2 = {};
  // What the second connection must carry; it is checked in every case, so an empty list also
  // asserts that the second connection carried nothing.
  std::vector<std::string> sent2 = {};
  std::vector<std::string> warnings = {};  // lines logged at warning
  std::string token_error = {};  // signing in with a token that fails so
  // Files attached (name and size), and the mail's own limit.
  std::vector<std::pair<std::string, size_t>> files = {};
  // The mail's own size limit; 0 sets none. With no SIZE from the server either, no limit applies
  // and a split run still sends one mail.
  std::uint64_t max_size = 0;
  // Lets files that do not fit in one mail go in several. Without it, an oversized mail fails
  // before MAIL FROM, and the error hints at mail.split.
  bool split = false;
  std::string delivered = {};  // Describe() of the delivery, when given
};

// Found by googletest through argument-dependent lookup, so a failing case is printed by its name
// instead of as the bytes of the struct.
void PrintTo(const Dialogue& d, std::ostream* os) { *os << d.name; }

// The replies of a server that takes the whole mail after `auth`.
std::vector<std::string> Accepting(std::vector<std::string> head) {
  // The five replies to one accepted message: sender, one recipient, go-ahead, verdict and 221. So
  // `head` must end with the last sign-in reply, or with the EHLO reply for a relay. A case with
  // more recipients must insert more RCPT replies, as RecipientsGoToInOrderThenCopyThenBlindCopy
  // does.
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
  // "<data>" is how the scripted connection records the whole message body, so its position shows
  // where the data phase began.
  for (const char* s : {"RCPT TO:<a@example.com>", "DATA", "<data>"}) {
    head.push_back(s);
  }
  // quit false fits a run that ends on an error before QUIT, such as a verdict that never arrives
  // in time.
  if (quit) head.push_back("QUIT");
  return head;
}

// The initial responses for user "parcelo" at localhost:25.
std::string Xoauth2(const std::string& token) {
  // The XOAUTH2 initial response holds 25 bytes before the token and two 0x01 bytes after it. A
  // 345-character token gives 372 bytes, 496 in base64, and with "AUTH XOAUTH2 " and CR LF an AUTH
  // line of 511 octets. A 346-character token gives 373, 500 and 515, which is over the limit, so
  // the response must wait for a 334.
  return Base64Encode(
      "user=parcelo\x01"
      "auth=Bearer " +
      token + "\x01\x01");
}
// The OAUTHBEARER initial response carries the GS2 header and the host and port of localhost:25:
// 48 bytes before the token and two after it. A 319-character token gives 369 bytes, 492 in
// base64, and with "AUTH OAUTHBEARER " and CR LF 511 octets. A 320-character token gives 370, 496
// and 515.
std::string Oauthbearer(const std::string& token) {
  return Base64Encode(
      "n,a=parcelo,\x01host=localhost\x01port=25\x01"
      "auth=Bearer " +
      token + "\x01\x01");
}
// The constructor that takes a length keeps both NUL bytes, where a bare literal would end at the
// first one. With a 363-character password: 372 bytes, 496 in base64, and 509 octets with "AUTH
// PLAIN " and CR LF, so one line. With 364: 373, 500 and 513, so two lines.
std::string PlainWith(const std::string& password) {
  return Base64Encode(std::string("\0parcelo\0", 9) + password);
}

// A token of `size` characters.
std::string Token(size_t size, char c = 't') { return std::string(size, c); }

// A JSON error report, base64-encoded, that the cases send as a 334 challenge. The expected
// results quote its status and scope but leave out its schemes.
const std::string kReport = Base64Encode(
    R"({"status":"400","schemes":"Bearer","scope":"https://mail.google.com/"})");

// "1 of 2 taken, ended; a.txt in 1; b.txt in 2; big.bin too large: 7582 >
// 1800": how many mails the server took, whether the session ended with
// 221, which mail held each file, and the files that fit in none.
std::string Describe(const Delivery& d, const SourceFiles& files) {
  // A run with two mails where the first was taken and a 221 came back reads "1 of 2 taken,
  // ended". The ", ended" part appears only when d.ended is set; "split: no 221 after the mails"
  // leaves it out.
  std::string s = fmt::format("{} of {} taken{}", d.answered, d.mails,
                              d.ended ? ", ended" : "");
  // One entry per file, in the order of `files`, giving the mail that held it counted from 1. A 0
  // marks a file that went in no mail, such as one too large on its own.
  for (size_t i = 0; i < d.mail_of_file.size(); ++i) {
    s += fmt::format("; {} in {}", BaseName(files.at(i).path),
                     d.mail_of_file[i]);
  }
  // t.file indexes `files`; t.bytes is the size of a mail holding that file alone, and t.limit is
  // the limit it was measured against. For example, "big.bin too large: 7582 > 1800" for 5000
  // bytes of attachment.
  for (const Delivery::TooLarge& t : d.too_large) {
    s += fmt::format("; {} too large: {} > {}", BaseName(files.at(t.file).path),
                     t.bytes, t.limit);
  }
  return s;
}

// Holds everything one run touches: config, mail, scripted connections, log, files and delivery.
// Run sets the dialogue's fields on every call. env_, wrap_, check_ and tls_error_ are for a test
// to set before calling Run.
class ClientFixture : public ::testing::Test {
 protected:
  // Runs `d` against a scripted server; returns the result's text.
  std::string Run(const Dialogue& d) {
    // Every config and mail field a dialogue can change is assigned here. That way a second Run on
    // the same fixture, as in MissingAddressFailsTheDial's neighbours, starts from the dialogue
    // and not from leftovers.
    config_.Host = d.host;
    config_.Port = 25;
    config_.SSL = d.ssl;
    config_.TLS = d.tls;
    config_.Username = d.user;
    config_.Password = d.password;
    mail_.From = d.from;
    mail_.To = d.to;
    mail_.Subject = d.subject;
    // The first line of the body begins with a dot, so the data must carry it as "..first line",
    // with "\n" turned into CR LF. The split and dot-stuffing tests check this.
    mail_.Body = ".first line\nsecond";
    mail_.MaxSize = d.max_size;
    mail_.Split = d.split;
    // Both connections are rebuilt on each run even when only one is dialed. An unused conn2_
    // therefore records nothing, which matches an empty sent2.
    conn_ =
        std::make_unique<testing::ScriptedConnection>(d.greeting, d.replies);
    conn2_ =
        std::make_unique<testing::ScriptedConnection>(d.greeting, d.replies2);
    // Check quotes this description in its info line for a TLS session; the plain-connection check
    // cases log "no TLS" instead.
    conn_->DescribeTls("TLSv1.3 TLS_AES_128_GCM_SHA256", d.ssl);
    // Set only by FailedHandshakeAfterStartTls, so that the handshake after STARTTLS fails with
    // this text.
    if (!tls_error_.empty()) conn_->FailTlsWith(tls_error_);
    client c(&config_, &logger_);
    // A token source is bound only when the dialogue lists tokens or a token error. Otherwise the
    // client signs in with the configured password.
    if (!d.tokens.empty() || !d.token_error.empty()) {
      tokens_ = std::make_unique<testing::FakeTokenSource>(d.tokens, d.cached);
      tokens_->fail = d.token_error;
      c.SetTokenSource(tokens_.get());
    }
    // The dial hook replaces the network. It records the address and whether a TLS config came
    // with the dial, then hands out conn_ on the first dial and conn2_ on the second.
    SessionOptions options;
    dials_ = 0;
    options.dial = [&](const std::string& hostport,
                       const net::TlsClientConfig* tls, const net::Timeouts&,
                       std::unique_ptr<net::Connection>* out) -> Error {
      dialed_ = hostport;
      dialed_tls_ = tls != nullptr;
      // A run that tries a third connection gets this error instead. The token cases rely on this
      // to show that a refused fresh token is not followed by another dial.
      if (++dials_ > 2) return Error("dial: a third connection");
      // wrap_ receives the scripted connection twice: once as the connection to wrap and once as
      // the fake itself, so a wrapper can read state such as data_ended().
      testing::ScriptedConnection* target =
          dials_ == 1 ? conn_.get() : conn2_.get();
      *out = wrap_ ? wrap_(target, target)
                   : std::make_unique<testing::BorrowedConnection>(target);
      return {};
    };
    c.SetSessionOptions(options);
    c.SetEnv(env_);
    // Check returns before any attachment is prepared, so check cases neither write to dir_ nor
    // use files_.
    if (check_) return c.Check().message();
    files_.clear();
    opened_.clear();
    UniqueFd folder;
    // The root directory opens with O_DIRECTORY, but reading it fails, which gives an attachment
    // that breaks in the middle of the data. The expected error quotes its name as empty.
    if (d.unreadable_attachment) {
      folder.Reset(open("/", O_RDONLY | O_DIRECTORY));
      files_.push_back({"/", folder.get()});
    }
    // Each file is written as `size` bytes of 'x' in the temporary directory and opened read-only.
    // The descriptors live in opened_ until the next Run clears the list.
    for (const auto& [name, size] : d.files) {
      dir_.Write(name, std::string(size, 'x'));
      opened_.emplace_back(open((dir_ / name).c_str(), O_RDONLY));
      files_.push_back({dir_ / name, opened_.back().get()});
    }
    // delivery_ stays in the fixture after the call, so Describe and the tests can read what the
    // run recorded, even when it failed.
    return c.SendMail(mail_, files_, &delivery_).message();
  }

  // Gathers the text that follows "[level] " on each log line. For example, a line holding
  // "[debug] smtp.SendMail: Sending data" gives "smtp.SendMail: Sending data" for Lines("debug").
  std::vector<std::string> Lines(const char* level) const {
    std::vector<std::string> lines;
    // The tag includes its brackets and trailing space, so "error" cannot match inside an ordinary
    // message word.
    std::string all = log_out_.data(), tag = std::string("[") + level + "] ";
    for (size_t pos = 0; pos < all.size();) {
      size_t nl = all.find('\n', pos);
      std::string line = all.substr(pos, nl - pos);
      pos = nl + 1;
      // The tag may appear anywhere in the line, and whatever the logger writes before it is
      // dropped along with it.
      if (size_t t = line.find(tag); t != std::string::npos) {
        lines.push_back(line.substr(t + tag.size()));
      }
    }
    return lines;
  }

  Config config_;
  Mail mail_;
  Env env_;
  // A temporary directory for the attachment files, so each run reads real files through real
  // descriptors.
  testing::TempDir dir_;
  SourceFiles files_;
  // Keeps the attachment descriptors alive while the client reads them during SendMail.
  std::vector<UniqueFd> opened_;
  Delivery delivery_;
  StringWriter log_out_;
  log::logger logger_{&log_out_, log::LevelDebug, [] { return 0; }};
  // Owned by the fixture so that a test can inspect what was sent after Run returns. The client
  // receives BorrowedConnection objects pointing to them.
  std::unique_ptr<testing::ScriptedConnection> conn_, conn2_;
  std::unique_ptr<testing::FakeTokenSource> tokens_;
  // Counted by the dial hook and reset on each run. A value of 0 afterwards proves nothing was
  // dialed, as in the token-error case.
  int dials_ = 0;
  bool check_ = false;  // Check instead of SendMail
  // When set, what the client gets instead of the scripted connection.
  std::function<std::unique_ptr<net::Connection>(net::Connection*,
                                                 testing::ScriptedConnection*)>
      wrap_;
  // When not empty, the scripted handshake fails with this text.
  std::string tls_error_;
  std::string dialed_;
  bool dialed_tls_ = false;
};

// Serves both the parameterized Dialogue cases and, through TEST_F, single scenarios that need the
// fixture but no parameter.
class ClientTest : public ClientFixture,
                   public ::testing::WithParamInterface<Dialogue> {};

// Runs one scripted case and checks each effect: the result, the lines on both connections, the
// error and warning log lines, whether the data ended, the writes, the refused tokens and the
// delivery.
TEST_P(ClientTest, Dialogue) {
  const Dialogue& d = GetParam();
  EXPECT_EQ(Run(d), d.result);
  EXPECT_THAT(conn_->sent(), ElementsAreArray(d.sent));
  EXPECT_THAT(Lines("error"), ElementsAreArray(d.errors));
  EXPECT_THAT(Lines("warning"), ElementsAreArray(d.warnings));
  bool data_began =
      std::find(d.sent.begin(), d.sent.end(), "<data>") != d.sent.end();
  // data_ended() must be true exactly when the client began the data and the case expects it to
  // finish. A case with no "<data>" expects no end at all, and data_ended false marks a body that
  // was cut short.
  EXPECT_EQ(conn_->data_ended(), data_began && d.data_ended);
  // The writes are compared only when a case lists them, so most cases do not pin how commands are
  // grouped into writes.
  if (!d.flights.empty()) {
    EXPECT_THAT(conn_->flights(), ElementsAreArray(d.flights));
  }
  // Always compared, even when sent2 is empty, so an unexpected use of the second connection fails
  // the case.
  EXPECT_THAT(conn2_->sent(), ElementsAreArray(d.sent2));
  // The fake source exists only for cases with tokens or a token error; the refused list is
  // checked only then.
  if (tokens_ != nullptr) {
    EXPECT_THAT(tokens_->refused, ElementsAreArray(d.refused));
  }
  // When no token can be had, the run must stop before any dial.
  if (!d.token_error.empty()) {
    EXPECT_EQ(dials_, 0);
  }
  // Only cases that give `delivered` compare it, since Describe needs files_ and delivery_ from
  // this same run.
  if (!d.delivered.empty()) {
    EXPECT_EQ(Describe(delivery_, files_), d.delivered);
  }
  // No command line longer than RFC 4954 allows an AUTH with its initial
  // response (512 octets with CR LF).
  for (const auto* sent : {&conn_->sent(), &conn2_->sent()}) {
    for (const std::string& line : *sent) {
      // rfind from position 0 tests only for the prefix. A 5000-character token would far exceed
      // 512 octets on one line, so such a case must send "AUTH XOAUTH2" alone and put the response
      // on a line of its own.
      if (line.rfind("AUTH ", 0) == 0) {
        EXPECT_LE(line.size() + 2, 512u);
      }
    }
  }
  // Not a token, nor any response line that carries one, in the log.
  for (const std::string& token : d.tokens) {
    EXPECT_THAT(log_out_.data(), ::testing::Not(::testing::HasSubstr(token)));
  }
  for (const auto* sent : {&d.sent, &d.sent2}) {
    for (const std::string& line : *sent) {
      // The secret of an AUTH line is the text after its second space. In "AUTH PLAIN x", find('
      // ', 5) lands on the space at index 10, so the secret is "x". In "AUTH LOGIN" there is no
      // second space: npos + 1 wraps to 0, and the whole line, which contains a space, is then
      // skipped.
      std::string secret = line.rfind("AUTH ", 0) == 0
                               ? line.substr(line.find(' ', 5) + 1)
                               : line;
      // Lines with spaces are commands, STARTTLS carries no secret, and lines under 8 characters
      // such as "" or "AQ==" could match log text by chance. "c2VjcmV0", at exactly 8 characters,
      // is still checked.
      if (line == "STARTTLS" || secret.size() < 8 ||
          secret.find(' ') != std::string::npos)
        continue;
      EXPECT_THAT(log_out_.data(), ::testing::Not(::testing::HasSubstr(secret)))
          << line;
    }
  }
}

// ParamName turns each case's name into the test's name, and an empty result means success. Among
// other things, the cases expect LOGIN when it is listed first, PLAIN over CRAM-MD5, and
// OAUTHBEARER before XOAUTH2 for a token. They expect a refused cached token to be retried once on
// a second connection, and known refusal codes to get a hint in parentheses.
INSTANTIATE_TEST_SUITE_P(
    Smtp, ClientTest,
    ::testing::Values(
        Dialogue{.name = "plain to localhost with PLAIN",
                 .replies = Accepting({"250-mail.example.com\n250-8BITMIME\n"
                                       "250 AUTH PLAIN LOGIN",
                                       "235 2.7.0 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}, true),
                 .result = "",
                 .delivered = "1 of 1 taken, ended"},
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
        Dialogue{
            .name = "keywords in lower case are not known",
            .replies = {"250-hi\n250-8bitmime\n250 auth plain", "503 5.5.1 no",
                        "221 bye"},
            .sent = {kEhlo, "AUTH", "QUIT"},
            .result =
                "SMTP error (during auth): the server offers no sign-in "
                "(AUTH); if it "
                "takes mail from this host without one, remove "
                "smtp.username and the password; its answer: 503 5.5.1 no"},
        Dialogue{
            .name = "no AUTH advertised and a 235 anyway",
            .replies = {"250 hi", "235 fine", "221 bye"},
            .sent = {kEhlo, "AUTH", "QUIT"},
            .result = "SMTP error (during auth): unexpected server challenge"},
        Dialogue{
            .name = "credentials refused",
            .replies = {"250-hi\n250 AUTH PLAIN", "535 5.7.8 bad credentials",
                        "221 bye"},
            .sent = {kEhlo, kPlainAuth, "QUIT"},
            .result = "SMTP error (during auth): 535 5.7.8 bad credentials"},
        Dialogue{
            .name = "LOGIN accepted after the user name",
            .replies = {"250-hi\n250 AUTH LOGIN", "334 VXNlcm5hbWU6", "235 ok",
                        "221 bye"},
            .sent = {kEhlo, "AUTH LOGIN", "cGFyY2Vsbw==", "QUIT"},
            .result = "SMTP error (during auth): unexpected lack of server "
                      "challenge"},
        Dialogue{.name = "challenge not base64",
                 .replies = {"250-hi\n250 AUTH LOGIN", "334 %%%", "501 ok",
                             "221 bye"},
                 .sent = {kEhlo, "AUTH LOGIN", "*", "QUIT"},
                 .result = "SMTP error (during auth): illegal base64 data at "
                           "input byte 0"},
        Dialogue{
            .name = "PLAIN answered with a challenge",
            .replies = {"250-hi\n250 AUTH PLAIN", "334 ", "501 ok", "221 bye"},
            .sent = {kEhlo, kPlainAuth, "*", "QUIT"},
            .result = "SMTP error (during auth): unexpected server challenge"},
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
                 .delivered = "0 of 1 taken, ended"},
        Dialogue{.name = "QUIT answered without 221",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "250 ok", "354 go", "250 queued", "250 whatever"},
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "SMTP error (during quit): 250 whatever"},
        Dialogue{.name = "unencrypted to 127.0.0.2",
                 .host = "127.0.0.2",
                 .replies = {"250-hi\n250 AUTH PLAIN LOGIN", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): unencrypted connection"},
        Dialogue{.name = "unencrypted to LOCALHOST",
                 .host = "LOCALHOST",
                 .replies = {"250-hi\n250 AUTH LOGIN", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): unencrypted connection"},
        Dialogue{.name = "bracketed host on a plain connection",
                 .host = "[::1]",
                 .replies = {"250-hi\n250 AUTH PLAIN", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): wrong host name"},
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
                        "250 hi again", "504 no", "221 bye"},
            .sent = {kEhlo, "STARTTLS", "<starttls>", kEhlo, "AUTH", "QUIT"},
            .result = "SMTP error (during auth): the server offers no sign-in "
                      "(AUTH); if it "
                      "takes mail from this host without one, remove "
                      "smtp.username and the password; its answer: 504 no"},
        Dialogue{.name = "STARTTLS refused",
                 .tls = true,
                 .replies = {"250 hi", "502 5.5.1 not here", "221 bye"},
                 .sent = {kEhlo, "STARTTLS", "QUIT"},
                 .result = "SMTP error (during STARTTLS): the server does not "
                           "offer STARTTLS (it offers: nothing beyond plain "
                           "SMTP); its answer: 502 5.5.1 not here"},
        Dialogue{.name = "both SSL and TLS: no STARTTLS",
                 .ssl = true,
                 .tls = true,
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = ""},
        Dialogue{.name = "HELO after a refused EHLO",
                 .replies = {"500 what", "250 hello", "503 no AUTH", "221 bye"},
                 .sent = {kEhlo, "HELO localhost", "AUTH", "QUIT"},
                 .result =
                     "SMTP error (during auth): the server offers no sign-in "
                     "(AUTH); if it "
                     "takes mail from this host without one, remove "
                     "smtp.username and the password; its answer: 503 no AUTH"},
        Dialogue{.name = "introduction failed: remembered",
                 .replies = {"500 what", "502 no HELO either"},
                 .sent = {kEhlo, "HELO localhost"},
                 .result = "SMTP error (during auth): 502 no HELO either"},
        Dialogue{.name = "a 250 that came with the 354 is no verdict",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "250 ok", "354 go\n250 2.0.0 early"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA", "<data>"},
                 .result = "server replied before the end of the data: 250 "
                           "2.0.0 early",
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
                 .result = "read: i/o timeout after 1s"},
        Dialogue{.name = "a reply line too long is not quoted",
                 .greeting = "220-" + std::string(3000, 'x') + "\n220 hi",
                 .result = "SMTP dial error: smtp: reply line too long"},
        Dialogue{.name = "a reply too long is not quoted",
                 .replies = {[] {
                   // Forty continuation lines of 2005 bytes each, about 80 kB. The reply is too
                   // long as a whole although no single line is, unlike the 3000-character
                   // greeting line in the case before.
                   std::string r;
                   for (int i = 0; i < 40; ++i) {
                     r += "250-" + std::string(2000, 'x') + "\n";
                   }
                   return r + "250 end";
                 }()},
                 .sent = {kEhlo},
                 .result = "SMTP error (during auth): smtp: reply too long"},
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
                 .result = "message of 289 "
                           "bytes exceeds the server's limit of 288 bytes; set "
                           "mail.split to send the files in several mails",
                 .max_size = 300,
                 .delivered = "0 of 1 taken, ended"},
        Dialogue{.name = "over mail.max_size below the server's limit: no MAIL",
                 .replies = {"250-hi\n250-SIZE 300\n250 AUTH PLAIN", "235 ok",
                             "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "QUIT"},
                 .result = "message of 289 "
                           "bytes exceeds mail.max_size of 288 bytes; set "
                           "mail.split to send the files in several mails",
                 .max_size = 288},
        Dialogue{.name = "over mail.max_size, the server names no limit",
                 .replies = {"250-hi\n250-SIZE\n250 AUTH PLAIN", "235 ok",
                             "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "QUIT"},
                 .result = "message of 289 "
                           "bytes exceeds mail.max_size of 288 bytes; set "
                           "mail.split to send the files in several mails",
                 .max_size = 288},
        Dialogue{.name = "within mail.max_size, the server takes no SIZE",
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "",
                 .max_size = 289,
                 .delivered = "1 of 1 taken, ended"},
        // With mail.split, files that do not fit in one mail go in several,
        // one after another in one session.
        Dialogue{
            .name = "split: three files in two mails",
            .replies = {"250-hi\n250-PIPELINING\n250-SIZE 100000\n250 AUTH "
                        "PLAIN",
                        "235 ok", "250 ok", "250 ok", "354 go", "250 queued",
                        "250 ok", "250 ok", "354 go", "250 queued", "221 bye"},
            .sent = {kEhlo, kPlainAuth,
                     "MAIL FROM:<robot@example.com> SIZE=1779",
                     "RCPT TO:<a@example.com>", "DATA", "<data>",
                     "MAIL FROM:<robot@example.com> SIZE=1155",
                     "RCPT TO:<a@example.com>", "DATA", "<data>", "QUIT"},
            .result = "",
            .flights = {kEhlo, kPlainAuth,
                        "MAIL FROM:<robot@example.com> SIZE=1779 + "
                        "RCPT TO:<a@example.com> + DATA",
                        ".",
                        "MAIL FROM:<robot@example.com> SIZE=1155 + "
                        "RCPT TO:<a@example.com> + DATA",
                        ". + QUIT"},
            .files = {{"a.txt", 300}, {"b.txt", 300}, {"c.txt", 300}},
            .max_size = 1800,
            .split = true,
            .delivered = "2 of 2 taken, ended; a.txt in 1; b.txt in 1; "
                         "c.txt in 2"},
        Dialogue{
            .name = "split: the second of three refused ends the session",
            .replies = {"250-hi\n250-PIPELINING\n250-SIZE 1200\n250 AUTH PLAIN",
                        "235 ok", "250 ok", "250 ok", "354 go", "250 queued",
                        "250 ok", "250 ok", "354 go", "554 5.6.0 spam",
                        "221 bye"},
            .sent = {kEhlo, kPlainAuth,
                     "MAIL FROM:<robot@example.com> SIZE=1155",
                     "RCPT TO:<a@example.com>", "DATA", "<data>",
                     "MAIL FROM:<robot@example.com> SIZE=1155",
                     "RCPT TO:<a@example.com>", "DATA", "<data>", "QUIT"},
            .result = "554 5.6.0 spam",
            .flights = {kEhlo, kPlainAuth,
                        "MAIL FROM:<robot@example.com> SIZE=1155 + "
                        "RCPT TO:<a@example.com> + DATA",
                        ".",
                        "MAIL FROM:<robot@example.com> SIZE=1155 + "
                        "RCPT TO:<a@example.com> + DATA",
                        ".", "QUIT"},
            .files = {{"a.txt", 300}, {"b.txt", 300}, {"c.txt", 300}},
            .split = true,
            .delivered = "1 of 3 taken, ended; a.txt in 1; b.txt in 2; "
                         "c.txt in 3"},
        Dialogue{
            .name = "split: a refused envelope ends the session",
            .replies = {"250-hi\n250-PIPELINING\n250-SIZE 1200\n250 AUTH PLAIN",
                        "235 ok", "250 ok", "250 ok", "354 go", "250 queued",
                        "452 4.3.1 out of space", "503 5.5.1 sender first",
                        "503 5.5.1 no", "221 bye"},
            .sent = {kEhlo, kPlainAuth,
                     "MAIL FROM:<robot@example.com> SIZE=1155",
                     "RCPT TO:<a@example.com>", "DATA", "<data>",
                     "MAIL FROM:<robot@example.com> SIZE=1155",
                     "RCPT TO:<a@example.com>", "DATA", "QUIT"},
            .result = "SMTP error (during mail from): 452 4.3.1 out of space",
            .files = {{"a.txt", 300}, {"b.txt", 300}, {"c.txt", 300}},
            .split = true,
            .delivered = "1 of 3 taken, ended; a.txt in 1; b.txt in 2; "
                         "c.txt in 3"},
        Dialogue{
            .name = "split: no 221 after the mails, nothing delivered",
            .replies = {"250-hi\n250-PIPELINING\n250-SIZE 1200\n250 AUTH PLAIN",
                        "235 ok", "250 ok", "250 ok", "354 go", "250 queued",
                        "250 ok", "250 ok", "354 go", "250 queued", "<eof>"},
            .sent = {kEhlo, kPlainAuth,
                     "MAIL FROM:<robot@example.com> SIZE=1155",
                     "RCPT TO:<a@example.com>", "DATA", "<data>",
                     "MAIL FROM:<robot@example.com> SIZE=1155",
                     "RCPT TO:<a@example.com>", "DATA", "<data>", "QUIT"},
            .result = "SMTP error (during quit): EOF",
            .files = {{"a.txt", 300}, {"b.txt", 300}},
            .split = true,
            .delivered = "2 of 2 taken; a.txt in 1; b.txt in 2"},
        Dialogue{.name = "split: a file too large alone is left out",
                 .replies = Accepting({"250-hi\n250-SIZE 1800\n250 AUTH PLAIN",
                                       "235 ok"}),
                 .sent = {kEhlo, kPlainAuth,
                          "MAIL FROM:<robot@example.com> SIZE=1773",
                          "RCPT TO:<a@example.com>", "DATA", "<data>", "QUIT"},
                 .result = "",
                 .files = {{"a.txt", 300}, {"big.bin", 5000}, {"c.txt", 300}},
                 .split = true,
                 .delivered = "1 of 1 taken, ended; a.txt in 1; big.bin in 0; "
                              "c.txt in 1; big.bin too large: 7582 > 1800"},
        Dialogue{
            .name = "split: every file too large, no mail",
            .replies = {"250-hi\n250-SIZE 1000\n250 AUTH PLAIN", "235 ok",
                        "221 bye"},
            .sent = {kEhlo, kPlainAuth, "QUIT"},
            .result = "",
            .files = {{"a.txt", 300}, {"big.bin", 5000}},
            .split = true,
            .delivered = "0 of 0 taken, ended; a.txt in 0; big.bin in 0; "
                         "a.txt too large: 1149 > 1000; big.bin too large: "
                         "7582 > 1000"},
        Dialogue{.name = "split by mail.max_size alone: no SIZE declared",
                 .replies = {"250-hi\n250 AUTH PLAIN", "235 ok", "250 ok",
                             "250 ok", "354 go", "250 queued", "250 ok",
                             "250 ok", "354 go", "250 queued", "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA", "<data>",
                          "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA", "<data>", "QUIT"},
                 .result = "",
                 .files = {{"a.txt", 300}, {"b.txt", 300}},
                 .max_size = 1500,
                 .split = true,
                 .delivered = "2 of 2 taken, ended; a.txt in 1; b.txt in 2"},
        Dialogue{.name = "split without any limit: one mail",
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"}),
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "",
                 .files = {{"a.txt", 300}, {"b.txt", 300}},
                 .split = true,
                 .delivered = "1 of 1 taken, ended; a.txt in 1; b.txt in 1"},
        Dialogue{
            .name = "split after a refused cached token: in the new connection",
            .replies = {"250-hi\n250-SIZE 1200\n250 AUTH XOAUTH2",
                        "535 5.7.8 no", "221 bye"},
            .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.old"), "QUIT"},
            .result = "",
            .tokens = {"ya29.old", "ya29.new"},
            .cached = true,
            .refused = {"ya29.old"},
            .replies2 = {"250-hi\n250-SIZE 1200\n250 AUTH XOAUTH2", "235 ok",
                         "250 ok", "250 ok", "354 go", "250 queued", "250 ok",
                         "250 ok", "354 go", "250 queued", "221 bye"},
            .sent2 = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.new"),
                      "MAIL FROM:<robot@example.com> SIZE=1155",
                      "RCPT TO:<a@example.com>", "DATA", "<data>",
                      "MAIL FROM:<robot@example.com> SIZE=1155",
                      "RCPT TO:<a@example.com>", "DATA", "<data>", "QUIT"},
            .warnings = {"smtp.SendMail: The server refused the cached "
                         "access token (SMTP error (during auth): 535 "
                         "5.7.8 no); signing in again with a new one"},
            .files = {{"a.txt", 300}, {"b.txt", 300}},
            .split = true,
            .delivered = "2 of 2 taken, ended; a.txt in 1; b.txt in 2"},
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
                 .result = "SMTP error (during auth): 502 no HELO either"},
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
                 .result = "SMTP error (during rcpt to): EOF"},
        Dialogue{.name = "pipelined: message refused, QUIT went with the dot",
                 .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                             "354 go", "554 5.6.0 spam", "221 bye"},
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "554 5.6.0 spam",
                 .flights = {kEhlo, kPlainAuth,
                             "MAIL FROM:<robot@example.com> + "
                             "RCPT TO:<a@example.com> + DATA",
                             ". + QUIT"}},
        Dialogue{.name = "pipelined: QUIT answered without 221",
                 .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                             "354 go", "250 queued", "250 whatever"},
                 .sent = Sent({kEhlo, kPlainAuth}),
                 .result = "SMTP error (during quit): 250 whatever"},
        Dialogue{.name = "pipelined: an early reply stops the dot and QUIT",
                 .replies = {kPipelining, "235 ok", "250 ok", "250 ok",
                             "354 go\n250 2.0.0 early"},
                 .sent = {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com>",
                          "RCPT TO:<a@example.com>", "DATA", "<data>"},
                 .result = "server replied before the end of the data: 250 "
                           "2.0.0 early",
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
                 .result = ""},
        // RFC 4954: an initial response that would make the AUTH line
        // longer than 512 octets with its CR LF waits for a 334. Base64
        // comes in groups of 4, so the longest line that fits and the
        // shortest that does not are shown for each mechanism.
        Dialogue{
            .name = "PLAIN at 509 octets: one line",
            .password = Token(363, 'p'),
            .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"}),
            .sent = Sent({kEhlo, "AUTH PLAIN " + PlainWith(Token(363, 'p'))}),
            .result = ""},
        Dialogue{
            .name = "PLAIN at 513 octets: two lines",
            .password = Token(364, 'p'),
            .replies = Accepting({"250-hi\n250 AUTH PLAIN", "334 ", "235 ok"}),
            .sent = Sent({kEhlo, "AUTH PLAIN", PlainWith(Token(364, 'p'))}),
            .result = ""},
        Dialogue{
            .name = "LOGIN with a long user name: each on its own line",
            .user = Token(600, 'u'),
            .replies = Accepting({"250-hi\n250 AUTH LOGIN", "334 VXNlcm5hbWU6",
                                  "334 UGFzc3dvcmQ6", "235 ok"}),
            .sent = Sent({kEhlo, "AUTH LOGIN", Base64Encode(Token(600, 'u')),
                          "c2VjcmV0"}),
            .result = ""},
        Dialogue{.name = "XOAUTH2 at 511 octets: one line",
                 .replies = Accepting({"250-hi\n250 AUTH XOAUTH2", "235 ok"}),
                 .sent = Sent({kEhlo, "AUTH XOAUTH2 " + Xoauth2(Token(345))}),
                 .result = "",
                 .tokens = {Token(345)}},
        Dialogue{.name = "XOAUTH2 at 515 octets: two lines",
                 .replies = Accepting({"250-hi\n250 AUTH XOAUTH2", "334 ",
                                       "235 ok"}),
                 .sent = Sent({kEhlo, "AUTH XOAUTH2", Xoauth2(Token(346))}),
                 .result = "",
                 .tokens = {Token(346)}},
        Dialogue{
            .name = "OAUTHBEARER at 511 octets: one line",
            .replies = Accepting({"250-hi\n250 AUTH OAUTHBEARER", "235 ok"}),
            .sent = Sent({kEhlo,
                          "AUTH OAUTHBEARER " + Oauthbearer(Token(319))}),
            .result = "",
            .tokens = {Token(319)}},
        Dialogue{
            .name = "OAUTHBEARER at 515 octets: two lines",
            .replies = Accepting({"250-hi\n250 AUTH OAUTHBEARER", "334 ",
                                  "235 ok"}),
            .sent = Sent({kEhlo, "AUTH OAUTHBEARER", Oauthbearer(Token(320))}),
            .result = "",
            .tokens = {Token(320)}},
        Dialogue{.name = "a token of 5000 characters: two lines",
                 .replies = Accepting({"250-hi\n250 AUTH XOAUTH2", "334 ",
                                       "235 ok"}),
                 .sent = Sent({kEhlo, "AUTH XOAUTH2", Xoauth2(Token(5000))}),
                 .result = "",
                 .tokens = {Token(5000)}},
        Dialogue{.name = "long initial response refused at once: no more sent",
                 .replies = {"250-hi\n250 AUTH XOAUTH2", "504 5.5.4 not now",
                             "221 bye"},
                 .sent = {kEhlo, "AUTH XOAUTH2", "QUIT"},
                 .result = "SMTP error (during auth): 504 5.5.4 not now",
                 .tokens = {Token(5000)},
                 .refused = {Token(5000)}},
        // Which mechanism carries a token.
        Dialogue{.name = "OAUTHBEARER before XOAUTH2 whatever the order",
                 .replies = Accepting({"250-hi\n250 AUTH PLAIN XOAUTH2 "
                                       "OAUTHBEARER LOGIN",
                                       "235 ok"}),
                 .sent = Sent({kEhlo,
                               "AUTH OAUTHBEARER " + Oauthbearer("ya29.tok")}),
                 .result = "",
                 .tokens = {"ya29.tok"}},
        Dialogue{
            .name = "XOAUTH2 without OAUTHBEARER",
            .replies = Accepting({"250-hi\n250 AUTH LOGIN XOAUTH2", "235 ok"}),
            .sent = Sent({kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.tok")}),
            .result = "",
            .tokens = {"ya29.tok"}},
        Dialogue{.name = "a token never goes to PLAIN or LOGIN",
                 .replies = {"250-hi\n250 AUTH PLAIN LOGIN", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): the server offers "
                           "neither OAUTHBEARER nor XOAUTH2 for an OAuth 2.0 "
                           "token; it offers AUTH PLAIN LOGIN",
                 .tokens = {"ya29.tok"}},
        Dialogue{.name = "a token and no AUTH offered",
                 .replies = {"250-hi\n250 8BITMIME", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): the server offers "
                           "neither OAUTHBEARER nor XOAUTH2 for an OAuth 2.0 "
                           "token; it offers no AUTH at all",
                 .tokens = {"ya29.tok"}},
        Dialogue{.name = "a token never goes unencrypted to a remote server",
                 .host = "mail.example.com",
                 .replies = {"250-hi\n250 AUTH XOAUTH2", "221 bye"},
                 .sent = {kEhlo, "QUIT"},
                 .result = "SMTP error (during auth): unencrypted connection",
                 .tokens = {"ya29.tok"}},
        Dialogue{.name = "a token after STARTTLS",
                 .host = "mail.example.com",
                 .tls = true,
                 .replies = Accepting({"250 hi", "220 go",
                                       "250-hi\n250 AUTH XOAUTH2", "235 ok"}),
                 .sent = Sent({kEhlo, "STARTTLS", "<starttls>", kEhlo,
                               "AUTH XOAUTH2 " + Xoauth2("ya29.tok")}),
                 .result = "",
                 .tokens = {"ya29.tok"}},
        // A refusal comes as a report, answered so that the final reply
        // follows; nothing is sent after the final reply but QUIT.
        Dialogue{
            .name = "XOAUTH2 report answered with an empty line",
            .replies = {"250-hi\n250 AUTH XOAUTH2", "334 " + kReport,
                        "535 5.7.8 Username and Password not accepted",
                        "221 bye"},
            .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.tok"), "", "QUIT"},
            .result = "SMTP error (during auth): 535 5.7.8 Username and "
                      "Password not accepted; the server's report: "
                      "status \"400\", scope \"https://mail.google.com/\"",
            .tokens = {"ya29.tok"},
            .refused = {"ya29.tok"}},
        Dialogue{
            .name = "OAUTHBEARER report answered with 0x01",
            .replies = {"250-hi\n250 AUTH OAUTHBEARER",
                        "334 " + Base64Encode(R"({"status":"invalid_token"})"),
                        "535 5.7.8 no", "221 bye"},
            .sent = {kEhlo, "AUTH OAUTHBEARER " + Oauthbearer("ya29.tok"),
                     "AQ==", "QUIT"},
            .result = "SMTP error (during auth): 535 5.7.8 no; the "
                      "server's report: status \"invalid_token\"",
            .tokens = {"ya29.tok"},
            .refused = {"ya29.tok"}},
        Dialogue{
            .name = "report on the second line of a long token",
            .replies = {"250-hi\n250 AUTH XOAUTH2", "334 ", "334 " + kReport,
                        "535 5.7.8 no", "221 bye"},
            .sent = {kEhlo, "AUTH XOAUTH2", Xoauth2(Token(5000)), "", "QUIT"},
            .result = "SMTP error (during auth): 535 5.7.8 no; the "
                      "server's report: status \"400\", scope "
                      "\"https://mail.google.com/\"",
            .tokens = {Token(5000)},
            .refused = {Token(5000)}},
        Dialogue{.name = "a second challenge after the report is cancelled",
                 .replies = {"250-hi\n250 AUTH XOAUTH2", "334 " + kReport,
                             "334 ", "501 5.7.0 cancelled", "221 bye"},
                 .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.tok"), "", "*",
                          "QUIT"},
                 .result = "SMTP error (during auth): unexpected server "
                           "challenge; the server's report: status \"400\", "
                           "scope \"https://mail.google.com/\"",
                 .tokens = {"ya29.tok"}},
        Dialogue{
            .name = "a report that is no JSON is left out",
            .replies = {"250-hi\n250 AUTH XOAUTH2",
                        "334 " + Base64Encode("oops"), "535 5.7.8 no",
                        "221 bye"},
            .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.tok"), "", "QUIT"},
            .result = "SMTP error (during auth): 535 5.7.8 no",
            .tokens = {"ya29.tok"},
            .refused = {"ya29.tok"}},
        // A cached token the server refuses: once more, fresh, in a new
        // connection.
        Dialogue{.name = "refused cached token, fresh one accepted",
                 .replies = {"250-hi\n250 AUTH XOAUTH2",
                             "535 5.7.3 Authentication "
                             "unsuccessful",
                             "221 bye"},
                 .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.old"), "QUIT"},
                 .result = "",
                 .tokens = {"ya29.old", "ya29.new"},
                 .cached = true,
                 .refused = {"ya29.old"},
                 .replies2 = Accepting({"250-hi\n250 AUTH XOAUTH2", "235 ok"}),
                 .sent2 = Sent({kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.new")}),
                 .warnings = {"smtp.SendMail: The server refused the cached "
                              "access token (SMTP error (during auth): 535 "
                              "5.7.3 Authentication unsuccessful (SMTP AUTH "
                              "is off for this mailbox, or the app lacks "
                              "SMTP.SendAsApp or its permission on the "
                              "mailbox)); signing in again with a new one"}},
        Dialogue{.name = "refused cached token, fresh one refused: no third",
                 .replies = {"250-hi\n250 AUTH OAUTHBEARER", "535 5.7.8 no",
                             "221 bye"},
                 .sent = {kEhlo, "AUTH OAUTHBEARER " + Oauthbearer("ya29.old"),
                          "QUIT"},
                 .result = "SMTP error (during auth): 535 5.7.8 no",
                 .tokens = {"ya29.old", "ya29.new", "ya29.third"},
                 .cached = true,
                 .refused = {"ya29.old", "ya29.new"},
                 .replies2 = {"250-hi\n250 AUTH OAUTHBEARER", "535 5.7.8 no",
                              "221 bye"},
                 .sent2 = {kEhlo, "AUTH OAUTHBEARER " + Oauthbearer("ya29.new"),
                           "QUIT"},
                 .warnings = {"smtp.SendMail: The server refused the cached "
                              "access token (SMTP error (during auth): 535 "
                              "5.7.8 no); signing in again with a new one"}},
        Dialogue{
            .name = "refused fresh token: not tried again",
            .replies = {"250-hi\n250 AUTH XOAUTH2", "535 5.7.8 no", "221 bye"},
            .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.new"), "QUIT"},
            .result = "SMTP error (during auth): 535 5.7.8 no",
            .tokens = {"ya29.new", "ya29.other"},
            .refused = {"ya29.new"}},
        Dialogue{.name = "a cached token and a failure that is no refusal",
                 .replies = {"250-hi\n250 AUTH XOAUTH2", "<eof>"},
                 .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.old")},
                 .result = "SMTP error (during auth): EOF",
                 .tokens = {"ya29.old", "ya29.new"},
                 .cached = true},
        Dialogue{.name = "no token to be had: nothing dialed",
                 .greeting = "<eof>",
                 .result = "the token endpoint is unreachable",
                 .token_error = "the token endpoint is unreachable"},
        // Known refusals name their fix.
        Dialogue{.name = "password where the server takes none",
                 .replies = {"250-hi\n250 AUTH PLAIN",
                             "550 5.7.30 Basic authentication "
                             "is not supported for Client "
                             "Submission",
                             "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "QUIT"},
                 .result = "SMTP error (during auth): 550 5.7.30 Basic "
                           "authentication is not supported for Client "
                           "Submission (the server takes no password: sign in "
                           "with OAuth 2.0 (smtp.oauth2))"},
        Dialogue{.name = "password refused with 5.7.3",
                 .replies = {"250-hi\n250 AUTH PLAIN",
                             "535 5.7.3 Authentication "
                             "unsuccessful",
                             "221 bye"},
                 .sent = {kEhlo, kPlainAuth, "QUIT"},
                 .result = "SMTP error (during auth): 535 5.7.3 Authentication "
                           "unsuccessful (the password is wrong, or SMTP AUTH "
                           "is off for this mailbox)"},
        Dialogue{.name = "conditional access",
                 .replies = {"250-hi\n250 AUTH XOAUTH2",
                             "535 5.7.139 Authentication "
                             "unsuccessful",
                             "221 bye"},
                 .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.tok"), "QUIT"},
                 .result = "SMTP error (during auth): 535 5.7.139 "
                           "Authentication unsuccessful (security defaults or "
                           "a conditional access policy block this sign-in)",
                 .tokens = {"ya29.tok"},
                 .refused = {"ya29.tok"}},
        Dialogue{
            .name = "no permission on the mailbox",
            .replies = {"250-hi\n250 AUTH XOAUTH2", "235 ok",
                        "430 4.2.0 STOREDRV; mailbox logon failure", "221 bye"},
            .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.tok"),
                     "MAIL FROM:<robot@example.com>", "QUIT"},
            .result = "SMTP error (during mail from): 430 4.2.0 STOREDRV; "
                      "mailbox logon failure (the app has no permission "
                      "on the mailbox: grant it one "
                      "(Add-MailboxPermission))",
            .tokens = {"ya29.tok"}},
        Dialogue{.name = "sender is not the mailbox",
                 .replies = {"250-hi\n250 AUTH XOAUTH2", "235 ok", "250 ok",
                             "250 ok", "354 go",
                             "550 5.7.60 SMTP; Client does not have "
                             "permissions to send as this sender",
                             "221 bye"},
                 .sent = Sent({kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.tok")}),
                 .result = "550 5.7.60 SMTP; Client does not have permissions "
                           "to send as this sender (the sender is not the "
                           "mailbox: the mailbox needs send-as permission for "
                           "this sender)",
                 .tokens = {"ya29.tok"}}),
    testing::ParamName());

// The debug log names each step of a default session in order, from opening the connection to
// quit. The dial goes to "localhost:25" without TLS.
TEST_F(ClientTest, DebugLinesNameEveryStep) {
  Dialogue d{.name = "log",
             .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"})};
  ASSERT_EQ(Run(d), "");
  // The dialed address is host and port joined with ":", taken from config_ as Run set it.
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

// Each of several mails is whole: the configured body and recipients, its
// own files, and the subject numbered.
TEST_F(ClientTest, EveryMailOfASplitIsWhole) {
  // With the server's SIZE of 1800, a.txt and b.txt together measure 1779 and fit, but adding
  // c.txt would not. So c.txt goes in a second mail, and the debug lines count "2 files" and "1
  // file".
  Dialogue d{.name = "split",
             .replies = {"250-hi\n250-SIZE 1800\n250 AUTH PLAIN", "235 ok",
                         "250 ok", "250 ok", "354 go", "250 queued", "250 ok",
                         "250 ok", "354 go", "250 queued", "221 bye"},
             .files = {{"a.txt", 300}, {"b.txt", 300}, {"c.txt", 300}},
             .split = true};
  ASSERT_EQ(Run(d), "");
  const std::string& data = conn_->data();
  // Searching from offset 1 passes over a Date header at offset 0, so the match found is taken as
  // the start of the second message.
  size_t second = data.find("Date: ", 1);
  ASSERT_NE(second, std::string::npos);
  std::string one = data.substr(0, second), two = data.substr(second);
  auto holds = [](const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
  };
  // Subjects are numbered " (n/m)" only when the files go in several mails; a single mail keeps
  // "Files" as configured.
  EXPECT_TRUE(holds(one, "\r\nSubject: Files (1/2)\r\n")) << one;
  EXPECT_TRUE(holds(two, "\r\nSubject: Files (2/2)\r\n")) << two;
  for (const std::string* text : {&one, &two}) {
    EXPECT_TRUE(holds(*text, "\r\nTo: a@example.com\r\n"));
    // Each message repeats the same body, dot-stuffed, and the same To header.
    EXPECT_TRUE(holds(*text, "\r\n..first line\r\nsecond"));
  }
  // Each file appears in exactly one message, following the plan that Describe would report as a
  // and b in 1, c in 2.
  EXPECT_TRUE(holds(one, "filename=\"a.txt\"") &&
              holds(one, "filename=\"b.txt\"") &&
              !holds(one, "filename=\"c.txt\""));
  EXPECT_TRUE(!holds(two, "filename=\"a.txt\"") &&
              !holds(two, "filename=\"b.txt\"") &&
              holds(two, "filename=\"c.txt\""));
  EXPECT_THAT(Lines("debug"),
              ::testing::IsSupersetOf(
                  {"smtp.SendMail: Sending mail 1 of 2 with 2 files",
                   "smtp.SendMail: Sending mail 2 of 2 with 1 file"}));
}

// The caller hears of each 250 to a message at once, before anything else
// goes to the server, with the Message-ID that message carries; a refused
// message is not reported.
TEST_F(ClientTest, EachAcceptedMailIsReportedAtItsOwn250) {
  // The same plan as the split test, but the server refuses the second message with 554. Only mail
  // 1 may be reported, and only once.
  Dialogue d{.name = "split",
             .replies = {"250-hi\n250-SIZE 1800\n250 AUTH PLAIN", "235 ok",
                         "250 ok", "250 ok", "354 go", "250 queued", "250 ok",
                         "250 ok", "354 go", "554 no", "221 bye"},
             .files = {{"a.txt", 300}, {"b.txt", 300}, {"c.txt", 300}},
             .split = true};
  // One report as the callback saw it: the mail number, the Message-ID, and how many lines the
  // client had sent by then.
  struct Heard {
    int mail;
    std::string id;
    size_t sent;  // commands sent by then
  };
  std::vector<Heard> heard;
  // The callback counts conn_->sent() at the moment it runs. That proves the report came before
  // the second MAIL FROM was written.
  delivery_.on_answered = [&](int mail, const std::string& id) {
    heard.push_back({mail, id, conn_->sent().size()});
  };
  ASSERT_EQ(Run(d), "554 no");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].mail, 1);
  // EHLO, AUTH, MAIL, RCPT, DATA, the message; not the next MAIL yet.
  EXPECT_EQ(heard[0].sent, 6u);
  // The reported ID must appear as the Message-ID header of the data actually sent, not just as
  // some value the client generated.
  const std::string& data = conn_->data();
  EXPECT_NE(data.find("\r\nMessage-ID: " + heard[0].id + "\r\n"),
            std::string::npos)
      << heard[0].id;
  // The ID lies before the second message's Date, so it belongs to mail 1.
  EXPECT_LT(data.find(heard[0].id), data.find("Date: ", 1));
}

// A signal once a mail was taken lets that mail count and stops before the
// next: QUIT, so that the mail taken is known delivered.
TEST_F(ClientTest, ASignalAfterATakenMailStopsBeforeTheNext) {
  // The fake stands in for the process's signals, so the test can raise SIGTERM at a chosen read
  // without signalling itself.
  testing::FakeInterrupts interrupts;
  env_.interrupts = &interrupts;
  // The signal comes while the verdict on the first mail is read.
  class Signalling : public testing::BorrowedConnection {
   public:
    using BorrowedConnection::BorrowedConnection;
    // Raises SIGTERM on every read once the first message's data has ended. The first of these
    // reads is the one for that message's verdict.
    Error Read(char* buf, size_t cap, size_t* n) override {
      if (ended_->data_ended()) interrupts_->Raise(SIGTERM);
      return BorrowedConnection::Read(buf, cap, n);
    }
    testing::ScriptedConnection* ended_ = nullptr;
    testing::FakeInterrupts* interrupts_ = nullptr;
  };
  Dialogue d{.name = "signal",
             .replies = {"250-hi\n250-PIPELINING\n250-SIZE 1200\n250 AUTH "
                         "PLAIN",
                         "235 ok", "250 ok", "250 ok", "354 go", "250 queued",
                         "221 bye"},
             .files = {{"a.txt", 300}, {"b.txt", 300}},
             .split = true};
  // Every dialed connection is wrapped, so the scripted connection that decides when to signal is
  // the same one the client reads.
  wrap_ = [&interrupts](net::Connection* target,
                        testing::ScriptedConnection* scripted)
      -> std::unique_ptr<net::Connection> {
    auto c = std::make_unique<Signalling>(target);
    c->ended_ = scripted;
    c->interrupts_ = &interrupts;
    return c;
  };
  // Although PIPELINING is offered, the client must send QUIT instead of the second MAIL FROM. The
  // error names the mail it did not reach: 2 of 2. The replies therefore end with "221 bye" after
  // a single message.
  EXPECT_EQ(Run(d), "interrupted by SIGTERM before mail 2 of 2");
  EXPECT_THAT(conn_->sent(),
              ElementsAreArray(
                  {kEhlo, kPlainAuth, "MAIL FROM:<robot@example.com> SIZE=1155",
                   "RCPT TO:<a@example.com>", "DATA", "<data>", "QUIT"}));
  // The taken mail still counts (1 of 2 taken, ended with 221), and b.txt keeps its place in mail
  // 2, which was never sent.
  EXPECT_EQ(Describe(delivery_, files_),
            "1 of 2 taken, ended; a.txt in 1; b.txt in 2");
}

// With PIPELINING, MAIL, RCPT and DATA go out together. Here the server refuses MAIL and RCPT yet
// answers DATA with 354, and the client must still send no message.
TEST_F(ClientTest, A354AfterARefusalGetsNoData) {
  Dialogue d{.name = "354 after refusal",
             .replies = {kPipelining, "235 ok", "550 5.7.1 no", "503 no",
                         "354 go", "250 queued", "221 bye"}};
  // The result names the first refusal, the one to MAIL, not the later 503.
  EXPECT_EQ(Run(d), "SMTP error (during mail from): 550 5.7.1 no");
  // No byte of the message reached the server, and no end of data was sent.
  EXPECT_EQ(conn_->data(), "");
  EXPECT_FALSE(conn_->data_ended());
  // Instead of writing data after a 354 it must not use, the client closes the connection.
  EXPECT_TRUE(conn_->closed());
}

// A Check scenario: the dialogue to run and the info lines Check must log. A check that fails logs
// none.
struct CheckCase {
  const char* name;
  Dialogue dialogue;
  std::vector<std::string> info;  // lines logged at info
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckTest : public ClientFixture,
                  public ::testing::WithParamInterface<CheckCase> {};

// A check signs in as a send does, says what it found, and sends nothing.
TEST_P(CheckTest, SignsInAndStops) {
  const CheckCase& c = GetParam();
  // check_ makes Run call Check and return its result before any files are prepared.
  check_ = true;
  EXPECT_EQ(Run(c.dialogue), c.dialogue.result);
  EXPECT_THAT(conn_->sent(), ElementsAreArray(c.dialogue.sent));
  EXPECT_THAT(conn2_->sent(), ElementsAreArray(c.dialogue.sent2));
  // The info lines give the server name from the first word of the last EHLO reply, the dialed
  // address, the TLS description or "no TLS", the mechanism, and the extensions in sorted order.
  // For example, SIZE, 8BITMIME, AUTH appear as "8BITMIME, AUTH PLAIN LOGIN, SIZE 1000".
  EXPECT_THAT(Lines("info"), ElementsAreArray(c.info));
  for (const std::string& token : c.dialogue.tokens) {
    EXPECT_THAT(log_out_.data(), ::testing::Not(::testing::HasSubstr(token)));
  }
}

// After STARTTLS, the name comes from the second EHLO ("mx.example.com", not "mx"). A token retry
// is reported for the second connection, and a relay reports "signed in with nothing".
INSTANTIATE_TEST_SUITE_P(
    Smtp, CheckTest,
    ::testing::Values(
        CheckCase{"PLAIN with implicit TLS",
                  {.name = "",
                   .ssl = true,
                   .replies = {"250-mx.example.com hello\n250-SIZE 1000\n"
                               "250-8BITMIME\n250 AUTH PLAIN LOGIN",
                               "235 ok", "221 bye"},
                   .sent = {kEhlo, kPlainAuth, "QUIT"}},
                  {"smtp.Check: Server \"mx.example.com\" at "
                   "\"localhost:25\"; TLSv1.3 TLS_AES_128_GCM_SHA256; signed "
                   "in with PLAIN",
                   "smtp.Check: Extensions: 8BITMIME, AUTH PLAIN LOGIN, SIZE "
                   "1000"}},
        CheckCase{"LOGIN after STARTTLS",
                  {.name = "",
                   .host = "mail.example.com",
                   .tls = true,
                   .replies = {"250 mx", "220 go",
                               "250-mx.example.com\n250 AUTH LOGIN",
                               "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok",
                               "221 bye"},
                   .sent = {kEhlo, "STARTTLS", "<starttls>", kEhlo,
                            "AUTH LOGIN", "cGFyY2Vsbw==", "c2VjcmV0", "QUIT"}},
                  {"smtp.Check: Server \"mx.example.com\" at "
                   "\"mail.example.com:25\"; TLSv1.3 TLS_AES_128_GCM_SHA256; "
                   "signed in with LOGIN",
                   "smtp.Check: Extensions: AUTH LOGIN"}},
        CheckCase{
            "XOAUTH2 with a fresh token after a refused cached one",
            {.name = "",
             .replies = {"250-hi\n250 AUTH XOAUTH2", "535 5.7.8 no", "221 bye"},
             .sent = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.old"), "QUIT"},
             .tokens = {"ya29.old", "ya29.new"},
             .cached = true,
             .replies2 = {"250-mx.example.com\n250 AUTH XOAUTH2", "235 ok",
                          "221 bye"},
             .sent2 = {kEhlo, "AUTH XOAUTH2 " + Xoauth2("ya29.new"), "QUIT"}},
            {"smtp.Check: Server \"mx.example.com\" at "
             "\"localhost:25\"; no TLS; signed in with XOAUTH2",
             "smtp.Check: Extensions: AUTH XOAUTH2"}},
        CheckCase{"relay without AUTH and no credentials",
                  {.name = "",
                   .user = "",
                   .password = "",
                   .replies = {"250 relay.example.com", "221 bye"},
                   .sent = {kEhlo, "QUIT"}},
                  {"smtp.Check: Server \"relay.example.com\" at "
                   "\"localhost:25\"; no TLS; signed in with nothing (no "
                   "AUTH needed)",
                   "smtp.Check: Extensions: none"}},
        CheckCase{
            "refused: nothing told",
            {.name = "",
             .replies = {"250-hi\n250 AUTH PLAIN", "535 5.7.8 no", "221 bye"},
             .sent = {kEhlo, kPlainAuth, "QUIT"},
             .result = "SMTP error (during auth): 535 5.7.8 no"},
            {}}),
    testing::ParamName());

// Every recipient gets its own RCPT: To first, then Copy, then BlindCopy, each list in its own
// order.
TEST_F(ClientTest, RecipientsGoToInOrderThenCopyThenBlindCopy) {
  Dialogue d{.name = "order",
             .to = {"t1@example.com", "t2@example.com"},
             .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"})};
  mail_.Copy = {"c1@example.com"};
  mail_.BlindCopy = {"b1@example.com", "b2@example.com"};
  // Index 4 of Accepting's list is the go-ahead, right after the reply to the first RCPT. Four
  // more 250 replies make five RCPT replies, for two To, one Copy and two BlindCopy addresses.
  d.replies.insert(d.replies.begin() + 4, 4, "250 ok");  // the further RCPTs
  ASSERT_EQ(Run(d), "");
  std::vector<std::string> rcpts;
  // Only the RCPT lines are kept, so the test checks their order and nothing else.
  for (const std::string& line : conn_->sent()) {
    if (line.rfind("RCPT", 0) == 0) rcpts.push_back(line);
  }
  EXPECT_THAT(
      rcpts,
      ElementsAreArray({"RCPT TO:<t1@example.com>", "RCPT TO:<t2@example.com>",
                        "RCPT TO:<c1@example.com>", "RCPT TO:<b1@example.com>",
                        "RCPT TO:<b2@example.com>"}));
}

// Checks the wire form of the body and that the wait for the verdict is longer than the other
// replies' waits.
TEST_F(ClientTest, DataIsDotStuffedAndTheReplyGetsLonger) {
  Dialogue d{.name = "data",
             .replies = Accepting({"250-hi\n250 AUTH PLAIN", "235 ok"})};
  ASSERT_EQ(Run(d), "");
  // A blank line ends the headers; then comes the body's first line with its leading dot doubled
  // and its "\n" as CR LF.
  EXPECT_NE(conn_->data().find("\r\n\r\n..first line\r\nsecond\r\n"),
            std::string::npos)
      << conn_->data();
  // The verdict on the message may take longer than any other reply.
  EXPECT_THAT(conn_->read_timeouts(),
              ::testing::Contains(std::chrono::milliseconds(600000)));
}

// Implicit TLS must reach the dial as a TLS config, and the log must say SSL/TLS.
TEST_F(ClientTest, ImplicitTlsDialsWithTls) {
  Dialogue d{.name = "ssl",
             .ssl = true,
             .replies = {"250-hi\n250 AUTH PLAIN", "235 ok"}};
  // The result is not checked: the replies run out after sign-in, so the run cannot finish a mail.
  Run(d);
  EXPECT_TRUE(dialed_tls_);
  EXPECT_NE(log_out_.data().find("Opening SSL/TLS connection to SMTP host "
                                 "\"localhost:25\""),
            std::string::npos);
}

// No session options are set here, so the client keeps its default ones, and the empty host fails
// before any connection. The error's prefix shows which dial path was taken: "SMTP dial error" for
// plain, "TLS dial error" with SSL.
TEST_F(ClientTest, MissingAddressFailsTheDial) {
  config_.Host = "";
  config_.Port = 25;
  // A null logger is accepted here, in line with SetLogger, where null turns logging off.
  client c(&config_, nullptr);
  EXPECT_EQ(c.SendMail(mail_, {}, nullptr).message(),
            "SMTP dial error: dial tcp: missing address");
  // The same client runs again with SSL set, and its error changes with it, so config_ is read
  // again on each run.
  config_.SSL = true;
  EXPECT_EQ(c.SendMail(mail_, {}, nullptr).message(),
            "TLS dial error: dial tcp: missing address");
}

TEST_F(ClientTest, FailedHandshakeAfterStartTls) {
  // Makes the handshake that follows the server's 220 to STARTTLS fail.
  tls_error_ = "tls: handshake failure";
  Dialogue d{.name = "tls fails",
             .tls = true,
             .replies = {"250 hi", "220 go", "221 bye"}};
  EXPECT_EQ(Run(d), "SMTP error (during STARTTLS): tls: handshake failure");
  // Nothing is said over a connection the handshake left broken, and
  // nothing more is logged.
  EXPECT_THAT(conn_->sent(),
              ElementsAreArray({kEhlo, "STARTTLS", "<starttls>"}));
  // The handshake failure is returned, but it is not logged at error level.
  EXPECT_THAT(Lines("error"), ::testing::IsEmpty());
}

// The config keeps its host:port and TLS config once they are first built, so changing Host alone
// changes neither. SetConfig empties those caches; constructing a client with the same pointer
// does not.
TEST_F(ClientTest, SetConfigEmptiesTheCaches) {
  config_.Host = "one.example.com";
  config_.Port = 25;
  EXPECT_EQ(config_.getHostport(), "one.example.com:25");
  auto tls = config_.getTLSClientConfig();
  // The same pointer from two calls shows the TLS config is built once and then reused.
  EXPECT_EQ(config_.getTLSClientConfig(), tls);  // built once
  // After the host changes, both cached values still name one.example.com until something clears
  // them.
  config_.Host = "two.example.com";
  EXPECT_EQ(config_.getHostport(), "one.example.com:25");
  EXPECT_EQ(config_.getTLSClientConfig()->server_name(), "one.example.com");
  client c(&config_, nullptr);
  // Binding the same config again is enough to drop the stale values and rebuild them from
  // two.example.com.
  c.SetConfig(&config_);
  EXPECT_EQ(config_.getHostport(), "two.example.com:25");
  EXPECT_EQ(config_.getTLSClientConfig()->server_name(), "two.example.com");
}

// The host:port text is joined from both parts as written, and cached only when neither part is
// missing.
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
  // Each case uses a new Config, so no cached text carries over. The host is used as written:
  // "::1" gives "::1:25", and only "[::1]" comes out bracketed.
  for (const Case& c : cases) {
    Config cfg;
    cfg.Host = c.host;
    cfg.Port = c.port;
    EXPECT_EQ(cfg.getHostport(), c.want);
  }
  Config cfg;
  cfg.Host = "h";
  EXPECT_EQ(cfg.getHostport(), "");
  // The empty result from before the port was set was not cached, so the same Config now yields
  // "h:25".
  cfg.Port = 25;  // an empty text was not cached
  EXPECT_EQ(cfg.getHostport(), "h:25");
}

}  // namespace
}  // namespace parcelo::smtp
