// wire_fixtures.h - what the tests against a real LDAP server share: a
// creator that records every entry and result, a back-end server stand-in
// that spreads requests over its pool and records its connections' binds,
// and a fixture with a private slapd, a sender thread and the timer.
#ifndef WEV_PROXY_PIPELINE_TESTS_WIRE_FIXTURES_H
#define WEV_PROXY_PIPELINE_TESTS_WIRE_FIXTURES_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "proxy/pipeline/include/pxy_connection.h"
#include "proxy/pipeline/include/pxy_result_thread.h"
#include "proxy/pipeline/include/pxy_sender.h"
#include "proxy/pipeline/include/pxy_timer.h"
#include "tests/support/peer_skip.h"
#include "tests/support/read_file.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace wiretest {

using namespace ProxyBackend;
using Clock = std::chrono::steady_clock;

// How long a test waits for something that should come at once; only a
// hang ever runs into it. Every patience is scaled for the build.
constexpr std::chrono::seconds kPatience{30};

// Polls pred until it holds: for states no recorder is told of.
template <typename Pred>
bool eventually(Pred pred, std::chrono::seconds patience = kPatience) {
  auto until = Clock::now() + wevtest::scaled(patience);
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Outcome {
  int type;
  int rc;
  bool operator==(const Outcome& o) const { return type == o.type && rc == o.rc; }
};
inline std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "{type " << o.type << ", rc " << o.rc << "}";
}

// Waits on a condition of recorded events.
class Recorder {
 public:
  template <typename Pred>
  bool waitFor(Pred pred, std::chrono::seconds patience = kPatience) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, wevtest::scaled(patience), [&] { return pred(); });
  }

 protected:
  template <typename F>
  void record(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f();
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
};

class Creator : public LDAPCallback, public Recorder {
 public:
  int handleEntry(entry& e) override {
    std::string dn = slapi_entry_get_dn(&e) ? slapi_entry_get_dn(&e) : "";
    record([&] { entries_.push_back(dn); });
    return 0;
  }
  int handleResult(int type, LDAPOperation& op) override {
    LDAPResult* r = op.getResult();
    Outcome o{type, r ? r->getRc() : -999};
    record([&] { outcomes_.push_back(o); });
    return 0;
  }
  int handleExtResponse(XopRequest& op) override { return handleResult(0x78, op); }

  bool waitOutcomes(size_t n) {
    return waitFor([&] { return outcomes_.size() >= n; });
  }
  std::vector<Outcome> outcomes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::vector<Outcome> outcomes_;
  std::vector<std::string> entries_;
};

// The owning server of the tests' connections.
class TestServer : public IBackendServer, public Recorder {
 public:
  TestServer(std::string host, int port) : host_(std::move(host)), port_(port) {}
  // The connection with the fewest requests in flight takes op.
  int execute(LDAPOperation& op) override {
    BackendConnection* best = nullptr;
    for (BackendConnection* c : pool)
      if (!best || c->getUseCount() < best->getUseCount()) best = c;
    if (!best) return 1;
    best->send(op);
    return 0;
  }
  // The results of the connections' binds.
  int handleResult(int type, LDAPOperation& op) override {
    LDAPResult* r = op.getResult();
    int rc = r ? r->getRc() : -999;
    record([&] {
      bindTypes_.push_back(type);
      binds_.push_back(rc);
    });
    return 0;
  }
  BackendServerState getState(bool) override { return SERVER_CONNECTED; }
  void setState(BackendServerState) override {}
  const char* getName() const override { return host_.c_str(); }
  int getPort() const override { return port_; }
  const char* getServerId() override { return ""; }
  void checkConnections() override {}
  void notFirstAttempt() override {}

  std::vector<int> binds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return binds_;
  }
  std::vector<int> bindTypes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bindTypes_;
  }
  bool waitBinds(size_t n, std::chrono::seconds patience = kPatience) {
    return waitFor([&] { return binds_.size() >= n; }, patience);
  }
  // Until the latest bind result is rc.
  bool waitLastBind(int rc, std::chrono::seconds patience) {
    return waitFor([&] { return !binds_.empty() && binds_.back() == rc; }, patience);
  }

  std::vector<BackendConnection*> pool;

 private:
  std::string host_;
  int port_;
  std::vector<int> binds_;
  std::vector<int> bindTypes_;
};

// A connection that counts the rebuilds its result thread asks for.
class CountingConnection : public BackendConnection {
 public:
  using BackendConnection::BackendConnection;
  void connectionDown() override {
    ++downs;
    BackendConnection::connectionDown();
  }
  std::atomic<int> downs{0};
};

// A request on the wire that no answer will ever match: it keeps the
// result thread reading the session.
inline Ldap::RefPtr<LDAPOperation> pendingOn(BackendConnection& conn, LDAPCallback& creator, int msgId) {
  Ldap::RefPtr<LDAPOperation> pending(new LDAPDelete(creator, "cn=pending", nullptr, true));
  pending->setMsgId(msgId);
  pending->setThread(conn.resultThread());
  conn.incUseCount();  // as a send does
  conn.resultThread()->getResults(*pending.get());
  return pending;
}

inline std::string ndnOf(const char* dn) {
  ldap_escDN* n = dn_normalize_esc(dn);
  std::string out = n && n->ndn ? n->ndn : "";
  free_ldap_escDN(&n);
  return out;
}

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The messages come from the build's catalogs.
    setenv("NLSPATH", WEV_TEST_NLSPATH, 1);
    ProxyTimer::getInstance().start();
    sender_.start();
  }
  void TearDown() override {
    // Out of the timer, and no request of theirs left with the sender
    // (queued, or in the middle of its failure): then each connection goes
    // with its last reference, and the servers with theirs.
    for (auto& c : connections_) {
      // A retry under way may queue the connection again.
      eventually([&] {
        ProxyTimer::getInstance().remove(*c.get());
        return c->refCount().get() <= 1 && c->getUseCount() == 0;
      });
    }
    connections_.clear();
    servers_.clear();
  }

  // A slapd with its stats log and an organisational unit of three people.
  bool startPeer(wevtest::SlapdPeer::Options options = {}) {
    options.debugLevel = "256";
    peer_ = std::make_unique<wevtest::SlapdPeer>(options);
    if (!peer_->ok()) return false;
    return peer_->ldapAdd("dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n\n"
                          "dn: cn=e1,ou=people,dc=example,dc=com\nobjectClass: person\ncn: e1\nsn: one\n\n"
                          "dn: cn=e2,ou=people,dc=example,dc=com\nobjectClass: person\ncn: e2\nsn: two\n\n"
                          "dn: cn=e3,ou=people,dc=example,dc=com\nobjectClass: person\ncn: e3\nsn: three\n") == 0;
  }

  TestServer& server(int port) {
    servers_.emplace_back(new TestServer("127.0.0.1", port));
    return *servers_.back().get();
  }

  template <typename C = BackendConnection>
  C& connection(TestServer& owner, ServerCredentials& creds, int port, bool withSender = true) {
    C* c = new C("127.0.0.1", port, creds, owner, owner);
    connections_.emplace_back(c);
    if (withSender) c->setSenderThread(sender_);
    owner.pool.push_back(c);
    return *c;
  }

  // Credentials that live as long as the test's connections.
  // A connection of a new server to the peer, bound as its root DN; null
  // (and a failure) when it does not get there.
  template <typename C = BackendConnection>
  C* connectToPeer(TestServer** owner) {
    TestServer& srv = server(peer_->port());
    C& conn = connection<C>(srv, credentials(), peer_->port());
    if (conn.connect(false) != 0 || !waitState(conn, SERVER_CONNECTED)) {
      ADD_FAILURE() << "no session to the peer";
      return nullptr;
    }
    *owner = &srv;
    return &conn;
  }

  ServerCredentials& credentials(const char* password = "secret") {
    creds_.emplace_back();
    ServerCredentials& c = creds_.back();
    c.bindDn = strdup("cn=admin,dc=example,dc=com");
    c.bindPassword = strdup(password);
    return c;
  }

  static bool waitState(BackendConnection& c, BackendServerState s, std::chrono::seconds patience = kPatience) {
    return eventually([&] { return c.getState() == s; }, patience);
  }

  std::string slapdLog() { return wevtest::readFile(peer_->dir() + "/slapd.log"); }

  // Declared first, so destroyed last: requests and connections may still
  // be in its queue until then.
  SenderThread sender_;
  std::list<ServerCredentials> creds_;
  std::unique_ptr<wevtest::SlapdPeer> peer_;
  std::vector<Ldap::RefPtr<TestServer>> servers_;
  std::vector<Ldap::RefPtr<BackendConnection>> connections_;
};

}  // namespace wiretest

#endif  // WEV_PROXY_PIPELINE_TESTS_WIRE_FIXTURES_H
