// The topology entries of a context: the supplier's list read from the
// host's in-memory test back end, and a target, our own server brought up
// by scripts/instance.py on its own PostgreSQL cluster, brought in step:
// its extra replica group removed, missing entries added parents first,
// an entry with the supplier's checksum left alone, a changed one
// modified; a nested context's entries are not the outer one's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/tests/testbe.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_bind.h"
#include "replication/include/repl_topology.h"
#include "replication/include/replica.h"
#include "replication/tests/replica_model.h"
#include "platform/host/include/host_operation.h"
#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

int add(const std::string& dn, const Attrs& attrs) {
  TestMods m;
  for (const auto& [type, values] : attrs) m.add(LDAP_MOD_ADD, type, values);
  // The supplier's entries carry their creator and times, as the store's do.
  m.add(LDAP_MOD_ADD, "creatorsName", {"cn=supplier admin"});
  m.add(LDAP_MOD_ADD, "modifiersName", {"cn=supplier admin"});
  m.add(LDAP_MOD_ADD, "createTimestamp", {"20250101000000Z"});
  m.add(LDAP_MOD_ADD, "modifyTimestamp", {"20250102000000Z"});
  return TestResult(slapi_add_internal(dn.c_str(), m.get(), nullptr, 0)).rc();
}

std::vector<std::string> dns(replTopology* chain) {
  std::vector<std::string> out;
  for (replTopology* t = chain; t; t = t->next) out.emplace_back(t->dn);
  return out;
}

std::string search(const e2e::Instance& inst, const std::string& base, const char* scope, const char* attrs) {
  std::string out;
  wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no -x -H " + inst.url() + " -D cn=admin -w secret -b '" + base +
                          "' -s " + scope + " '(objectclass=*)' " + attrs + " 2>&1",
                      &out);
  return out;
}

TEST(ReplicaTopology, ATargetIsBroughtInStepWithTheSuppliersEntries) {
  e2e::sandboxed("repltopo", [&](const std::string& dir, int port) {
    // The supplier writes as the target's master server.
    std::ofstream(dir + "/master.pw") << "masterpw\n";
    e2e::Instance inst(dir + "/inst", port, "o=rw");
    inst.extraArgs = {"--master-dn", "cn=master", "--master-password-file", dir + "/master.pw"};
    ASSERT_TRUE(inst.start()) << inst.output();
    std::string out;
    // The target: a context with the default group and one more group the
    // supplier does not have.
    ASSERT_TRUE(e2e::addEntries(inst,
                                "dn: o=rw\nobjectclass: organization\nobjectclass: orv-replicationContext\no: rw\n\n"
                                "dn: orv-replicaGroup=default,o=rw\nobjectclass: top\nobjectclass: orv-replicaGroup\n"
                                "orv-replicaGroup: default\n\n"
                                "dn: orv-replicaGroup=extra,o=rw\nobjectclass: top\nobjectclass: orv-replicaGroup\n"
                                "orv-replicaGroup: extra\n",
                                &out))
        << out;

    // The supplier's entries on the in-memory back end, and its model.
    TestBackend supplier = testbe_attach(WEV_TESTBE_PATH, {"O=RW"});
    ASSERT_NE(supplier.be, nullptr);
    ReplInfoCB* cb = static_cast<ReplInfoCB*>(calloc(1, sizeof(ReplInfoCB)));
    cb->replCtxts = static_cast<void**>(calloc(REPL_CTXT_SLOTS, sizeof(void*)));
    pthread_mutex_init(&cb->mutex, nullptr);
    supplier.be->be_replInfoCB = cb;
    ASSERT_EQ(add("o=rw", {{"objectclass", {"organization", "orv-replicationContext"}},
                           {"o", {"rw"}},
                           {"description", {"the supplier's"}}}),
              0);
    ASSERT_EQ(add("orv-replicaGroup=default,o=rw",
                  {{"objectclass", {"top", "orv-replicaGroup"}}, {"orv-replicaGroup", {"default"}}}),
              0);
    ASSERT_EQ(add("orv-replicaServerId=s1,orv-replicaGroup=default,o=rw",
                  {{"objectclass", {"top", "orv-replicaSubentry"}},
                   {"orv-replicaServerId", {"s1"}},
                   {"orv-replicationServerIsMaster", {"TRUE"}}}),
              0);
    ASSERT_EQ(add("cn=creds,o=rw", {{"objectclass", {"top", "orv-replicationCredentialsExternal"}}, {"cn", {"creds"}}}),
              0);
    ASSERT_EQ(add("cn=c1,orv-replicaServerId=s1,orv-replicaGroup=default,o=rw",
                  {{"objectclass", {"top", "orv-replicationAgreement"}},
                   {"cn", {"c1"}},
                   {"orv-replicaUrl", {"ldap://c1:389"}},
                   {"orv-replicaCredentialsDn", {"cn=creds,o=rw"}}}),
              0);
    // An agreement one level too deep is no agreement of this context.
    ASSERT_EQ(add("cn=deep,cn=c1,orv-replicaServerId=s1,orv-replicaGroup=default,o=rw",
                  {{"objectclass", {"top", "orv-replicationAgreement"}}, {"cn", {"deep"}}}),
              0);
    // Another context nested in this one: its entries are not this one's.
    ASSERT_EQ(add("ou=inner,o=rw", {{"objectclass", {"organizationalUnit", "orv-replicationContext"}}, {"ou", {"inner"}}}),
              0);
    ASSERT_EQ(add("cn=innercreds,ou=inner,o=rw",
                  {{"objectclass", {"top", "orv-replicationCredentialsExternal"}}, {"cn", {"innercreds"}}}),
              0);
    for (const char* dn : {"O=RW", "OU=INNER,O=RW"}) {
      TestResult r(slapi_search_internal(dn, 0, "objectclass=*", nullptr, nullptr, 0));
      ASSERT_EQ(r.rc(), 0);
      replCtxt* c = createReplCtxt(supplier.be, r.first());
      ASSERT_NE(c, nullptr);
      insertReplCtxt(supplier.be, c);
    }
    replCtxt* ctxt = getReplCtxt(supplier.be, "O=RW");
    ASSERT_NE(ctxt, nullptr);
    replTopologyList* mine = new_repl_topology_list();
    ASSERT_EQ(build_supplier_list(supplier.be, ctxt, mine, "O=RW"), 0);
    EXPECT_EQ(dns(mine->heads[0]), std::vector<std::string>{"O=RW"});
    EXPECT_EQ(dns(mine->heads[1]), std::vector<std::string>{"ORV-REPLICAGROUP=DEFAULT,O=RW"});
    EXPECT_EQ(dns(mine->heads[3]),
              std::vector<std::string>{"CN=C1,ORV-REPLICASERVERID=S1,ORV-REPLICAGROUP=DEFAULT,O=RW"});
    EXPECT_EQ(dns(mine->heads[4]), std::vector<std::string>{"CN=CREDS,O=RW"});

    replAgmt* ra = newReplAgmt();
    ra->ra_dn = strdup("cn=c1,orv-replicaServerId=s1,orv-replicaGroup=default,o=rw");
    ra->ra_host = strdup("127.0.0.1");
    ra->port = port;
    // The master server's connection to the target on loopback.
    LDAP* ld = ldap_init("127.0.0.1", port);
    ASSERT_NE(ld, nullptr);
    const int v3 = 3;
    ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &v3);
    ASSERT_EQ(ldap_simple_bind_s(ld, "cn=master", "masterpw"), 0);

    replTopologyList* theirs = new_repl_topology_list();
    ASSERT_EQ(build_consumer_list(ld, ctxt, ra, "O=RW", mine, theirs, 0), 0);
    EXPECT_EQ(dns(theirs->heads[1]).size(), 2u);
    // The default group as the target holds it: the same checksum on the
    // supplier's side leaves it alone.
    replTopology* group = theirs->heads[1];
    while (group && strcasecmp(group->dn, "orv-replicaGroup=default,o=rw") != 0) group = group->next;
    ASSERT_NE(group, nullptr);
    ASSERT_NE(group->entryCheckSum, nullptr);
    mine->heads[1]->entryCheckSum = strdup(group->entryCheckSum);
    mine->heads[1]->entryCheckSumOp = group->entryCheckSumOp ? strdup(group->entryCheckSumOp) : nullptr;
    const std::string groupBefore = search(inst, "orv-replicaGroup=default,o=rw", "base", "modifyTimestamp");

    EXPECT_EQ(update_target_topology_entries(ld, ra, mine, theirs, "O=RW", time(nullptr) + 60 * wevtest::timeScale()), 0);
    EXPECT_EQ(search(inst, "orv-replicaGroup=default,o=rw", "base", "modifyTimestamp"), groupBefore);
    out = search(inst, "o=rw", "sub", "dn description");
    for (const char* want : {"dn: orv-replicaServerId=s1,orv-replicaGroup=default,o=rw",
                             "dn: cn=c1,orv-replicaServerId=s1,orv-replicaGroup=default,o=rw", "dn: cn=creds,o=rw",
                             "description: the supplier's"})
      EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    EXPECT_EQ(out.find("extra"), std::string::npos) << out;
    EXPECT_EQ(out.find("innercreds"), std::string::npos) << out;  // another context's entry stays at home
    // The added agreement carries the supplier's creator.
    EXPECT_NE(search(inst, "cn=c1,orv-replicaServerId=s1,orv-replicaGroup=default,o=rw", "base", "creatorsName")
                  .find("creatorsName: cn=supplier admin"),
              std::string::npos);

    // In step now: a second pass finds nothing to do.
    replTopologyList* again = new_repl_topology_list();
    ASSERT_EQ(build_consumer_list(ld, ctxt, ra, "O=RW", mine, again, 0), 0);
    EXPECT_EQ(dns(again->heads[3]).size(), 1u);
    free_repl_topology_list(again);

    free_repl_topology_list(theirs);
    free_repl_topology_list(mine);
    ldap_unbind_s(ld);
    freeReplAgmt(ra);
    free(ra);
    supplier.be->be_replInfoCB = nullptr;
    testbe_detach(supplier);
    freeReplModel(cb);
  });
}

}  // namespace
