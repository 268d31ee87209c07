// The consumer connection against our own server, brought up as its users
// bring it up (scripts/instance.py, its own PostgreSQL cluster, a master
// server configured): the supplier binds over ldaps as that master server,
// the root DSE announces every consumer capability and the server ID, the
// four updates arrive with the supplier's creator, times and entry UUID,
// and a change based on an older state brings the supplier's entry again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <string>

#include "client/include/ldap_session.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/tests/testbe.h"
#include "platform/host/include/host_operation.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_session.h"
#include "replication/include/replica.h"
#include "tests/support/instance_run.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_util.h"

namespace {

// The root DSE check compares for equality, so a capability bit the server adds or drops fails the
// test until this mask changes with it.
const unsigned kAllCapabilities = REPL_CAP_TOPOLOGY | REPL_CAP_ENTRY_UUID | REPL_CAP_POLICY_ENTRIES | REPL_CAP_AES |
                                  REPL_CAP_ACCOUNT_LOCK | REPL_CAP_CONTROL_27 | REPL_CAP_MULTI_THREADED |
                                  REPL_CAP_POLICY_TOPOLOGY;

// The strings are heap copies because the test frees bindDn and bindCredentials before storing
// others, and freeing a literal would crash. The identity set here is a placeholder the test
// replaces before it binds.
replAgmt* agreementTo(int port) {
  replAgmt* ra = newReplAgmt();
  ra->ra_dn = strdup("cn=agmt,cn=consumer,orv-replicagroup=default,o=rw");
  ra->ra_host = strdup("127.0.0.1");
  ra->port = port;
  ra->bindMethod = 1;
  ra->bindDn = strdup("cn=admin");
  ra->bindCredentials = strdup("secret");
  ra->searchTimeLimit = {10, 0};
  ra->updateTimeLimit = {60, 0};
  return ra;
}

// The unbind comes first because it still needs the agreement's connection. The struct itself is
// freed last, after freeReplAgmt has used it.
void release(replAgmt* ra) {
  unbindFromReplica(ra, 0);
  freeReplAgmt(ra);
  free(ra);
}

// Text modifications of one attribute each.
struct Mod {
  // The value is not copied, so it must outlive the object; string literals do. mod_values points
  // at this object's own array, so a copied Mod would still refer to the array of the first one.
  // The trailing null ends the value list.
  Mod(int op, const char* type, const char* value) : values{const_cast<char*>(value), nullptr} {
    mod.mod_op = op;
    mod.mod_type = const_cast<char*>(type);
    mod.mod_values = values;
  }
  LDAPMod mod{};
  char* values[2];
};

// The controls a supplier sends with a change: ManageDsaIT, then the
// supplier's creator, modifier and times (and the time the change was
// based on).
struct SupplierControls {
  // The calls here pass mode 0 with adds and 2 with other updates. Without a base time the
  // consumer gets nothing to compare its entry with. The second list slot borrows the control that
  // op owns, so this object must stay alive until its update has been sent. If no control was
  // built, the slot stays null and the list ends after the first entry.
  SupplierControls(const char* creator, const char* created, const char* modified, const char* base, int mode) {
    op.initialize();
    op.o_creators_name = strdup(creator);
    op.o_modifiers_name = strdup(creator);
    op.o_create_timestamp = strdup(created);
    op.o_modify_timestamp = strdup(modified);
    if (base) op.o_base_timestamp = strdup(base);
    EXPECT_EQ(createOpAttribControl(&op, mode), 0);
    list[1] = op.o_ctrls ? op.o_ctrls[0] : nullptr;
  }
  ~SupplierControls() { op.cleanUp(); }
  Operation op;
  // Taking the address of manageDsaIt before that member is constructed is fine, since nothing
  // reads it yet. The last null ends the list.
  LDAPControl* list[3] = {&manageDsaIt, nullptr, nullptr};
  // It carries no value and is not critical, so a server that doesn't support it may ignore it.
  LDAPControl manageDsaIt{const_cast<char*>("2.16.840.1.113730.3.4.2"), {0, nullptr}, 0};
};

// Borrowed pointers only, with null for what an update doesn't use: 104 comes with the attributes
// of a new entry, 102 with modifications, 108 with newrdn and 74 with controls alone.
struct Update {
  int type;
  const char* dn;
  LDAPMod** mods;
  const char* newrdn;
  LDAPControl** controls;
};

// Returns the first failure: the result is read only if sending gave 0. The operation is zeroed
// and borrows the update's pointers, so the result message is the one thing freed here, after text
// has taken its copy. Without a message text keeps its old content.
int send(replAgmt* ra, const Update& u, std::string* text = nullptr) {
  replOperation ro{};
  ro.ro_type = static_cast<uint32_t>(u.type);
  ro.ro_dn = const_cast<char*>(u.dn);
  ro.ro_filtered_mods = u.mods;
  ro.ro_newrdn = const_cast<char*>(u.newrdn);
  // Set for every type, though it only has a meaning for a rename.
  ro.ro_deleteoldrdn = 1;
  ro.ro_filtered_controls = u.controls;
  int rc = sendUpdate(ra, &ro, 0);
  if (rc == 0) rc = getLdapResult(ra, &ro, 0);
  if (text && ro.ro_result_msg) *text = ro.ro_result_msg;
  free(ro.ro_result_msg);
  return rc;
}

// The steps share one server and one bound agreement, so their order matters. ASSERT guards what
// later steps build on and leaves the lambda at once; EXPECT records a failure and goes on.
TEST(ReplicaWire, OurServerAsConsumerOfItsMasterServer) {
  e2e::sandboxed("replwire", [&](const std::string& dir, int port) {
    // The temporary stream closes at the end of the statement, so the password file is complete
    // before the server starts.
    std::ofstream(dir + "/master.pw") << "masterpw\n";
    const int securePort = wevtest::freeLoopbackPort();
    e2e::Instance inst(dir + "/inst", port, "o=rw");
    inst.extraArgs = {"--secure-port", std::to_string(securePort), "--master-dn", "cn=master",
                      "--master-password-file", dir + "/master.pw"};
    ASSERT_TRUE(inst.start()) << inst.output();
    const std::string admin = " -x -H " + inst.url() + " -D cn=admin -w secret";
    std::string out;
    ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL -x -H " + inst.url() + " -s base -b '' orv-serverId 2>&1", &out), 0)
        << out;
    const size_t at = out.find("orv-serverId: ");
    ASSERT_NE(at, std::string::npos) << out;
    // The label is 14 characters long. With at = 5 and the line ending at 24, the ID starts at 19
    // and has 24 - 5 - 14 = 5 characters.
    const std::string serverId = out.substr(at + 14, out.find('\n', at) - at - 14);
    out.clear();
    ASSERT_TRUE(e2e::addEntries(inst, "dn: o=rw\nobjectclass: organization\no: rw\n", &out));

    // The supplier trusts the instance's certificate, nothing else.
    wevtest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    ASSERT_TRUE(pki.makeKeyDatabase(dir + "/supplier.kdb", "pw", {{"consumer", dir + "/inst/ca.pem", ""}}))
        << pki.error();
    replAgmt* ra = agreementTo(securePort);
    ra->useSsl = 1;
    ra->keyFile = strdup((dir + "/supplier.kdb").c_str());
    ra->ra_keypwd = strdup("pw");
    free(ra->bindDn);
    ra->bindDn = strdup("cn=master");
    free(ra->bindCredentials);
    ra->bindCredentials = strdup("wrong");
    ASSERT_EQ(connectToReplica(ra, 0), 0);
    // Refusing the wrong password first shows that the later success depends on the password. The
    // second bind uses the same connection, without a new connect.
    EXPECT_EQ(bindToReplica(ra, nullptr, 0), 4);
    free(ra->bindCredentials);
    ra->bindCredentials = strdup("masterpw");
    ASSERT_EQ(bindToReplica(ra, nullptr, 0), 0);
    ra->consumerId = strdup(serverId.c_str());
    EXPECT_EQ(getRootDSE(ra, 0), 0);
    EXPECT_EQ(ra->supportedCapabilities, kAllCapabilities);
    free(ra->consumerId);
    // The same server now fails the identity check, as its ID differs from the agreement's. This
    // ID stays in place, and the updates below are still expected to succeed.
    ra->consumerId = strdup("another-server");
    EXPECT_EQ(getRootDSE(ra, 0), REPL_RC_WRONG_CONSUMER);

    // The four updates, with the supplier's creator, times and entry UUID.
    Mod ocPerson(LDAP_MOD_ADD, "objectclass", "person"), cn(LDAP_MOD_ADD, "cn", "Ann"), sn(LDAP_MOD_ADD, "sn", "Smith");
    Mod uuid(LDAP_MOD_ADD, "orv-entryuuid", "5f0c1e7a-2b1d-4c7e-9a55-0123456789ab");
    Mod newSn(LDAP_MOD_REPLACE, "sn", "Jones");
    LDAPMod* person[] = {&ocPerson.mod, &cn.mod, &sn.mod, &uuid.mod, nullptr};
    LDAPMod* change[] = {&newSn.mod, nullptr};
    SupplierControls added("cn=supplier admin", "20250101000000Z", "20250101000000Z", nullptr, 0);
    // The base time equals the modify time that the add stores, so the consumer sees its own state
    // as the starting point and applies the change.
    SupplierControls modified("cn=supplier admin", "20250101000000Z", "20250102000000Z", "20250101000000Z", 2);
    SupplierControls plain("cn=supplier admin", "20250101000000Z", "20250102000000Z", nullptr, 2);
    ASSERT_EQ(send(ra, {104, "cn=Ann,o=rw", person, nullptr, added.list}), 0);
    EXPECT_EQ(send(ra, {102, "cn=Ann,o=rw", change, nullptr, modified.list}), 0);
    out.clear();
    ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL" + admin +
                                      " -b cn=Ann,o=rw -s base creatorsName createTimestamp modifyTimestamp "
                                      "orv-entryuuid sn 2>&1",
                                  &out),
              0)
        << out;
    // The times are matched without their ending, so a fraction before the Z would pass too. The
    // UUID is matched by value alone.
    for (const char* want : {"creatorsName: cn=supplier admin", "createTimestamp: 20250101000000",
                             "modifyTimestamp: 20250102000000", "sn: Jones",
                             "5f0c1e7a-2b1d-4c7e-9a55-0123456789ab"})
      EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    // Deleting under the new name proves the rename. The second deletion finds no entry and must
    // return 32.
    EXPECT_EQ(send(ra, {108, "cn=Ann,o=rw", nullptr, "cn=Anne", plain.list}), 0);
    EXPECT_EQ(send(ra, {74, "cn=Anne,o=rw", nullptr, nullptr, plain.list}), 0);
    EXPECT_EQ(send(ra, {74, "cn=Anne,o=rw", nullptr, nullptr, plain.list}), 32);

    // A change based on an older state of the entry than the consumer's:
    // the consumer asks for the supplier's entry, which the supplier adds
    // again from its own copy (the host's in-memory test back end here).
    TestBackend supplier = testbe_attach(WEV_TESTBE_PATH, {"O=RW"});
    ASSERT_NE(supplier.be, nullptr);
    TestMods top;
    top.add(LDAP_MOD_ADD, "objectclass", {"organization"});
    top.add(LDAP_MOD_ADD, "o", {"rw"});
    // The suffix entry has to exist before Bob can be added beneath it.
    ASSERT_EQ(TestResult(slapi_add_internal("O=RW", top.get(), nullptr, 0)).rc(), 0);
    TestMods bob;
    bob.add(LDAP_MOD_ADD, "objectclass", {"person"});
    bob.add(LDAP_MOD_ADD, "cn", {"Bob"});
    bob.add(LDAP_MOD_ADD, "sn", {"Supplier"});
    bob.add(LDAP_MOD_ADD, "creatorsName", {"cn=supplier admin"});
    bob.add(LDAP_MOD_ADD, "modifiersName", {"cn=supplier admin"});
    bob.add(LDAP_MOD_ADD, "createTimestamp", {"20250101000000Z"});
    bob.add(LDAP_MOD_ADD, "modifyTimestamp", {"20250104000000Z"});
    ASSERT_EQ(TestResult(slapi_add_internal("CN=BOB,O=RW", bob.get(), nullptr, 0)).rc(), 0);
    Mod cnBob(LDAP_MOD_ADD, "cn", "Bob"), snBob(LDAP_MOD_ADD, "sn", "Consumer");
    LDAPMod* bobOnConsumer[] = {&ocPerson.mod, &cnBob.mod, &snBob.mod, nullptr};
    SupplierControls later("cn=supplier admin", "20250101000000Z", "20250102000000Z", nullptr, 0);
    ASSERT_EQ(send(ra, {104, "cn=Bob,o=rw", bobOnConsumer, nullptr, later.list}), 0);
    Mod snStale(LDAP_MOD_REPLACE, "sn", "Stale");
    LDAPMod* stale[] = {&snStale.mod, nullptr};
    // The consumer's Bob was modified on 2 January, but this change claims a base of 1 January, so
    // it is stale. The supplier's own Bob dates from 4 January. The expected outcome is therefore
    // sn Supplier with that time, neither Stale with 3 January nor Consumer with 2 January, and
    // send still returns 0 because the conflict is settled inside the call.
    SupplierControls based("cn=supplier admin", "20250101000000Z", "20250103000000Z", "20250101000000Z", 2);
    EXPECT_EQ(send(ra, {102, "cn=Bob,o=rw", stale, nullptr, based.list}), 0);
    out.clear();
    ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL" + admin + " -b cn=Bob,o=rw -s base sn modifyTimestamp 2>&1", &out),
              0)
        << out;
    EXPECT_NE(out.find("sn: Supplier"), std::string::npos) << out;
    EXPECT_NE(out.find("modifyTimestamp: 20250104000000"), std::string::npos) << out;
    testbe_detach(supplier);

    // An agreement of this server's: its status by ldapsearch, "+" all of
    // it for the administrator, "*" none.
    const std::string group = "orv-replicaGroup=default,o=rw";
    const std::string agreementDn = "cn=Ag1,cn=" + serverId + "," + group;
    out.clear();
    // The doubled backslashes reach the shell as \n, which printf turns into line breaks.
    ASSERT_EQ(wevtest::runCommand("printf 'dn: o=rw\\nchangetype: modify\\nadd: objectclass\\n"
                                  "objectclass: orv-replicationContext\\n' | ldapmodify" + admin + " 2>&1",
                                  &out),
              0)
        << out;
    // Parents come before children, and the credentials entry before the agreement that names it.
    ASSERT_TRUE(e2e::addEntries(inst,
                                "dn: " + group + "\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n"
                                "dn: cn=" + serverId + "," + group + "\nobjectclass: orv-replicaSubentry\ncn: " +
                                    serverId + "\norv-replicaServerId: " + serverId +
                                    "\norv-replicationServerIsMaster: TRUE\n\n"
                                    "dn: cn=Creds,o=rw\nobjectclass: orv-replicationCredentialsExternal\ncn: Creds\n\n"
                                    "dn: " + agreementDn + "\nobjectclass: orv-replicationAgreement\ncn: Ag1\n"
                                    "orv-replicaUrl: ldap://127.0.0.1:1\norv-replicaCredentialsDn: cn=Creds,o=rw\n",
                                &out));
    // The star keeps its quotes so that the shell doesn't expand it to file names. Naming the
    // state attribute must return it without the last result, which only "+" brings along.
    for (const char* attrs : {"'*'", "+", "orv-replicationState"}) {
      SCOPED_TRACE(attrs);
      out.clear();
      ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL" + admin + " -s base -b '" + agreementDn + "' " + attrs + " 2>&1",
                                    &out),
                0)
          << out;
      const bool status = std::string(attrs) != "'*'";
      // Either spelling of the attribute name counts, as LDAP names ignore case.
      EXPECT_EQ(out.find("orv-replicationState:") != std::string::npos ||
                    out.find("orv-replicationstate:") != std::string::npos,
                status)
          << out;
      EXPECT_EQ(out.find("orv-replicationLastResult") != std::string::npos ||
                    out.find("orv-replicationlastresult:") != std::string::npos,
                std::string(attrs) == "+")
          << out;
    }

    // Released while inst is still in scope, so the unbind happens before the server object is
    // destroyed.
    release(ra);
  });
}

}  // namespace
