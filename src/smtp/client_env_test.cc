// What the sender takes from its environment: chance and the clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <utility>

#include "smtp/client.h"
#include "tests/fakes/fixed_time_zone.h"
#include "tests/fakes/scripted_connection.h"
#include "tests/fakes/string_writer.h"

namespace parcelo::smtp {
namespace {

using ::testing::HasSubstr;

class FailingRandom : public RandomSource {
 public:
  Error Fill(unsigned char*, size_t) override {
    return Error("getrandom: Function not implemented");
  }
};

class ClientEnvTest : public ::testing::Test {
 protected:
  ClientEnvTest() {
    config_.Host = "localhost";
    config_.Port = 25;
    config_.Username = "parcelo";
    config_.Password = "secret";
    mail_.From = "robot@example.com";
    mail_.To = {"a@example.com"};
    mail_.Subject = "Files";
    options_.dial = [this](const std::string&, const net::TlsClientConfig*,
                           const net::Timeouts&,
                           std::unique_ptr<net::Connection>* out) -> Error {
      ++dials_;
      *out = std::make_unique<testing::BorrowedConnection>(&conn_);
      return {};
    };
  }

  Error Send(const Env& env) {
    client c(&config_, &logger_);
    c.SetSessionOptions(options_);
    c.SetEnv(env);
    return c.SendMail(mail_, {}, nullptr);
  }

  Config config_;
  Mail mail_;
  StringWriter log_out_;
  log::logger logger_{&log_out_, log::LevelDebug, [] { return 0; }};
  testing::ScriptedConnection conn_{
      "220 mail.example.com ESMTP",
      {"250-hi\n250-SIZE 1000\n250 AUTH PLAIN", "235 ok", "250 sender ok",
       "250 rcpt ok", "354 go ahead", "250 queued", "221 bye"}};
  SessionOptions options_;
  int dials_ = 0;
};

// Without a boundary and a Message-ID there is no message: the run ends
// before the server hears of it.
TEST_F(ClientEnvTest, RandomSourceThatFailsSendsNothing) {
  FailingRandom random;
  Env env;
  env.random = &random;
  EXPECT_EQ(Send(env).message(),
            "could not make a Message-ID: random source: getrandom: Function "
            "not implemented");
  EXPECT_EQ(dials_, 0);
}

// The size declared to the server and the Date sent come from one reading
// of the clock, whatever it does meanwhile.
TEST_F(ClientEnvTest, OneReadingOfTheClockPerMail) {
  std::time_t next = 1709802303;  // Thu, 07 Mar 2024 09:05:03 UTC
  Env env;
  env.clock = [&next] { return std::exchange(next, next + 86400); };
  testing::FixedTimeZone utc;
  env.zone = &utc;
  ASSERT_FALSE(Send(env));
  EXPECT_THAT(conn_.data(),
              HasSubstr("Date: Thu, 07 Mar 2024 09:05:03 +0000\r\n"));
}

}  // namespace
}  // namespace parcelo::smtp
