// The back-end server: which connection of its pool takes a request, the
// check of a root DSE, the wait for a usable state, and the discovery
// against a real LDAP server that lacks what the proxy needs.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "proxy/pipeline/include/pxy_backend_server.h"
#include "proxy/pipeline/tests/pipeline_fixtures.h"
#include "proxy/pipeline/tests/wire_fixtures.h"
#include "proxy/pipeline/pxy_trace.h"
#include "support/include/debuglog.h"
#include "trace/include/trcbuf.h"
#include "tests/support/directory_peer.h"
#include "tests/support/test_util.h"

namespace {

using namespace wiretest;

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// A server whose connections, timer entries and discovery requests are
// gone before it is.
struct ServerDeleter {
  int baseline = 0;
  // Off once safe mode has ended the proxy's threads: what is in flight
  // then never completes, and goes with the connections.
  bool settle = true;
  void operator()(BackendServer* s) const {
    if (!settle) {
      delete s;
      return;
    }
    for (BackendConnection* c : s->connections()) {
      eventually([&] {
        ProxyTimer::getInstance().remove(*c);
        return c->refCount().get() <= 1 && c->getUseCount() == 0;
      });
    }
    // The references left are those of its connections' result threads.
    eventually([&] { return s->refCount().get() <= baseline; });
    delete s;
  }
};
using ServerPtr = std::unique_ptr<BackendServer, ServerDeleter>;

// The root DSE as an entry, less what a case leaves out.
entry* rootDse(const std::vector<std::string>& omit = {},
               std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<std::pair<std::string, std::string>> values = wevtest::ScriptedDirectoryPeer::ourRootDse();
  std::erase_if(values, [&](const auto& tv) {
    for (const std::string& o : omit)
      if (o == tv.first || o == tv.second) return true;
    return false;
  });
  values.insert(values.end(), extra.begin(), extra.end());
  entry* e = slapi_entry_alloc();
  slapi_entry_set_dn(e, "");
  for (auto& [type, value] : values) {
    berval v{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.c_str())};
    berval* vals[] = {&v, nullptr};
    slapi_entry_attr_merge(e, type.c_str(), vals);
  }
  return e;
}

class Server : public WireTest {
 protected:
  ServerPtr make(int poolSize, ServerCredentials& creds, int port = 389) {
    auto* s = new BackendServer("127.0.0.1", port, creds, poolSize);
    return ServerPtr(s, ServerDeleter{s->refCount().get()});
  }
  pxytest::HostStateGuard hostState_;
};

TEST_F(Server, RootDseChecks) {
  struct Case {
    const char* name;
    std::vector<std::string> omit;
    std::vector<std::pair<std::string, std::string>> extra;
    int rc;
    bool safeMode;
    bool configOnly;
    const char* message;  // printed once, or null for none
  };
  const std::vector<Case> cases = {
      {"everything present", {}, {}, 0, false, false, nullptr},
      {"no server ID", {"orv-serverId"}, {}, 80, true, false, nullptr},
      {"configuration mode", {"orv-slapdisconfigurationmode"}, {{"orv-slapdisconfigurationmode", "true"}}, 80,
       true, true, nullptr},
      {"configuration mode upper", {"orv-slapdisconfigurationmode"}, {{"orv-slapdisconfigurationmode", "TRUE"}},
       80, true, true, nullptr},
      {"no naming contexts", {"namingcontexts"}, {}, 80, true, false, nullptr},
      {"no controls at all", {"supportedcontrol"}, {}, 80, true, false, nullptr},
      {"no account status", {"1.3.6.1.4.1.32473.1.12.58"}, {}, 93, true, false,
       "QMZPXY030E The server 127.0.0.1:389 does not support the required extension 1.3.6.1.4.1.32473.1.12.58."},
      {"no proxied authorization", {"2.16.840.1.113730.3.4.18"}, {}, 93, true, false,
       "QMZPXY008E The server 127.0.0.1:389 does not support the required control 2.16.840.1.113730.3.4.18."},
      {"no capability 8", {"1.3.6.1.4.1.32473.1.32.8"}, {}, 93, true, false,
       "QMZPXY009E The server 127.0.0.1:389 does not support the required capability 1.3.6.1.4.1.32473.1.32.8."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    __atomic_store_n(&g_safe_mode, 0, __ATOMIC_RELEASE);
    ServerCredentials creds;
    ServerPtr srv = make(0, creds);
    srv->setState(SERVER_CONNECTING);
    entry* e = rootDse(c.omit, c.extra);
    testing::internal::CaptureStderr();
    int rc = srv->handleEntry(*e);
    std::string printed = testing::internal::GetCapturedStderr();
    slapi_entry_free(e);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(g_safe_mode, c.safeMode ? 1 : 0);
    EXPECT_EQ(srv->getConfigOnlyMode(), c.configOnly);
    EXPECT_EQ(srv->getState(true), c.rc ? SERVER_DISCONNECTED : SERVER_CONNECTING);
    if (c.message) {
      EXPECT_EQ(count(printed, c.message), 1u) << printed;
      EXPECT_EQ(count(printed, "QMZPXY"), 1u) << printed;
    } else {
      EXPECT_EQ(count(printed, "QMZPXY"), 0u) << printed;
    }
    if (c.rc == 0) {
      EXPECT_STREQ(srv->getServerId(), "11111111-2222-3333-4444-555555555555");
      std::unique_ptr<Ldap::Vector<char*>> suffixes(srv->getSuffixes());
      ASSERT_EQ(suffixes->size(), 2u);
      EXPECT_STREQ((*suffixes)[0], "o=example");
      EXPECT_STREQ((*suffixes)[1], "cn=localhost");
    } else if (c.omit == std::vector<std::string>{"orv-serverId"}) {
      EXPECT_STREQ(srv->getServerId(), "");
    }
    if (c.configOnly) {
      srv->setState(SERVER_CONNECTED);
      EXPECT_FALSE(srv->getConfigOnlyMode());
    }
  }
}

// The root DSE is examined once per server: a second one, good or bad,
// changes nothing but the configuration-only flag, which it clears.
TEST_F(Server, ASecondRootDseIsNotExamined) {
  ServerCredentials creds;
  ServerPtr bad = make(0, creds);
  entry* configMode = rootDse({"orv-slapdisconfigurationmode"}, {{"orv-slapdisconfigurationmode", "True"}});
  entry* good = rootDse();
  entry* noId = rootDse({"orv-serverId"});
  EXPECT_EQ(bad->handleEntry(*configMode), 80);
  EXPECT_TRUE(bad->getConfigOnlyMode());
  __atomic_store_n(&g_safe_mode, 0, __ATOMIC_RELEASE);
  EXPECT_EQ(bad->handleEntry(*good), 0);
  EXPECT_FALSE(bad->getConfigOnlyMode());
  EXPECT_EQ(bad->handleEntry(*noId), 0);
  EXPECT_EQ(g_safe_mode, 0);

  ServerPtr fine = make(0, creds);
  EXPECT_EQ(fine->handleEntry(*good), 0);
  EXPECT_EQ(fine->handleEntry(*noId), 0);
  EXPECT_EQ(g_safe_mode, 0);
  EXPECT_STREQ(fine->getServerId(), "11111111-2222-3333-4444-555555555555");
  for (entry* e : {configMode, good, noId}) slapi_entry_free(e);
}

// A request that records the session it was handed to.
class Probe : public LDAPOperation {
 public:
  explicit Probe(LDAPCallback& creator) : LDAPOperation(creator, OP_SEARCH, "cn=x", nullptr, true) {}
  int execute() override { return 0; }
  bool requiresWrite() override { return false; }
};

TEST_F(Server, TheLeastLoadedConnectedConnectionTakesTheRequest) {
  struct Case {
    std::vector<long> counts;
    unsigned chosen;
  };
  for (const Case& c : std::vector<Case>{{{2, 0, 1}, 1}, {{2, 1, 1}, 1}, {{1, 1, 1}, 0}, {{3, 2, 0}, 2}}) {
    SCOPED_TRACE(::testing::PrintToString(c.counts));
    ServerCredentials& creds = credentials();
    ServerPtr srv = make(3, creds);
    srv->setState(SERVER_CONNECTED);
    for (unsigned i = 0; i < 3; ++i) {
      BackendConnection* conn = srv->connections()[i];
      conn->wrapper().setStateLocking(SESSION_CONNECTED);
      for (long n = 0; n < c.counts[i]; ++n) conn->incUseCount();
    }
    Ldap::RefPtr<Creator> creator(new Creator);
    Ldap::RefPtr<LDAPOperation> probe(new Probe(*creator.get()));
    // No sender thread: the chosen connection fails the request at once.
    EXPECT_EQ(srv->execute(*probe.get()), 0);
    EXPECT_EQ(probe->getHandle(), &srv->connections()[c.chosen]->wrapper());
    for (unsigned i = 0; i < 3; ++i) {
      BackendConnection* conn = srv->connections()[i];
      for (long n = 0; n < c.counts[i]; ++n) conn->decUseCount();
      conn->wrapper().setStateLocking(SESSION_NONE);
    }
  }
}

// A connection a send found closed takes no more requests while its check
// is due: the pool's other one does, and with none left the server is
// down (81, the group's cue to go elsewhere). Its next session takes them
// again.
TEST_F(Server, AConnectionASendFoundClosedIsNotChosenAgain) {
  ServerCredentials& creds = credentials();
  ServerPtr srv = make(2, creds);
  srv->setState(SERVER_CONNECTED);
  // Handles that never connect (the client library connects on the first
  // send): what the pool sees is the sessions' state. The one replaced is
  // the caller's to unbind.
  auto newHandle = [](BackendConnection& c) {
    LDAP* old = c.wrapper().getLDNoLock();
    c.wrapper().lockLD();
    c.wrapper().checkInLD(ldap_init("127.0.0.1", 1));
    c.wrapper().setStateLocking(SESSION_CONNECTED);
    return old;
  };
  for (BackendConnection* c : srv->connections()) newHandle(*c);
  BackendConnection& first = *srv->connections()[0];
  BackendConnection& second = *srv->connections()[1];
  Ldap::RefPtr<Creator> creator(new Creator);
  auto chosen = [&] {
    Ldap::RefPtr<LDAPOperation> probe(new Probe(*creator.get()));
    probe->setConnectionDownCallback(*creator.get());
    int rc = srv->execute(*probe.get());
    return rc == 0 ? probe->getHandle() : nullptr;
  };
  EXPECT_EQ(chosen(), &first.wrapper());
  first.wrapper().sendFailed(first.wrapper().getLDNoLock());
  EXPECT_EQ(first.getState(), SERVER_DISCONNECTED);
  EXPECT_EQ(first.wrapper().getLDAndCheckForConnected(), nullptr);
  EXPECT_EQ(chosen(), &second.wrapper());
  // A failure on a handle replaced since says nothing of the new one.
  LDAP* old = newHandle(second);
  second.wrapper().sendFailed(old);
  ldap_unbind(old);
  EXPECT_EQ(chosen(), &second.wrapper());
  second.wrapper().sendFailed(second.wrapper().getLDNoLock());
  EXPECT_EQ(chosen(), nullptr);
  EXPECT_EQ(srv->getState(true), SERVER_DISCONNECTED);
  srv->setState(SERVER_CONNECTED);
  ldap_unbind(newHandle(first));
  EXPECT_EQ(chosen(), &first.wrapper());
  for (BackendConnection* c : srv->connections()) c->wrapper().setStateLocking(SESSION_NONE);
}

TEST_F(Server, NoUsableConnection) {
  ServerCredentials& creds = credentials();
  Ldap::RefPtr<Creator> creator(new Creator);

  // Every session still binding: the request completes with 1 and the
  // server is disconnected.
  ServerPtr binding = make(3, creds);
  for (BackendConnection* c : binding->connections()) c->wrapper().setStateLocking(SESSION_BINDING);
  binding->setState(SERVER_CONNECTING);
  Ldap::RefPtr<LDAPOperation> one(new Probe(*creator.get()));
  EXPECT_EQ(binding->execute(*one.get()), 81);
  EXPECT_EQ(creator->outcomes(), (std::vector<Outcome>{{-1, 1}}));
  EXPECT_EQ(binding->getState(true), SERVER_DISCONNECTED);

  // Routed by a server group (its connection-down callback): 81 is the
  // group's to act on; the creator hears nothing from the server.
  binding->setState(SERVER_CONNECTING);
  Ldap::RefPtr<Creator> group(new Creator);
  Ldap::RefPtr<LDAPOperation> routed(new Probe(*creator.get()));
  routed->setConnectionDownCallback(*group.get());
  EXPECT_EQ(binding->execute(*routed.get()), 81);
  EXPECT_EQ(creator->outcomes().size(), 1u);
  EXPECT_TRUE(group->outcomes().empty());
  EXPECT_EQ(routed->getResult(), nullptr);
  EXPECT_EQ(binding->getState(true), SERVER_DISCONNECTED);
  for (BackendConnection* c : binding->connections()) c->wrapper().setStateLocking(SESSION_NONE);

  // A disconnected server: 81, and the request is left alone.
  Ldap::RefPtr<LDAPOperation> two(new Probe(*creator.get()));
  EXPECT_EQ(binding->execute(*two.get()), 81);
  EXPECT_EQ(creator->outcomes().size(), 1u);
  EXPECT_EQ(two->getResult(), nullptr);
  EXPECT_EQ(two->getHandle(), nullptr);

  // connect() on a server that is not disconnected does nothing.
  binding->setState(SERVER_CONNECTED);
  EXPECT_EQ(binding->connect(), 1);
  for (BackendConnection* c : binding->connections()) EXPECT_EQ(c->wrapper().getStateLocking(), SESSION_NONE);
}

TEST_F(Server, WaitForGoodState) {
  const int attempts = BackendServer::SERVER_ATTEMPTS, period = BackendServer::WAIT_TIME_SECONDS;
  BackendServer::WAIT_TIME_SECONDS = 1;  // one-second periods keep the test short
  ServerCredentials creds;

  // The environment's number of extra periods, when it is one above 0.
  for (auto [value, expected] : std::vector<std::pair<const char*, int>>{{"0", 6}, {"abc", 6}, {"-3", 6}, {"2", 2}}) {
    BackendServer::SERVER_ATTEMPTS = 6;
    setenv("SERVER_ATTEMPT_TIME", value, 1);
    make(0, creds);
    EXPECT_EQ(BackendServer::SERVER_ATTEMPTS, expected) << value;
  }
  unsetenv("SERVER_ATTEMPT_TIME");

  // Two extra periods: it gives up after the third, though its debug
  // line counts two.
  const std::string dir = wevtest::makeTempDir("pxy-wait"), log = dir + "/debug.log";
  ASSERT_EQ(setDebugFileName(log.c_str()), 0);
  write_ldap_debug(-1);
  // Other threads read the event word as it changes.
  const unsigned events = __atomic_load_n(&trcEvents, __ATOMIC_RELAXED);
  __atomic_store_n(&trcEvents, events | ProxyBackend::trace::kDebugMask, __ATOMIC_RELAXED);
  ServerPtr idle = make(0, creds);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(idle->waitForGoodState());
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
  __atomic_store_n(&trcEvents, events, __ATOMIC_RELAXED);
  ldap_debug_file_close();
  EXPECT_EQ(count(wevtest::readFile(log), "waitForGoodState(),exceeding 2s of wait time,exiting"), 1u);
  wevtest::removeTree(dir);
  // From now on the state answers at once.
  EXPECT_FALSE(idle->waitForGoodState());
  idle->setState(SERVER_CONNECTED);
  EXPECT_TRUE(idle->waitForGoodState());

  // Connected while waiting.
  ServerPtr late = make(0, creds);
  late->setState(SERVER_CONNECTING);
  std::thread connects([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    late->setState(SERVER_CONNECTED);
  });
  EXPECT_TRUE(late->waitForGoodState());
  connects.join();

  // Seen disconnected: the exception names the server and its own port.
  creds.serverId = strdup("srv-a");
  ServerPtr lost = make(0, creds, 1389);
  lost->setState(SERVER_CONNECTING);
  std::atomic<bool> done{false};
  std::thread drops([&] {
    while (!done) {
      lost->setState(SERVER_DISCONNECTED);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  try {
    lost->waitForGoodState();
    ADD_FAILURE() << "no exception";
  } catch (DisconnectedException& e) {
    EXPECT_EQ(e.getPort(), 1389);
    EXPECT_STREQ(e.getServerName(), "srv-a");
    EXPECT_STREQ(e.what(), "This server is not currently in a connected state.");
    DisconnectedException copy(e);
    copy.setServerName(nullptr);
    EXPECT_STREQ(copy.getServerName(), "srv-a");
    copy.setServerName("srv-b");
    EXPECT_STREQ(copy.getServerName(), "srv-b");
    EXPECT_STREQ(e.getServerName(), "srv-a");
  }
  done = true;
  drops.join();
  EXPECT_FALSE(lost->waitForGoodState());

  BackendServer::SERVER_ATTEMPTS = attempts;
  BackendServer::WAIT_TIME_SECONDS = period;
}

// Binds against a real LDAP server: refused with 49 prints message 11, a
// server nobody answers for (81) prints nothing; both leave the server
// disconnected.
TEST_F(Server, RefusedBinds) {
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  testing::internal::CaptureStderr();
  ServerPtr refused = make(1, credentials("wrong"), peer_->port());
  refused->setSenderThread(sender_);
  EXPECT_EQ(refused->connect(), 0);
  EXPECT_TRUE(eventually([&] { return refused->getState(true) == SERVER_DISCONNECTED; }));
  ServerPtr absent = make(1, credentials(), wevtest::freeLoopbackPort());
  absent->setSenderThread(sender_);
  absent->connect();
  EXPECT_TRUE(eventually([&] { return absent->getState(true) == SERVER_DISCONNECTED; }));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_GE(count(printed, "QMZPXY011E Proxy server is unable to bind to host 127.0.0.1 using the credentials "
                           "cn=admin,dc=example,dc=com."),
            1u)
      << printed;
  EXPECT_EQ(count(printed, "QMZPXY011E"), count(printed, "QMZPXY011E Proxy server is unable to bind to host 127.0.0.1 "
                                                         "using the credentials cn=admin,dc=example,dc=com."))
      << printed;
  EXPECT_EQ(count(printed, "QMZPXY003I"), 0u) << printed;
  EXPECT_EQ(g_safe_mode, 0);
  refused->disConnect();
  absent->disConnect();
}

// The bind succeeds (message 3), the root DSE lacks the server ID: the
// server stays disconnected, no user-type request follows, and the host
// goes into safe mode (which also ends the proxy's threads: last).
TEST_F(Server, DiscoveryAgainstAServerLackingTheProxysAttributes) {
  ASSERT_TRUE(startPeer() || !wevtest::SlapdPeer::available()) << peer_->error();
  WEV_REQUIRE_SLAPD(peer_.get());
  testing::internal::CaptureStderr();
  ServerPtr srv = make(1, credentials(), peer_->port());
  srv->setSenderThread(sender_);
  EXPECT_EQ(srv->connect(), 0);
  EXPECT_TRUE(eventually([] { return __atomic_load_n(&g_safe_mode, __ATOMIC_ACQUIRE) == 1; }));
  EXPECT_TRUE(eventually([&] { return srv->getState(true) == SERVER_DISCONNECTED; }));
  EXPECT_TRUE(eventually([&] { return slapdLog().find("SEARCH RESULT") != std::string::npos; }));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(printed, "QMZPXY003I Successfully established communication with backend server 127.0.0.1 on port " +
                               std::to_string(peer_->port())),
            1u)
      << printed;
  EXPECT_EQ(count(printed, "QMZPXY012E"), 0u) << printed;
  EXPECT_EQ(slapdLog().find("EXT oid=1.3.6.1.4.1.32473.1.12.37"), std::string::npos);
  EXPECT_STREQ(srv->getServerId(), "");
  __atomic_store_n(&g_safe_mode, 0, __ATOMIC_RELEASE);
  srv.get_deleter().settle = false;
}

// The root DSE checks over the wire: a scripted server whose root DSE
// lacks the server ID, says it is in configuration mode, or lacks the
// account-status extension. Each time the bind succeeds, the root DSE is
// read, the server stays disconnected without asking the user type, and
// the host goes into safe mode (which ends the proxy's threads: each case
// has a sender of its own, and its server is let go as it is).
TEST_F(Server, RootDseChecksOverTheWire) {
  const std::string noStatus = "QMZPXY030E The server 127.0.0.1:";
  struct Case {
    const char* name;
    std::vector<std::string> omit;
    std::vector<std::pair<std::string, std::string>> extra;
    bool configOnly;
    const std::string* message;  // its start, printed once; null for no message at all
  } cases[] = {
      {"no server ID", {"orv-serverId"}, {}, false, nullptr},
      {"configuration mode", {"orv-slapdisconfigurationmode"}, {{"orv-slapdisconfigurationmode", "true"}}, true,
       nullptr},
      {"no account status", {"1.3.6.1.4.1.32473.1.12.58"}, {}, false, &noStatus},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    __atomic_store_n(&g_safe_mode, 0, __ATOMIC_RELEASE);
    std::vector<std::pair<std::string, std::string>> values = wevtest::ScriptedDirectoryPeer::ourRootDse();
    std::erase_if(values, [&](const auto& tv) {
      return std::find(c.omit.begin(), c.omit.end(), tv.first) != c.omit.end() ||
             std::find(c.omit.begin(), c.omit.end(), tv.second) != c.omit.end();
    });
    values.insert(values.end(), c.extra.begin(), c.extra.end());
    wevtest::ScriptedDirectoryPeer peer(values);
    ASSERT_TRUE(peer.ok());
    SenderThread sender;
    sender.start();
    testing::internal::CaptureStderr();
    ServerPtr srv = make(1, credentials(), peer.port());
    srv.get_deleter().settle = false;
    srv->setSenderThread(sender);
    EXPECT_EQ(srv->connect(), 0);
    EXPECT_TRUE(eventually([] { return __atomic_load_n(&g_safe_mode, __ATOMIC_ACQUIRE) == 1; }));
    EXPECT_TRUE(eventually([&] { return srv->getState(true) == SERVER_DISCONNECTED; }));
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(srv->getConfigOnlyMode(), c.configOnly);
    if (c.omit == std::vector<std::string>{"orv-serverId"}) {
      EXPECT_STREQ(srv->getServerId(), "");
    }
    // The bind's message, then at most the one naming what is missing.
    EXPECT_EQ(count(printed, "QMZPXY003I Successfully established communication with backend server 127.0.0.1 on "
                             "port " + std::to_string(peer.port())),
              1u)
        << printed;
    if (c.message) {
      EXPECT_EQ(count(printed, *c.message + std::to_string(peer.port()) +
                                   " does not support the required extension 1.3.6.1.4.1.32473.1.12.58."),
                1u)
          << printed;
      EXPECT_EQ(count(printed, "QMZPXY"), 2u) << printed;
    } else {
      EXPECT_EQ(count(printed, "QMZPXY"), 1u) << printed;
    }
    srv.reset();  // no request of its can reach the peer from now on
    std::vector<std::string> seen = peer.requests();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "search "), 1) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "ext 1.3.6.1.4.1.32473.1.12.37"), 0)
        << ::testing::PrintToString(seen);
  }
  __atomic_store_n(&g_safe_mode, 0, __ATOMIC_RELEASE);
}

// Against a scripted server announcing everything: the bind and the user
// type the bind identity has decide. An administrator's server becomes
// usable; a plain user's stays disconnected with message 12; a refused bind
// prints message 11 and asks nothing more. The host stays out of safe mode.
TEST_F(Server, TheBindIdentityMustBeAnAdministrator) {
  const std::string notAdmin = "QMZPXY012E The credentials cn=admin,dc=example,dc=com supplied for host 127.0.0.1 "
                               "are not administrative.";
  const std::string refused = "QMZPXY011E Proxy server is unable to bind to host 127.0.0.1 using the credentials "
                              "cn=admin,dc=example,dc=com.";
  struct Case {
    const char* userType;
    int bindCode;
    BackendServerState state;
    size_t userTypeAsked;
    const std::string* message;  // printed once, or null for none
  } cases[] = {{"root_administrator", 0, SERVER_CONNECTED, 1, nullptr},
               {"user", 0, SERVER_DISCONNECTED, 1, &notAdmin},
               {"root_administrator", 49, SERVER_DISCONNECTED, 0, &refused}};
  const std::string userType = "ext 1.3.6.1.4.1.32473.1.12.37";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.userType) + " " + std::to_string(c.bindCode));
    __atomic_store_n(&g_safe_mode, 0, __ATOMIC_RELEASE);
    wevtest::ScriptedDirectoryPeer peer(wevtest::ScriptedDirectoryPeer::ourRootDse());
    ASSERT_TRUE(peer.ok());
    peer.userType = c.userType;
    peer.bindCode = c.bindCode;
    testing::internal::CaptureStderr();
    ServerPtr srv = make(1, credentials(), peer.port());
    srv->setSenderThread(sender_);
    EXPECT_EQ(srv->connect(), 0);
    // The last request the case expects has been answered.
    const std::string last = c.userTypeAsked ? userType : "bind cn=admin,dc=example,dc=com";
    EXPECT_TRUE(eventually([&] {
      std::vector<std::string> seen = peer.requests();
      return std::find(seen.begin(), seen.end(), last) != seen.end();
    })) << ::testing::PrintToString(peer.requests());
    EXPECT_TRUE(eventually([&] { return srv->getState(true) == c.state; }));
    std::string printed = testing::internal::GetCapturedStderr();
    std::vector<std::string> seen = peer.requests();
    EXPECT_EQ(static_cast<size_t>(std::count(seen.begin(), seen.end(), userType)), c.userTypeAsked)
        << ::testing::PrintToString(seen);
    if (c.message) {
      EXPECT_GE(count(printed, *c.message), 1u) << printed;
    }
    EXPECT_EQ(count(printed, "QMZPXY012E") + count(printed, "QMZPXY011E") > 0, c.message != nullptr) << printed;
    EXPECT_EQ(g_safe_mode, 0);
    if (c.state == SERVER_CONNECTED) {
      EXPECT_STREQ(srv->getServerId(), "11111111-2222-3333-4444-555555555555");
    }
    srv->disConnect();
  }
}

// A usable server whose session is rebuilt stays usable while the new
// session is checked: its other sessions go on serving.
TEST_F(Server, ARebuiltSessionLeavesTheServerUsable) {
  wevtest::ScriptedDirectoryPeer peer(wevtest::ScriptedDirectoryPeer::ourRootDse());
  ASSERT_TRUE(peer.ok());
  ServerPtr srv = make(1, credentials(), peer.port());
  srv->setSenderThread(sender_);
  ASSERT_EQ(srv->connect(), 0);
  ASSERT_TRUE(srv->waitForGoodState());
  peer.holdUserType = true;
  BackendConnection& conn = *srv->connections()[0];
  ASSERT_EQ(conn.reConnect(), 0);
  // The rebuilt session's check is under way, its user type unanswered.
  EXPECT_TRUE(eventually([&] {
    std::vector<std::string> seen = peer.requests();
    return std::count(seen.begin(), seen.end(), "ext 1.3.6.1.4.1.32473.1.12.37 (held)") == 2;
  })) << ::testing::PrintToString(peer.requests());
  EXPECT_EQ(srv->getState(true), SERVER_CONNECTED);
  peer.holdUserType = false;
  EXPECT_TRUE(eventually([&] { return srv->getState(true) == SERVER_CONNECTED; }));
  srv->disConnect();
}

}  // namespace
