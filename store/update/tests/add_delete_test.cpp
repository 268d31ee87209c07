// The add and delete operations through the host's interface: the store loaded as a
// plug-in on a test database, entries handed over in a parameter block,
// the results the client got, and the rows read back.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <string>
#include <vector>

#include "platform/host/include/host_operation.h"
#include "platform/qx7/include/sqlcli.h"
#include "store/core/include/opattrs.h"
#include "store/core/include/pool.h"
#include "store/search/include/entry_cache.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_registries.h"
#include "store/search/tests/search_host_env.h"
#include "store/update/include/group_eval.h"
#include "store/update/tests/injected_deadlock.h"
#include "tests/support/shell_quote.h"
#include "tests/support/test_util.h"

namespace {

using searchtest::Client;
using searchtest::SearchArgs;
using searchtest::SearchHost;
using Rows = std::vector<std::vector<std::string>>;

constexpr char kAdmin[] = "CN=ADMIN";

struct AddRequest {
  bool replicated = false;
  std::string modify_ts;  // the supplier's time stamp (administrative control)
  bool in_txn = false;
};

class AddOp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("addop");
    ldcf_api_set_schema_check(2);
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->add(101, 100, "ou=People,o=Test", "objectclass: organizationalUnit\nou: People\n");
    host_->add(110, 101, "cn=Ann,ou=People,o=Test",
               "objectclass: person\nobjectclass: organizationalPerson\ncn: Ann\nsn: Adams\ndescription: first\n");
    host_->ri()->next_eid = 1000;
  }
  static void TearDownTestSuite() {
    ldcf_api_set_schema_check(1);
    delete host_;
    host_ = nullptr;
  }
  void TearDown() override { EXPECT_EQ(0, host_->inUse()) << "a pooled connection was not given back"; }

  // One add as the host hands it over; the store's return code.
  static int add(Client& c, const std::string& ldif, const AddRequest& r = {}, slapi_pblock** keep = nullptr) {
    Operation op;
    op.o_tag = OP_TAG_ADD;
    op.o_user_type = c.userType;
    op.o_superuser = 0;
    op.o_dn = c.dn.empty() ? nullptr : strdup(c.dn.c_str());
    op.o_repl = r.replicated ? 1 : 0;
    op.o_txn = r.in_txn ? 1 : 0;
    entry* e = str2entry(ldif.c_str(), 0, 0);
    EXPECT_NE(e, nullptr) << ldif;
    if (!e) return -1;
    int mdsa = 0;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, host_->be());
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_ADD_ENTRY, e);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, e->e_ndn);
    slapi_pblock_set(pb, SLAPI_REQCONTROLS, nullptr);
    slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &mdsa);
    // A supplier's own time stamps come in the administrative control.
    LDAPControl ctrl{};
    LDAPControl* ctrls[] = {&ctrl, nullptr};
    BerElement* ber = nullptr;
    berval* bv = nullptr;
    if (!r.modify_ts.empty()) {
      ber = ber_alloc_t(1);
      ber_printf(ber, "{{i{s[s]}}{i{s[s]}}}", 2, "modifyTimestamp", r.modify_ts.c_str(), 2, "modifiersName",
                 "CN=SUPPLIER");
      ber_flatten(ber, &bv);
      ctrl.ldctl_oid = const_cast<char*>(RDBM_OPATTRS_CONTROL);
      ctrl.ldctl_value = *bv;
      slapi_pblock_set(pb, SLAPI_REQCONTROLS, ctrls);
    }
    slapi_set_thread_backend(host_->be());
    int rc = host_->be()->be_add(pb);
    slapi_set_thread_backend(nullptr);
    if (keep) *keep = pb;
    else slapi_pblock_destroy(pb);
    if (ber) ber_free(ber, 1);
    if (bv) ber_bvfree(bv);
    entry_free(e);
    op.cleanUp();
    return rc;
  }

  // One delete as the host hands it over; subtree: with the subtree-delete
  // control.
  static int del(Client& c, const std::string& dn, bool subtree = false) {
    Operation op;
    op.o_tag = OP_TAG_DELETE;
    op.o_user_type = c.userType;
    op.o_superuser = 0;
    op.o_dn = c.dn.empty() ? nullptr : strdup(c.dn.c_str());
    ldap_escDN* esc = dn_normalize_esc(dn.c_str());
    char* ndn = strdup(esc && esc->ndn ? esc->ndn : dn.c_str());
    free_ldap_escDN(&esc);
    LDAPControl ctrl{};
    ctrl.ldctl_oid = const_cast<char*>("1.2.840.113556.1.4.805");
    LDAPControl* ctrls[] = {&ctrl, nullptr};
    int mdsa = 0;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, host_->be());
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn);
    slapi_pblock_set(pb, SLAPI_REQCONTROLS, subtree ? ctrls : nullptr);
    slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &mdsa);
    slapi_set_thread_backend(host_->be());
    int rc = slapi_call_backend(host_->be(), SLAPI_PLUGIN_DB_DELETE_FN, pb);  // as the host calls it
    slapi_set_thread_backend(nullptr);
    slapi_pblock_destroy(pb);
    free(ndn);
    op.cleanUp();
    return rc;
  }

  // One modify-DN as the host hands it over.
  static int modrdn(Client& c, const std::string& dn, const std::string& newrdn, int deleteOld,
                    const std::string& newSuperior = "") {
    Operation op;
    op.o_tag = OP_TAG_MODRDN;
    op.o_user_type = c.userType;
    op.o_superuser = 0;
    op.o_dn = c.dn.empty() ? nullptr : strdup(c.dn.c_str());
    ldap_escDN* esc = dn_normalize_esc(dn.c_str());
    char* ndn = strdup(esc && esc->ndn ? esc->ndn : dn.c_str());
    free_ldap_escDN(&esc);
    std::string target = dn, rdn = newrdn, sup = newSuperior;
    int mdsa = 0;
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, host_->be());
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn);
    slapi_pblock_set(pb, SLAPI_MODRDN_TARGET, target.data());
    slapi_pblock_set(pb, SLAPI_MODRDN_NEWRDN, rdn.data());
    slapi_pblock_set(pb, SLAPI_MODRDN_DELOLDRDN, &deleteOld);
    slapi_pblock_set(pb, SLAPI_MODRDN_NEWSUPERIOR, sup.empty() ? nullptr : sup.data());
    slapi_pblock_set(pb, SLAPI_REQCONTROLS, nullptr);
    slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &mdsa);
    slapi_set_thread_backend(host_->be());
    int rc = slapi_call_backend(host_->be(), SLAPI_PLUGIN_DB_MODRDN_FN, pb);  // as the host calls it
    slapi_set_thread_backend(nullptr);
    slapi_pblock_destroy(pb);
    free(ndn);
    op.cleanUp();
    return rc;
  }

  // Every row of an EID in the entry, descendant and sn tables.
  static Rows traces(const std::string& eid) {
    asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
    return rows("SELECT 'entry' FROM " + table(RDBM_SYS_ENTRY) + " WHERE eid = " + eid + " UNION ALL SELECT 'desc' FROM " +
                table(RDBM_SYS_DESC) + " WHERE deid = " + eid + " OR aeid = " + eid + " UNION ALL SELECT 'sn' FROM " +
                sn->asi_table_name + " WHERE eid = " + eid);
  }

  static Rows rows(const std::string& sql) { return host_->db().rows(sql); }
  static std::string table(int slot) { return host_->ri()->sys_tables[slot]; }
  static std::string eidOf(const std::string& ndn) {
    Rows r = rows("SELECT eid FROM " + table(RDBM_SYS_ENTRY) + " WHERE dn = '" + ndn + "'");
    return r.empty() ? "" : r[0][0];
  }
  static std::vector<std::string> read(const std::string& dn, const std::string& type, int want = 0) {
    Client c(kAdmin, 0x4);
    SearchArgs a;
    a.base = dn;
    a.scope = 0;
    EXPECT_EQ(host_->search(c, a), want);
    return c.sent.entries.empty() ? std::vector<std::string>{} : c.sent.entries[0].values(type);
  }

  // The DN a base search sends back for dn.
  static std::string shownDn(const std::string& dn) {
    Client c(kAdmin, 0x4);
    SearchArgs a;
    a.base = dn;
    a.scope = 0;
    EXPECT_EQ(host_->search(c, a), 0);
    return c.sent.entries.empty() ? "" : c.sent.entries[0].dn;
  }

  static SearchHost* host_;
};
SearchHost* AddOp::host_ = nullptr;

// A new entry: its row under its parent, its descendant rows, its value
// rows, and it reads back.
TEST_F(AddOp, NewEntryRows) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Carl,ou=People,o=Test\nobjectclass: person\ncn: Carl\nsn: Clark\n"), 0);
  EXPECT_EQ(c.sent.results, (std::vector<int>{0}));
  const std::string eid = eidOf("CN=CARL,OU=PEOPLE,O=TEST");
  ASSERT_FALSE(eid.empty());
  EXPECT_EQ(rows("SELECT peid FROM " + table(RDBM_SYS_ENTRY) + " WHERE eid = " + eid), (Rows{{"101"}}));
  EXPECT_EQ(rows("SELECT aeid FROM " + table(RDBM_SYS_DESC) + " WHERE deid = " + eid + " ORDER BY aeid"),
            (Rows{{"100"}, {"101"}, {eid}}));
  asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
  EXPECT_EQ(rows(std::string("SELECT sn FROM ") + sn->asi_table_name + " WHERE eid = " + eid), (Rows{{"CLARK"}}));
  EXPECT_EQ(read("cn=Carl,ou=People,o=Test", "sn"), (std::vector<std::string>{"Clark"}));
  EXPECT_EQ(read("cn=Carl,ou=People,o=Test", "orv-entryUUID").size(), 1u);
  EXPECT_EQ(rows("SELECT count(*) FROM " + table(RDBM_SYS_SRC) + " WHERE eid = " + eid), (Rows{{"1"}}));
}

// Refusals: nothing of the entry is stored, and the client gets the code
// (with the nearest existing entry for a missing parent).
TEST_F(AddOp, RefusalsStoreNothing) {
  const struct {
    const char* name;
    const char* user;
    int type;
    const char* ldif;
    int rc;
    const char* matched;
  } cases[] = {
      {"exists", kAdmin, 4, "dn: cn=Ann,ou=People,o=Test\nobjectclass: person\ncn: Ann\nsn: Other\n", 68, ""},
      {"no parent", kAdmin, 4, "dn: cn=Dan,ou=Gone,ou=People,o=Test\nobjectclass: person\ncn: Dan\nsn: D\n", 32,
       "ou=People,o=Test"},
      {"system attribute from a user", "CN=ANN,OU=PEOPLE,O=TEST", 0,
       "dn: cn=Eve,ou=People,o=Test\nobjectclass: person\ncn: Eve\nsn: E\ncreatorsName: cn=someone\n", 50, ""},
      {"schema violation", kAdmin, 4, "dn: cn=Fay,ou=People,o=Test\nobjectclass: person\ncn: Fay\n", 65, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(k.user, k.type);
    EXPECT_EQ(add(c, k.ldif), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    EXPECT_EQ(c.sent.matched, k.matched);
  }
  EXPECT_EQ(read("cn=Ann,ou=People,o=Test", "sn"), (std::vector<std::string>{"Adams"}));
  EXPECT_EQ(eidOf("CN=DAN,OU=GONE,OU=PEOPLE,O=TEST"), "");
  EXPECT_EQ(eidOf("CN=EVE,OU=PEOPLE,O=TEST"), "");
  EXPECT_EQ(eidOf("CN=FAY,OU=PEOPLE,O=TEST"), "");
}

// Values against their types on add: 21 for a value its syntax refuses,
// 20 for two values equal under the equality rule, 19 for a second value
// of a single-valued type (slapd's answers); nothing is stored.
TEST_F(AddOp, ValuesHoldToTheirTypes) {
  const std::string head = "objectclass: inetOrgPerson\nsn: V\n";
  const struct {
    const char* cn;
    const char* values;
    int rc;
  } cases[] = {
      {"V1", "description:\n", 21},
      {"V2", "mail:: w6lAZXhhbXBsZS5jb20=\n", 21},  // a non-ASCII mail
      {"V3", "telephoneNumber: 555#1\n", 21},
      {"V4", "seeAlso: not a dn\n", 21},
      {"V5", "description: dup\ndescription: DUP\n", 20},
      {"V6", "description: a  b\ndescription: a b\n", 20},
      {"V7", "seeAlso: cn=Ann,ou=People,o=Test\nseeAlso: CN=ANN, OU=PEOPLE, O=TEST\n", 20},
      {"V8", "telephoneNumber: +1 555 0071\ntelephoneNumber: +1-555-0071\n", 20},
      {"V9", "displayName: a\ndisplayName: b\n", 19},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.cn);
    const std::string dn = std::string("cn=") + k.cn + ",ou=People,o=Test";
    Client c(kAdmin, 4);
    EXPECT_EQ(add(c, "dn: " + dn + "\n" + head + "cn: " + k.cn + "\n" + k.values), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    EXPECT_EQ(eidOf("CN=" + std::string(k.cn) + ",OU=PEOPLE,O=TEST"), "");
  }
}

// What an add costs the database: a person's add (the load program's
// entry), the tables and statements already there, waits on the database
// server for the look-up of its DN and for its rows, sent together with
// the commit. A row the database refuses is reported as one by one.
TEST_F(AddOp, RoundTripsOfAnAdd) {
  Client c(kAdmin, 0x4);
  auto person = [](int n, const std::string& more = "") {
    const std::string u = "rt" + std::to_string(n);
    return "dn: uid=" + u + ",ou=People,o=Test\nobjectclass: inetOrgPerson\nuid: " + u + "\ncn: " + u +
           "\nsn: Load" + std::to_string(n % 3) + "\nuserPassword: secret" + u + "\n" + more;
  };
  ASSERT_EQ(add(c, person(0)), 0);
  ASSERT_EQ(add(c, person(1)), 0);
  const unsigned long long trips = qx7RoundTrips();
  ASSERT_EQ(add(c, person(2)), 0);
  EXPECT_EQ(qx7RoundTrips() - trips, 2u);
  EXPECT_EQ(read("uid=rt2,ou=People,o=Test", "sn"), (std::vector<std::string>{"Load2"}));
  const std::string eid = eidOf("UID=RT2,OU=PEOPLE,O=TEST");
  EXPECT_EQ(rows("SELECT aeid FROM " + table(RDBM_SYS_DESC) + " WHERE deid = " + eid + " ORDER BY aeid"),
            (Rows{{"100"}, {"101"}, {eid}}));
  // Two values the database holds equal: the add fails as it did with
  // each row sent alone, and leaves nothing.
  Client d(kAdmin, 0x4);
  EXPECT_EQ(add(d, person(3, "description: a  b\ndescription: a b\n")), 20);
  EXPECT_EQ(d.sent.results, (std::vector<int>{20}));
  EXPECT_EQ(eidOf("UID=RT3,OU=PEOPLE,O=TEST"), "");
  EXPECT_EQ(add(d, person(3)), 0);
}

// The EID counter points at a taken EID: the add moves above the highest
// EID in use, and the next add continues after it.
TEST_F(AddOp, EidCollisionMovesAboveTheHighest) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Gus,ou=People,o=Test\nobjectclass: person\ncn: Gus\nsn: G\n"), 0);
  const int top = std::stoi(rows("SELECT max(eid) FROM " + table(RDBM_SYS_ENTRY))[0][0]);
  host_->ri()->next_eid = 110;  // Ann's
  ASSERT_EQ(add(c, "dn: cn=Hal,ou=People,o=Test\nobjectclass: person\ncn: Hal\nsn: H\n", {}), 0);
  EXPECT_EQ(eidOf("CN=HAL,OU=PEOPLE,O=TEST"), std::to_string(top + 1));
  EXPECT_EQ(read("cn=Hal,ou=People,o=Test", "sn"), (std::vector<std::string>{"H"}));
  asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
  EXPECT_EQ(rows(std::string("SELECT eid FROM ") + sn->asi_table_name + " WHERE sn = 'H'"),
            (Rows{{std::to_string(top + 1)}}));
  ASSERT_EQ(add(c, "dn: cn=Ida,ou=People,o=Test\nobjectclass: person\ncn: Ida\nsn: I\n"), 0);
  EXPECT_EQ(eidOf("CN=IDA,OU=PEOPLE,O=TEST"), std::to_string(top + 2));
}

// A replicated add of an existing DN: carried out as a modify that
// replaces the stored entry when the supplier's entry is not older; else
// refused with 68.
TEST_F(AddOp, ReplicatedAddOfExistingEntry) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Jo,ou=People,o=Test\nobjectclass: person\ncn: Jo\nsn: Old\ndescription: gone\n"), 0);
  // The supplier sends the entry with its UUID.
  const std::vector<std::string> uuid = read("cn=Jo,ou=People,o=Test", "orv-entryUUID");
  ASSERT_EQ(uuid.size(), 1u);
  const std::string incoming =
      "dn: cn=Jo,ou=People,o=Test\nobjectclass: person\ncn: Jo\nsn: New\norv-entryUUID: " + uuid[0] + "\n";
  AddRequest older{true, "20000101000000Z"};
  Client s1("CN=SUPPLIER", 0x4);
  EXPECT_EQ(add(s1, incoming, older), 68);
  EXPECT_EQ(read("cn=Jo,ou=People,o=Test", "sn"), (std::vector<std::string>{"Old"}));
  AddRequest newer{true, "29990101000000Z"};
  Client s2("CN=SUPPLIER", 0x4);
  EXPECT_EQ(add(s2, incoming, newer), 0);
  EXPECT_EQ(s2.sent.results, (std::vector<int>{0}));
  EXPECT_EQ(read("cn=Jo,ou=People,o=Test", "sn"), (std::vector<std::string>{"New"}));
  EXPECT_TRUE(read("cn=Jo,ou=People,o=Test", "description").empty());
}

// Refusals of a delete leave the entry in place.
TEST_F(AddOp, DeleteRefusals) {
  const struct {
    const char* name;
    const char* user;
    int type;
    const char* dn;
    bool subtree;
    int rc;
    const char* matched;
  } cases[] = {
      {"has children", kAdmin, 4, "ou=People,o=Test", false, 66, ""},
      {"missing", kAdmin, 4, "cn=Nobody,ou=People,o=Test", false, 32, "ou=People,o=Test"},
      {"subtree by a user", "CN=ANN,OU=PEOPLE,O=TEST", 0, "ou=People,o=Test", true, 50, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(k.user, k.type);
    EXPECT_EQ(del(c, k.dn, k.subtree), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    EXPECT_EQ(c.sent.matched, k.matched);
  }
  EXPECT_EQ(read("cn=Ann,ou=People,o=Test", "sn"), (std::vector<std::string>{"Adams"}));
  EXPECT_FALSE(eidOf("OU=PEOPLE,O=TEST").empty());
}

// Under a suffix of two RDNs the suffix entry is the top of the tree: it
// is added without a parent, its children hang under it, and it goes last.
class AddUnderATwoRdnSuffix : public AddOp {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("addsfx", "dc=Example,dc=com");
    ldcf_api_set_schema_check(2);
  }
};

TEST_F(AddUnderATwoRdnSuffix, TheSuffixEntryIsTheTop) {
  const struct {
    const char* name;
    bool add;  // else delete
    const char* text;  // LDIF to add, or the DN to delete
    int rc;
    const char* matched;
  } cases[] = {
      {"the suffix entry", true, "dn: dc=Example,dc=com\nobjectclass: domain\ndc: Example\n", 0, ""},
      {"a child", true, "dn: ou=People,dc=Example,dc=com\nobjectclass: organizationalUnit\nou: People\n", 0, ""},
      {"below a missing entry", true, "dn: cn=X,ou=Gone,dc=Example,dc=com\nobjectclass: person\ncn: X\nsn: Y\n", 32,
       "dc=Example,dc=com"},
      {"the suffix entry again", true, "dn: dc=example, dc=com\nobjectclass: domain\ndc: example\n", 68, ""},
      {"the suffix entry with a child", false, "dc=Example,dc=com", 66, ""},
      {"the child", false, "ou=People,dc=Example,dc=com", 0, ""},
      {"the suffix entry as a leaf", false, "dc=Example,dc=com", 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c(kAdmin, 0x4);
    EXPECT_EQ(k.add ? add(c, k.text) : del(c, k.text), k.rc);
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    EXPECT_EQ(c.sent.matched, k.matched);
    if (std::string(k.name) == "a child") {
      const std::string top = eidOf("DC=EXAMPLE,DC=COM"), child = eidOf("OU=PEOPLE,DC=EXAMPLE,DC=COM");
      ASSERT_FALSE(top.empty());
      EXPECT_EQ(rows("SELECT peid FROM " + table(RDBM_SYS_ENTRY) + " WHERE eid = " + top), (Rows{{"-1"}}));
      EXPECT_EQ(rows("SELECT peid FROM " + table(RDBM_SYS_ENTRY) + " WHERE eid = " + child), (Rows{{top}}));
      EXPECT_EQ(read("ou=People,dc=Example,dc=com", "ou"), (std::vector<std::string>{"People"}));
    }
  }
  EXPECT_TRUE(eidOf("DC=EXAMPLE,DC=COM").empty());
}

// A leaf goes with every row it had; the DN is free for a new add.
TEST_F(AddOp, DeleteLeafRemovesItsRows) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Kim,ou=People,o=Test\nobjectclass: person\ncn: Kim\nsn: K\n"), 0);
  const std::string eid = eidOf("CN=KIM,OU=PEOPLE,O=TEST");
  ASSERT_FALSE(traces(eid).empty());
  Client d(kAdmin, 0x4);
  EXPECT_EQ(del(d, "cn=Kim,ou=People,o=Test"), 0);
  EXPECT_EQ(d.sent.results, (std::vector<int>{0}));
  EXPECT_EQ(traces(eid), Rows{});
  EXPECT_TRUE(read("cn=Kim,ou=People,o=Test", "sn", 32).empty());
  Client again(kAdmin, 0x4);
  EXPECT_EQ(add(again, "dn: cn=Kim,ou=People,o=Test\nobjectclass: person\ncn: Kim\nsn: K2\n"), 0);
  EXPECT_EQ(read("cn=Kim,ou=People,o=Test", "sn"), (std::vector<std::string>{"K2"}));
}

// The subtree control as the administrator: leaves first, also where a
// child's EID is smaller than its parent's; nothing of the subtree stays.
TEST_F(AddOp, SubtreeDeleteLeavesFirst) {
  host_->add(900, 100, "ou=Sub,o=Test", "objectclass: organizationalUnit\nou: Sub\n");
  host_->add(902, 900, "cn=Top,ou=Sub,o=Test", "objectclass: person\ncn: Top\nsn: T\n");
  host_->add(901, 902, "cn=Low,cn=Top,ou=Sub,o=Test", "objectclass: person\ncn: Low\nsn: L\n");
  Client c(kAdmin, 0x4);
  EXPECT_EQ(del(c, "ou=Sub,o=Test", true), 0);
  EXPECT_EQ(c.sent.results, (std::vector<int>{0}));
  for (const char* eid : {"900", "901", "902"}) EXPECT_EQ(traces(eid), Rows{}) << eid;
  EXPECT_FALSE(eidOf("O=TEST").empty());
}

// A DN value is found however its spacing and case are written, by
// equality filters and by the group's member checks, and reads back as
// it was written.
TEST_F(AddOp, DnValuesMatchWhateverTheirSpacing) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Spaced,o=Test\nobjectclass: groupOfNames\ncn: Spaced\n"
                   "member: cn=Ann, ou=People, o=Test\nseeAlso: CN=Ann , OU=People,o=Test\n"),
            0);
  const struct {
    const char* filter;
    size_t found;
  } cases[] = {
      {"(member=cn=Ann,ou=People,o=Test)", 1}, {"(member=CN=ANN, OU=PEOPLE, O=TEST)", 1},
      {"(member=cn=Ann,ou=People)", 0},         {"(seeAlso=cn=ann,ou=people,o=test)", 1},
      {"(&(cn=Spaced)(!(member=cn=ann,ou=people,o=test)))", 0},
  };
  for (const auto& k : cases) {
    Client s(kAdmin, 0x4);
    SearchArgs a;
    a.base = "o=Test";
    a.filter = k.filter;
    EXPECT_EQ(host_->search(s, a), 0) << k.filter;
    ASSERT_EQ(s.sent.entries.size(), k.found) << k.filter;
    if (k.found) {
      EXPECT_EQ(s.sent.entries[0].dn, "cn=Spaced,o=Test") << k.filter;
    }
  }
  EXPECT_EQ(read("cn=Spaced,o=Test", "member"), (std::vector<std::string>{"cn=Ann, ou=People, o=Test"}));
}

// Deleting a member takes its value out of the groups that list it;
// deleting a nested group takes it out of its parent's values and
// ancestry.
TEST_F(AddOp, DeleteLeavesNoGroupValues) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Lee,ou=People,o=Test\nobjectclass: person\ncn: Lee\nsn: L\n"), 0);
  ASSERT_EQ(add(c, "dn: cn=Inner,o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Inner\n"
                   "member: cn=Lee,ou=People,o=Test\n"),
            0);
  ASSERT_EQ(add(c, "dn: cn=Outer,o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Outer\n"
                   "member: cn=Lee,ou=People,o=Test\norv-memberGroup: cn=Inner,o=Test\n"),
            0);
  const std::string inner = eidOf("CN=INNER,O=TEST"), outer = eidOf("CN=OUTER,O=TEST");
  const std::string grpDesc = table(RDBM_SYS_GRP_DESC);
  EXPECT_EQ(rows("SELECT aeid FROM " + grpDesc + " WHERE deid = " + inner), (Rows{{outer}}));
  asyntaxinfo* member = ldcf_api_attr_get_info("member", 0);
  const std::string memberRows =
      std::string("SELECT eid FROM ") + member->asi_table_name + " WHERE member = 'CN=LEE,OU=PEOPLE,O=TEST' ORDER BY eid";
  EXPECT_EQ(rows(memberRows), (Rows{{inner}, {outer}}));

  Client d(kAdmin, 0x4);
  ASSERT_EQ(del(d, "cn=Lee,ou=People,o=Test"), 0);
  EXPECT_EQ(rows(memberRows), Rows{});
  EXPECT_TRUE(read("cn=Outer,o=Test", "member").empty());
  ASSERT_EQ(del(d, "cn=Inner,o=Test"), 0);
  EXPECT_EQ(rows("SELECT aeid FROM " + grpDesc + " WHERE deid = " + inner + " OR aeid = " + inner), Rows{});
  EXPECT_TRUE(read("cn=Outer,o=Test", "orv-memberGroup").empty());
}

// A deleted member leaves exactly its own values: the other members of
// each group stay in the tables and read back, from the cache and again
// from the rows once the cache forgot the groups.
TEST_F(AddOp, DeleteKeepsTheOtherMembers) {
  Client c(kAdmin, 0x4);
  for (const char* n : {"Ola", "Pam", "Quin", "Rob"})
    ASSERT_EQ(add(c, std::string("dn: cn=") + n + ",ou=People,o=Test\nobjectclass: person\ncn: " + n + "\nsn: S\n"), 0);
  // Others does not name the deleted entry: it reads back the same.
  const struct {
    const char* group;
    const char* classes;
    const char* type;
    bool withPam;
    const char* uniques;  // Both: uniquemember values beside its members
  } groups[] = {{"cn=Names,o=Test", "objectclass: groupOfNames\n", "member", true, ""},
                {"cn=Uniques,o=Test", "objectclass: groupOfUniqueNames\n", "uniquemember", true, ""},
                {"cn=Both,o=Test", "objectclass: groupOfNames\nobjectclass: groupOfUniqueNames\n", "member", true,
                 "uniquemember: cn=Pam,ou=People,o=Test\nuniquemember: cn=Rob,ou=People,o=Test\n"},
                {"cn=Others,o=Test", "objectclass: groupOfNames\n", "member", false, ""}};
  for (const auto& g : groups) {
    const std::string dn = g.group, cn = dn.substr(3, dn.find(',') - 3);
    std::string ldif = "dn: " + dn + "\ncn: " + cn + "\n" + g.classes + g.uniques;
    for (const char* n : {"Ola", "Pam", "Quin", "Rob"})
      if (g.withPam || strcmp(n, "Pam") != 0) ldif += std::string(g.type) + ": cn=" + n + ",ou=People,o=Test\n";
    ASSERT_EQ(add(c, ldif), 0) << ldif;
  }
  ASSERT_EQ(del(c, "cn=Pam,ou=People,o=Test"), 0);

  auto tableRows = [](const char* type, const std::string& eid) {
    return rows(std::string("SELECT ") + type + " FROM " + ldcf_api_attr_get_info(type, 0)->asi_table_name +
                " WHERE eid = " + eid + " ORDER BY 1");
  };
  const Rows three{{"CN=OLA,OU=PEOPLE,O=TEST"}, {"CN=QUIN,OU=PEOPLE,O=TEST"}, {"CN=ROB,OU=PEOPLE,O=TEST"}};
  const std::vector<std::string> threeRead{"cn=Ola,ou=People,o=Test", "cn=Quin,ou=People,o=Test",
                                           "cn=Rob,ou=People,o=Test"};
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "as cached" : "read from the rows");
    for (const auto& g : groups) {
      SCOPED_TRACE(g.group);
      ldap_escDN* n = dn_normalize_esc(g.group);
      const std::string eid = eidOf(n->ndn);
      free_ldap_escDN(&n);
      EXPECT_EQ(tableRows(g.type, eid), three);
      EXPECT_EQ(sorted(read(g.group, g.type)), threeRead);
      if (*g.uniques) {
        EXPECT_EQ(tableRows("uniquemember", eid), (Rows{{"CN=ROB,OU=PEOPLE,O=TEST"}}));
        EXPECT_EQ(read(g.group, "uniquemember"), std::vector<std::string>{"cn=Rob,ou=People,o=Test"});
      }
    }
    clear_entry_cache(host_->ri());
  }
}

// The group-evaluation extended operation as the host calls it: the
// request value, the response OID and value left in the block.
struct EvalReply {
  int rc = -1;
  std::string oid, value;
};
EvalReply groupEval(searchtest::SearchHost* h, int userType, const std::string& request) {
  _Backend* be = h->be();
  char** savedSuffix = be->be_suffix;
  char* suffixes[] = {savedSuffix[0], const_cast<char*>("CN=LOCALHOST"), nullptr};
  be->be_suffix = suffixes;
  _Backend* savedList = g_backends;
  g_backends = be;
  Client c("CN=ADMIN", userType);
  Operation op;
  op.o_tag = OP_TAG_EXTENDED;
  op.o_user_type = userType;
  op.o_dn = strdup("CN=ADMIN");
  berval value{static_cast<ber_len_t>(request.size()), const_cast<char*>(request.data())};
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_OID, const_cast<char*>(GROUP_EVAL_REQUEST_OID));
  slapi_pblock_set(pb, SLAPI_EXT_OP_REQ_VALUE, &value);
  slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
  slapi_pblock_set(pb, SLAPI_OPERATION, &op);
  EvalReply r;
  r.rc = groupEvalFN(pb);
  char* oid = nullptr;
  berval* out = nullptr;
  slapi_pblock_get(pb, SLAPI_EXT_OP_RET_OID, &oid);
  slapi_pblock_get(pb, SLAPI_EXT_OP_RET_VALUE, &out);
  if (oid) r.oid = oid;
  if (out) r.value.assign(out->bv_val, out->bv_len);
  free(oid);
  if (out) ber_bvfree(out);
  slapi_pblock_destroy(pb);
  slapi_set_thread_backend(nullptr);
  g_backends = savedList;
  be->be_suffix = savedSuffix;
  op.cleanUp();
  return r;
}

std::string evalRequest(const char* dn, std::vector<const char*> attrs, bool withAttrs = true) {
  BerElement* ber = ber_alloc_t(1);
  std::vector<char*> v;
  for (const char* a : attrs) v.push_back(const_cast<char*>(a));
  v.push_back(nullptr);
  if (withAttrs) ber_printf(ber, "{s{v}}", dn, v.data());
  else ber_printf(ber, "{s}", dn);
  berval* flat = nullptr;
  ber_flatten(ber, &flat);
  std::string out(flat->bv_val, flat->bv_len);
  ber_bvfree(flat);
  ber_free(ber, 1);
  return out;
}

// The reply's group DNs as an independent decoder reads them.
std::vector<std::string> decodeReply(const std::string& value) {
  std::string hex;
  char b[3];
  for (unsigned char ch : value) {
    snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  const std::string script =
      "import sys\nfrom pyasn1.codec.ber import decoder\nfrom pyasn1.type import univ, namedtype\n"
      "class R(univ.Sequence):\n componentType = namedtype.NamedTypes(namedtype.NamedType('n', univ.Enumerated()),"
      " namedtype.NamedType('g', univ.SequenceOf(componentType=univ.OctetString())))\n"
      "r, rest = decoder.decode(bytes.fromhex(sys.argv[1]), asn1Spec=R())\nassert not rest and int(r['n']) == 1\n"
      "for g in r['g']: print(bytes(g).decode())\n";
  FILE* p = popen(("/usr/bin/python3 -c " + wevtest::shellQuote(script) + " " + hex).c_str(), "r");
  std::vector<std::string> out;
  char line[4096];
  while (p && fgets(line, sizeof line, p)) {
    std::string l = line;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    out.push_back(l);
  }
  if (p) pclose(p);
  return out;
}

TEST_F(AddOp, GroupEvaluationExtendedOperation) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Team,o=Test\nobjectclass: groupOfNames\ncn: Team\nmember: cn=Ghost,o=Test\n"), 0);
  const struct {
    const char* name;
    int userType;
    std::string request;
    int rc;
    std::vector<std::string> groups;
  } cases[] = {
      {"a member that does not exist", 4, evalRequest("cn=Ghost, o=Test", {"objectclass=person", "cn=Ghost"}), 0,
       {"CN=TEAM,O=TEST"}},
      {"no group", 4, evalRequest("cn=Nobody,o=Test", {"objectclass=person"}), 94, {}},
      {"not an administrator", 0, evalRequest("cn=Ghost,o=Test", {"objectclass=person"}), 50, {}},
      {"no attribute sequence", 4, evalRequest("cn=Ghost,o=Test", {}, false), 2, {}},
      {"attribute without =", 4, evalRequest("cn=Ghost,o=Test", {"objectclass"}), 21, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EvalReply r = groupEval(host_, k.userType, k.request);
    EXPECT_EQ(r.rc, k.rc);
    EXPECT_EQ(r.oid, GROUP_EVAL_RESPONSE_OID);
    if (k.rc == 0) {
      EXPECT_EQ(decodeReply(r.value), k.groups);
    } else {
      EXPECT_TRUE(r.value.empty());
    }
  }
}

// A rename keeps the EID, moves the row, its RDN values and the group
// values that name it; a move re-points the descendant rows.
TEST_F(AddOp, RenameAndMove) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: ou=Moved,o=Test\nobjectclass: organizationalUnit\nou: Moved\n"), 0);
  ASSERT_EQ(add(c, "dn: cn=Mo,ou=People,o=Test\nobjectclass: person\ncn: Mo\nsn: M\n"), 0);
  ASSERT_EQ(add(c, "dn: cn=Crew,o=Test\nobjectclass: groupOfNames\ncn: Crew\nmember: cn=Mo,ou=People,o=Test\n"), 0);
  const std::string eid = eidOf("CN=MO,OU=PEOPLE,O=TEST"), moved = eidOf("OU=MOVED,O=TEST");
  ASSERT_FALSE(eid.empty());

  Client r(kAdmin, 0x4);
  EXPECT_EQ(modrdn(r, "cn=Mo,ou=People,o=Test", "cn=Max", 1), 0);
  EXPECT_EQ(r.sent.results, (std::vector<int>{0}));
  EXPECT_EQ(eidOf("CN=MAX,OU=PEOPLE,O=TEST"), eid);
  EXPECT_EQ(read("cn=Max,ou=People,o=Test", "cn"), (std::vector<std::string>{"Max"}));
  EXPECT_TRUE(read("cn=Mo,ou=People,o=Test", "cn", 32).empty());
  // The parent keeps the spelling the entry was stored with.
  EXPECT_EQ(shownDn("CN=MAX,OU=PEOPLE,O=TEST"), "cn=Max,ou=People,o=Test");
  asyntaxinfo* member = ldcf_api_attr_get_info("member", 0);
  EXPECT_EQ(rows(std::string("SELECT member FROM ") + member->asi_table_name + " WHERE eid = " + eidOf("CN=CREW,O=TEST")),
            (Rows{{"CN=MAX,OU=PEOPLE,O=TEST"}}));

  Client m(kAdmin, 0x4);
  EXPECT_EQ(modrdn(m, "cn=Max,ou=People,o=Test", "cn=Max", 0, "ou=Moved,o=Test"), 0);
  EXPECT_EQ(eidOf("CN=MAX,OU=MOVED,O=TEST"), eid);
  EXPECT_EQ(rows("SELECT peid FROM " + table(RDBM_SYS_ENTRY) + " WHERE eid = " + eid), (Rows{{moved}}));
  EXPECT_EQ(rows("SELECT aeid FROM " + table(RDBM_SYS_DESC) + " WHERE deid = " + eid + " ORDER BY aeid"),
            (Rows{{"100"}, {moved}, {eid}}));  // ou=Moved was added first
  EXPECT_EQ(read("cn=Max,ou=Moved,o=Test", "sn"), (std::vector<std::string>{"M"}));
  EXPECT_EQ(shownDn("cn=max,ou=moved,o=test"), "cn=Max,ou=Moved,o=Test");
}

TEST_F(AddOp, RenameRefusals) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Pat,ou=People,o=Test\nobjectclass: person\ncn: Pat\nsn: P\n"), 0);
  ASSERT_EQ(add(c, "dn: cn=Quin,ou=People,o=Test\nobjectclass: person\ncn: Quin\nsn: Q\n"), 0);
  const struct {
    const char* name;
    const char *dn, *rdn, *sup;
    int rc;
  } cases[] = {
      {"not a leaf", "ou=People,o=Test", "ou=Folk", "", 66},
      {"new DN exists", "cn=Pat,ou=People,o=Test", "cn=Quin", "", 68},
      {"below itself", "cn=Pat,ou=People,o=Test", "cn=Sub", "cn=Pat,ou=People,o=Test", 32},
      {"missing", "cn=Nope,ou=People,o=Test", "cn=Yes", "", 32},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client r(kAdmin, 0x4);
    EXPECT_EQ(modrdn(r, k.dn, k.rdn, 1, k.sup), k.rc);
    EXPECT_EQ(r.sent.results, (std::vector<int>{k.rc}));
  }
  EXPECT_EQ(read("cn=Pat,ou=People,o=Test", "sn"), (std::vector<std::string>{"P"}));
  EXPECT_EQ(read("cn=Quin,ou=People,o=Test", "cn"), (std::vector<std::string>{"Quin"}));
}

// The entries the server finds by their names keep them: none is renamed,
// and no entry is renamed to one of them; the global administration group
// answers 53 to the administrator and 50 to others. The names are refused
// before the entries are looked for. Other renames go on.
TEST_F(AddOp, RenameOfFixedNamesIsRefused) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Free,ou=People,o=Test\nobjectclass: person\ncn: Free\nsn: F\n"), 0);
  const struct {
    const char* name;
    const char *dn, *rdn;
    int type, rc;
  } cases[] = {
      {"the proxy group", "cn=ProxyGroup,cn=orvpolicies", "cn=Other", 0x4, 64},
      {"the unique attributes", "cn=UniqueAttributes,cn=localhost", "cn=Other", 0x4, 64},
      {"the audit entry", "CN=AUDIT, CN=LOCALHOST", "cn=Other", 0x4, 64},
      {"the password policy", "cn=pwdPolicy", "cn=Other", 0x4, 64},
      {"the global group, administrator", "globalGroupName=GlobalAdminGroup,cn=orvpolicies", "cn=Other", 0x4, 53},
      {"the global group, a user", "globalGroupName=GlobalAdminGroup,cn=orvpolicies", "cn=Other", 0x1, 50},
      {"to the proxy group", "cn=Some,cn=localhost", "cn=proxygroup", 0x4, 64},
      {"to the crypto entry", "cn=Some,cn=localhost", "cn=Crypto", 0x4, 64},
      {"to the unique attributes", "cn=Some,cn=orvpolicies", "CN=UNIQUEATTRIBUTES", 0x4, 64},
      {"to the global group", "cn=Some,cn=orvpolicies", "globalgroupname=globaladmingroup", 0x4, 53},
      {"to the global group, a user", "cn=Some,cn=orvpolicies", "globalgroupname=globaladmingroup", 0x1, 50},
      {"another name", "cn=Free,ou=People,o=Test", "cn=ProxyGroup", 0x4, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client r(k.type == 0x4 ? kAdmin : "CN=SOMEONE", k.type);
    EXPECT_EQ(modrdn(r, k.dn, k.rdn, 1), k.rc);
    EXPECT_EQ(r.sent.results, (std::vector<int>{k.rc}));
  }
  EXPECT_EQ(read("cn=ProxyGroup,ou=People,o=Test", "sn"), (std::vector<std::string>{"F"}));
}

// The database reports a deadlock on the entry row or on a descendant row:
// the add repeats its work, unseen by the client, for four of them; the
// fifth ends it with 51 and nothing of the entry stored. A refused add
// leaves the DN free for the next one.
TEST_F(AddOp, DeadlocksAreRepeatedFourTimes) {
  asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
  const std::string counts = "SELECT (SELECT count(*) FROM " + table(RDBM_SYS_ENTRY) + "), (SELECT count(*) FROM " +
                             table(RDBM_SYS_DESC) + "), (SELECT count(*) FROM " + sn->asi_table_name + ")";
  const struct {
    const char* name;
    int slot;
    int fails;
    int rc;
    int tries;  // rows the trigger saw; -1: not checked
  } cases[] = {
      {"four on the entry row", RDBM_SYS_ENTRY, 4, 0, 5},
      {"five on the entry row", RDBM_SYS_ENTRY, 5, 51, 5},
      {"four on a descendant row", RDBM_SYS_DESC, 4, 0, -1},
      {"five on a descendant row", RDBM_SYS_DESC, 5, 51, 5},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string cn = "Dead" + std::to_string(++n);
    const std::string ldif = "dn: cn=" + cn + ",ou=People,o=Test\nobjectclass: person\ncn: " + cn + "\nsn: Locked\n";
    const std::string ndn = "CN=DEAD" + std::to_string(n) + ",OU=PEOPLE,O=TEST";
    const Rows before = rows(counts);
    Client c(kAdmin, 0x4);
    {
      updatetest::InjectedDeadlock dl(host_->db(), table(k.slot), "INSERT", k.fails);
      EXPECT_EQ(add(c, ldif), k.rc);
      if (k.tries >= 0) {
        EXPECT_EQ(dl.tries(), k.tries);
      }
    }
    EXPECT_EQ(c.sent.results, (std::vector<int>{k.rc}));
    if (k.rc == 0) {
      const std::string eid = eidOf(ndn);
      ASSERT_FALSE(eid.empty());
      EXPECT_EQ(rows("SELECT count(*) FROM " + table(RDBM_SYS_ENTRY) + " WHERE dn = '" + ndn + "'"), (Rows{{"1"}}));
      EXPECT_EQ(rows("SELECT aeid FROM " + table(RDBM_SYS_DESC) + " WHERE deid = " + eid + " ORDER BY aeid"),
                (Rows{{"100"}, {"101"}, {eid}}));
      EXPECT_EQ(rows(std::string("SELECT sn FROM ") + sn->asi_table_name + " WHERE eid = " + eid), (Rows{{"LOCKED"}}));
      EXPECT_EQ(read("cn=" + cn + ",ou=People,o=Test", "sn"), (std::vector<std::string>{"Locked"}));
      continue;
    }
    EXPECT_EQ(eidOf(ndn), "");
    EXPECT_EQ(rows(counts), before);
    read("cn=" + cn + ",ou=People,o=Test", "sn", 32);
    // Nothing of the refused add holds the DN.
    Client again(kAdmin, 0x4);
    EXPECT_EQ(add(again, ldif), 0);
    EXPECT_EQ(read("cn=" + cn + ",ou=People,o=Test", "sn"), (std::vector<std::string>{"Locked"}));
  }
}

// The policy container and the global administration group are made by the
// first start of a store that serves the policy tree, and found, not made
// again, by the next start on the same database.
TEST(PolicyTree, MadeOnceAcrossRestarts) {
  SearchHost h("policytree");
  _Backend* be = h.be();
  const std::string entries = h.ri()->sys_tables[RDBM_SYS_ENTRY];
  const std::string count = "SELECT dn, count(*) FROM " + entries +
                            " WHERE dn IN ('CN=ORVPOLICIES', 'GLOBALGROUPNAME=GLOBALADMINGROUP,CN=ORVPOLICIES') "
                            "GROUP BY dn ORDER BY dn";
  EXPECT_EQ(h.db().rows(count), Rows{});
  char* encoded = nullptr;
  ASSERT_EQ(_slapd_utils_encode_buffer(h.db().password().c_str(), &encoded), 0);
  const std::string password = encoded ? encoded : "";
  _slapd_utils_encode_buffer_free(&encoded);
  char** oneSuffix = be->be_suffix;
  char* both[] = {strdup("o=Test"), strdup("cn=orvpolicies"), nullptr};
  _Backend* savedList = g_backends;
  _Backend* savedNext = be->be_next;
  be->be_next = g_backends;
  g_backends = be;  // internal operations reach this store
  const Rows made{{"CN=ORVPOLICIES", "1"}, {"GLOBALGROUPNAME=GLOBALADMINGROUP,CN=ORVPOLICIES", "1"}};
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    ASSERT_EQ(be->be_close(be), 0);
    be->be_private = nullptr;
    be->be_suffix = both;
    ASSERT_EQ(be->be_init(be), 0);
    int rc = 0;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"orv-slapdDbName", h.db().dbname()},
             {"orv-slapdDbAlias", h.db().alias()},
             {"orv-slapdDbUserID", h.db().user()},
             {"orv-slapdDbUserPW", password},
             {"orv-slapdDbConnections", "6"}})
      if (!rc) rc = wevtest::storeConfigCall(be, 0, {name, value});
    if (!rc) rc = wevtest::storeConfigCall(be, 1);
    if (!rc) rc = wevtest::storeConfigCall(be, 2);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(h.db().rows(count), made);
    // The group starts without members.
    pthread_mutex_lock(&g_GlobalAdminGroupMembersMutex);
    EXPECT_EQ(g_GlobalAdminGroupMembers, nullptr);
    pthread_mutex_unlock(&g_GlobalAdminGroupMembersMutex);
  }
  Client c(kAdmin, 0x4);
  SearchArgs a;
  a.base = "cn=orvpolicies";
  a.scope = 2;
  EXPECT_EQ(h.search(c, a), 0);
  std::vector<std::string> dns;
  for (const auto& e : c.sent.entries) dns.push_back(e.dn);
  std::sort(dns.begin(), dns.end());
  EXPECT_EQ(dns.size(), 2u);
  g_backends = savedList;
  be->be_next = savedNext;
  // The host's own suffix list goes back for its clean-up.
  EXPECT_EQ(be->be_close(be), 0);
  be->be_private = nullptr;
  be->be_suffix = oneSuffix;
  free(both[0]);
  free(both[1]);
}

// A move under another back end's suffix is refused with 53 and a text
// saying so; one under no suffix at all finds no such parent (32, the
// parent named in the text); the
// entry stays where it was either way.
TEST_F(AddOp, MoveOutOfTheSuffix) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: cn=Stay,ou=People,o=Test\nobjectclass: person\ncn: Stay\nsn: S\n"), 0);
  const std::string eid = eidOf("CN=STAY,OU=PEOPLE,O=TEST");
  ASSERT_FALSE(eid.empty());
  _Backend other{};
  char* otherSuffixes[] = {const_cast<char*>("O=OTHER"), nullptr};
  other.be_suffix = otherSuffixes;
  _Backend* be = host_->be();
  _Backend* savedList = g_backends;
  _Backend* savedNext = be->be_next;
  be->be_next = &other;
  g_backends = be;
  const struct {
    const char* name;
    const char* sup;
    int rc;
    const char* text;
  } cases[] = {
      {"another back end's suffix", "o=Other", 53, "Cannot move entry to that suffix"},
      {"below another back end's suffix", "ou=Far,o=Other", 53, "Cannot move entry to that suffix"},
      {"no suffix", "ou=Far,o=Nowhere", 32, "OU=FAR,O=NOWHERE"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client r(kAdmin, 0x4);
    EXPECT_EQ(modrdn(r, "cn=Stay,ou=People,o=Test", "cn=Stay", 1, k.sup), k.rc);
    EXPECT_EQ(r.sent.results, (std::vector<int>{k.rc}));
    EXPECT_EQ(r.sent.text, k.text);
  }
  g_backends = savedList;
  be->be_next = savedNext;
  EXPECT_EQ(eidOf("CN=STAY,OU=PEOPLE,O=TEST"), eid);
  EXPECT_EQ(read("cn=Stay,ou=People,o=Test", "sn"), (std::vector<std::string>{"S"}));
}

// orv-allMembers of a stored group as a read fills it for the requester:
// the result code and the values, sorted.
struct AllMembers {
  int rc = -1;
  std::vector<std::string> values;
};
AllMembers allMembers(searchtest::SearchHost* h, const std::string& dn, const std::string& requester, int userType) {
  AllMembers out;
  // The entry as an administrator's read returns it, with its EID.
  Rows r = h->db().rows("SELECT eid FROM " + std::string(h->ri()->sys_tables[RDBM_SYS_ENTRY]) + " WHERE dn = '" + dn +
                        "'");
  Client reader(kAdmin, 0x4);
  SearchArgs a;
  a.base = dn;
  a.scope = 0;
  EXPECT_EQ(h->search(reader, a), 0);
  EXPECT_EQ(r.size(), 1u) << dn;
  EXPECT_EQ(reader.sent.entries.size(), 1u) << dn;
  if (r.size() != 1 || reader.sent.entries.size() != 1) return out;
  std::string ldif = "dn: " + dn + "\n";
  for (const auto& [type, vals] : reader.sent.entries[0].attrs)
    for (const std::string& v : vals) ldif += type + ": " + v + "\n";
  entry* e = str2entry(ldif.c_str(), 0, 0);
  EXPECT_NE(e, nullptr) << ldif;
  if (!e) return out;
  e->e_id = static_cast<unsigned>(std::stoul(r[0][0]));
  _Backend* be = h->be();
  _Backend* savedList = g_backends;
  g_backends = be;
  Client c(requester.empty() ? nullptr : requester.c_str(), userType);
  Operation op;
  op.o_tag = OP_TAG_SEARCH;
  op.o_user_type = userType;
  op.o_dn = requester.empty() ? nullptr : strdup(requester.c_str());
  _RDBMRequest req{};
  slapi_set_thread_backend(be);
  if (FillRDBMRequest(&req, be, &c.conn, &op)) {
    DynamicGroupAttributeInfo info;
    info.allMembers = 1;
    out.rc = GetAndPopulateDynamicGroupAttrs(e, info, &req);
    if (req.hdbc_entry) give_connection_back_to_pool(rdbm_info(be), req.hdbc_entry, &c.conn, &req, 0);
  }
  slapi_set_thread_backend(nullptr);
  g_backends = savedList;
  if (attr* a = attr_find(e, "orv-allmembers", 0, nullptr))
    for (berval** v = a->a_vals; v && *v; ++v) {
      ldap_escDN* d = dn_normalize_esc((*v)->bv_val);
      out.values.push_back(d && d->ndn ? d->ndn : (*v)->bv_val);
      free_ldap_escDN(&d);
    }
  std::sort(out.values.begin(), out.values.end());
  entry_free(e);
  op.cleanUp();
  return out;
}

// Static, nested and dynamic members together, each once; a requester who
// may not read a group's members gets none of them; a member URL whose
// search hits the internal size limit gives 4 with the entries it found.
TEST_F(AddOp, AllMembersOnRead) {
  Client c(kAdmin, 0x4);
  ASSERT_EQ(add(c, "dn: ou=Crew,o=Test\nobjectclass: organizationalUnit\nou: Crew\n"), 0);
  for (const char* who : {"Cid", "Dot", "Eve"})
    ASSERT_EQ(add(c, std::string("dn: cn=") + who + ",ou=Crew,o=Test\nobjectclass: person\ncn: " + who +
                         "\nsn: " + (who[0] == 'E' ? "Odd" : "Crew") + "\n"),
              0);
  ASSERT_EQ(add(c, "dn: cn=Ghosts,o=Test\nobjectclass: groupOfUniqueNames\ncn: Ghosts\n"
                   "uniquemember: cn=Nobody,o=Test\n"),
            0);
  ASSERT_EQ(add(c, "dn: cn=Inner,o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Inner\n"
                   "member: cn=Ann,ou=People,o=Test\nmember: cn=Ghosts,o=Test\n"
                   "aclEntry: access-id:CN=CID,OU=CREW,O=TEST:normal:rsc\n"),
            0);
  ASSERT_EQ(add(c, "dn: cn=Rota,o=Test\nobjectclass: groupOfUrls\nobjectclass: orv-nestedGroup\ncn: Rota\n"
                   "memberURL: ldap:///ou=Crew,o=Test??one?(sn=Crew)\n"),
            0);
  ASSERT_EQ(add(c, "dn: cn=Outer,o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Outer\n"
                   "member: cn=Eve,ou=Crew,o=Test\norv-memberGroup: cn=Inner,o=Test\norv-memberGroup: cn=Rota,o=Test\n"),
            0);
  ASSERT_EQ(add(c, "dn: cn=All,o=Test\nobjectclass: groupOfUrls\ncn: All\nmemberURL: ldap:///ou=Crew,o=Test??one\n"),
            0);
  ASSERT_EQ(add(c, "dn: cn=Plain,o=Test\nobjectclass: organizationalRole\ncn: Plain\n"), 0);
  // Entries only Cid may see, selected by a member URL.
  ASSERT_EQ(add(c, "dn: ou=Vault,o=Test\nobjectclass: organizationalUnit\nou: Vault\n"
                   "aclEntry: access-id:CN=CID,OU=CREW,O=TEST:normal:rsc\n"),
            0);
  ASSERT_EQ(add(c, "dn: cn=Gold,ou=Vault,o=Test\nobjectclass: person\ncn: Gold\nsn: Au\n"), 0);
  ASSERT_EQ(add(c, "dn: cn=Safe,o=Test\nobjectclass: groupOfUrls\ncn: Safe\n"
                   "memberURL: ldap:///ou=Vault,o=Test??one?(objectclass=person)\n"),
            0);

  const std::string ann = "CN=ANN,OU=PEOPLE,O=TEST", cid = "CN=CID,OU=CREW,O=TEST", dot = "CN=DOT,OU=CREW,O=TEST",
                    eve = "CN=EVE,OU=CREW,O=TEST", ghosts = "CN=GHOSTS,O=TEST", nobody = "CN=NOBODY,O=TEST",
                    gold = "CN=GOLD,OU=VAULT,O=TEST";
  const struct {
    const char* name;
    const char* dn;
    const char* requester;
    int userType;
    int rc;
    std::vector<std::string> values;
  } cases[] = {
      {"own values only", "CN=GHOSTS,O=TEST", kAdmin, 0x4, 0, {nobody}},
      {"nested static groups and their dynamic groups", "CN=OUTER,O=TEST", kAdmin, 0x4, 0,
       {ann, cid, dot, eve, ghosts}},
      {"a dynamic group without a filter", "CN=ALL,O=TEST", kAdmin, 0x4, 0, {cid, dot, eve}},
      {"not a group", "CN=PLAIN,O=TEST", kAdmin, 0x4, 0, {}},
      // Only Cid may read the members of Inner.
      {"a nested group the requester may read", "CN=OUTER,O=TEST", "CN=CID,OU=CREW,O=TEST", 0x1, 0,
       {ann, cid, dot, eve, ghosts}},
      {"a nested group the requester may not read", "CN=OUTER,O=TEST", "CN=DOT,OU=CREW,O=TEST", 0x1, 0,
       {cid, dot, eve}},
      {"a group the requester may not read", "CN=INNER,O=TEST", "CN=DOT,OU=CREW,O=TEST", 0x1, 0, {}},
      {"anonymous", "CN=OUTER,O=TEST", "", 0, 0, {cid, dot, eve}},
      // A member URL's search runs with the requester's rights.
      {"URL members the requester may see", "CN=SAFE,O=TEST", "CN=CID,OU=CREW,O=TEST", 0x1, 0, {gold}},
      {"URL members the requester may not see", "CN=SAFE,O=TEST", "CN=DOT,OU=CREW,O=TEST", 0x1, 0, {}},
      {"URL members hidden from anonymous", "CN=SAFE,O=TEST", "", 0, 0, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    AllMembers got = allMembers(host_, k.dn, k.requester, k.userType);
    EXPECT_EQ(got.rc, k.rc);
    EXPECT_EQ(got.values, k.values);
  }

  const int savedLimit = g_InternalSearchLimit;
  g_InternalSearchLimit = 2;
  AllMembers limited = allMembers(host_, "CN=ALL,O=TEST", kAdmin, 0x4);
  g_InternalSearchLimit = savedLimit;
  EXPECT_EQ(limited.rc, 4);
  EXPECT_EQ(limited.values.size(), 2u);
}

// The members of more nested groups than one statement reads (30 groups
// each) all come back.
TEST_F(AddOp, AllMembersOfManyNestedGroups) {
  Client c(kAdmin, 0x4);
  std::string top = "dn: cn=Big,o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: Big\n"
                    "member: cn=Head,o=Test\n";
  std::vector<std::string> want{"CN=HEAD,O=TEST"};
  for (int i = 0; i < 31; ++i) {
    const std::string n = "Sub" + std::to_string(i);
    ASSERT_EQ(add(c, "dn: cn=" + n + ",o=Test\nobjectclass: groupOfNames\nobjectclass: orv-nestedGroup\ncn: " + n +
                         "\nmember: cn=M" + std::to_string(i) + ",o=Test\n"),
              0);
    top += "orv-memberGroup: cn=" + n + ",o=Test\n";
    want.push_back("CN=M" + std::to_string(i) + ",O=TEST");
  }
  ASSERT_EQ(add(c, top), 0);
  std::sort(want.begin(), want.end());
  AllMembers got = allMembers(host_, "CN=BIG,O=TEST", kAdmin, 0x4);
  EXPECT_EQ(got.rc, 0);
  EXPECT_EQ(got.values, want);
}

// A process killed in the middle of an add (its entry and value rows
// written, the descendant rows waiting for a lock) leaves nothing of the
// entry: the database rolls the add's transaction back.
class AddCrash : public AddOp {
 protected:
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}
  void TearDown() override {}
};

TEST_F(AddCrash, KilledAddLeavesNoRows) {
  int ready[2], go[2];
  // Close-on-exec: a program the child starts must not keep the pipes open.
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(go[1]);
    host_ = new SearchHost("addcrash");
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
    host_->ri()->next_eid = 1000;
    asyntaxinfo* sn = ldcf_api_attr_get_info("sn", 0);
    host_->ensureTable(sn);
    const std::string facts = host_->db().dbname() + "\n" + table(RDBM_SYS_ENTRY) + "\n" + table(RDBM_SYS_DESC) +
                              "\n" + sn->asi_table_name + "\n";
    if (write(ready[1], facts.data(), facts.size()) < 0) _exit(2);
    close(ready[1]);
    char b = 0;
    if (::read(go[0], &b, 1) != 1) _exit(3);
    Client c(kAdmin, 0x4);
    add(c, "dn: cn=Crash,o=Test\nobjectclass: person\ncn: Crash\nsn: Crashed\n");
    _exit(0);
  }
  close(ready[1]);
  close(go[0]);
  std::string facts;
  char buf[512];
  // Four lines, or the child's end: not an end of file, which a process
  // started by the child could hold off.
  for (ssize_t n; std::count(facts.begin(), facts.end(), '\n') < 4 && (n = ::read(ready[0], buf, sizeof buf)) > 0;)
    facts.append(buf, static_cast<size_t>(n));
  close(ready[0]);
  std::vector<std::string> f;
  for (size_t at = 0, nl; (nl = facts.find('\n', at)) != std::string::npos; at = nl + 1) f.push_back(facts.substr(at, nl - at));
  ASSERT_EQ(f.size(), 4u) << facts;
  const std::string db = f[0], entryTable = f[1], descTable = f[2], snTable = f[3];
  const wevtest::PgClusterFacts& pg = wevtest::PgCluster::shared();
  auto count = [&](const std::string& sql) {
    std::string out;
    EXPECT_TRUE(wevtest::PgCluster::psql(pg, db, sql, &out)) << sql;
    return atoi(out.c_str());
  };
  // What the sessions of the database wait for, for a failure's message.
  auto sessionsNow = [&] {
    std::string out;
    wevtest::PgCluster::psql(pg, db,
                             "SELECT a.pid, a.state, a.wait_event_type, a.wait_event, left(a.query, 120), "
                             "(SELECT string_agg(c.relname || ':' || l.mode || ':' || l.granted, ' ') FROM pg_locks l "
                             "JOIN pg_class c ON l.relation = c.oid WHERE l.pid = a.pid) FROM pg_stat_activity a "
                             "WHERE a.datname = current_database() AND a.pid <> pg_backend_pid()",
                             &out);
    return out;
  };
  const int entriesBefore = count("SELECT count(*) FROM " + entryTable);
  // A session of the test holds the descendant table (until it is ended
  // below).
  const std::string hold = "BEGIN; LOCK TABLE " + descTable + " IN ACCESS EXCLUSIVE MODE; SELECT pg_sleep(" +
                           std::to_string(wevtest::scaled(std::chrono::seconds(120)).count()) + ");";
  std::thread locker([&] { wevtest::PgCluster::psql(pg, db, hold); });
  const std::string lockOf = "SELECT count(*) FROM pg_locks l JOIN pg_class c ON l.relation = c.oid WHERE l.database = "
                             "(SELECT oid FROM pg_database WHERE datname = current_database()) AND ";
  EXPECT_TRUE(wevtest::waitFor([&] { return count(lockOf + "c.relname = 'ldap_desc' AND l.granted") > 0; })) << sessionsNow();
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  // The add waits for the descendant rows with its entry row written.
  EXPECT_TRUE(wevtest::waitFor([&] { return count(lockOf + "c.relname = 'ldap_desc' AND NOT l.granted") > 0; })) << sessionsNow();
  EXPECT_GT(count(lockOf + "c.relname = 'ldap_entry' AND l.mode = 'RowExclusiveLock' AND l.granted"), 0)
      << sessionsNow();
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  wevtest::PgCluster::psql(pg, db,
                           "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND "
                           "pid <> pg_backend_pid()");
  locker.join();
  EXPECT_TRUE(wevtest::waitFor([&] {
    return count("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()") ==
           0;
  })) << sessionsNow();
  EXPECT_EQ(count("SELECT count(*) FROM " + entryTable + " WHERE dn = 'CN=CRASH,O=TEST'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM " + snTable + " WHERE eid >= 1000"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM " + entryTable), entriesBefore);
  EXPECT_EQ(count("SELECT count(*) FROM " + descTable + " WHERE deid >= 1000"), 0);
  wevtest::PgCluster::psql(pg, "postgres", "DROP DATABASE IF EXISTS \"" + db + "\"");
}

}  // namespace
