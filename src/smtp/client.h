#ifndef PARCELO_SMTP_CLIENT_H_
#define PARCELO_SMTP_CLIENT_H_

#include <memory>

#include "base/env.h"
#include "base/error.h"
#include "log/logger.h"
#include "smtp/config.h"
#include "smtp/delivery.h"
#include "smtp/mail.h"
#include "smtp/session_options.h"
#include "smtp/source_file.h"
#include "smtp/token_source.h"

namespace parcelo::smtp {

// The sender.
class Client {
 public:
  virtual ~Client() = default;
  // Runs one SMTP session that sends `files` in one message or, when
  // `mail.Split` is set and they do not fit in one, in several, one after
  // another; the first failure ends it. None means the server accepted every
  // message and the session ended cleanly. `delivery` (may be null) tells,
  // failure or not, which message held each file and how many the server
  // took.
  virtual Error SendMail(const Mail& mail, const SourceFiles& files,
                         Delivery* delivery) = 0;
  // Binds to `config` (which must outlive the sender), emptying its caches.
  virtual void SetConfig(Config* config) = 0;
  // Null turns the sender's logging off.
  virtual void SetLogger(log::Logger* logger) = 0;
  // Signs in with OAuth 2.0 bearer tokens from `tokens` (borrowed; it must
  // outlive the sender) instead of the configured password; null goes back
  // to the password.
  virtual void SetTokenSource(TokenSource* tokens) = 0;
  // Connects, secures and signs in as SendMail does, logs at info what it
  // found (server, TLS, mechanism, extensions), then quits. Nothing is sent.
  virtual Error Check() = 0;
  // Check, and then plans the mails that SendMail would send with `files`
  // and tells in `delivery` which file goes in which mail, each mail's size
  // and the limit. Fails where SendMail would fail before uploading a
  // message. Nothing is sent.
  virtual Error Rehearse(const Mail& mail, const SourceFiles& files,
                         Delivery* delivery) = 0;
};

class client final : public Client {
 public:
  client(Config* config, log::Logger* logger) : config_(config), log_(logger) {}

  Error SendMail(const Mail& mail, const SourceFiles& files,
                 Delivery* delivery) override;
  Error Check() override;
  Error Rehearse(const Mail& mail, const SourceFiles& files,
                 Delivery* delivery) override;
  void SetConfig(Config* config) override {
    config->clearCaches();
    config_ = config;
  }
  void SetLogger(log::Logger* logger) override { log_ = logger; }
  void SetTokenSource(TokenSource* tokens) override { tokens_ = tokens; }

  // Time-outs and the connection factory; tests shorten or replace them.
  void SetSessionOptions(const SessionOptions& options) { options_ = options; }
  // Where attachments are read from, the clock and the random source.
  void SetEnv(const Env& env) { env_ = env; }

 private:
  Config* config_;
  log::Logger* log_;
  TokenSource* tokens_ = nullptr;
  SessionOptions options_;
  Env env_;
};

// A sender bound to `config` and `logger`, both borrowed; the caches of
// `config` are left as they are.
std::unique_ptr<Client> NewClient(Config* config, log::Logger* logger,
                                  const Env& env = Env());

}  // namespace parcelo::smtp

#endif  // PARCELO_SMTP_CLIENT_H_
