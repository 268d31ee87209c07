// rootdse_load - root-DSE searches and administrator binds per second
// against the administration daemon's engine with its own handlers (in
// this process, on loopback) and against slapd's root DSE and simple binds
// of its root DN, at 1, 8 and 64 connections, in alternating rounds of the
// same run. Each connection is a closed-loop client with one request in
// flight. The daemon's binds re-read its configuration file every time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdlib.h>

#include <chrono>
#include <fstream>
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

// A simple bind request, message ID 1.
std::string bindRequest(const std::string &dn, const std::string &pw) {
  std::string body = std::string("\x02\x01\x03", 3) + '\x04' + static_cast<char>(dn.size()) + dn + '\x80' +
                     static_cast<char>(pw.size()) + pw;
  std::string op = '\x60' + std::string(1, static_cast<char>(body.size())) + body;
  std::string msg = std::string("\x02\x01\x01", 3) + op;
  return '\x30' + std::string(1, static_cast<char>(msg.size())) + msg;
}

// The configuration file the daemon's binds read: the administrator only.
// It and its directory go when the program ends.
std::string g_benchDir;
void writeConfiguration() {
  static std::string path = [] {
    char dir[] = "/tmp/adm_bench_XXXXXX";
    if (!mkdtemp(dir)) return std::string();
    g_benchDir = dir;
    atexit([] {
      unlink((g_benchDir + "/orvslapd.conf").c_str());
      rmdir(g_benchDir.c_str());
    });
    const std::string p = g_benchDir + "/orvslapd.conf";
    std::ofstream(p) << "dn: cn=Configuration\nobjectclass: top\nobjectclass: orv-slapdTop\ncn: Configuration\n"
                        "orv-slapdAdminDN: cn=root\norv-slapdAdminPW: secret\n\n";
    return p;
  }();
  if (!path.empty()) g_configFile = strdup(path.c_str());
}

int enginePort() {
  static int port = [] {
    writeConfiguration();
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

// One request: false when the server did not answer it with the message
// of tag done (a search's done, a bind's response), or the bind failed.
bool requestOnce(int fd, const std::string &req, unsigned char done, std::string &buf) {
  if (write(fd, req.data(), req.size()) != static_cast<ssize_t>(req.size())) return false;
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
      const size_t at = hdr + 2 + idLen;
      const unsigned char tag = static_cast<unsigned char>(buf[at]);
      // The result code: the first element of the operation (short forms).
      const unsigned char code = buf.size() > at + 4 ? static_cast<unsigned char>(buf[at + 4]) : 0xff;
      buf.erase(0, hdr + len);
      if (tag == done) return done != 0x61 || code == 0;
    }
    char chunk[4096];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

// Seconds for `rounds` requests on each of the connections at once.
double runRound(const std::vector<int> &fds, const std::string &req, unsigned char done, int rounds, bool &failed) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  std::vector<char> bad(fds.size(), 0);
  for (size_t i = 0; i < fds.size(); ++i)
    threads.emplace_back([&, i] {
      std::string buf;
      for (int r = 0; r < rounds; ++r)
        if (!requestOnce(fds[i], req, done, buf)) {
          bad[i] = 1;
          return;
        }
    });
  for (auto &t : threads) t.join();
  for (char b : bad) failed = failed || b;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Rounds of one request kind against the engine and slapd.
void compare(benchmark::State &state, const std::string &ours, const std::string &theirs, unsigned char done) {
  static wevtest::SlapdPeer peer;
  if (!peer.ok()) {
    state.SkipWithError(("slapd did not start: " + peer.error()).c_str());
    return;
  }
  const int oursPort = enginePort();
  if (!oursPort) {
    state.SkipWithError("the engine did not start");
    return;
  }
  const int conns = static_cast<int>(state.range(0));
  std::vector<int> a, b;
  for (int i = 0; i < conns; ++i) {
    a.push_back(connectTo(oursPort));
    b.push_back(connectTo(peer.port()));
  }
  const int rounds = 2000 / conns + 50;
  double oursTime = 0, peerTime = 0;
  long requests = 0;
  bool failed = false;
  for (auto _ : state) {
    oursTime += runRound(a, ours, done, rounds, failed);
    peerTime += runRound(b, theirs, done, rounds, failed);
    requests += static_cast<long>(rounds) * conns;
  }
  for (int fd : a) close(fd);
  for (int fd : b) close(fd);
  if (failed) {
    state.SkipWithError("a request was not answered as it should");
    return;
  }
  state.counters["ours_per_s"] = requests / oursTime;
  state.counters["slapd_per_s"] = requests / peerTime;
  state.counters["ratio"] = peerTime / oursTime;
}

void BM_RootDse(benchmark::State &state) {
  const std::string search(reinterpret_cast<const char *>(kSearch), sizeof kSearch);
  compare(state, search, search, 0x65);
}

void BM_AdminBind(benchmark::State &state) {
  compare(state, bindRequest("cn=root", "secret"), bindRequest("cn=admin,dc=example,dc=com", "secret"), 0x61);
}

BENCHMARK(BM_AdminBind)->Arg(1)->Arg(8)->Arg(64)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RootDse)->Arg(1)->Arg(8)->Arg(64)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
