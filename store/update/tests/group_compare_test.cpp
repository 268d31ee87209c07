// Group compare on the real database: member and uniquemember of one
// group, orv-allMembers through nested static groups and member URLs,
// orv-allGroups, long member DNs and the statements a large set needs.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/include/group_compare.h"
#include "store/update/tests/group_env.h"
#include "support/include/debuglog.h"

namespace {

// Fixture that writes entries, value rows and closure rows separately, so a test can give each
// table just what it needs. Nothing derives one from another: a member line in an entry's text has
// no value row until value() adds it.
class GroupCompare : public grptest::GroupEnv {
 protected:
  void SetUp() override {
    loadSchema();
    // The value tables must exist before value() asks for their columns.
    for (const char* a : {"member", "uniquemember", "objectclass", "memberurl"}) {
      asyntaxinfo* info = ldcf_api_attr_get_info(a, 0);
      ASSERT_NE(info, nullptr) << a;
      ASSERT_EQ(create_attr_table(info, ri(), conn(0)->hdbc, 0), 0) << a;
    }
    commit();
    admin_.o_dn = strdup("CN=ROOT");
    admin_.o_user_type = 4;
  }
  // Only tree() hangs a registry on the back end, so tests that skip it find none here.
  void TearDown() override {
    if (auto* reg = rdbm_dyn_groups(be_.be())) reg->dyn_grps_clear();
  }

  // One value row of attr for entry eid, in the columns its table has.
  void value(const char* attr, unsigned eid, const std::string& v) {
    asyntaxinfo* info = ldcf_api_attr_get_info(attr, 0);
    ASSERT_NE(info, nullptr);
    const std::string table = info->asi_table_name;
    // The column names are read once per table and kept, in table order, for later rows.
    auto& cols = columns_[table];
    if (cols.empty()) {
      // The table name has the form schema.table; the catalog query needs the two halves apart.
      const auto dot = table.find('.');
      for (const auto& r : db_.rows("SELECT column_name FROM information_schema.columns WHERE table_schema = lower('" +
                                    table.substr(0, dot) + "') AND table_name = lower('" + table.substr(dot + 1) +
                                    "') ORDER BY ordinal_position"))
        cols.push_back(r[0]);
    }
    // Lowered to match the names in the catalog, which the comparisons below test exactly.
    std::string col = info->asi_value_column->col_name;
    for (char& ch : col) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    std::string names, vals;
    for (const std::string& c : cols) {
      std::string x = "''";
      // Columns matching none of these cases stay an empty string. The _t column takes the first
      // 240 bytes, and the o column the text form: value("member", 3, "CN=X,O=X") stores "member:
      // CN=X,O=X" there.
      if (c == "eid") x = std::to_string(eid);
      else if (c == col) x = "'" + v + "'";
      else if (c == col + "_t") x = "'" + v.substr(0, 240) + "'";
      else if (c == "o" + col) x = "'" + std::string(attr) + ": " + v + "'";
      // Names and values grow in step, so each value stays under its column.
      names += (names.empty() ? "" : ", ") + c;
      vals += (vals.empty() ? "" : ", ") + x;
    }
    ASSERT_TRUE(db_.psql("INSERT INTO " + table + " (" + names + ") VALUES (" + vals + ")"));
  }
  // An entry row with its classes, and each class as a value row.
  void group(unsigned eid, const std::string& ndn, std::vector<std::string> classes, const std::string& extra = "") {
    // The entry text keeps the classes as given, while the value rows below hold them in upper
    // case. Lines in extra, such as member, go into the text alone.
    std::string text;
    for (const auto& c : classes) text += "objectclass: " + c + "\n";
    addEntryText(eid, ndn, text + extra);
    for (std::string c : classes) {
      for (char& ch : c) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      value("objectclass", eid, c);
    }
  }
  // Stores an entry under the normalized DN ndn, with the lower-case form as the DN in its text.
  void addEntryText(unsigned eid, const std::string& ndn, const std::string& body) {
    std::string lower = ndn;
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    entry* e = str2entry(("dn: " + lower + "\n" + body).c_str(), 0, 0);
    ASSERT_NE(e, nullptr);
    e->e_id = eid;
    // The parent is fixed at EID 1, so O=X has to be added before any entry made here.
    conn(0)->updateInfo->peid_param = 1;
    int executed = 0, withCreator = 0;
    // A writable copy, since the call takes a plain char pointer.
    std::string n = ndn;
    ASSERT_EQ(bind_and_execute(e, &op_, ri(), conn(0), n.data(), nullptr, &executed, &withCreator, nullptr), 0);
    commit();
    entry_free(e);
  }
  // Records d as a group below a in the table of nested groups.
  void closureRow(unsigned a, unsigned d) {
    ASSERT_TRUE(db_.psql("INSERT INTO ldaps.ldap_grp_desc VALUES (" + std::to_string(a) + ", " + std::to_string(d) +
                         ", 1)"));
  }

  // The tree: G holds H, U, N and D below it; H lists X; U (unique names)
  // lists Y; N (no group class) lists Z; D selects sn=dyn by URL.
  void tree() {
    addEntry(1, -1, "O=X");
    group(2, "CN=G,O=X", {"groupOfNames", "orv-nestedGroup"}, "member: cn=other,o=x\n");
    // CN=OTHER has no entry of its own; the direct compare still finds it through this row.
    value("member", 2, "CN=OTHER,O=X");
    group(3, "CN=H,O=X", {"groupOfNames"}, "member: cn=x,o=x\n");
    value("member", 3, "CN=X,O=X");
    group(4, "CN=U,O=X", {"groupOfUniqueNames"}, "uniquemember: cn=y,o=x\n");
    value("uniquemember", 4, "CN=Y,O=X");
    // N has a closure row and a member row like H, so only its class keeps Z from counting as a
    // member of G.
    group(5, "CN=N,O=X", {"container"}, "member: cn=z,o=x\n");
    value("member", 5, "CN=Z,O=X");
    group(9, "CN=D,O=X", {"groupOfURLs"}, "memberURL: ldap:///o=x??sub?(sn=dyn)\n");
    addEntryText(6, "CN=X,O=X", "objectclass: person\ncn: x\nsn: x\n");
    addEntryText(7, "CN=Y,O=X", "objectclass: person\ncn: y\nsn: y\n");
    addEntryText(10, "CN=W,O=X", "objectclass: person\ncn: w\nsn: dyn\n");
    // Written by hand: the member values above do not mention H, U, N or D.
    for (unsigned d : {3u, 4u, 5u, 9u}) closureRow(2, d);
    value("memberurl", 9, "ldap:///o=x??sub?(sn=dyn)");
    if (!rdbm_dyn_groups(be_.be())) ri()->dyn_groups = new DynamicGroups;  // the back end's close deletes it
    // The load comes after all rows are in place, since it reads the groups from the database.
    ASSERT_EQ(rdbm_back_dyn_grp_init(be_.be(), conn(1)), 0);
    // If D were not registered, the case of W, which only its URL selects, could not answer 6.
    ASSERT_NE(rdbm_dyn_groups(be_.be())->findGroup(9), nullptr);
  }

  std::map<std::string, std::vector<std::string>> columns_;
  Operation admin_;
};

// Answers are 6 for a match, 5 for none, 16 when the group has no values of the attribute and 32
// when the target is missing. For kind 'g' the roles turn round: the target is the entry and the
// value is the group.
TEST_F(GroupCompare, CompareTable) {
  tree();
  asyntaxinfo* member = ldcf_api_attr_get_info("member", 0);
  const struct {
    const char* name;
    char kind;  // 'm' member, 'a' orv-allMembers, 'g' orv-allGroups
    const char* target;
    const char* value;
    int rc;
  } cases[] = {
      {"nested member", 'a', "CN=G,O=X", "CN=X,O=X", 6},
      {"not a direct member", 'm', "CN=G,O=X", "cn=x,o=x", 5},
      {"direct member, other spelling", 'm', "CN=G,O=X", "cn=Other, o=X", 6},
      {"group without member values", 'm', "CN=U,O=X", "cn=y,o=x", 16},
      {"unique names below", 'a', "CN=G,O=X", "CN=Y,O=X", 6},
      {"member of a non-group below", 'a', "CN=G,O=X", "CN=Z,O=X", 5},
      {"selected by a member URL below", 'a', "CN=G,O=X", "CN=W,O=X", 6},
      {"no such member entry", 'a', "CN=G,O=X", "CN=NOBODY,O=X", 5},
      {"no such group", 'a', "CN=NOGROUP,O=X", "CN=X,O=X", 32},
      {"all groups of an entry", 'g', "cn=x, o=x", "CN=G,O=X", 6},
      {"all groups, not one", 'g', "cn=z,o=x", "CN=G,O=X", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    _RDBMRequest r = request(1, &admin_);
    // Fresh writable copies for each case, because the compare functions take char pointers.
    std::string target = c.target, value = c.value;
    // bv points into value and carries its length, so value must outlive the call.
    berval bv{static_cast<ber_len_t>(value.size()), value.data()};
    int rc = c.kind == 'm'   ? rdbm_compare_member(&r, target.data(), member, &bv)
             : c.kind == 'a' ? rdbm_compare_allMembers(&r, target.data(), value.data())
                             : rdbm_compare_allGroups(&r, target.data(), value.data());
    EXPECT_EQ(rc, c.rc);
  }
}

// Member DNs of 240 bytes use the short statements, of 241 the long ones,
// which compare the whole DN; a DN of 4001 bytes is refused.
TEST_F(GroupCompare, LongMemberDns) {
  addEntry(1, -1, "O=X");
  group(3, "CN=H,O=X", {"groupOfNames"});
  // The two DNs of 241 bytes differ only in their last byte.
  auto dnOf = [](size_t len, char last) { return "CN=" + std::string(len - 7, 'A') + ",O=" + last; };
  // dnOf adds 7 fixed bytes to len - 7 letters: for 240 that is "CN=", 233 times A, ",O=" and the
  // last byte.
  const std::string at240 = dnOf(240, 'X'), at241 = dnOf(241, 'X'), other241 = dnOf(241, 'Y');
  ASSERT_EQ(at240.size(), 240u);
  ASSERT_EQ(at241.size(), 241u);
  // The shared prefix is the point: cut to 240 bytes, other241 would look like the stored at241.
  ASSERT_EQ(other241.substr(0, 240), at241.substr(0, 240));
  value("member", 3, at240);
  value("member", 3, at241);
  asyntaxinfo* member = ldcf_api_attr_get_info("member", 0);
  _RDBMRequest r = request(1, &admin_);
  // Only the first two DNs are stored. The last is 3 + 3998 = 4001 bytes long and gets 19.
  const struct {
    std::string dn;
    int rc, found;
  } cases[] = {{at240, 0, 1}, {at241, 0, 1}, {other241, 0, 0}, {"CN=" + std::string(3998, 'A'), 19, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dn.size());
    std::string dn = c.dn;
    // Starts at -1 so the check below proves that find_member sets it, on refusal too.
    int found = -1;
    EXPECT_EQ(find_member(&r, 3, member, dn.data(), &found), c.rc);
    EXPECT_EQ(found, c.found);
    EID_Set one;
    one.add({3, GRP_ATTR_BOTH});
    // An error code passes through unchanged; otherwise found decides between 6 and 5. For
    // other241, rc 0 and found 0 give 5.
    EXPECT_EQ(compare_static_without_ACLs(&r, one, dn.data()), c.rc ? c.rc : c.found ? 6 : 5);
  }
  int found = 0;
  std::string x = "CN=X,O=X";
  // EID 77 has no member values at all, which is 16, unlike group 3, where a DN that is not listed
  // gives 0 with found 0.
  EXPECT_EQ(find_member(&r, 77, member, x.data(), &found), 16);
}

// 61 groups, the last listing X: three COUNT statements of at most 30
// groups each answer 6.
TEST_F(GroupCompare, LargeSetNeedsOneStatementPerThirtyGroups) {
  addEntry(1, -1, "O=X");
  EID_Set set;
  // EIDs 100 to 160. At 30 a statement they need 30 + 30 + 1, hence three.
  for (unsigned i = 0; i < 61; ++i) {
    const unsigned eid = 100 + i;
    // Only the class row is written; this compare needs no entry for the groups.
    value("objectclass", eid, "GROUPOFNAMES");
    set.add({eid, GRP_ATTR_BOTH});
  }
  value("member", 160, "CN=X,O=X");
  char* text = nullptr;
  size_t size = 0;
  // Statements are counted from the debug log, which is sent to memory for the length of one call.
  FILE* log = open_memstream(&text, &size);
  ASSERT_NE(log, nullptr);
  // Log stream, name and mask are global, so all three are saved before they are replaced.
  FILE* savedFp = debug_fp;
  char* savedName = debug_file_string;
  const unsigned savedMask = read_ldap_debug();
  char name[] = "memory";
  debug_fp = log;
  debug_file_string = name;
  // Turns on the level at which the prepared statements are logged.
  write_ldap_debug(static_cast<int>(levelmap[13]));
  _RDBMRequest r = request(1, &admin_);
  std::string dn = "CN=X,O=X";
  const int rc = compare_static_without_ACLs(&r, set, dn.data());
  // Restored before the stream is closed and before any check, so that later logging cannot use
  // the closed stream or the local name.
  write_ldap_debug(static_cast<int>(savedMask));
  debug_fp = savedFp;
  debug_file_string = savedName;
  // Closing flushes the stream; only then are text and size sure to be complete. The buffer stays
  // ours to free.
  fclose(log);
  EXPECT_EQ(rc, 6);
  int counts = 0;
  // Stepping one byte past each hit lets strstr find the next one instead of the same one again.
  for (const char* p = text; (p = strstr(p, "SQLPrepare(SELECT COUNT(")); ++p) ++counts;
  free(text);
  EXPECT_EQ(counts, 3);
}

}  // namespace
