// rootdse_load - root-DSE searches per second against the administration
// daemon's engine with its own handlers (in this process, on loopback)
// and against slapd's root DSE, at 1, 8 and 64 connections, in
// alternating rounds of the same run. Each connection is a closed-loop
// client with one search in flight.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admind/include/adm_daemon.h"
#include "admind/include/adm_engine.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_sockets.h"
#include "tests/support/slapd_peer.h"

namespace {

// A base search of "" for (objectclass=*), message ID 1.
const unsigned char kSearch[] = {0x30, 0x25, 0x02, 0x01, 0x01, 0x63, 0x20, 0x04, 0x00, 0x0a, 0x01, 0x00, 0x0a,
                                 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x01, 0x01, 0x00, 0x87, 0x0b,
                                 'o',  'b',  'j',  'e',  'c',  't',  'c',  'l',  'a',  's',  's',  0x30, 0x00};

int enginePort() {
  static int port = [] {
    SocketConfig cfg = {};
    cfg.port = 0;
    cfg.securePort = -1;
    cfg.securityMode = SOCKET_SECURITY_NONE;
    gSocketConfig.securityMode = SOCKET_SECURITY_NONE;
    _portList *list = nullptr;
    if (srv_make_port_list(&list, &cfg, "127.0.0.1", nullptr) != 0) return 0;
    admin_init();
    adm_install_handlers();
    gSocketConfig.port = list[0].port;
    __atomic_store_n(&g_server_state, 1, __ATOMIC_RELEASE);
    std::thread([list] { Daemon(list); }).detach();
    return list[0].port;
  }();
  return port;
}

int connectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// One search: false when the server did not answer it with its done.
bool searchOnce(int fd, std::string &buf) {
  if (write(fd, kSearch, sizeof kSearch) != static_cast<ssize_t>(sizeof kSearch)) return false;
  for (;;) {
    // Whole messages at the front of buf.
    while (buf.size() >= 2) {
      size_t hdr = 2, len = static_cast<unsigned char>(buf[1]);
      if (len & 0x80) {
        const size_t n = len & 0x7f;
        if (buf.size() < 2 + n) break;
        len = 0;
        for (size_t i = 0; i < n; ++i) len = len << 8 | static_cast<unsigned char>(buf[2 + i]);
        hdr = 2 + n;
      }
      if (buf.size() < hdr + len) break;
      // The operation's tag follows the message ID.
      const size_t idLen = static_cast<unsigned char>(buf[hdr + 1]);
      const unsigned char tag = static_cast<unsigned char>(buf[hdr + 2 + idLen]);
      buf.erase(0, hdr + len);
      if (tag == 0x65) return true;
    }
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

// Seconds for `rounds` searches on each of the connections at once.
double runRound(const std::vector<int> &fds, int rounds, bool &failed) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::vector<char> bad(fds.size(), 0);
  for (size_t i = 0; i < fds.size(); ++i)
    threads.emplace_back([&, i] {
      std::string buf;
      for (int r = 0; r < rounds; ++r)
        if (!searchOnce(fds[i], buf)) {
          bad[i] = 1;
          return;
        }
    });
  for (auto &t : threads) t.join();
  for (char b : bad) failed = failed || b;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RootDse(benchmark::State &state) {
  static wevtest::SlapdPeer peer;
  if (!peer.ok()) {
    state.SkipWithError(("slapd did not start: " + peer.error()).c_str());
    return;
  }
  const int ours = enginePort();
  if (!ours) {
    state.SkipWithError("the engine did not start");
    return;
  }
  const int conns = static_cast<int>(state.range(0));
  std::vector<int> a, b;
  for (int i = 0; i < conns; ++i) {
    a.push_back(connectTo(ours));
    b.push_back(connectTo(peer.port()));
  }
  const int rounds = 2000 / conns + 50;
  double oursTime = 0, peerTime = 0;
  long searches = 0;
  bool failed = false;
  for (auto _ : state) {
    oursTime += runRound(a, rounds, failed);
    peerTime += runRound(b, rounds, failed);
    searches += static_cast<long>(rounds) * conns;
  }
  for (int fd : a) close(fd);
  for (int fd : b) close(fd);
  if (failed) {
    state.SkipWithError("a search was not answered");
    return;
  }
  state.counters["ours_per_s"] = searches / oursTime;
  state.counters["slapd_per_s"] = searches / peerTime;
  state.counters["ratio"] = peerTime / oursTime;
}

BENCHMARK(BM_RootDse)->Arg(1)->Arg(8)->Arg(64)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
