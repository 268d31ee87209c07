// orvslapd with the relational store as the back end of a proxy: the root
// DSE names what a proxy checks before it sends requests (the server
// identifier, the mode, the controls, extended operations and
// capabilities); requests that name the identity they run as and the
// groups of their access checks, and the user-type request, are driven
// with python3-ldap (proxied_requests.py); and the proxy's own server object
// discovers the server and connects, and carries client compares and
// modifies to it.
#include <gtest/gtest.h>
#include <ctype.h>
#include <signal.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <functional>
#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "tests/support/slapd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "proxy/pipeline/include/pxy_backend_server.h"
#include "proxy/pipeline/include/pxy_sender.h"
#include "proxy/pipeline/include/pxy_timer.h"
#include "proxy/routing/include/proxy_handlers.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/proxy_search.h"
#include "proxy/routing/tests/client_results.h"
#include "proxy/routing/tests/server_release.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;

class SlapdProxied : public SlapdStoreFixture {
 protected:
  // The store with its group evaluation and account status, serving
  // o=Example, cn=orvpolicies and cn=localhost (where those two look for
  // the store); an administration-group member beside
  // the administrator cn=root.
  Variation proxiedConfig(const std::string& user, int port) {
    Variation v = storeConfig(user);
    for (auto& [dn, attrs] : v.replace)
      for (auto& [name, values] : attrs)
        if (name == "orv-slapdPlugin")
          values.insert(values.end(), {"extendedop libsqlstore.so initGroupEval",
                                       "extendedop libsqlstore.so initAccountStatus"});
    v.replace.push_back({kRdbmDn, {{"orv-slapdSuffix", {"o=Example", "cn=orvpolicies", "cn=localhost"}}}});
    v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
    v.extra = {{"cn=AdminGroup, cn=Configuration",
                {{"objectclass", {"top", "container"}}, {"cn", {"AdminGroup"}}}},
               {"cn=Member1, cn=AdminGroup, cn=Configuration",
                {{"objectclass", {"top", "orv-slapdConfigEntry", "orv-slapdAdminGroupMember"}},
                 {"cn", {"Member1"}},
                 {"orv-slapdAdminDN", {"cn=agadmin"}},
                 {"orv-slapdAdminPW", {"agsecret"}}}}};
    return v;
  }

  // Runs body with the plain server listening on port.
  void withServer(int port, const std::function<void(const std::string& url)>& body) {
    sandboxed([&] {
      pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
      Running guard{pid};
      ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
      body("ldap://127.0.0.1:" + std::to_string(port));
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
    });
  }

  // Runs body with the proxy's server object for the server on port,
  // connecting as its administrator; disconnects it afterwards.
  void withBackEnd(int port, const std::function<void(ProxyBackend::BackendServer*)>& body) {
    using namespace ProxyBackend;
    ProxyTimer::getInstance().start();
    SenderThread sender;
    sender.start();
    BackendServer* server = pxytest::connectServer(port, "cn=root", "secret", 2, sender);
    ASSERT_NE(server, nullptr);
    body(server);
    pxytest::releaseServer(server);
  }
};

// The root DSE's operational attributes, read anonymously, name the
// server identifier, the mode and every control, extended operation and
// capability a proxy requires of its back ends; then the proxied
// requests, as python3-ldap sends them.
TEST_F(SlapdProxied, AnnouncesWhatAProxyChecksAndActsForTheIdentitiesItNames) {
  const int port = wevtest::freeLoopbackPort();
  writeConfig(proxiedConfig(db_.user(), port));
  withServer(port, [&](const std::string& url) {
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapsearch -x -LLL -o ldif-wrap=no -H " + url + " -b '' -s base + 2>&1", &out), 0)
        << out;
    const std::vector<std::string> present = {
        "orv-serverId: ", "orv-slapdIsConfigurationMode: FALSE\n",
        // ManageDsaIT, proxied authorisation, the group list, the chaining
        // audit, modify groups only, omit group referential integrity.
        "supportedControl: 2.16.840.1.113730.3.4.2\n", "supportedControl: 2.16.840.1.113730.3.4.18\n",
        "supportedControl: 1.3.6.1.4.1.32473.1.10.21\n", "supportedControl: 1.3.6.1.4.1.32473.1.10.22\n",
        "supportedControl: 1.3.6.1.4.1.32473.1.10.25\n", "supportedControl: 1.3.6.1.4.1.32473.1.10.26\n",
        // User type, group evaluation, account status.
        "supportedExtension: 1.3.6.1.4.1.32473.1.12.37\n", "supportedExtension: 1.3.6.1.4.1.32473.1.12.50\n",
        "supportedExtension: 1.3.6.1.4.1.32473.1.12.58\n",
        "orv-supportedCapabilities: 1.3.6.1.4.1.32473.1.32.38\n",
        "orv-supportedCapabilities: 1.3.6.1.4.1.32473.1.32.27\n",
        "orv-supportedCapabilities: 1.3.6.1.4.1.32473.1.32.18\n",
        "orv-supportedCapabilities: 1.3.6.1.4.1.32473.1.32.31\n",
        "orv-supportedCapabilities: 1.3.6.1.4.1.32473.1.32.54\n",
        "orv-supportedCapabilities: 1.3.6.1.4.1.32473.1.32.8\n",
        "orv-enabledCapabilities: 1.3.6.1.4.1.32473.1.32.38\n"};
    for (const std::string& p : present) EXPECT_TRUE(contains(out, p)) << p << "\n" << out;
    // The identifier the reading made for the server.
    EXPECT_FALSE(contains(out, "orv-serverId: \n")) << out;

    out.clear();
    EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " WEV_PROXIED_SCRIPT " " + std::to_string(port) + " 2>&1", &out),
              0)
        << out;
  });
  EXPECT_EQ(sessionsSettledAt(0), 0);
}

// In configuration-only mode (here a store that cannot log on) the root
// DSE says so, so that a proxy does not send requests there.
TEST_F(SlapdProxied, ConfigurationOnlyModeReadsTrueInTheRootDse) {
  const int port = wevtest::freeLoopbackPort();
  writeConfig(proxiedConfig("nosuchu", port));
  withServer(port, [&](const std::string& url) {
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b '' -s base orv-slapdisconfigurationmode 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_TRUE(contains(out, "orv-slapdIsConfigurationMode: TRUE\n")) << out;
  });
}


// A proxy's back-end server object finds all it checks in the root DSE,
// and the administrator it binds as is one: it becomes usable, named by
// the server's identifier, with the server's naming contexts.
TEST_F(SlapdProxied, AProxyBackEndServerDiscoversItAndConnects) {
  using namespace ProxyBackend;
  const int port = wevtest::freeLoopbackPort();
  writeConfig(proxiedConfig(db_.user(), port));
  withServer(port, [&](const std::string&) {
    withBackEnd(port, [&](BackendServer* server) {
      EXPECT_TRUE(server->waitForGoodState());
      EXPECT_EQ(server->getState(true), SERVER_CONNECTED);
      EXPECT_EQ(g_safe_mode, 0);
      EXPECT_FALSE(server->getConfigOnlyMode());
      EXPECT_STRNE(server->getServerId(), "");
      std::unique_ptr<Ldap::Vector<char*>> suffixes(server->getSuffixes());
      bool example = false;
      for (unsigned i = 0; i < suffixes->size(); ++i)
        example = example || strcasecmp((*suffixes)[i], "o=Example") == 0;
      EXPECT_TRUE(example);
    });
  });
}

using pxytest::ClientResults;
using pxytest::runToEnd;

// Client compares and modifies reach the server through the proxy's
// routing and come back as the one result the client gets.
TEST_F(SlapdProxied, ClientComparesAndModifiesThroughTheProxy) {
  using namespace ProxyBackend;
  const int port = wevtest::freeLoopbackPort();
  writeConfig(proxiedConfig(db_.user(), port));
  withServer(port, [&](const std::string& url) {
    std::string out;
    const std::string ldif =
        "dn: o=Example\nobjectclass: top\nobjectclass: organization\no: Example\n\n"
        "dn: cn=p1,o=Example\nobjectclass: top\nobjectclass: person\ncn: p1\nsn: before\n\n"
        "dn: cn=p2,o=Example\nobjectclass: top\nobjectclass: person\ncn: p2\nsn: p2\n\n"
        "dn: cn=g1,o=Example\nobjectclass: top\nobjectclass: groupOfNames\ncn: g1\n"
        "member: cn=p1,o=Example\nmember: cn=p2,o=Example\n";
    ASSERT_EQ(wevtest::runCommand("printf '" + ldif + "' | ldapadd -x -D cn=root -w secret -H " + url + " 2>&1", &out),
              0)
        << out;
    withBackEnd(port, [&](BackendServer* server) {
      ASSERT_TRUE(server->waitForGoodState());
      ProxyRouter router;
      ASSERT_EQ(router.createHashedPartition("O=EXAMPLE", 1), 0);
      ASSERT_EQ(router.addHashedTarget("O=EXAMPLE", 1, *server, false), 0);
      Ldap::RefPtr<Connection> conn = pxytest::recordedConnection("CN=ROOT", CONN_USER_PRIMARY_ADMIN);
      struct Case {
        const char* dn;
        const char* value;
        int want;
      } compares[] = {{"CN=P1,O=EXAMPLE", "before", 6},
                      {"CN=P1,O=EXAMPLE", "other", 5},
                      {"CN=NOSUCH,O=EXAMPLE", "before", 32},
                      {"CN=P1,O=ELSEWHERE", "before", 1}};
      for (const Case& c : compares) {
        EXPECT_EQ(runToEnd(new ProxyCompare(router, conn.get(), nullptr),
                           [&](ProxyCompare& h) { h.doCompare(c.dn, "sn", c.value); }),
                  c.want)
            << c.dn << " " << c.value;
      }
      char sn[] = "sn";
      char after[] = "after";
      char* values[] = {after, nullptr};
      ldapmod mod{};
      mod.mod_op = LDAP_MOD_REPLACE;
      mod.mod_type = sn;
      mod.mod_values = values;
      struct Mod {
        const char* dn;
        int want;
      } mods[] = {{"CN=P1,O=EXAMPLE", 0}, {"CN=NOSUCH,O=EXAMPLE", 32}};
      for (const Mod& m : mods) {
        EXPECT_EQ(runToEnd(new ProxyModify(router, conn.get(), nullptr),
                           [&](ProxyModify& h) { h.doModify(m.dn, &mod); }),
                  m.want)
            << m.dn;
      }
      out.clear();
      ASSERT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b cn=p1,o=Example -s base sn 2>&1", &out), 0)
          << out;
      EXPECT_TRUE(contains(out, "sn: after\n")) << out;

      // A delete: the entry goes, then the group no longer names it.
      struct Del {
        const char* dn;
        int want;
      } deletes[] = {{"CN=P1,O=EXAMPLE", 0}, {"CN=NOSUCH,O=EXAMPLE", 32}};
      for (const Del& d : deletes) {
        EXPECT_EQ(runToEnd(new ProxyDelete(router, conn.get(), nullptr), [&](ProxyDelete& h) { h.doDelete(d.dn); }),
                  d.want)
            << d.dn;
      }
      out.clear();
      ASSERT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b o=Example '(|(cn=p1)(cn=g1))' member 2>&1",
                                    &out),
                0)
          << out;
      EXPECT_FALSE(contains(out, "dn: cn=p1,o=Example")) << out;
      EXPECT_TRUE(contains(out, "member: cn=p2,o=Example")) << out;
      EXPECT_FALSE(contains(out, "member: cn=p1")) << out;

      // A rename: the group names the new DN.
      EXPECT_EQ(runToEnd(new ProxyModRdn(router, conn.get(), nullptr),
                         [&](ProxyModRdn& h) { h.doModRdn("cn=p2,o=Example", "cn=p3", nullptr); }),
                0);
      out.clear();
      ASSERT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b cn=g1,o=Example -s base member 2>&1", &out),
                0)
          << out;
      // The server writes the new member DN in its normalised form.
      std::string lower = out;
      for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
      EXPECT_TRUE(contains(lower, "member: cn=p3,o=example")) << out;
      EXPECT_FALSE(contains(lower, "member: cn=p2")) << out;

      // Searches: what the client gets, entries and result. o=Example now
      // holds itself, cn=p3 and cn=g1.
      struct Search {
        const char* base;
        int scope;
        int sizeLimit;
        int wantEntries;
        int want;
      } searches[] = {{"O=EXAMPLE", 2, 0, 3, 0},   {"O=EXAMPLE", 1, 0, 2, 0}, {"CN=P3,O=EXAMPLE", 0, 0, 1, 0},
                      {"O=EXAMPLE", 2, 1, 1, 4},   {"O=EXAMPLE", 3, 0, 0, 1}, {"O=ELSEWHERE", 2, 0, 0, 1}};
      for (const Search& q : searches) {
        ClientResults::takeEntries();
        EXPECT_EQ(runToEnd(new ProxySearch(router, conn.get(), nullptr),
                           [&](ProxySearch& h) {
                             h.doSearch(q.base, q.scope, "(objectclass=*)", nullptr, false, nullptr, 0, q.sizeLimit, 0);
                           }),
                  q.want)
            << q.base << " " << q.scope;
        EXPECT_EQ(static_cast<int>(ClientResults::takeEntries().size()), q.wantEntries) << q.base << " " << q.scope;
      }
    });
  });
}

}  // namespace
