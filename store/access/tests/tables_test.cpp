// The access-control tables on the real database: creation and default
// rows, keys, the DN-row statements, and what is loaded for an entry.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_tables.h"
#include "store/access/tests/access_env.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/tests/core_env.h"

namespace {

using acltest::joined;
using storetest::Backend;

using Rows = std::vector<std::vector<std::string>>;

// Google Test builds a new fixture object for each test, so every test starts from tables the
// constructor has just set up. Tests change rows through req_, which carries the connection ce_,
// and check the result as text through rows(). Work on ce_ stays in an open transaction until
// commit() or rows() ends it.
class Tables : public ::testing::Test {
 protected:
  // The order matters: the names and credentials must stand in the rdbminfo before initialize_db
  // uses it, and exec needs ce_, which is taken from the connections afterwards. Checks here are
  // EXPECT because the fatal ASSERT macros cannot be used in a constructor. The closing commit
  // makes the new tables visible to the other connections too.
  Tables() : db_("acl"), be_(BE_CALLER_BULKLOAD) {
    acltest::loadSchema();
    rdbminfo* ri = be_.ri();
    snprintf(ri->dbalias, RDBM_NAME_LEN + 1, "%s", db_.alias());
    snprintf(ri->dbname, RDBM_NAME_LEN + 1, "%s", db_.dbname().c_str());
    snprintf(ri->dbuserid, sizeof ri->dbuserid, "%s", db_.user().c_str());
    snprintf(ri->dbuserpw, sizeof ri->dbuserpw, "%s", db_.password().c_str());
    snprintf(ri->schema, sizeof ri->schema, "ldaps");
    snprintf(ri->sys_tables[RDBM_SYS_LDAP_ENTRY], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_ENTRY");
    snprintf(ri->sys_tables[RDBM_SYS_LDAP_DESC], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_DESC");
    EXPECT_EQ(initialize_db(be_.be()), 0);
    ri->connected = 1;
    ce_ = &ri->connections[0];
    EXPECT_EQ(0, InitializeGat(be_.be()));
    // This DN is the administrator that an empty owner row is read back as;
    // NewTablesHoldTheDefaultRows expects CN=ROOT with type 1 for it.
    EXPECT_EQ(0, AddToGAT(const_cast<char*>("CN=ROOT"), 1, be_.be()));
    gat_ = rdbm_gat(be_.be());
    exec("CREATE TABLE LDAPS.LDAP_ENTRY (EID INTEGER NOT NULL, PEID INTEGER, DN_TRUNC VARCHAR(240), DN VARCHAR(1000), "
         "PRIMARY KEY (EID))");
    exec("CREATE TABLE LDAPS.LDAP_DESC (DEID INTEGER, AEID INTEGER)");
    req_ = {be_.be(), nullptr, nullptr, ce_, 0};
    EXPECT_EQ(0, create_acl_tables(&req_));
    commit();
  }
  // The destructor body runs before the members are destroyed, so be_ is still there when the GAT
  // is freed.
  ~Tables() override { FreeGAT(be_.be()); }

  // DBX_NO_DATA counts as success because a DELETE that finds no row reports it, as in the first
  // round of LongDnsMatchLiterally. Nothing is committed here. A failing ASSERT leaves only this
  // helper, not the test that called it.
  void exec(const std::string& sql) {
    SQLHSTMT st = 0;
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(ce_->hdbc, &st)));
    int rc = DBXExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    EXPECT_TRUE(dbx_ok(rc) || rc == DBX_NO_DATA) << sql;
    DBXFreeStmt(st, SQL_DROP);
  }
  void commit() { ASSERT_TRUE(dbx_ok(DBXTransact(be_.ri()->henv, ce_->hdbc, SQL_COMMIT))); }
  // Commits the open work on ce_ first, so that the query sees what the test has just written. It
  // follows that nothing written before a call of rows() can be rolled back after it.
  Rows rows(const std::string& sql) {
    commit();
    return db_.rows(sql);
  }
  // An ACL of the given values (aclEntry, or orv-filterAclEntry with
  // typebits 3) stored at eid.
  void storeAcl(int eid, std::initializer_list<const char*> values, unsigned typebits = 9) {
    aclstruct* acl = nullptr;
    for (const char* v : values) ASSERT_EQ(0, acltest::parse(v, &acl, ACL_MODE_ADD_ENTRY, typebits)) << v;
    // One row is written for each pair of subject and permission. The value
    // "access-id:cn=u,o=x:normal:rw:at.cn:r:normal:deny:c" gives one subject with two permissions,
    // one for the normal class and one for the attribute cn, and so two rows.
    for (aclstruct* s = acl; s; s = s->next)
      for (permstruct* p = s->perms; p; p = p->next) ASSERT_EQ(0, InsertAclEntry(eid, s, p, &req_));
    FreeAclStruct(acl);
  }
  // The DN goes into the SQL text as it stands, so it must not hold a single quote. DN_TRUNC is
  // left null, and a peid of -1 is used for an entry at the top.
  void entryRow(int eid, int peid, const std::string& dn) {
    exec("INSERT INTO LDAPS.LDAP_ENTRY (EID, PEID, DN) VALUES (" + std::to_string(eid) + ", " +
         std::to_string(peid) + ", '" + dn + "')");
  }

  // Members are destroyed in reverse order of declaration, so the database outlives the backend
  // connected to it. Keep db_ ahead of be_.
  wevtest::StoreDatabase db_;
  Backend be_;
  connection_entry* ce_ = nullptr;
  gatstruct* gat_ = nullptr;
  _RDBMRequest req_{};
};

// Two negative eids hold the defaults. The row of -1 is the source of the ordinary ACL and of the
// owner; the row of -2 is the source of the filter ACL, with acltype 2, and takes its owner from
// -1.
TEST_F(Tables, NewTablesHoldTheDefaultRows) {
  EXPECT_EQ((Rows{{"-2", "-1", "-2", "2"}, {"-1", "-1", "-1", "1"}}),
            rows("SELECT eid, ownsrc, aclsrc, acltype FROM ldaps.src ORDER BY eid"));
  EXPECT_EQ((Rows{{"-1", "1"}}), rows("SELECT eid, ownerprop FROM ldaps.ownerprop"));
  EXPECT_EQ((Rows{{"-1", "", "", "1"}}), rows("SELECT eid, ownerdn, ownerdn_trunc, ownerdntype FROM ldaps.entryowner"));
  EXPECT_EQ((Rows{{"-1", "1"}}), rows("SELECT eid, aclprop FROM ldaps.aclprop"));
  EXPECT_EQ((Rows{{"-2", "1"}}), rows("SELECT eid, aclinherit FROM ldaps.aclinherit"));
  // Permissions are bits that add up: r is 1, w is 2, s is 4 and c is 8, so 13 is r, s and c
  // together. CN=ANYBODY holds them on classes 1, 8 and 16, under -2 with a filter that fits any
  // entry that has an object class.
  EXPECT_EQ((Rows{{"-2", "CN=ANYBODY", "CN=ANYBODY", "2", "1", "13", "0", "t", "(objectClass=*)"},
                  {"-2", "CN=ANYBODY", "CN=ANYBODY", "2", "8", "13", "0", "t", "(objectClass=*)"},
                  {"-2", "CN=ANYBODY", "CN=ANYBODY", "2", "16", "13", "0", "t", "(objectClass=*)"},
                  {"-1", "CN=ANYBODY", "CN=ANYBODY", "2", "1", "13", "0", "t", ""},
                  {"-1", "CN=ANYBODY", "CN=ANYBODY", "2", "8", "13", "0", "t", ""},
                  {"-1", "CN=ANYBODY", "CN=ANYBODY", "2", "16", "13", "0", "t", ""}}),
            rows("SELECT eid, acldn, acldn_trunc, acldntype, attrclass, perms, denyperms, attrname IS NULL, "
                 "coalesce(aclfilter, '') FROM ldaps.aclperm ORDER BY eid, attrclass"));
  EXPECT_EQ((Rows{{"0"}}), rows("SELECT count(*) FROM ldaps.aclperm WHERE aclfilter IS NULL AND eid = -2"));
  EXPECT_EQ("8", rows("SELECT count(*) FROM pg_indexes WHERE schemaname = 'ldaps' AND tablename IN ('aclperm', "
                      "'aclprop', 'aclinherit', 'entryowner', 'ownerprop', 'src')")[0][0]);

  // The default ACL and owner read back.
  aclinfostruct* info = nullptr;
  ASSERT_EQ(0, CreateAclInfoStruct(&info));
  ASSERT_EQ(0, GetAclTableInfo(info, &req_, -1));
  EXPECT_EQ(-1, info->srceid);
  EXPECT_EQ(1, info->aclprop);
  // Each line reads dntype|dn|filter|class:perms/denyperms, with a dash where there is no filter.
  // The lines stand in text order, not by number: "16:" comes before "1:" because the character 6
  // sorts before the colon.
  EXPECT_EQ("2|CN=ANYBODY|-|16:13/0 ; 2|CN=ANYBODY|-|1:13/0 ; 2|CN=ANYBODY|-|8:13/0", joined(info->acls));
  FreeAclInfoStruct(info);
  ownerinfostruct* owners = nullptr;
  ASSERT_EQ(0, CreateOwnerInfoStruct(&owners, -1));
  ASSERT_EQ(0, GetOwnerTableInfo(owners, &req_, -1));
  EXPECT_EQ(1, owners->ownerprop);
  ASSERT_NE(nullptr, owners->owners);
  EXPECT_STREQ("CN=ROOT", owners->owners->dn);  // the empty owner is the administrator
  EXPECT_EQ(1u, owners->owners->dntype);
  FreeOwnerInfoStruct(owners);
}

// An entry holds its own ACL when its aclsrc is its own eid. Entries 2 and 3 point at the defaults
// and do not count, while entry 4 points at itself and does. The rows of -1 and -2 point at
// themselves as well, yet the first answer is 0, so the defaults are left out of the test.
TEST_F(Tables, AclsDefinedOnceAnEntryHoldsItsOwn) {
  ASSERT_EQ(0, AddToSrcTable(2, -1, -1, 1, &req_));  // the store's base entry
  ASSERT_EQ(0, AddToSrcTable(3, -1, -2, 2, &req_));
  commit();
  int defined = 0;
  EXPECT_EQ(0, AclsDefinedinDB(be_.be(), &defined, ce_->hdbc));
  EXPECT_EQ(0, defined);
  EXPECT_EQ(0, gat_->acls_in_db);
  ASSERT_EQ(0, AddToSrcTable(4, -1, 4, 1, &req_));
  EXPECT_EQ(1, gat_->acls_in_db);  // raised by the insert itself
  commit();
  EXPECT_EQ(0, AclsDefinedinDB(be_.be(), &defined, ce_->hdbc));
  EXPECT_EQ(1, defined);
}

// Where a character of several bytes would be cut, the key ends before it. After 239 letters the
// two-byte character fills bytes 240 and 241, so the key stops at 239; after 238 letters it ends
// exactly at 240 and is kept. The byte ff cannot occur in UTF-8, and that DN gets no key at all.
TEST_F(Tables, KeysAreWholeCharactersOfAtMost240Bytes) {
  struct {
    std::string dn;
    int rc, len, allocated;
  } cases[] = {
      {std::string(240, 'a'), 0, 240, 0},
      {std::string(241, 'a'), 0, 240, 1},
      {std::string(239, 'a') + "\xc3\xa9" + "b", 0, 239, 1},
      {std::string(238, 'a') + "\xc3\xa9" + "b", 0, 240, 1},
      {std::string(230, 'a') + "\xff" + std::string(20, 'b'), 2, 0, 0},
  };
  for (auto& c : cases) {
    char* key = nullptr;
    int len = -1, allocated = -1;
    EXPECT_EQ(c.rc, getDnTrunc(c.dn.c_str(), &key, &len, &allocated)) << c.dn.size();
    if (c.rc == 0) {
      EXPECT_EQ(c.len, len);
      EXPECT_EQ(c.allocated, allocated);
      EXPECT_EQ(c.dn.substr(0, c.len), std::string(key));
      // A DN that fits is its own key, with no copy made, so such a key is valid only as long as
      // the DN. A shortened key is a separate allocation, and the flag tells freeDnTrunc which of
      // the two it has been given.
      EXPECT_EQ(c.allocated != 0, key != c.dn.c_str());
    } else {
      EXPECT_EQ(nullptr, key);
    }
    freeDnTrunc(key, allocated);
  }
  // The flag starts at 1 so that the 0 expected below shows that the call sets it even when it
  // fails on a null DN.
  int allocated = 1, len = 0;
  char* key = nullptr;
  EXPECT_EQ(80, getDnTrunc(nullptr, &key, &len, &allocated));
  EXPECT_EQ(0, allocated);
  // As stored: a subject and an owner of 240 and of 241 bytes.
  const std::string dn240 = "CN=" + std::string(237, 'A'), dn241 = dn240 + "B";
  // The DNs are 3 + 237 = 240 bytes and one byte more, so both have the same 240-byte key. The key
  // alone cannot tell their rows apart, and a statement has to compare the full DN as well.
  for (const std::string* dn : {&dn240, &dn241}) {
    std::string v = "access-id:" + *dn + ":normal:r";
    storeAcl(14, {v.c_str()});
    ASSERT_EQ(0, CreateOwnerDn(14, dn->c_str(), 1, &req_));
  }
  EXPECT_EQ((Rows{{"240", "240"}, {"241", "240"}}),
            rows("SELECT length(acldn), length(acldn_trunc) FROM ldaps.aclperm WHERE eid = 14 ORDER BY 1"));
  EXPECT_EQ((Rows{{"240", "t"}, {"241", "f"}}),
            rows("SELECT length(ownerdn), ownerdn = ownerdn_trunc FROM ldaps.entryowner WHERE eid = 14 ORDER BY 1"));
  // Each is found by its own key and DN.
  ASSERT_EQ(0, DeleteDnEidRows(14, ACL_KIND_OWNER, &req_, dn241.c_str()));
  EXPECT_EQ((Rows{{"240"}}), rows("SELECT length(ownerdn) FROM ldaps.entryowner WHERE eid = 14"));
}

TEST_F(Tables, ColumnsWithoutValuesAreNull) {
  storeAcl(5, {"access-id:cn=u,o=x:normal:rw:at.cn:r:normal:deny:c"});
  // The two parts for the normal class end up in one row: rw gives perms 1 + 2 = 3 and the denied
  // c gives denyperms 8. The part at.cn becomes a row of class 256, the only one here with an
  // attribute name.
  EXPECT_EQ((Rows{{"1", "t", "t", "3", "8"}, {"256", "f", "t", "1", "0"}}),
            rows("SELECT attrclass, attrname IS NULL, aclfilter IS NULL, perms, denyperms FROM ldaps.aclperm WHERE "
                 "eid = 5 ORDER BY attrclass"));
  EXPECT_EQ("cn", rows("SELECT attrname FROM ldaps.aclperm WHERE eid = 5 AND attrclass = 256")[0][0]);
  ASSERT_EQ(0, CreateEntryInAclPropTable(5, 0, &req_));
  // An attribute type the schema no longer knows is skipped on loading.
  exec("INSERT INTO LDAPS.ACLPERM (EID, ACLDN, ACLDN_TRUNC, ACLDNTYPE, ATTRCLASS, PERMS, DENYPERMS, ATTRNAME) VALUES "
       "(5, 'CN=U,O=X', 'CN=U,O=X', 1, 256, 1, 0, 'goneAttribute')");
  aclinfostruct* info = nullptr;
  ASSERT_EQ(0, CreateAclInfoStruct(&info));
  ASSERT_EQ(0, GetAclTableInfo(info, &req_, 5));
  EXPECT_EQ(0, info->aclprop);
  EXPECT_EQ("1|CN=U,O=X|-|1:3/8 ; 1|CN=U,O=X|-|256.cn:1/0", joined(info->acls));
  FreeAclInfoStruct(info);
  // A flag row without permission rows still gives the flag and the source.
  ASSERT_EQ(0, CreateEntryInAclPropTable(6, 1, &req_));
  ASSERT_EQ(0, CreateAclInfoStruct(&info));
  ASSERT_EQ(0, GetAclTableInfo(info, &req_, 6));
  EXPECT_EQ(6, info->srceid);
  EXPECT_EQ(1, info->aclprop);
  EXPECT_EQ(nullptr, info->acls);
  FreeAclInfoStruct(info);
  // Too long for the columns.
  aclstruct subject{};
  permstruct perm{};
  std::string longDn(4001, 'a'), longName(241, 'n'), longFilter = "(" + std::string(240, 'f') + ")";
  subject.dn = longDn.data();
  // Each of the three calls brings in a new value that is too long: a DN of 4001 bytes, then a
  // name of 241, then a filter of 242 with its parentheses. The DN is short again from the second
  // call on, so it cannot be the cause of the later refusals. The count at the end shows that no
  // refused call left a row.
  EXPECT_EQ(53, InsertAclEntry(7, &subject, &perm, &req_));
  subject.dn = const_cast<char*>("CN=A");
  perm.attrclass = 256;
  perm.attrname = longName.data();
  EXPECT_EQ(53, InsertAclEntry(7, &subject, &perm, &req_));
  perm.attrclass = 1;
  subject.filter = longFilter.data();
  EXPECT_EQ(53, InsertAclEntry(7, &subject, &perm, &req_));
  EXPECT_EQ("0", rows("SELECT count(*) FROM ldaps.aclperm WHERE eid = 7")[0][0]);
}

TEST_F(Tables, AclValuesOfAnAddAndOfAModify) {
  accessrequestinfo* ari = nullptr;
  ASSERT_EQ(0, CreateAccessRequestStruct(&ari));
  ari->req = &req_;
  ari->targeteid = 15;
  ari->aclinfo->acltype = 1;
  aclstruct* acl = nullptr;
  ASSERT_EQ(0, acltest::parse("access-id:cn=a:normal:r:sensitive:r", &acl));
  ASSERT_EQ(0, acltest::parse("access-id:cn=b:normal:r", &acl));
  ASSERT_EQ(0, InsertAclValues(acl, ari, 1));
  FreeAclStruct(acl);
  acl = nullptr;
  // A modify rewrites the rows of the subjects it names, and only those.
  ASSERT_EQ(0, acltest::parse("access-id:cn=a:critical:w", &acl));
  ASSERT_EQ(0, InsertAclValues(acl, ari, 5));
  // CN=A had rows for classes 1 and 2 from the add. The modify names it with critical:w alone, so
  // both are gone and one row of class 4 with perms 2 stands in their place. CN=B was not named
  // and keeps its row.
  EXPECT_EQ((Rows{{"CN=A", "4", "2"}, {"CN=B", "1", "1"}}),
            rows("SELECT acldn, attrclass, perms FROM ldaps.aclperm WHERE eid = 15 ORDER BY 1, 2"));
  EXPECT_EQ(0, InsertAclValues(nullptr, ari, 5));
  FreeAclStruct(acl);
  FreeAccessRequestInfoStruct(ari);
}

// Two long subject DNs that share their first 240 bytes, one holding % and
// _ where the other holds plain letters: each statement touches only rows
// of the DN it names.
TEST_F(Tables, LongDnsMatchLiterally) {
  const std::string prefix = "CN=" + std::string(250, 'P') + ",O=";
  // The prefix is 3 + 250 + 3 = 256 bytes, so all three DNs have the same key and differ only in
  // the full DN. Read as a LIKE pattern, A%B_C would also match AXBYC, with % taking the X and _
  // the Y; the plain DN is there to show such a match.
  const std::string wild = prefix + "A%B_C", plain = prefix + "AXBYC", other = prefix + "AZBZC";
  ASSERT_GT(prefix.size(), 240u);
  // One statement under test together with what it should leave behind. A null perm or owner means
  // that the table is not looked at for this statement.
  struct Op {
    const char* name;
    std::function<int(const std::string&)> run;
    const char* perm;   // rows of eid 8 afterwards: dn suffix:type:class
    const char* owner;
  };
  // Cuts off the shared prefix to keep the expected texts short. A DN no longer than the prefix is
  // shown whole, so a blanked row appears with nothing before its first colon: ":2:0" is an empty
  // DN of type 2 and class 0. Sorting by DN puts such a row first.
  auto suffixes = [&](const std::string& table, const std::string& dncol, const std::string& cols) {
    std::string out;
    for (auto& r : rows("SELECT " + dncol + ", " + cols + " FROM ldaps." + table + " WHERE eid = 8 ORDER BY 1, 2")) {
      std::string dn = r[0].size() > prefix.size() ? r[0].substr(prefix.size()) : r[0];
      out += (out.empty() ? "" : " ") + dn;
      for (size_t i = 1; i < r.size(); ++i) out += ":" + r[i];
    }
    return out;
  };
  const Op ops[] = {
      {"delete", [&](const std::string& dn) { return DeleteDnEidRows(8, ACL_KIND_ACL, &req_, dn.c_str()); },
       "AXBYC:1:1", nullptr},
      {"delete owner", [&](const std::string& dn) { return DeleteDnEidRows(8, ACL_KIND_OWNER, &req_, dn.c_str()); },
       nullptr, "AXBYC:1"},
      {"blank", [&](const std::string& dn) { return BlankoutDnEidRows(8, ACL_KIND_ACL, &req_, dn.c_str()); },
       ":2:0 AXBYC:1:1", nullptr},
      {"blank owner", [&](const std::string& dn) { return BlankoutDnEidRows(8, ACL_KIND_OWNER, &req_, dn.c_str()); },
       nullptr, ":2 AXBYC:1"},
      {"remove all", [&](const std::string& dn) { return RemoveAllDnRows(0, ACL_KIND_ACL, &req_, dn.c_str()); },
       ":2:0 AXBYC:1:1", nullptr},
      {"remove all owner",
       [&](const std::string& dn) { return RemoveAllDnRows(0, ACL_KIND_OWNER, &req_, dn.c_str()); }, nullptr,
       ":1 AXBYC:1"},
      {"rename", [&](const std::string& dn) { return ModRdnUpdate(&req_, 8, other.c_str(), ACL_KIND_ACL, dn.c_str()); },
       "AXBYC:1:1 AZBZC:1:1", nullptr},
      {"rename owner",
       [&](const std::string& dn) { return ModRdnUpdate(&req_, 8, other.c_str(), ACL_KIND_OWNER, dn.c_str()); },
       nullptr, "AXBYC:1 AZBZC:1"},
  };
  // Both tables are emptied for eid 8 and filled again in each round, so no statement depends on
  // the one before. The check after the loop reads the rows left by the last round, so the owner
  // rename has to stay last in the list.
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    exec("DELETE FROM LDAPS.ACLPERM WHERE EID = 8");
    exec("DELETE FROM LDAPS.ENTRYOWNER WHERE EID = 8");
    for (const std::string* dn : {&wild, &plain}) {
      std::string v = "access-id:" + *dn + ":normal:r";
      storeAcl(8, {v.c_str()});
      ASSERT_EQ(0, CreateOwnerDn(8, dn->c_str(), 1, &req_));
    }
    // The statement is given the DN with the wildcards only. The AXBYC row in each expected text
    // is the one that must come through unchanged.
    ASSERT_EQ(0, op.run(wild));
    if (op.perm) {
      EXPECT_EQ(op.perm, suffixes("aclperm", "acldn", "acldntype, attrclass"));
    }
    if (op.owner) {
      EXPECT_EQ(op.owner, suffixes("entryowner", "ownerdn", "ownerdntype"));
    }
    // Nothing left to match: still a success.
    EXPECT_EQ(0, op.run(wild + "Q"));
  }
  // The keys of the rows renamed are the new DN's.
  EXPECT_EQ(other.substr(0, 240), rows("SELECT ownerdn_trunc FROM ldaps.entryowner WHERE ownerdn LIKE '%AZBZC'")[0][0]);
}

TEST_F(Tables, FlagsSourcesAndEidRows) {
  // The 42 is a marker: checkProp reports DBX_NO_DATA for an entry without a flag row and leaves
  // the variable alone, so a caller must set its own default beforehand. Selector 3 is refused
  // with 1, and selector 2 reads the owner flag, as the update further down shows.
  int v = 42;
  EXPECT_EQ(DBX_NO_DATA, checkProp(&v, 0, &req_, 9));
  EXPECT_EQ(42, v);
  EXPECT_EQ(1, checkProp(&v, 3, &req_, 9));
  ASSERT_EQ(0, CreateEntryInAclInheritTable(9, 0, &req_));
  ASSERT_EQ(0, CreateEntryInOwnerPropTable(9, 1, &req_));
  ASSERT_EQ(0, UpdateOwnerAttr(9, 0, &req_, 0));
  EXPECT_EQ(DBX_SUCCESS, checkProp(&v, 2, &req_, 9));
  EXPECT_EQ(0, v);
  ownerinfostruct* o = nullptr;
  ASSERT_EQ(0, CreateOwnerInfoStruct(&o, 5));
  EXPECT_EQ(DBX_SUCCESS, checkOwnerProp(o, &req_, 9));
  EXPECT_EQ(0, o->ownerprop);
  // The struct was created for eid 5, but the lookup of entry 9 puts 9 in its place.
  EXPECT_EQ(9, o->srceid);
  FreeOwnerInfoStruct(o);
  // The source row, and its absence.
  int a = -7, w = -7, t = -7;
  // An entry without a source row is not an error: the call returns 0 and the three outputs keep
  // their -7.
  ASSERT_EQ(0, GetSrcTableInfo(&a, &w, &t, 9, &req_));
  EXPECT_EQ(-7, a);
  ASSERT_EQ(0, AddToSrcTable(9, 9, 3, 2, &req_));
  // The order of arguments differs between the two functions. AddToSrcTable takes the owner source
  // before the ACL source, while GetSrcTableInfo gives back the ACL source first. The row written
  // as 9, 9, 3, 2 is therefore read as ACL source 3, owner source 9 and type 2.
  ASSERT_EQ(0, GetSrcTableInfo(&a, &w, &t, 9, &req_));
  EXPECT_EQ(3, a);
  EXPECT_EQ(9, w);
  EXPECT_EQ(2, t);
  // Re-pointing sources through the descendant rows.
  entryRow(9, -1, "O=X");
  entryRow(10, 9, "OU=A,O=X");
  // Each pair is a descendant and its ancestor, and an entry is also listed as its own descendant.
  exec("INSERT INTO LDAPS.LDAP_DESC (DEID, AEID) VALUES (9, 9), (10, 10), (10, 9)");
  ASSERT_EQ(0, AddToSrcTable(10, 9, 3, 2, &req_));
  // Both entries have ACL source 3, the old source given last, but only entry 10 moves to source 9
  // and type 1; with 0 as the argument before it, entry 9 itself stays as it was. The owner call
  // below passes -1 there and has the opposite effect: only the row of entry 9 changes.
  ASSERT_EQ(0, UpdateDescendants(9, 9, 1, &req_, ACL_KIND_ACL, 0, 3));
  EXPECT_EQ((Rows{{"9", "3", "2", "9"}, {"10", "9", "1", "9"}}),
            rows("SELECT eid, aclsrc, acltype, ownsrc FROM ldaps.src WHERE eid > 8 ORDER BY eid"));
  ASSERT_EQ(0, UpdateDescendants(9, -1, 1, &req_, ACL_KIND_OWNER, -1, 9));
  ASSERT_EQ(0, UpdateDescendants(9, 4, 1, &req_, ACL_KIND_ACL, 1, 77));  // nothing matches
  EXPECT_EQ((Rows{{"9", "-1"}, {"10", "9"}}), rows("SELECT eid, ownsrc FROM ldaps.src WHERE eid > 8 ORDER BY eid"));
  // Each kind of row has its own bit, and a call removes one kind. Kinds for which entry 9 has no
  // rows still give 0.
  for (int sel : {1, 2, 4, 8, 16, 32}) EXPECT_EQ(0, RemoveAllEidRows(9, sel, &req_)) << sel;
  EXPECT_EQ("0", rows("SELECT (SELECT count(*) FROM ldaps.src WHERE eid = 9) + (SELECT count(*) FROM ldaps.aclinherit "
                      "WHERE eid = 9) + (SELECT count(*) FROM ldaps.ownerprop WHERE eid = 9)")[0][0]);
}

// The statements kept prepared survive a failure: on a connection whose
// first use failed (the table was gone), the next use prepares again; on
// one that had them prepared, a failed run leaves them usable.
TEST_F(Tables, KeptStatementPreparedAgainAfterFailure) {
  ASSERT_GE(be_.ri()->nconnections, 2);
  // A second connection on which this test has not yet used the statement, so its first use falls
  // in the time when the table is renamed. On ce_ the insert of entry 11 has already succeeded by
  // then.
  connection_entry* fresh = &be_.ri()->connections[1];
  _RDBMRequest other{be_.be(), nullptr, nullptr, fresh, 0};
  ASSERT_EQ(0, AddToSrcTable(11, -1, -1, 1, &req_));
  commit();
  exec("ALTER TABLE LDAPS.SRC RENAME TO SRC_AWAY");
  commit();
  EXPECT_NE(0, AddToSrcTable(12, -1, -1, 1, &req_));
  EXPECT_NE(0, AddToSrcTable(13, -1, -1, 1, &other));
  int a = 0, o = 0, t = 0;
  EXPECT_NE(0, GetSrcTableInfo(&a, &o, &t, 11, &other));
  // PostgreSQL refuses further statements in a transaction in which one has failed, so both
  // connections must roll back before they can be used again. This also releases locks that could
  // hold up the renaming back.
  DBXTransact(be_.ri()->henv, ce_->hdbc, SQL_ROLLBACK);
  DBXTransact(be_.ri()->henv, fresh->hdbc, SQL_ROLLBACK);
  exec("ALTER TABLE LDAPS.SRC_AWAY RENAME TO SRC");
  commit();
  EXPECT_EQ(0, AddToSrcTable(12, -1, -1, 1, &req_));
  EXPECT_EQ(0, AddToSrcTable(13, -1, -1, 1, &other));
  EXPECT_EQ(0, GetSrcTableInfo(&a, &o, &t, 11, &other));
  EXPECT_EQ(-1, a);
  // rows() commits only ce_, so without this commit the row of entry 13 would not be counted.
  ASSERT_TRUE(dbx_ok(DBXTransact(be_.ri()->henv, fresh->hdbc, SQL_COMMIT)));
  EXPECT_EQ("3", rows("SELECT count(*) FROM ldaps.src WHERE eid IN (11, 12, 13)")[0][0]);
}

// Adds one access request and a small tree of entries. The request is kept from one load to the
// next within a test, and what it already holds can be used again, so a test that wants a fresh
// load must reset it first.
class Retrieval : public Tables {
 protected:
  Retrieval() {
    EXPECT_EQ(0, CreateAccessRequestStruct(&ari_));
    ari_->req = &req_;
    // o=ex (10) > ou=a (11) > cn=u (12), and cn=v (13) under ou=a.
    entryRow(10, -1, "O=EX");
    entryRow(11, 10, "OU=A,O=EX");
    entryRow(12, 11, "CN=U,OU=A,O=EX");
    entryRow(13, 11, "CN=V,OU=A,O=EX");
    commit();
  }
  ~Retrieval() override { FreeAccessRequestInfoStruct(ari_); }
  // The entry is what filters are matched against, so it is needed for filter ACLs; the ordinary
  // ones are loaded here without it.
  int loadFor(int eid, entry* e = nullptr) {
    ari_->targeteid = eid;
    return GetEffectiveAclAttributes(ari_, e);
  }
  // The chain as "srceid:lines | ...", head first.
  std::string chain() {
    std::string out;
    for (aclinfostruct* r = ari_->aclinfo; r; r = r->chain)
      out += (out.empty() ? "" : " | ") + std::to_string(r->srceid) + ":" + joined(r->acls);
    return out;
  }
  accessrequestinfo* ari_ = nullptr;
};

TEST_F(Retrieval, OrdinaryAclExplicitAndInherited) {
  storeAcl(10, {"group:cn=staff:normal:rs"});
  ASSERT_EQ(0, CreateEntryInAclPropTable(10, 1, &req_));
  storeAcl(11, {"access-id:cn=boss:object:ad"});
  ASSERT_EQ(0, CreateEntryInAclPropTable(11, 0, &req_));
  ASSERT_EQ(0, CreateOwnerDn(11, "CN=BOSS", 1, &req_));
  ASSERT_EQ(0, CreateEntryInOwnerPropTable(11, 1, &req_));
  ASSERT_EQ(0, AddToSrcTable(10, -1, 10, 1, &req_));
  ASSERT_EQ(0, AddToSrcTable(11, 11, 11, 1, &req_));
  // Entry 12 has its owner from 11 but its ACL from 10. The ACL of 11 has the propagation flag 0
  // and holds for 11 alone, whereas its owner has the flag 1 and passes down. The tests write
  // these source rows themselves.
  ASSERT_EQ(0, AddToSrcTable(12, 11, 10, 1, &req_));
  ASSERT_EQ(0, AddToSrcTable(13, 11, 10, 1, &req_));
  commit();

  ASSERT_EQ(0, loadFor(11));
  EXPECT_EQ(1, ari_->aclexplicit);
  EXPECT_EQ(1, ari_->ownerexplicit);
  EXPECT_EQ("11:1|CN=BOSS|-|32:48/0", chain());
  EXPECT_EQ(0, ari_->aclinfo->aclprop);
  ASSERT_NE(nullptr, ari_->ownerinfo->owners);
  EXPECT_STREQ("CN=BOSS", ari_->ownerinfo->owners->dn);

  ASSERT_EQ(0, loadFor(12));
  EXPECT_EQ(0, ari_->aclexplicit);
  EXPECT_EQ(0, ari_->ownerexplicit);
  EXPECT_EQ("10:2|CN=STAFF|-|1:5/0", chain());
  // A second entry of the same source does not read the tables again.
  exec("DELETE FROM LDAPS.ACLPERM WHERE EID = 10");
  commit();
  ASSERT_EQ(0, loadFor(13));
  EXPECT_EQ("10:2|CN=STAFF|-|1:5/0", chain());

  // The target's own ACL only.
  ari_->targeteid = 12;
  ResetAccessRequestStruct(ari_, 17);
  // Entry 12 gets its ACL from entry 10, so it has none of its own to load. That is a success with
  // an empty list, not an error.
  ASSERT_EQ(0, GetExplicitAclAttributes(ari_));
  EXPECT_EQ(0, ari_->aclexplicit);
  EXPECT_EQ(nullptr, ari_->aclinfo->acls);

  // An entry without a source row: no ACL, no owner.
  ResetAccessRequestStruct(ari_, 17);
  ASSERT_EQ(0, loadFor(99));
  EXPECT_EQ(0, ari_->aclinfo->srceid);
  EXPECT_EQ(nullptr, ari_->aclinfo->acls);
  EXPECT_EQ(nullptr, ari_->ownerinfo->owners);
}

TEST_F(Retrieval, FilterAclsFromTheSourceAndItsAncestors) {
  storeAcl(10, {"group:cn=staff:(objectclass=person):normal:rs", "group:cn=ops:(objectclass=device):critical:r"}, 3);
  ASSERT_EQ(0, CreateEntryInAclInheritTable(10, 1, &req_));
  storeAcl(11, {"access-id:cn=boss:(cn=u):sensitive:r"}, 3);
  ASSERT_EQ(0, CreateEntryInAclInheritTable(11, 1, &req_));
  ASSERT_EQ(0, AddToSrcTable(10, -1, 10, 2, &req_));
  ASSERT_EQ(0, AddToSrcTable(11, -1, 11, 2, &req_));
  ASSERT_EQ(0, AddToSrcTable(12, -1, 11, 2, &req_));
  ASSERT_EQ(0, AddToSrcTable(13, -1, 11, 2, &req_));
  commit();
  // The first entry is a person with cn u, so it fits one filter at 10 and the one at 11, but not
  // the device filter of CN=OPS. The second fits none of the three, which is what leads to the
  // default.
  entry* u = str2entry("dn: cn=u,ou=a,o=ex\nobjectclass: person\ncn: u\n", 1, 0);
  entry* v = str2entry("dn: cn=v,ou=a,o=ex\nobjectclass: top\ncn: v\n", 1, 0);
  ASSERT_NE(nullptr, u);
  ASSERT_NE(nullptr, v);

  // Highest ancestor first, the entry's own source last.
  ASSERT_EQ(0, loadFor(12, u));
  EXPECT_EQ("10:2|CN=STAFF|(objectclass=person)|1:5/0 | 11:1|CN=BOSS|(cn=u)|2:1/0", chain());
  aclstruct* merged = nullptr;
  // The merged list belongs to the caller and is freed apart from the chain, which stays with the
  // request.
  ASSERT_EQ(0, MergeEffectiveFilterAcls(ari_->aclinfo, &merged));
  EXPECT_EQ("1|CN=BOSS|(cn=u)|2:1/0 ; 2|CN=STAFF|(objectclass=person)|1:5/0", joined(merged));
  FreeAclStruct(merged);

  // Nothing matches anywhere: the default filter ACL, also right after an
  // entry of the same source that matched.
  ASSERT_EQ(0, loadFor(13, v));
  EXPECT_EQ(-2, ari_->aclinfo->srceid);
  ASSERT_EQ(0, loadFor(12, u));
  // The load of entry 13 is tried twice after a matching load of entry 12, once with the old chain
  // still in the request and once after a reset. Both must end at the default.
  ResetAccessRequestStruct(ari_, 17);
  ASSERT_EQ(0, loadFor(13, v));
  EXPECT_EQ(-2, ari_->aclinfo->srceid);
  EXPECT_EQ(nullptr, ari_->aclinfo->chain);
  EXPECT_EQ(3u, acltest::lines(ari_->aclinfo->acls).size());
  EXPECT_EQ(1, ari_->aclinfo->inherit);

  // Inheritance switched off at the source: the ancestors are not visited.
  ASSERT_EQ(0, UpdateAclInheritAttr(11, 0, &req_, 0));
  commit();
  ResetAccessRequestStruct(ari_, 17);
  ASSERT_EQ(0, loadFor(12, u));
  EXPECT_EQ("11:1|CN=BOSS|(cn=u)|2:1/0", chain());
  ASSERT_EQ(0, loadFor(13, v));  // the chain of 12 (head 11) is not reused
  EXPECT_EQ(-2, ari_->aclinfo->srceid);
  // The ACL comes from -2, whose own inherit flag is 1, but the 0 here is the one just set on
  // entry 11. The flag still describes the source of the entry after the default has taken over,
  // as the 1 did before the update.
  EXPECT_EQ(0, ari_->aclinfo->inherit);

  // Without matching, the source's rows as they are.
  ResetAccessRequestStruct(ari_, 17);
  ari_->targeteid = 12;
  ASSERT_EQ(0, GetAclAttributes(ari_));
  EXPECT_EQ("11:1|CN=BOSS|(cn=u)|2:1/0", chain());
  entry_free(u);
  entry_free(v);
}

TEST_F(Retrieval, CachedLoadsAndTheirInvalidation) {
  gat_->cache_on = 1;
  setACLCacheMaxSize(gat_, 100);
  storeAcl(10, {"group:cn=staff:normal:rs"});
  ASSERT_EQ(0, CreateEntryInAclPropTable(10, 1, &req_));
  ASSERT_EQ(0, AddToSrcTable(10, -1, 10, 1, &req_));
  ASSERT_EQ(0, AddToSrcTable(12, -1, 10, 1, &req_));
  commit();
  // The inserts of the source rows fill this cache themselves, one entry each for 10 and 12. The
  // default rows were written before the cache was switched on and are not in it.
  EXPECT_EQ(2, gat_->source_cache.cur_size);
  ASSERT_EQ(0, loadFor(12));
  EXPECT_EQ("10:2|CN=STAFF|-|1:5/0", chain());
  // A change of the rows is seen only once the cached copy is gone.
  ASSERT_EQ(0, DeleteDnEidRows(10, ACL_KIND_ACL, &req_, "CN=STAFF"));
  storeAcl(10, {"group:cn=staff:normal:r"});
  commit();
  accessrequestinfo* other = nullptr;
  ASSERT_EQ(0, CreateAccessRequestStruct(&other));
  other->req = &req_;
  other->targeteid = 12;
  ASSERT_EQ(0, GetEffectiveAclAttributes(other, nullptr));
  // This request is new and holds nothing from earlier, so the old value 5 (r and s) can only come
  // from the cache. Neither the delete nor the insert above has dropped the cached copy; the
  // caller has to do that with AclCacheDeleteEntry.
  EXPECT_EQ("2|CN=STAFF|-|1:5/0", joined(other->aclinfo->acls));
  ASSERT_EQ(0, AclCacheDeleteEntry(10, gat_));
  ResetAccessRequestStruct(other, 17);
  ASSERT_EQ(0, GetEffectiveAclAttributes(other, nullptr));
  EXPECT_EQ("2|CN=STAFF|-|1:1/0", joined(other->aclinfo->acls));
  // The request's copy is its own: the cache is not touched by freeing it.
  FreeAccessRequestInfoStruct(other);
  EXPECT_EQ(0, AclCacheFindEntry(10, &ari_->aclinfo, gat_));
  EXPECT_EQ("2|CN=STAFF|-|1:1/0", joined(ari_->aclinfo->acls));
}

// An update of an ACL from one thread (under the write side of the ACL
// lock, dropping the cached copy) is seen by the next read of another
// thread (under the read side): the cache never hands out what the
// tables no longer hold.
TEST_F(Retrieval, NoStaleReadAcrossThreads) {
  gat_->cache_on = 1;
  setACLCacheMaxSize(gat_, 100);
  ASSERT_GE(be_.ri()->nconnections, 2);
  storeAcl(10, {"group:cn=staff:normal:r"});
  ASSERT_EQ(0, CreateEntryInAclPropTable(10, 1, &req_));
  ASSERT_EQ(0, AddToSrcTable(10, -1, 10, 1, &req_));
  ASSERT_EQ(0, AddToSrcTable(12, -1, 10, 1, &req_));
  commit();
  rdbminfo* ri = be_.ri();
  std::atomic<int> version{1};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Transactions belong to a connection, so the writer needs its own; its commits must not end
    // the work of the reader on ce_.
    connection_entry* ce = &ri->connections[1];
    _RDBMRequest req{be_.be(), nullptr, nullptr, ce, 0};
    for (int v = 2; v <= 30; ++v) {
      _rdbm_wr_lock(&ri->acl_lock);
      aclstruct* acl = nullptr;
      // Odd versions grant r (1) and even ones r and s (1 + 4 = 5), so the reader can tell from
      // the version number alone which rows it must find. The rows stored at the start are version
      // 1.
      AddAclValue("CN=STAFF", 2, ACL_CLASS_NORMAL, v % 2 ? ACL_PERM_R : ACL_PERM_R | ACL_PERM_S, 0, &acl, nullptr,
                  nullptr);
      int rc = DeleteDnEidRows(10, ACL_KIND_ACL, &req, "CN=STAFF");
      if (rc == 0) rc = InsertAclEntry(10, acl, acl->perms, &req);
      FreeAclStruct(acl);
      EXPECT_EQ(0, rc);
      EXPECT_TRUE(dbx_ok(DBXTransact(ri->henv, ce->hdbc, SQL_COMMIT)));
      // The commit, the dropping of the cached copy and the new version number all come before the
      // unlock. If the lock were released earlier, a reader could load the old rows into the cache
      // again or compare them with the wrong version.
      AclCacheDeleteEntry(10, gat_);
      version = v;
      _rdbm_wr_unlock(&ri->acl_lock);
    }
    done = true;
  });
  int reads = 0;
  // Runs until the writer is done, but for at least five reads, so that something is checked even
  // when the writer finishes first.
  while (!done || reads < 5) {
    _rdbm_rd_lock(&ri->acl_lock);
    // Read under the lock, so that the number belongs to the rows loaded below. The request is
    // made anew in each pass; one kept from the last pass could answer from its own copy.
    int v = version;
    accessrequestinfo* ari = nullptr;
    ASSERT_EQ(0, CreateAccessRequestStruct(&ari));
    ari->req = &req_;
    ari->targeteid = 12;
    EXPECT_EQ(0, GetEffectiveAclAttributes(ari, nullptr));
    EXPECT_EQ(std::string("2|CN=STAFF|-|1:") + (v % 2 ? "1" : "5") + "/0", joined(ari->aclinfo->acls)) << v;
    FreeAccessRequestInfoStruct(ari);
    // The reader's snapshot ends with its transaction.
    DBXTransact(ri->henv, ce_->hdbc, SQL_COMMIT);
    _rdbm_rd_unlock(&ri->acl_lock);
    ++reads;
  }
  // The writer uses variables of this function by reference, so it must have ended before they go
  // out of scope.
  writer.join();
}

}  // namespace
