// Times the connect to a server whose first address drops every packet, as
// an IPv6 address behind a broken route does, against the connect to its
// good address alone: the delay such an address adds to every run.
//
//   dead_address ROUNDS   ->   "alone_ms=A dead_first_ms=B" (medians)
//
// The dead address is a loopback port whose accept queue is full, so that
// the kernel ignores further SYNs. Connections go through the program's own
// dialer, with its real time-outs.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "net/dial.h"

namespace {

using parcelo::Error;
using parcelo::net::Address;

Address Loopback(uint16_t port) {
  Address a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.len = sizeof *in;
  return a;
}

int Listen(int backlog, uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  Address a = Loopback(0);
  socklen_t len = a.len;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a.addr), len) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a.addr), &len) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  *port = ntohs(reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port);
  return fd;
}

class Fixed : public parcelo::net::Resolver {
 public:
  explicit Fixed(std::vector<Address> addresses) : addresses_(addresses) {}
  Error Resolve(const std::string&, const std::string&,
                std::vector<Address>* out) override {
    *out = addresses_;
    return {};
  }

 private:
  std::vector<Address> addresses_;
};

double DialMs(parcelo::net::Resolver& resolver, int listener) {
  auto start = std::chrono::steady_clock::now();
  std::unique_ptr<parcelo::net::Connection> conn;
  if (Error e = parcelo::net::Dial("mail.example.com:25", nullptr,
                                   parcelo::net::Timeouts(), resolver, &conn)) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    std::exit(1);
  }
  std::chrono::duration<double, std::milli> took =
      std::chrono::steady_clock::now() - start;
  close(accept(listener, nullptr, nullptr));
  return took.count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc == 2 ? std::atoi(argv[1]) : 0;
  if (rounds < 1) {
    std::fprintf(stderr, "usage: dead_address ROUNDS\n");
    return 2;
  }
  uint16_t live_port, dead_port;
  int live = Listen(16, &live_port);
  int dead = Listen(0, &dead_port);  // open for as long as this runs
  Address d = Loopback(dead_port);
  std::vector<int> queued;  // fill the dead port's queue
  for (int i = 0; i < 4; ++i) {
    queued.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    connect(queued.back(), reinterpret_cast<sockaddr*>(&d.addr), d.len);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  Fixed alone({Loopback(live_port)});
  Fixed dead_first({d, Loopback(live_port)});
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    a.push_back(DialMs(alone, live));
    b.push_back(DialMs(dead_first, live));
  }
  std::printf("alone_ms=%.3f dead_first_ms=%.3f\n", Median(a), Median(b));
  for (int fd : queued) close(fd);
  close(dead);
  close(live);
  return 0;
}
