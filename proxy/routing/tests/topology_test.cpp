// The replication topology of our servers, read as the proxy starts: every
// server configured read-only, the topology decides who takes writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "proxy/routing/include/proxy_handlers.h"
#include "proxy/routing/include/proxy_repl_topology.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/proxy_util.h"
#include "proxy/routing/tests/client_results.h"
#include "proxy/routing/tests/three_servers.h"
#include "tests/support/directory_peer.h"

namespace {

using namespace ProxyBackend;
using namespace pxytest;

constexpr int A = 0, B = 1, C = 2;

// The ports of the write servers of the group holding dn.
std::vector<int> writers(ProxyRouter& router, const char* dn) {
  GroupLists groups;
  router.findBaseGroup(groups.list, dn);
  std::vector<int> ports;
  for (IBackendServer* s : (*groups.list[0])[0]->writeList()) ports.push_back(s->getPort());
  std::sort(ports.begin(), ports.end());
  return ports;
}

// A router over the three, all read-only, and the topology discovered.
struct Routing {
  explicit Routing(ThreeServers& s) {
    EXPECT_EQ(router.createHashedPartition("O=SAMPLE", 1), 0);
    EXPECT_EQ(router.createHashedPartition("OU=GROUPS,O=SAMPLE", 1), 0);
    for (int i : {A, B, C}) EXPECT_EQ(router.addHashedTarget("O=SAMPLE", 1, s.server(i), true), 0);
    EXPECT_EQ(router.addHashedTarget("OU=GROUPS,O=SAMPLE", 1, s.server(C), true), 0);
    std::vector<IBackendServer*> all = {&s.server(A), &s.server(B), &s.server(C)};
    char suffix[] = "o=sample";
    Ldap::Vector<char*> suffixes(1, 1);
    suffixes.add(suffix);
    Ldap::RefPtr<ProxyReplTopology> topology(new ProxyReplTopology(router, all, suffixes));
    topology->discoverReplication();
  }
  ProxyRouter router;
};

std::vector<int> ports(ThreeServers& s, std::vector<int> which) {
  std::vector<int> out;
  for (int i : which) out.push_back(s.port(i));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplTopologyOfOurServers, WithoutAndWithReplicationEntries) {
  e2e::sandboxed("pxy-topology", [](const std::string& dir, int) {
    ThreeServers s(dir);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.connect());
    {
      // No replication entries: each is a master of its naming context.
      Routing r(s);
      EXPECT_TRUE(waitUntil([&] { return writers(r.router, "CN=X,O=SAMPLE") == ports(s, {A, B, C}); }, 30))
          << ::testing::PrintToString(writers(r.router, "CN=X,O=SAMPLE"));
    }

    // A and B masters of o=sample, C a consumer of A, loaded on all three
    // as replication leaves them.
    const std::string a = s.server(A).getServerId(), b = s.server(B).getServerId(), c = s.server(C).getServerId();
    const std::string ldif =
        "dn: orv-replicaGroup=default,o=sample\nobjectclass: top\nobjectclass: orv-replicaGroup\n"
        "orv-replicaGroup: default\n\n"
        "dn: cn=" + a + ",orv-replicaGroup=default,o=sample\nobjectclass: top\nobjectclass: orv-replicaSubentry\n"
        "cn: " + a + "\norv-replicaServerId: " + a + "\norv-replicationServerIsMaster: TRUE\n\n"
        "dn: cn=" + b + ",orv-replicaGroup=default,o=sample\nobjectclass: top\nobjectclass: orv-replicaSubentry\n"
        "cn: " + b + "\norv-replicaServerId: " + b + "\norv-replicationServerIsMaster: TRUE\n\n"
        "dn: cn=toC,cn=" + a + ",orv-replicaGroup=default,o=sample\nobjectclass: top\n"
        "objectclass: orv-replicationAgreement\ncn: toC\norv-replicaConsumerId: " + c + "\n"
        "orv-replicaUrl: ldap://127.0.0.1:" + std::to_string(s.port(C)) + "\n";
    for (int i : {A, B, C}) ASSERT_TRUE(s.load(i, ldif));
    Routing r(s);
    EXPECT_TRUE(waitUntil([&] { return writers(r.router, "CN=X,O=SAMPLE") == ports(s, {A, B}); }, 30))
        << ::testing::PrintToString(writers(r.router, "CN=X,O=SAMPLE"));
    // C alone holds ou=groups: it stays read-only, and a write there gets 1.
    EXPECT_TRUE(writers(r.router, "CN=X,OU=GROUPS,O=SAMPLE").empty());
    Ldap::RefPtr<Connection> conn = recordedConnection("CN=ADMIN", CONN_USER_PRIMARY_ADMIN);
    char type[] = "description", value[] = "x";
    char* values[] = {value, nullptr};
    ldapmod mod{};
    mod.mod_op = LDAP_MOD_REPLACE;
    mod.mod_type = type;
    mod.mod_values = values;
    EXPECT_EQ(runToEnd(new ProxyModify(r.router, conn.get(), nullptr),
                       [&](ProxyModify& h) { h.doModify("CN=X,OU=GROUPS,O=SAMPLE", &mod); }),
              1);
  });
}

// A server that answers the topology search with 50 or 80 keeps the role
// it was configured with; one that answers 0 without entries masters its
// naming context.
TEST(ReplTopologyOfAScriptedServer, RefusedSearchesKeepTheConfiguredRole) {
  ProxyTimer::getInstance().start();
  SenderThread sender;
  sender.start();
  setenv("NLSPATH", WEV_TEST_NLSPATH, 1);
  for (auto [code, master] : std::vector<std::pair<int, bool>>{{50, false}, {80, false}, {0, true}}) {
    SCOPED_TRACE(code);
    wevtest::ScriptedDirectoryPeer peer(wevtest::ScriptedDirectoryPeer::ourRootDse());
    ASSERT_TRUE(peer.ok());
    peer.searchCode = code;
    BackendServer* server = connectServer(peer.port(), "cn=admin", "secret", 1, sender);
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->waitForGoodState());
    {
      ProxyRouter router;
      ASSERT_EQ(router.createHashedPartition("O=EXAMPLE", 1), 0);
      ASSERT_EQ(router.addHashedTarget("O=EXAMPLE", 1, *server, true), 0);
      std::vector<IBackendServer*> all = {server};
      char suffix[] = "o=example";
      Ldap::Vector<char*> suffixes(1, 1);
      suffixes.add(suffix);
      Ldap::RefPtr<ProxyReplTopology> topology(new ProxyReplTopology(router, all, suffixes));
      topology->discoverReplication();
      // Answered once the search is no longer pending.
      ASSERT_TRUE(waitUntil([&] { return topology->outstanding() == 0; }, 30));
      std::vector<std::string> seen = peer.requests();
      EXPECT_NE(std::find(seen.begin(), seen.end(), "search o=example"), seen.end()) << ::testing::PrintToString(seen);
      EXPECT_EQ(writers(router, "CN=X,O=EXAMPLE").size(), master ? 1u : 0u);
    }
    releaseServer(server);
  }
}

}  // namespace
