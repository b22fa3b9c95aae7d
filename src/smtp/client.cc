#include "smtp/client.h"

#include <ctime>
#include <map>

#include "base/quote.h"
#include "net/connection.h"
#include "smtp/auth_login.h"
#include "smtp/auth_multi.h"
#include "smtp/auth_plain.h"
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

}  // namespace

std::unique_ptr<Client> NewClient(Config* config, log::Logger* logger) {
  return std::make_unique<client>(config, logger);
}

Error client::SendMail(const Mail& mail, const SourceFiles& files) {
  log::Logger& log = log_ != nullptr ? *log_ : log::NullLogger();
  Config& cfg = *config_;
  const std::string& hostport = cfg.getHostport();

  std::unique_ptr<net::Connection> conn;
  std::string server_name;
  if (cfg.SSL) {
    log.Debugf("smtp.SendMail: Opening SSL/TLS connection to SMTP host {}",
               Quote(hostport))
        .Ignore();
    auto tls = cfg.getTLSClientConfig();
    if (Error e =
            options_.dial(hostport, tls.get(), options_.timeouts, &conn)) {
      return Error(fmt::format("TLS dial error: {}", e));
    }
    server_name = cfg.Host;
  } else {
    log.Debugf("smtp.SendMail: Opening unencrypted connection to SMTP host {}",
               Quote(hostport))
        .Ignore();
    if (Error e = options_.dial(hostport, nullptr, options_.timeouts, &conn)) {
      return Error(fmt::format("SMTP dial error: {}", e));
    }
    server_name = HostPart(hostport);
  }
  Session session(std::move(conn), server_name, cfg.SSL, options_);
  if (Error e = session.Greet()) {
    session.Close();
    return Error(fmt::format("SMTP dial error: {}", e));
  }

  Error result;
  DataWriter* data = nullptr;
  auto steps = [&]() -> Error {
    if (!cfg.SSL && cfg.TLS) {
      log.Debugf(
             "smtp.SendMail: Upgrading connection to SMTP host using STARTTLS")
          .Ignore();
      auto tls = cfg.getTLSClientConfig();
      if (Error e = session.StartTLS(*tls)) {
        return Error(fmt::format("SMTP error (during STARTTLS): {}", e));
      }
    }

    log.Debugf("smtp.SendMail: Starting authentication").Ignore();
    std::map<std::string, std::unique_ptr<AuthMechanism>> mechs;
    mechs["PLAIN"] = std::make_unique<plainMechanism>("", cfg.Username,
                                                      cfg.Password, cfg.Host);
    mechs["LOGIN"] = LoginAuth(cfg.Username, cfg.Password, cfg.Host);
    auto selector = MultiAuth(std::move(mechs), log_);
    if (Error e = session.Auth(*selector)) {
      return Error(fmt::format("SMTP error (during auth): {}", e));
    }

    log.Debugf("smtp.SendMail: Sending mail from {}", Quote(mail.From))
        .Ignore();
    if (Error e = session.Mail(mail.From)) {
      return Error(fmt::format("SMTP error (during mail from): {}", e));
    }

    for (const auto* list : {&mail.To, &mail.Copy, &mail.BlindCopy}) {
      for (const std::string& to : *list) {
        log.Debugf("smtp.SendMail: Sending rcpt to {}", Quote(to)).Ignore();
        if (Error e = session.Rcpt(to)) {
          return Error(fmt::format("SMTP error (during rcpt to): {}", e));
        }
      }
    }

    log.Debugf("smtp.SendMail: Sending data").Ignore();
    if (Error e = session.Data(&data)) {
      return Error(fmt::format("SMTP error (during data): {}", e));
    }
    return writeMessage(data, mail, files, log_, std::time(nullptr));
  };
  result = steps();

  if (data != nullptr) {
    log.Debugf("smtp.SendMail: Closing data writer").Ignore();
    if (Error e = data->Close()) {
      log.Errorf("smtp.SendMail: SMTP error (during writer close): {}", e)
          .Ignore();
      if (!result) result = e;
    }
  }

  log.Debugf("smtp.SendMail: Sending quit").Ignore();
  if (Error e = session.Quit()) {
    log.Errorf("smtp.SendMail: SMTP error (during quit): {}", e).Ignore();
    if (!result) result = e;
  }
  return result;
}

}  // namespace parcelo::smtp
