#include "net/connect_race.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>

#include "base/interrupt.h"
#include "net/wait.h"

namespace parcelo::net {
namespace {

// Starts connecting to `a`. On success `*fd` is a socket whose connection
// is under way, or already open (`*connected`).
Error StartAttempt(const Address& a, UniqueFd* fd, bool* connected) {
  UniqueFd s(
      socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return Error(fmt::format("socket: {}", strerror(errno)));
  *connected = ::connect(s.get(), reinterpret_cast<const sockaddr*>(&a.addr),
                         a.len) == 0;
  // An interrupted connect goes on by itself, like one in progress.
  if (!*connected && errno != EINPROGRESS && errno != EINTR) {
    return Error(fmt::format("connect: {}", strerror(errno)));
  }
  *fd = std::move(s);
  return {};
}

// The outcome of a connect that poll(2) says has ended.
Error ConnectResult(int fd) {
  int so_error = 0;
  socklen_t len = sizeof so_error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) {
    return Error(fmt::format("connect: {}", strerror(errno)));
  }
  if (so_error != 0) {
    return Error(fmt::format("connect: {}", strerror(so_error)));
  }
  return {};
}

}  // namespace

std::vector<Address> InterleaveFamilies(const std::vector<Address>& addresses) {
  std::vector<Address> v6, other;
  for (const Address& a : addresses) {
    (a.addr.ss_family == AF_INET6 ? v6 : other).push_back(a);
  }
  std::vector<Address> order;
  order.reserve(addresses.size());
  for (size_t i = 0; i < std::max(v6.size(), other.size()); ++i) {
    if (i < v6.size()) order.push_back(v6[i]);
    if (i < other.size()) order.push_back(other[i]);
  }
  return order;
}

Error ConnectRace(const std::vector<Address>& addresses,
                  std::chrono::milliseconds timeout, UniqueFd* fd) {
  const std::vector<Address> order = InterleaveFamilies(addresses);
  const auto deadline = SteadyClock::now() + timeout;
  std::vector<UniqueFd> attempts;  // connecting; dropped when this returns
  size_t next = 0;
  auto next_start = SteadyClock::now();
  Error last("no address");
  for (;;) {
    if (Error e = interrupt::Check()) return e;
    auto now = SteadyClock::now();
    if (now >= deadline) {
      return Error(
          fmt::format("connect: i/o timeout after {}", DurationText(timeout)));
    }
    if (next < order.size() && (attempts.empty() || now >= next_start)) {
      UniqueFd s;
      bool connected = false;
      if (Error e = StartAttempt(order[next++], &s, &connected)) {
        last = e;  // the next address need not wait for this one
        continue;
      }
      if (connected) {
        *fd = std::move(s);
        return {};
      }
      attempts.push_back(std::move(s));
      next_start = now + kConnectionAttemptDelay;
      continue;
    }
    if (attempts.empty()) return last;

    std::vector<pollfd> p;
    for (const UniqueFd& a : attempts) p.push_back({a.get(), POLLOUT, 0});
    // The wake pipe turns a signal into an event, as in PollUntil.
    if (interrupt::WakeFd() >= 0) p.push_back({interrupt::WakeFd(), POLLIN, 0});
    auto until =
        next < order.size() ? std::min(deadline, next_start) : deadline;
    if (poll(p.data(), p.size(), PollTimeout(until)) < 0 && errno != EINTR) {
      return Error(fmt::format("poll: {}", strerror(errno)));
    }
    for (size_t i = 0; i < attempts.size(); ++i) {
      if (p[i].revents == 0) continue;
      Error e = ConnectResult(attempts[i].get());
      if (!e) {
        *fd = std::move(attempts[i]);
        return {};
      }
      last = e;
      attempts[i].Reset();
      // A failure makes way for the next at once.
      next_start = SteadyClock::now();
    }
    std::erase_if(attempts, [](const UniqueFd& a) { return a.get() < 0; });
  }
}

}  // namespace parcelo::net
