// One server group over three of our servers holding the same entry:
// with one of them killed the other two serve its reads and writes; with
// all three gone the client gets 1; once they are back the group serves
// again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "proxy/routing/include/proxy_handlers.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/proxy_search.h"
#include "proxy/routing/tests/client_results.h"
#include "proxy/routing/tests/three_servers.h"

namespace {

using namespace ProxyBackend;
using namespace pxytest;

int baseSearch(ProxyRouter& router, Connection* conn) {
  return runToEnd(new ProxySearch(router, conn, nullptr), [](ProxySearch& h) {
    h.doSearch("O=SAMPLE", 0, "(objectclass=*)", nullptr, false, nullptr, 0, 0, 0);
  });
}

int modify(ProxyRouter& router, Connection* conn, const char* value) {
  char type[] = "description";
  char* values[] = {const_cast<char*>(value), nullptr};
  ldapmod mod{};
  mod.mod_op = LDAP_MOD_REPLACE;
  mod.mod_type = type;
  mod.mod_values = values;
  return runToEnd(new ProxyModify(router, conn, nullptr), [&](ProxyModify& h) { h.doModify("O=SAMPLE", &mod); });
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Whether server i holds the description value.
bool holds(ThreeServers& bed, int i, const std::string& value) {
  return bed.tool(i, "ldapsearch -LLL", "-b o=sample -s base description").find("description: " + value + "\n") !=
         std::string::npos;
}

TEST(ServerGroupFailOver, OneKilledTheOthersServeAllKilledAndBackServedAgain) {
  e2e::sandboxed("pxy-failover", [](const std::string& dir, int) {
    ThreeServers bed(dir);
    ASSERT_TRUE(bed.start());
    ASSERT_TRUE(bed.connect(1));  // one session each: the first loss tells the proxy
    // Our servers pass the root DSE checks: each is known by the server ID
    // and the naming contexts its root DSE announces, and the host stays
    // out of safe mode.
    EXPECT_EQ(g_safe_mode, 0);
    for (int i = 0; i < ThreeServers::kCount; ++i) {
      std::string dse = bed.tool(i, "ldapsearch -LLL", "-b '' -s base orv-serverId namingcontexts");
      EXPECT_NE(dse.find(std::string("orv-serverId: ") + bed.server(i).getServerId() + "\n"), std::string::npos)
          << bed.server(i).getServerId() << "\n" << dse;
      EXPECT_STRNE(bed.server(i).getServerId(), "");
      EXPECT_FALSE(bed.server(i).getConfigOnlyMode());
      std::unique_ptr<Ldap::Vector<char*>> suffixes(bed.server(i).getSuffixes());
      std::vector<std::string> names;
      for (unsigned n = 0; n < suffixes->size(); ++n) names.push_back(lower((*suffixes)[n]));
      for (const char* want : {"o=sample", "cn=orvpolicies"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want << "\n" << dse;
    }
    ProxyRouter router;
    ASSERT_EQ(router.createHashedPartition("O=SAMPLE", 1), 0);
    for (int i = 0; i < ThreeServers::kCount; ++i)
      ASSERT_EQ(router.addHashedTarget("O=SAMPLE", 1, bed.server(i), false), 0);
    Ldap::RefPtr<Connection> conn = recordedConnection("CN=ADMIN", CONN_USER_PRIMARY_ADMIN);

    // All up: reads go round, the first write lands on the first server.
    for (int n = 0; n < 3; ++n) EXPECT_EQ(baseSearch(router, conn.get()), 0) << n;
    EXPECT_EQ(modify(router, conn.get(), "one"), 0);
    EXPECT_TRUE(holds(bed, 0, "one"));

    // The write server gone: reads and writes are served by the others.
    testing::internal::CaptureStderr();
    bed.kill(0);
    // An idle session learns of the loss with its next request, which is
    // lost with it (1); from then on the group passes the server over.
    const std::string down =
        "QMZPXY004E Connection to backend server 127.0.0.1:" + std::to_string(bed.port(0)) + " is down.";
    for (int n = 0; n < ThreeServers::kCount; ++n) {
      int rc = baseSearch(router, conn.get());
      EXPECT_TRUE(rc == 0 || rc == 1) << rc;
      if (waitUntil([&] { return bed.server(0).connections()[0]->wrapper().getStateLocking() != SESSION_CONNECTED; },
                    2))
        break;
    }
    for (int n = 0; n < 4; ++n) EXPECT_EQ(baseSearch(router, conn.get()), 0) << n;
    // A server whose sessions are gone counts as usable until something
    // marks it (here its failed rebuild; else the refresh thread's
    // connection check). Put back in that state, it takes the group's
    // write, finds no session (81), and the group sends the write to the
    // next writable server, which the messages 4 and 25 record.
    ASSERT_TRUE(waitUntil([&] { return bed.server(0).getState(true) == SERVER_DISCONNECTED; }));
    bed.server(0).setState(SERVER_CONNECTED);
    EXPECT_EQ(modify(router, conn.get(), "two"), 0);
    EXPECT_TRUE(holds(bed, 1, "two"));
    EXPECT_EQ(bed.server(0).getState(true), SERVER_DISCONNECTED);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find(down), std::string::npos) << printed;
    const std::string failedOver = std::string("QMZPXY025I The request for backend server ") +
                                   bed.server(0).getServerId() + " was sent to backend server " +
                                   bed.server(1).getServerId() + " instead.";
    EXPECT_NE(printed.find(failedOver), std::string::npos) << printed;
    // The fail-over moved the writes past the server that took it.
    EXPECT_EQ(modify(router, conn.get(), "two-b"), 0);
    EXPECT_TRUE(holds(bed, 2, "two-b"));

    // None left: the client gets 1 for both.
    bed.kill(1);
    bed.kill(2);
    EXPECT_TRUE(waitUntil([&] { return baseSearch(router, conn.get()) == 1; }));
    EXPECT_EQ(modify(router, conn.get(), "three"), 1);

    // Back again: once the sessions are rebuilt the group serves.
    for (int i = 0; i < ThreeServers::kCount; ++i) ASSERT_TRUE(bed.restart(i));
    EXPECT_TRUE(waitUntil([&] { return baseSearch(router, conn.get()) == 0; }, 120));
    EXPECT_TRUE(waitUntil([&] { return modify(router, conn.get(), "four") == 0; }, 120));
    EXPECT_TRUE(holds(bed, 0, "four") || holds(bed, 1, "four") || holds(bed, 2, "four"));
  });
}

}  // namespace
