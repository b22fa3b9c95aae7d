#include "smtp/client.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <map>

#include "base/interrupt.h"
#include "base/quote.h"
#include "net/dial.h"
#include "smtp/address.h"
#include "smtp/auth_login.h"
#include "smtp/auth_multi.h"
#include "smtp/auth_oauthbearer.h"
#include "smtp/auth_plain.h"
#include "smtp/auth_xoauth2.h"
#include "smtp/bearer_failure.h"
#include "smtp/mail_plan.h"
#include "smtp/message.h"
#include "smtp/session.h"

namespace parcelo::smtp {
namespace {

// The name a plain connection knows its server by: the host part of
// host:port, without the brackets of an IPv6 address.
std::string HostPart(const std::string& hostport) {
  std::string host, port;
  if (net::SplitHostPort(hostport, &host, &port)) return "";
  return host;
}

// The limit of a SIZE parameter (RFC 1870); 0 for none declared.
std::uint64_t SizeLimit(const std::string& parameter) {
  std::uint64_t limit = 0;
  std::from_chars(parameter.data(), parameter.data() + parameter.size(), limit);
  return limit;
}

// A delay as a log line says it: "10 s", or "250 ms" for a part of one.
std::string Spoken(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// One call of SendMail, step by step.
class Exchange {
 public:
  Exchange(Config& cfg, log::Logger* logger, const SessionOptions& options,
           const Env& env, TokenSource* tokens, const Mail& mail,
           const SourceFiles& files, Delivery* delivery)
      : cfg_(cfg),
        tokens_(tokens),
        log_(logger != nullptr ? *logger : log::NullLogger()),
        options_(options),
        env_(env),
        mail_(mail),
        files_(files),
        delivery_(*delivery) {
    sources_.fs = env.fs;
    sources_.zone = env.zone;
  }

  Error Run() {
    // A line break in a header would end the header section early.
    if (mail_.Subject.find_first_of("\r\n") != std::string::npos) {
      return Error("mail subject must not contain CR or LF");
    }
    // What a message needs from chance and the clock is had before the
    // server is reached; the size declared and the Date sent agree.
    if (Error e = DrawRandomParts(*env_.random, &random_)) return e;
    now_ = env_.clock();
    if (Error e = SignIn()) return e;
    NoteConnection();
    Error result = Plan();
    const int n = static_cast<int>(plan_.mails.size());
    for (int k = 0; !result && k < n; ++k) {
      if (k > 0) result = BeforeNextMail(k, n);
      if (result) break;
      bool dropped = false;
      result = SendPlannedMail(k, n, &dropped);
      if (dropped) return result;
      if (result) break;
      ++delivery_.answered;
      if (delivery_.on_answered) {
        delivery_.on_answered(k + 1, fmt::format("<{}@{}>", random_.message_id,
                                                 MessageIdDomain(mail_.From)));
      }
    }
    if (result.Is(ErrorCode::kInterrupted) && delivery_.answered == 0) {
      session_->Close();
      return result;
    }
    Error quit = SendQuit(result);
    delivery_.ended = !quit;
    return result ? result : quit;
  }

  // Signs in as Run does, tells what it found, and quits. With `plan`,
  // plans the mails first and measures each, failing where Run would fail
  // before uploading one.
  Error Check(bool plan) {
    if (plan) now_ = env_.clock();
    if (Error e = SignIn()) return e;
    NoteConnection();
    std::string extensions;
    for (const auto& [keyword, parameter] : session_->extensions()) {
      if (!extensions.empty()) extensions += ", ";
      extensions += parameter.empty() ? keyword : keyword + " " + parameter;
    }
    const std::string& mechanism = session_->mechanism();
    std::string tls = session_->tls_description();
    log_.Infof("smtp.Check: Server {} at {}; {}; signed in with {}",
               Quote(session_->announced_name()), Quote(cfg_.getHostport()),
               tls.empty() ? "no TLS" : tls,
               mechanism.empty() ? "nothing (no AUTH needed)" : mechanism)
        .Ignore();
    log_.Infof("smtp.Check: Extensions: {}",
               extensions.empty() ? "none" : extensions)
        .Ignore();
    if (!plan) return Quit({});
    return Quit(Measure());
  }

 private:
  void NoteConnection() {
    Delivery::Connection& c = delivery_.connection;
    c.server = cfg_.getHostport();
    c.security = cfg_.SSL ? "TLS" : cfg_.TLS ? "STARTTLS" : "no TLS";
    std::string tls = session_->tls_description();
    c.tls_version = tls.substr(0, tls.find(' '));
    c.mechanism = session_->mechanism();
  }

  // The plan of a rehearsal, each mail measured as Transaction would.
  Error Measure() {
    if (Error e = Plan()) return e;
    delivery_.limit = Limit(&delivery_.servers_limit);
    for (const PlannedMail& planned : plan_.mails) {
      Mail mail = mail_;
      mail.Subject = planned.subject;
      SourceFiles files;
      for (std::size_t i : planned.files) files.push_back(files_[i]);
      std::uint64_t bytes = 0;
      // Measured before MAIL would be sent, as in the run, so not named
      // after it.
      if (Error e = MessageSize(mail, files, now_, sources_, &bytes)) return e;
      delivery_.mail_bytes.push_back(bytes);
      std::optional<std::uint64_t> size;
      if (Error e = DeclaredSize(mail, files, &size)) return e;
    }
    return {};
  }

  // What stands between two mails. Once a message was taken, a signal
  // waits for the end of the one under way and stops the session before
  // the next: the messages taken count, the others wait for the next run.
  // The next message gets its own random parts (the first one's were drawn
  // before connecting).
  Error BeforeNextMail(int k, int n) {
    if (int signal = env_.interrupts->Pending()) {
      return Error(fmt::format("interrupted by {} before mail {} of {}",
                               interrupt::Name(signal), k + 1, n),
                   ErrorCode::kInterrupted);
    }
    return DrawRandomParts(*env_.random, &random_);
  }

  // Mail `k` (from 0) of the `n` planned. `*dropped` when the connection
  // was dropped because the message could not be written whole.
  Error SendPlannedMail(int k, int n, bool* dropped) {
    Mail mail = mail_;
    mail.Subject = plan_.mails[k].subject;
    SourceFiles files;
    for (std::size_t i : plan_.mails[k].files) files.push_back(files_[i]);
    if (n > 1) {
      log_.Debugf("smtp.SendMail: Sending mail {} of {} with {} file{}", k + 1,
                  n, files.size(), files.size() == 1 ? "" : "s")
          .Ignore();
    }
    data_ = nullptr;
    Error result = Transaction(mail, files);
    if (result || data_ == nullptr) return result;
    result = WriteMessage(mail, files);
    // A message that was not written whole is never ended: the server
    // discards a transaction whose connection drops (RFC 5321 4.1.1.4). The
    // messages taken before it count for nothing then, as no 221 will come.
    if (!result && data_->error()) result = data_->error();
    if (result) {
      session_->Close();
      *dropped = true;
      return result;
    }
    return CloseData(k + 1 == n);
  }

  // Connects, secures and signs in. A token from the cache that the server
  // refuses is dropped and a fresh one tried once, in a new connection. On
  // failure the connection is over.
  Error SignIn() {
    if (tokens_ != nullptr) {
      if (Error e = FetchToken()) return e;
    }
    Error e = Open();
    if (tokens_ == nullptr || !e.Is(ErrorCode::kRefused)) return e;
    tokens_->Refused(token_);
    if (!cached_) return e;
    log_.Warningf(
            "smtp.SendMail: The server refused the cached access token ({}); "
            "signing in again with a new one",
            e)
        .Ignore();
    if (Error f = FetchToken()) return f;
    e = Open();
    if (e.Is(ErrorCode::kRefused)) tokens_->Refused(token_);
    return e;
  }

  Error FetchToken() {
    log_.Debugf("smtp.SendMail: Getting an OAuth 2.0 access token").Ignore();
    token_.clear();
    cached_ = false;
    return tokens_->Token(&token_, &cached_);
  }

  Error Open() {
    if (Error e = Connect()) return e;
    Error e = Upgrade();
    if (!e) e = Authenticate();
    if (!e) return {};
    if (e.Is(ErrorCode::kInterrupted)) {
      session_->Close();
      return e;
    }
    return Quit(std::move(e));
  }

  Error Connect() {
    const std::string& hostport = cfg_.getHostport();
    std::unique_ptr<net::Connection> conn;
    std::string server_name;
    if (cfg_.SSL) {
      log_.Debugf("smtp.SendMail: Opening SSL/TLS connection to SMTP host {}",
                  Quote(hostport))
          .Ignore();
      auto tls = cfg_.getTLSClientConfig();
      if (Error e =
              options_.dial(hostport, tls.get(), options_.timeouts, &conn)) {
        if (e.Is(ErrorCode::kNotTls)) {
          return Error(
              fmt::format("TLS dial error: {}; the server speaks plain text "
                          "first: use smtp.tls (STARTTLS) instead of smtp.ssl",
                          e),
              e.code());
        }
        return e.Context("TLS dial error");
      }
      server_name = cfg_.Host;
    } else {
      log_.Debugf(
              "smtp.SendMail: Opening unencrypted connection to SMTP host {}",
              Quote(hostport))
          .Ignore();
      if (Error e =
              options_.dial(hostport, nullptr, options_.timeouts, &conn)) {
        return e.Context("SMTP dial error");
      }
      server_name = HostPart(hostport);
    }
    session_ = std::make_unique<Session>(std::move(conn), server_name, cfg_.SSL,
                                         options_);
    // A server that waits for a TLS handshake never greets: say so while
    // the wait goes on, so the operator watching sees why.
    auto still_waiting = [this] {
      log_.Warningf(
              "No greeting from the server after {}; if this port expects TLS "
              "from the first byte (usually 465), use smtp.ssl",
              Spoken(options_.greeting_warning))
          .Ignore();
    };
    if (Error e = session_->Greet(cfg_.SSL ? std::function<void()>()
                                           : still_waiting)) {
      session_->Close();
      return e.Context("SMTP dial error");
    }
    return {};
  }

  Error Upgrade() {
    if (cfg_.SSL || !cfg_.TLS) return {};
    log_.Debugf(
            "smtp.SendMail: Upgrading connection to SMTP host using STARTTLS")
        .Ignore();
    auto tls = cfg_.getTLSClientConfig();
    if (Error e = session_->StartTLS(*tls)) {
      if (Answered(e) && !session_->Extension("STARTTLS")) {
        e = Error(fmt::format("the server does not offer STARTTLS (it offers: "
                              "{}); its answer: {}",
                              Offered(), e),
                  e.code());
      }
      return e.Context("SMTP error (during STARTTLS)");
    }
    return {};
  }

  // Whether `e` is the server's answer to a command that followed a
  // successful greeting and EHLO, not a failure of the connection.
  bool Answered(const Error& e) {
    return e && !session_->Over() && !session_->Hello();
  }

  // The keywords of the server's EHLO reply, for a line that says what it
  // does not offer.
  std::string Offered() const {
    std::string offered;
    for (const auto& [keyword, parameter] : session_->extensions()) {
      if (!offered.empty()) offered += ", ";
      offered += keyword;
    }
    return offered.empty() ? "nothing beyond plain SMTP" : offered;
  }

  // A server without AUTH is a relay that takes mail without a sign-in,
  // or one that offers it only once the connection is encrypted.
  Error NoSignIn(const Error& e) {
    std::string how =
        !session_->tls_active() && session_->Extension("STARTTLS")
            ? "it offers STARTTLS: set smtp.tls to sign in over TLS"
            : "if it takes mail from this host without one, remove "
              "smtp.username and the password";
    return Error(fmt::format("the server offers no sign-in (AUTH); {}; its "
                             "answer: {}",
                             how, e),
                 e.code());
  }

  // Whether there is anything to authenticate with: a user name, a
  // password, or a source of OAuth tokens.
  bool HasCredentials() const {
    return !cfg_.Username.empty() || !cfg_.Password.empty() ||
           tokens_ != nullptr;
  }

  Error Authenticate() {
    if (tokens_ != nullptr) return AuthenticateWithToken();
    // Without credentials the server is a relay that trusts this host,
    // whatever it advertises: AUTH with empty ones could only be refused.
    if (!HasCredentials()) {
      if (Error e = session_->Hello()) {
        return e.Context("SMTP error (during auth)");
      }
      log_.Debugf(
              "smtp.SendMail: No credentials configured; going on without "
              "authentication")
          .Ignore();
      return {};
    }
    log_.Debugf("smtp.SendMail: Starting authentication").Ignore();
    std::map<std::string, std::unique_ptr<AuthMechanism>> mechs;
    mechs["PLAIN"] = std::make_unique<plainMechanism>("", cfg_.Username,
                                                      cfg_.Password, cfg_.Host);
    mechs["LOGIN"] = LoginAuth(cfg_.Username, cfg_.Password, cfg_.Host);
    auto selector = MultiAuth(std::move(mechs), &log_);
    if (Error e = session_->Auth(*selector)) {
      if (Answered(e) && e.Is(ErrorCode::kRefused) &&
          !session_->Extension("AUTH")) {
        e = NoSignIn(e);
      }
      return e.Context("SMTP error (during auth)");
    }
    return {};
  }

  // OAUTHBEARER, the standard, before XOAUTH2; never a password mechanism
  // with a token.
  Error AuthenticateWithToken() {
    auto failed = [](const Error& e) {
      return e.Context("SMTP error (during auth)");
    };
    if (Error e = session_->Hello()) return failed(e);
    const std::vector<std::string>& offered = session_->mechanisms();
    auto offers = [&](const char* name) {
      return std::find(offered.begin(), offered.end(), name) != offered.end();
    };
    std::unique_ptr<bearerMechanism> mechanism;
    const char* name = offers("OAUTHBEARER") ? "OAUTHBEARER" : "XOAUTH2";
    if (offers("OAUTHBEARER")) {
      mechanism = std::make_unique<oauthbearerMechanism>(cfg_.Username, token_,
                                                         cfg_.Host, cfg_.Port);
    } else if (offers("XOAUTH2")) {
      mechanism =
          std::make_unique<xoauth2Mechanism>(cfg_.Username, token_, cfg_.Host);
    } else {
      std::optional<std::string> auth = session_->Extension("AUTH");
      return failed(Error(fmt::format(
          "the server offers neither OAUTHBEARER nor XOAUTH2 for an OAuth 2.0 "
          "token; it offers {}",
          auth && !auth->empty() ? "AUTH " + *auth : "no AUTH at all")));
    }
    log_.Debugf("smtp.SendMail: Authenticating using mechanism {}", Quote(name))
        .Ignore();
    Error e = session_->Auth(*mechanism);
    if (!e) return {};
    std::string report = DescribeBearerFailure(mechanism->failure());
    if (!report.empty()) {
      e = Error(fmt::format("{}; the server's report: {}", e, report),
                e.code());
    }
    return failed(e);
  }

  // Which message takes which file. One holds them all unless splitting is
  // asked for and a limit is known; then, a file that does not fit even
  // alone is left out.
  Error Plan() {
    delivery_.mail_of_file.assign(files_.size(), 0);
    const std::uint64_t limit = Limit();
    if (mail_.Split && limit > 0 && !files_.empty()) {
      // Nothing was sent yet: the cause speaks for itself.
      if (Error e = PlanMails(mail_, files_, now_, sources_, limit, &plan_)) {
        return e;
      }
      delivery_.too_large = plan_.too_large;
    } else {
      PlannedMail all{mail_.Subject, {}};
      for (std::size_t i = 0; i < files_.size(); ++i) all.files.push_back(i);
      plan_.mails.push_back(std::move(all));
    }
    delivery_.mails = static_cast<int>(plan_.mails.size());
    for (std::size_t k = 0; k < plan_.mails.size(); ++k) {
      for (std::size_t i : plan_.mails[k].files) {
        delivery_.mail_of_file[i] = static_cast<int>(k) + 1;
      }
    }
    return {};
  }

  // The largest message to send, the smaller of the server's SIZE limit
  // and the configured one; 0 when neither is set. `*servers` (when given)
  // tells whose it is.
  std::uint64_t Limit(bool* servers = nullptr) {
    std::uint64_t server = 0;
    if (!session_->Hello()) {
      if (std::optional<std::string> p = session_->Extension("SIZE")) {
        server = SizeLimit(*p);
      }
    }
    const std::uint64_t own = mail_.MaxSize;
    const bool theirs = server > 0 && (own == 0 || server <= own);
    if (servers != nullptr) *servers = theirs;
    return theirs ? server : own;
  }

  // The envelope and DATA: the sender, every To, Copy and BlindCopy
  // address, each list in its order, then the opening of the data phase.
  Error Transaction(const Mail& mail, const SourceFiles& files) {
    const std::string from = EnvelopeAddress(mail_.From);
    log_.Debugf("smtp.SendMail: Sending mail from {}", Quote(from)).Ignore();
    std::optional<std::uint64_t> size;
    // Measured before MAIL is sent, so not named after it.
    if (Error e = DeclaredSize(mail, files, &size)) return e;
    if (session_->Pipelining()) return PipelinedTransaction(from, size);
    if (Error e = session_->Mail(from, size)) {
      return e.Context("SMTP error (during mail from)");
    }
    for (const std::string& to : Recipients()) {
      log_.Debugf("smtp.SendMail: Sending rcpt to {}", Quote(to)).Ignore();
      if (Error e = session_->Rcpt(to)) {
        return e.Context("SMTP error (during rcpt to)");
      }
    }
    log_.Debugf("smtp.SendMail: Sending data").Ignore();
    if (Error e = session_->Data(&data_)) {
      return e.Context("SMTP error (during data)");
    }
    return {};
  }

  // The same commands in one write; a failure is named after its command.
  Error PipelinedTransaction(const std::string& from,
                             std::optional<std::uint64_t> size) {
    std::vector<std::string> recipients = Recipients();
    for (const std::string& to : recipients) {
      log_.Debugf("smtp.SendMail: Sending rcpt to {}", Quote(to)).Ignore();
    }
    Session::Step step;
    if (Error e = session_->PipelinedTransaction(from, size, recipients, &step,
                                                 &data_)) {
      const char* during = step == Session::Step::kMail   ? "mail from"
                           : step == Session::Step::kRcpt ? "rcpt to"
                                                          : "data";
      return e.Context(fmt::format("SMTP error (during {})", during));
    }
    // Only now is it known that the message goes.
    log_.Debugf("smtp.SendMail: Sending data").Ignore();
    return {};
  }

  std::vector<std::string> Recipients() const {
    std::vector<std::string> all;
    for (const auto* list : {&mail_.To, &mail_.Copy, &mail_.BlindCopy}) {
      for (const std::string& to : *list) all.push_back(EnvelopeAddress(to));
    }
    return all;
  }

  // The message's size when the server takes a SIZE declaration, checked
  // against the limit before anything is uploaded.
  Error DeclaredSize(const Mail& mail, const SourceFiles& files,
                     std::optional<std::uint64_t>* size) {
    if (Error e = session_->Hello()) return {};  // MAIL reports it
    const bool declared = session_->Extension("SIZE").has_value();
    bool servers = false;
    const std::uint64_t limit = Limit(&servers);
    if (!declared && limit == 0) return {};
    std::uint64_t bytes = 0;
    if (Error e = MessageSize(mail, files, now_, sources_, &bytes)) {
      return e;
    }
    if (limit > 0 && bytes > limit) {
      std::string text =
          servers ? fmt::format(
                        "message of {} bytes exceeds the server's limit of {} "
                        "bytes",
                        bytes, limit)
                  : fmt::format(
                        "message of {} bytes exceeds mail.max_size of {} bytes",
                        bytes, limit);
      if (!mail_.Split) {
        text += "; set mail.split to send the files in several mails";
      }
      return Error(text);
    }
    if (declared) *size = bytes;
    return {};
  }

  Error WriteMessage(const Mail& mail, const SourceFiles& files) {
    return writeMessage(data_, mail, files, &log_, now_, random_, sources_);
  }

  // Ends the message; QUIT goes with the end of the `last` one.
  Error CloseData(bool last) {
    log_.Debugf("smtp.SendMail: Closing data writer").Ignore();
    // The server's verdict on the message; the pass reports it.
    if (Error e = data_->Close(last)) return e;
    // The server has the mail: from here on a signal waits for the end.
    env_.interrupts->Defer();
    return {};
  }

  // None when the server answered QUIT with 221. After an earlier
  // failure, a failed QUIT is a failure of its own and has its own line;
  // over a connection that was dropped nothing is said at all.
  Error SendQuit(const Error& earlier = {}) {
    if (session_->Over()) return Error("the connection was closed before QUIT");
    // A server that took neither EHLO nor HELO gets no QUIT either: its
    // refusal is the failure, already reported.
    if (Error e = session_->Hello()) return e;
    log_.Debugf("smtp.SendMail: Sending quit").Ignore();
    Error e = session_->Quit();
    if (!e) return {};
    if (earlier) {
      log_.Errorf("smtp.SendMail: SMTP error (during quit): {}", e).Ignore();
      return e;
    }
    return e.Context("SMTP error (during quit)");
  }

  Error Quit(Error result) {
    Error e = SendQuit(result);
    return result ? result : e;
  }

  Config& cfg_;
  TokenSource* tokens_;
  log::Logger& log_;
  std::string token_;
  bool cached_ = false;
  const SessionOptions& options_;
  const Env& env_;
  MessageSources sources_;
  RandomParts random_;
  std::time_t now_ = 0;
  const Mail& mail_;
  const SourceFiles& files_;
  Delivery& delivery_;
  MailPlan plan_;
  std::unique_ptr<Session> session_;
  DataWriter* data_ = nullptr;
};

}  // namespace

std::unique_ptr<Client> NewClient(Config* config, log::Logger* logger,
                                  const Env& env) {
  auto c = std::make_unique<client>(config, logger);
  c->SetEnv(env);
  return c;
}

Error client::SendMail(const Mail& mail, const SourceFiles& files,
                       Delivery* delivery) {
  Delivery ignored;
  if (delivery == nullptr) delivery = &ignored;
  auto on_answered = std::move(delivery->on_answered);
  *delivery = Delivery();
  delivery->on_answered = std::move(on_answered);
  return Exchange(*config_, log_, options_, env_, tokens_, mail, files,
                  delivery)
      .Run();
}

Error client::Check() {
  Mail none;
  Delivery ignored;
  return Exchange(*config_, log_, options_, env_, tokens_, none, {}, &ignored)
      .Check(false);
}

Error client::Rehearse(const Mail& mail, const SourceFiles& files,
                       Delivery* delivery) {
  *delivery = Delivery();
  return Exchange(*config_, log_, options_, env_, tokens_, mail, files,
                  delivery)
      .Check(true);
}

}  // namespace parcelo::smtp
