// The replication topology from the answers its searches get, as the
// result threads hand them over: which servers become write servers of
// which partitions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "proxy/routing/include/proxy_repl_topology.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/proxy_util.h"
#include "proxy/routing/tests/stand_in.h"

namespace {

using namespace ProxyBackend;
using pxytest::StandIn;

TEST(ReplTopology, ParseReplicationDn) {
  struct Case {
    const char* ndn;
    const char* context;  // null: none
  } cases[] = {{"CN=A,ORV-REPLICAGROUP=DEFAULT,O=SAMPLE", "O=SAMPLE"},
               {"CN=B,CN=A,ORV-REPLICAGROUP=DEFAULT,O=SAMPLE", "O=SAMPLE"},
               {"CN=A,CN=B,OU=X,O=SAMPLE", "OU=X,O=SAMPLE"},
               {"CN=A,O=SAMPLE", nullptr},
               {"CN=B,CN=A,ORV-REPLICAGROUP=DEFAULT", nullptr},
               {nullptr, nullptr}};
  for (const Case& c : cases) {
    char* got = ProxyReplTopology::parseReplicationDn(c.ndn);
    if (c.context)
      EXPECT_STREQ(got, c.context) << c.ndn;
    else
      EXPECT_EQ(got, nullptr) << (c.ndn ? c.ndn : "null");
    free(got);
  }
}


class Topology : public ::testing::Test {
 protected:
  Topology() {
    for (const char* n : {"A", "B", "C", "D", "E"}) {
      servers_.emplace_back(new StandIn(n, &log_));
      servers_.back()->id = std::string("id-") + n;
    }
    EXPECT_EQ(router_.createHashedPartition("O=SAMPLE", 1), 0);
    EXPECT_EQ(router_.createHashedPartition("OU=PEOPLE,O=SAMPLE", 1), 0);
    EXPECT_EQ(router_.createHashedPartition("O=TOP", 1), 0);
    for (auto& s : servers_) {
      // Every server configured read-only: only the topology makes writers.
      EXPECT_EQ(router_.addHashedTarget("O=SAMPLE", 1, *s, true), 0);
      EXPECT_EQ(router_.addHashedTarget("OU=PEOPLE,O=SAMPLE", 1, *s, true), 0);
      EXPECT_EQ(router_.addHashedTarget("O=TOP", 1, *s, true), 0);
    }
  }
  // The write servers of the group holding dn.
  std::vector<std::string> writers(const char* dn) {
    GroupLists groups;
    router_.findBaseGroup(groups.list, dn);
    std::vector<std::string> names;
    for (IBackendServer* s : (*groups.list[0])[0]->writeList()) names.emplace_back(s->getName());
    std::sort(names.begin(), names.end());
    return names;
  }
  struct Answer {
    int server;
    const char* context;
    int rc;                // kNoResponse's 81 for a lost one
    std::vector<entry*> entries;
  };
  // One search per answer, pending together; the answers arrive in order.
  void run(const std::vector<Answer>& answers) {
    std::vector<IBackendServer*> none;
    Ldap::Vector<char*> suffixes;
    Ldap::RefPtr<ProxyReplTopology> t(new ProxyReplTopology(router_, none, suffixes));
    std::vector<Ldap::RefPtr<LDAPSearch>> searches;
    for (const Answer& a : answers) {
      searches.emplace_back(new LDAPSearch(*t.get(), a.context, 2, REPL_FILTER, nullptr, 0, nullptr, 0, 0, nullptr, 0));
      searches.back()->setTargetDn(a.context);
      searches.back()->setServer(servers_[a.server]->getServerId());
      t->addLdapOperation(searches.back().get());
    }
    for (size_t i = 0; i < answers.size(); ++i) {
      for (entry* e : answers[i].entries) {
        searches[i]->handleEntry(*e);
        slapi_entry_free(e);
      }
      searches[i]->setResult(answers[i].rc, nullptr, nullptr, nullptr);
      t->handleResult(answers[i].rc == 81 ? -1 : 0x65, *searches[i].get());
    }
  }

  std::vector<std::string> log_;
  std::vector<std::unique_ptr<StandIn>> servers_;
  ProxyRouter router_;
};

// Without topology entries each server masters its context; a search that
// was refused or lost leaves its server read-only.
TEST_F(Topology, ServersWithoutEntriesMasterTheirContextsRefusalsChangeNothing) {
  run({{0, "o=sample", 0, {}},
       {1, "o=sample", 32, {}},
       {2, "o=sample", 50, {}},
       {3, "o=sample", 80, {}},
       {4, "o=sample", 81, {}}});
  EXPECT_EQ(writers("CN=X,O=SAMPLE"), (std::vector<std::string>{"A", "B"}));
  // A partition below the context too; one above it gets no master.
  EXPECT_EQ(writers("CN=X,OU=PEOPLE,O=SAMPLE"), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(writers("CN=X,O=TOP").empty());
}

// Subentries name the masters, an agreement its consumer: A and B write,
// C stays read-only though its own search found entries.
TEST_F(Topology, SubentriesAndAnAgreement) {
  auto sub = [](const char* id, const char* master) {
    return pxytest::makeEntry(std::string("cn=") + id + ",orv-replicaGroup=default,ou=people,o=sample",
                     {{"objectclass", "orv-replicaSubEntry"},
                      {"orv-replicaServerId", id},
                      {"orv-replicationServerIsMaster", master}});
  };
  auto agreement = [] {
    return pxytest::makeEntry("cn=toC,cn=id-A,orv-replicaGroup=default,ou=people,o=sample",
                     {{"objectclass", "orv-replicationAgreement"}, {"orv-replicaConsumerId", "id-C"}});
  };
  run({{0, "o=sample", 0, {sub("id-A", "TRUE"), sub("id-B", "true"), agreement()}},
       {1, "o=sample", 0, {sub("id-A", "TRUE"), sub("id-B", "true"), agreement()}},
       {2, "o=sample", 0, {sub("id-A", "TRUE"), sub("id-B", "true"), sub("id-C", "false"), agreement()}}});
  EXPECT_EQ(writers("CN=X,OU=PEOPLE,O=SAMPLE"), (std::vector<std::string>{"A", "B"}));
  // The context lies below o=sample's base: that partition gets no master.
  EXPECT_TRUE(writers("CN=X,O=SAMPLE").empty());
}

// A consumer that holds none of the topology entries (they were never
// pushed to it) is no master where the supplier's entries name it a
// replica, whichever answer comes first; one they do not name still is.
TEST_F(Topology, AConsumerWithoutEntriesStaysReadOnly) {
  auto entries = [] {
    return std::vector<entry*>{
        pxytest::makeEntry("cn=id-A,orv-replicaGroup=default,o=sample",
                           {{"objectclass", "orv-replicaSubEntry"},
                            {"orv-replicaServerId", "id-A"},
                            {"orv-replicationServerIsMaster", "TRUE"}}),
        pxytest::makeEntry("cn=id-B,orv-replicaGroup=default,o=sample",
                           {{"objectclass", "orv-replicaSubEntry"},
                            {"orv-replicaServerId", "id-B"},
                            {"orv-replicationServerIsMaster", "FALSE"}}),
        pxytest::makeEntry("cn=toC,cn=id-A,orv-replicaGroup=default,o=sample",
                           {{"objectclass", "orv-replicationAgreement"}, {"orv-replicaConsumerId", "id-C"}})};
  };
  struct Case {
    const char* name;
    bool supplierFirst;
  } cases[] = {{"the supplier answers first", true}, {"the consumers answer first", false}};
  // Each case on servers and a router of its own.
  struct Fresh : Topology {
    void TestBody() override {}
    using Topology::run;
    using Topology::writers;
  };
  for (const Case& c : cases) {
    Fresh fresh;
    std::vector<Answer> answers = {{1, "o=sample", 0, {}}, {2, "o=sample", 0, {}}, {3, "o=sample", 0, {}}};
    answers.insert(c.supplierFirst ? answers.begin() : answers.end(), Answer{0, "o=sample", 0, entries()});
    fresh.run(answers);
    EXPECT_EQ(fresh.writers("CN=X,O=SAMPLE"), (std::vector<std::string>{"A", "D"})) << c.name;
  }
}

}  // namespace
