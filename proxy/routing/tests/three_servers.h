// three_servers.h - three of our directory servers as a proxy's back ends:
// each brought up with scripts/instance.py (its own PostgreSQL cluster and
// store, o=sample and cn=orvpolicies served, administrator cn=admin with
// the password "secret"), loaded directly over LDAP, and the proxy's server
// objects for them, connected as that administrator. Used inside the
// instance script's sandbox (e2e::sandboxed).
#ifndef WEV_PROXY_ROUTING_TESTS_THREE_SERVERS_H
#define WEV_PROXY_ROUTING_TESTS_THREE_SERVERS_H

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "proxy/pipeline/include/pxy_backend_server.h"
#include "proxy/pipeline/include/pxy_sender.h"
#include "proxy/pipeline/include/pxy_timer.h"
#include "tests/support/instance_run.h"
#include "tests/support/sandbox.h"
#include "proxy/routing/tests/server_release.h"
#include "support/include/catmsg.h"
#include "tests/support/test_util.h"

namespace pxytest {

// Polls pred (which may ask the servers) until it holds or seconds pass
// (scaled for the build): for states that come in their own time, such as
// a rebuilt session.
template <typename Pred>
bool waitUntil(Pred pred, int seconds = 60) {
  auto until = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(seconds));
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The DNs of an LDIF text (ldapsearch -LLL output), in lower case, in
// their order.
inline std::vector<std::string> dnsIn(const std::string& ldif) {
  std::vector<std::string> found;
  size_t at = 0;
  for (size_t nl; (nl = ldif.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = ldif.substr(at, nl - at);
    if (line.rfind("dn: ", 0) != 0) continue;
    std::string dn = line.substr(4);
    for (char& c : dn) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    found.push_back(dn);
  }
  return found;
}

class ThreeServers {
 public:
  static constexpr int kCount = 3;
  static constexpr const char* kNames[kCount] = {"pxa", "pxb", "pxc"};

  // The instances' directories go below dir; their ports are chosen now.
  explicit ThreeServers(const std::string& dir) {
    for (int i = 0; i < kCount; ++i) {
      ports_[i] = wevtest::freeLoopbackPort();
      wevtest::privateInstanceOwner(kNames[i]);
      inst_[i] = std::make_unique<e2e::Instance>(dir + "/" + kNames[i], ports_[i], "o=sample");
      inst_[i]->extraArgs = {"--name", kNames[i], "--suffix", "cn=orvpolicies"};
    }
  }
  ~ThreeServers() { disconnect(); }
  ThreeServers(const ThreeServers&) = delete;
  ThreeServers& operator=(const ThreeServers&) = delete;

  // Starts the three side by side (the first start makes each instance)
  // and adds the entry o=sample (the store makes cn=orvpolicies); true when all serve.
  bool start() {
    bool ok[kCount] = {false, false, false};
    if (!suffixesAdded_) {
      // Making an instance adds accounts, groups and repository entries:
      // one after the other.
      for (int i = 0; i < kCount; ++i) ok[i] = inst_[i]->start();
    } else {
      std::vector<std::thread> starts;
      for (int i = 0; i < kCount; ++i) starts.emplace_back([&, i] { ok[i] = inst_[i]->start(); });
      for (std::thread& t : starts) t.join();
    }
    for (int i = 0; i < kCount; ++i) {
      EXPECT_TRUE(ok[i]) << kNames[i] << "\n" << inst_[i]->output();
      if (!ok[i]) return false;
    }
    if (suffixesAdded_) return true;
    suffixesAdded_ = true;
    for (int i = 0; i < kCount; ++i)
      if (!load(i, "dn: o=sample\nobjectclass: top\nobjectclass: organization\no: sample\n"))
        return false;
    return true;
  }

  // Adds the LDIF to server i as its administrator.
  bool load(int i, const std::string& ldif) {
    std::string out;
    return e2e::addEntries(*inst_[i], ldif, &out);
  }
  // An LDAP tool's output against server i as its administrator
  // ("ldapsearch -LLL ...", "ldapmodify ..."); rc is its exit status.
  std::string tool(int i, const std::string& command, const std::string& args, int* rc = nullptr) {
    std::string out;
    int r = wevtest::runCommand(command + " -x -o ldif-wrap=no -H " + inst_[i]->url() + " -D cn=admin -w secret " +
                                    args + " 2>&1",
                                &out);
    if (rc) *rc = r;
    return out;
  }
  // The DNs a direct search of server i finds, in lower case.
  std::vector<std::string> dns(int i, const std::string& base, const std::string& scope, const std::string& filter) {
    return dnsIn(tool(i, "ldapsearch -LLL", "-b '" + base + "' -s " + scope + " '" + filter + "' 1.1"));
  }

  // Ends server i's orvslapd at once (its script then stops its cluster).
  void kill(int i) {
    pid_t pid = inst_[i]->serverPid();
    EXPECT_GT(pid, 0) << kNames[i];
    if (pid > 0) ::kill(pid, SIGKILL);
    inst_[i]->waitEnd();
  }
  // Starts server i again, on its port, with its store.
  bool restart(int i) {
    inst_[i]->extraArgs = {"--name", kNames[i]};  // its suffixes are its own now
    bool ok = inst_[i]->start();
    EXPECT_TRUE(ok) << kNames[i] << "\n" << inst_[i]->output();
    return ok;
  }

  // The proxy's server objects, connected as the administrator; true when
  // each is usable.
  bool connect(int poolSize = 2) {
    using namespace ProxyBackend;
    setenv("NLSPATH", WEV_TEST_NLSPATH, 1);  // the proxy's messages from the build's catalogs
    InitPrintMessage();  // which sets the default classes once
    write_ldap_syslog(read_ldap_syslog() | 2);  // the handlers' messages too
    ProxyTimer::getInstance().start();
    sender_.start();
    for (int i = 0; i < kCount; ++i) {
      servers_[i] = connectServer(ports_[i], "cn=admin", "secret", poolSize, sender_);
      if (!servers_[i]) return false;
    }
    for (int i = 0; i < kCount; ++i)
      if (!servers_[i]->waitForGoodState()) return false;
    return true;
  }
  ProxyBackend::BackendServer& server(int i) { return *servers_[i]; }
  e2e::Instance& instance(int i) { return *inst_[i]; }
  int port(int i) const { return ports_[i]; }

  // The server objects' connections unbound and gone.
  void disconnect() {
    for (ProxyBackend::BackendServer*& server : servers_) {
      releaseServer(server);
      server = nullptr;
    }
  }

 private:
  std::unique_ptr<e2e::Instance> inst_[kCount];
  int ports_[kCount] = {0, 0, 0};
  bool suffixesAdded_ = false;
  ProxyBackend::BackendServer* servers_[kCount] = {nullptr, nullptr, nullptr};
  ProxyBackend::SenderThread sender_;
};

}  // namespace pxytest

#endif  // WEV_PROXY_ROUTING_TESTS_THREE_SERVERS_H
