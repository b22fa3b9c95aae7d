/*
 * Exercises the dialing layer against real loopback sockets. SplitHostPort is checked against a
 * table of good and malformed inputs. Dial is driven through a FakeResolver, so the addresses it
 * tries are fixed loopback ports that accept, refuse, or never answer. The tests check the exact
 * error texts, how long Dial takes, that no descriptor is left open, and the order
 * InterleaveFamilies gives to mixed IPv4 and IPv6 lists.
 */
#include "net/dial.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/connect_race.h"
#include "net/socket_connection.h"
#include "tests/support/loopback_listener.h"

namespace parcelo::net {
namespace {

using std::chrono::milliseconds;
using testing::Listener;

// Each case's error text must match exactly; host and port are compared only when there is no
// error, so ":25" shows that an empty host is accepted.
TEST(SplitHostPortTest, UsualRules) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* error;
  } cases[] = {
      {"mail.example.com:25", "mail.example.com", "25", ""},
      {"[::1]:25", "::1", "25", ""},
      {"127.0.0.1:587", "127.0.0.1", "587", ""},
      {":25", "", "25", ""},
      {"::1:25", "", "", "address ::1:25: too many colons in address"},
      {"host", "", "", "address host: missing port in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:25", "", "", "address [::1:25: missing ']' in address"},
  };
  for (const Case& c : cases) {
    std::string host, port;
    Error e = SplitHostPort(c.in, &host, &port);
    EXPECT_EQ(e.message(), c.error) << c.in;
    if (!e) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

// Answers with fixed addresses, or fails: no name is ever looked up.
class FakeResolver : public Resolver {
 public:
  // A non-empty `fail` makes every Resolve return that text, and the ports are then ignored.
  explicit FakeResolver(std::vector<uint16_t> ports, std::string fail = "")
      : ports_(std::move(ports)), fail_(std::move(fail)) {}
  Error Resolve(const std::string& host, const std::string& port,
                std::vector<Address>* out) override {
    // Recorded before anything else, so a test can check that Dial split the host and port before
    // resolving, and that no lookup happened when this stays empty.
    asked_ = host + " " + port;
    if (!fail_.empty()) return Error(fail_);
    // Each port becomes an IPv4 loopback address, in the order given. An empty list with no
    // failure yields no addresses.
    for (uint16_t p : ports_) {
      Address a;
      auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
      in->sin_family = AF_INET;
      in->sin_port = htons(p);
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.len = sizeof *in;
      out->push_back(a);
    }
    return {};
  }
  std::string asked_;

 private:
  std::vector<uint16_t> ports_;
  std::string fail_;
};

// The listener is destroyed on return, so nothing listens on the returned port and a connect to it
// is refused.
uint16_t ClosedPort() {
  Listener s;  // a port that was free a moment ago
  return s.port();
}

TEST(DialTest, TriesEachAddressInTurn) {
  struct Case {
    const char* name;
    std::vector<uint16_t> ports;
    std::string fail;
    std::string error;  // "" for a connection; $C is the closed port
  };
  Listener open;
  uint16_t closed = ClosedPort();
  std::string c = std::to_string(closed);
  std::vector<Case> cases = {
      {"first refuses, second accepts", {closed, open.port()}, "", ""},
      {"every address refuses",
       {closed, closed},
       "",
       "dial tcp mail.example.com:25: connect: Connection refused"},
      {"lookup fails",
       {},
       "Name or service not known",
       "dial tcp: lookup mail.example.com:25: Name or service not known"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh resolver per case keeps `asked_` from carrying over between cases.
    FakeResolver resolver(k.ports, k.fail);
    std::unique_ptr<Connection> conn;
    // A null TLS config means no handshake, so success depends only on the TCP connect.
    Error e = Dial("mail.example.com:25", nullptr, Timeouts(), resolver, &conn);
    EXPECT_EQ(e.message(), k.error);
    EXPECT_EQ(conn != nullptr, k.error.empty());
    EXPECT_EQ(resolver.asked_, "mail.example.com 25");
  }
  // With a malformed host and port, Dial fails with the "dial tcp: " prefix before consulting the
  // resolver, which the empty `asked_` confirms.
  FakeResolver unused({});
  std::unique_ptr<Connection> conn;
  EXPECT_EQ(Dial("::1:25", nullptr, Timeouts(), unused, &conn).message(),
            "dial tcp: address ::1:25: too many colons in address");
  EXPECT_EQ(unused.asked_, "");
}

// A port that drops every connection attempt, like an address whose packets
// vanish: a listener with a full accept queue ignores further SYNs.
class BlackHole {
 public:
  // Four non-blocking connects are made and never accepted. The 50 ms sleep gives them time to
  // settle before any test dials this port.
  BlackHole() : listener_(0) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener_.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 4; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      queued_.push_back(fd);
    }
    std::this_thread::sleep_for(milliseconds(50));
  }
  // Only the queued client sockets are closed here; `listener_` is closed by its own destructor
  // afterwards.
  ~BlackHole() {
    for (int fd : queued_) close(fd);
  }
  uint16_t port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::vector<int> queued_;
};

// Counts open descriptors among 0..1023 (F_GETFD fails on a closed one). Comparing the count
// before and after a Dial shows whether any attempt socket was left open.
int OpenDescriptors() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += fcntl(fd, F_GETFD) != -1;
  return n;
}

TEST(DialTest, AnAddressThatNeverAnswersHoldsNothingUp) {
  struct Case {
    const char* name;
    std::vector<int> order;  // 0: dead, 1: refusing, 2: accepting
    std::string error;       // "" for a connection to the accepting port
  } cases[] = {
      {"dead first", {0, 2}, ""},
      {"dead, then refusing, then accepting", {0, 1, 2}, ""},
      {"two dead, then accepting", {0, 0, 2}, ""},
      {"refusing first", {1, 2}, ""},
      {"every address dead",
       {0, 0},
       "dial tcp mail.example.com:25: connect: i/o timeout after 300ms"},
      {"refusing and dead",
       {1, 0},
       "dial tcp mail.example.com:25: connect: i/o timeout after 300ms"},
  };
  // `dead` and `refusing` are shared by all cases; `open` is made per case, so Accept sees only
  // that case's connection.
  BlackHole dead;
  uint16_t refusing = ClosedPort();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener open;
    std::vector<uint16_t> ports;
    for (int k : c.order) {
      ports.push_back(k == 0 ? dead.port() : k == 1 ? refusing : open.port());
    }
    FakeResolver resolver(ports);
    Timeouts t;
    // Successful cases get 3 s, so the 1500 ms bound proves dead addresses did not use up the
    // connect time-out. Failing cases get 300 ms, which the expected message names.
    t.connect = c.error.empty() ? std::chrono::seconds(3) : milliseconds(300);
    int before = OpenDescriptors();
    std::unique_ptr<Connection> conn;
    auto start = std::chrono::steady_clock::now();
    Error e = Dial("mail.example.com:25", nullptr, t, resolver, &conn);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(e.message(), c.error);
    if (c.error.empty()) {
      // Each dead address costs one attempt delay, not the whole time-out.
      EXPECT_LT(took, std::chrono::milliseconds(1500));
      // The accepting port got the connection; the attempts that lost are
      // closed.
      int accepted = open.Accept();
      EXPECT_GE(accepted, 0);
      close(accepted);
      // The one extra descriptor is `conn` itself; the accepted end was closed just above.
      EXPECT_EQ(OpenDescriptors(), before + 1);
    } else {
      // On failure every attempt, including the one that timed out, must already be closed.
      EXPECT_EQ(OpenDescriptors(), before);
    }
  }
}

// IPv6 addresses go first, then the families alternate, keeping each family's own order, and the
// leftovers are appended. For example, v4:1 v4:2 v6:3 v6:4 v4:5 becomes v6:3 v4:1 v6:4 v4:2 v4:5.
TEST(DialTest, FamiliesTakeTurnsIpv6First) {
  auto v4 = [](uint16_t port) {
    Address a;
    auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
    in->sin_family = AF_INET;
    in->sin_port = htons(port);
    return a;
  };
  auto v6 = [](uint16_t port) {
    Address a;
    auto* in = reinterpret_cast<sockaddr_in6*>(&a.addr);
    in->sin6_family = AF_INET6;
    in->sin6_port = htons(port);
    return a;
  };
  // Renders each address as its family and its port in host byte order, so a whole ordering can be
  // compared as one string.
  auto order = [](const std::vector<Address>& addresses) {
    std::string s;
    for (const Address& a : addresses) {
      bool six = a.addr.ss_family == AF_INET6;
      uint16_t port =
          six ? reinterpret_cast<const sockaddr_in6*>(&a.addr)->sin6_port
              : reinterpret_cast<const sockaddr_in*>(&a.addr)->sin_port;
      s += fmt::format("{}{} ", six ? "v6:" : "v4:", ntohs(port));
    }
    return s;
  };
  EXPECT_EQ(order(InterleaveFamilies({v4(1), v4(2), v6(3), v6(4), v4(5)})),
            "v6:3 v4:1 v6:4 v4:2 v4:5 ");
  EXPECT_EQ(order(InterleaveFamilies({v6(1), v6(2)})), "v6:1 v6:2 ");
  EXPECT_EQ(order(InterleaveFamilies({v4(1), v6(2)})), "v6:2 v4:1 ");
  EXPECT_EQ(order(InterleaveFamilies({})), "");
}

// With a single dead address, the failure must name the 300 ms connect time-out, and the 5 s bound
// checks that the wait stops near that time.
TEST(DialTest, AConnectionNeverAcceptedTimesOut) {
  BlackHole dead;
  FakeResolver resolver({dead.port()});
  Timeouts t;
  t.connect = milliseconds(300);
  std::unique_ptr<Connection> conn;
  auto start = std::chrono::steady_clock::now();
  Error e = Dial("mail.example.com:25", nullptr, t, resolver, &conn);
  EXPECT_EQ(e.message(),
            "dial tcp mail.example.com:25: connect: i/o timeout after 300ms");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace parcelo::net
