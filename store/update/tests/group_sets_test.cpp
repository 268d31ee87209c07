// Group sets, the closure queries, the member-URL tests and member values
// read on demand from the attribute tables.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/update/include/group_sets.h"
#include "store/update/tests/group_env.h"

namespace {

using Rows = std::vector<std::string>;

// Scope 0 matches the base alone, 1 exactly one level below it and not the base, 2 the base and
// everything under it. Other scope numbers, here 3 and -1, match nothing, and DNs are compared
// without regard to case.
TEST(MemberUrl, ScopeTable) {
  const struct {
    const char* base;
    int scope;
    const char* dn;
    bool match;
  } cases[] = {
      {"O=X", 0, "O=X", true},          {"O=X", 0, "o=x", true},           {"O=X", 0, "CN=A,O=X", false},
      {"O=X", 1, "CN=A,O=X", true},     {"o=x", 1, "CN=A,O=X", true},      {"O=X", 1, "CN=B,CN=A,O=X", false},
      {"O=X", 1, "O=X", false},         {"O=X", 2, "CN=B,CN=A,O=X", true}, {"O=X", 2, "O=X", true},
      {"O=X", 2, "CN=A,O=Y", false},    {"O=X", 2, "CN=A,O=XX", false},    {"O=X", 3, "O=X", false},
      {"O=X", -1, "O=X", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.base << " " << c.scope << " " << c.dn);
    EXPECT_EQ(match_scope(c.base, c.scope, c.dn), c.match);
  }
}

// A null or empty filter sets no condition and gives 0. A filter that cannot be parsed gives -1,
// the same as one that does not match, so the result does not tell the two apart.
TEST(MemberUrl, FilterTable) {
  entry* e = str2entry("dn: cn=a,o=x\nobjectclass: person\ncn: a\nsn: Smith\n", 0, 0);
  ASSERT_NE(e, nullptr);
  const struct {
    const char* filter;
    int rc;
  } cases[] = {{nullptr, 0},        {"", 0},           {"(sn=smith)", 0},  {"(sn=jones)", -1},
               {"(&(cn=a)(sn=s*))", 0}, {"(|(cn=b)(sn=x))", -1}, {"(sn=smith", -1}, {"garbage((", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter ? c.filter : "(null)");
    EXPECT_EQ(match_filter(c.filter, e), c.rc);
  }
  entry_free(e);
}

TEST(GroupSets, SetsAndEidLists) {
  EID_Set set;
  set.add({7, GRP_ATTR_MEMBER});
  // The set is keyed by EID alone: this second add of 7 is dropped and the attrs of the first
  // stay.
  set.add({7, GRP_ATTR_UNIQUEMEMBER});
  set.add({9, GRP_ATTR_UNIQUEMEMBER});
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.begin()->attrs, GRP_ATTR_MEMBER);
  EXPECT_TRUE(set.contains(9));
  EXPECT_FALSE(set.contains(8));

  // 30 of the largest EIDs fit the 600 bytes the callers give.
  EID_Set big;
  // Every seventh entry, ten of the 70 (i = 0, 7 ... 63), carries the other attribute, which
  // leaves 60 for GRP_ATTR_MEMBER.
  for (uint32_t i = 0; i < 70; ++i) big.add({0xFFFFFFFEu - i, i % 7 == 0 ? GRP_ATTR_UNIQUEMEMBER : GRP_ATTR_MEMBER});
  const EID_Attrs_t* cur = big.begin();
  const EID_Attrs_t* const end = big.end();
  char buf[600];
  int total = 0, chunks = 0;
  // Each call moves cur past what it has consumed, so the 60 matches come as two lists of 30 and a
  // third call returns 0 to end the loop.
  while (int n = format_eid_list(30, buf, sizeof buf, cur, end, GRP_ATTR_MEMBER)) {
    EXPECT_LE(n, 30);
    total += n;
    ++chunks;
  }
  EXPECT_EQ(total, 60);
  EXPECT_EQ(chunks, 2);
  EXPECT_EQ(cur, end);
  cur = big.begin();
  ASSERT_EQ(format_eid_list(2, buf, sizeof buf, cur, end, GRP_ATTR_MEMBER), 2);
  // The first EID, 4294967294, is a uniqueMember and is skipped, so the list starts with the one
  // for i = 1.
  EXPECT_STREQ(buf, "4294967293, 4294967292");
  cur = big.begin();
  // Two ten-digit EIDs and the separator need more than 15 bytes. The result is then 0, just as at
  // the end of the set, so the buffer must be sized for the largest list asked for.
  EXPECT_EQ(format_eid_list(30, buf, 15, cur, end, GRP_ATTR_MEMBER), 0);

  char small[4];
  int room = sizeof small;
  unsigned long eid = 123;
  // The result points just past the last digit and room drops by the digits written: 4 - 3 = 1.
  // Four digits do not fit a room of 3 and give null.
  EXPECT_EQ(eid2str(eid, small, &room), small + 3);
  EXPECT_EQ(room, 1);
  room = 3;
  unsigned long e4 = 1234;
  EXPECT_EQ(eid2str(e4, small, &room), nullptr);
}

TEST(GroupSets, RequestedComputedAttributes) {
  asyntaxinfo all_members{}, all_groups{}, other{};
  all_members.asi_wellknown = -7;
  all_groups.asi_wellknown = -8;
  other.asi_wellknown = 0;
  DynamicGroupAttributeInfo info;
  info.checkAttr(&other);
  EXPECT_FALSE(info.edupRequired());
  info.checkAttr(&all_members);
  EXPECT_TRUE(info.allMembersRequested());
  EXPECT_FALSE(info.allGroupsRequested());
  info.checkAttr(&all_groups);
  // Requests add up: an ordinary attribute checked later does not clear what was seen before.
  info.checkAttr(&other);
  EXPECT_TRUE(info.allGroupsRequested());
  EXPECT_TRUE(info.edupRequired());
}

TEST(GroupSets, Superuser) {
  Operation op;
  _RDBMRequest r{nullptr, nullptr, &op, nullptr, 0};
  EXPECT_FALSE(caller_is_superuser(nullptr));
  // Flags alone are no administrator: a bound identity is needed.
  op.o_user_type = 4;
  EXPECT_FALSE(caller_is_superuser(&r));
}

class GroupQueries : public grptest::GroupEnv {
 protected:
  GroupQueries() {
    loadSchema();
    addEntry(1, -1, "O=X");
    addEntry(2, 1, "CN=A,O=X");
    addEntry(3, 1, "CN=B,O=X");
    addEntry(4, 1, "CN=C,O=X");
    // Only A -> B and B -> C are linked; the row for A -> C comes from the closure. The commit is
    // needed because the tests query on connection 1 while the links are made on connection 0.
    // EXPECT is used since a constructor cannot hold a gtest ASSERT.
    for (auto [a, d] : {std::pair{2ul, 3ul}, {3ul, 4ul}}) EXPECT_EQ(link(a, d), 0);
    commit();
  }

  // Sorted, so that the expectations do not depend on the order in which the database returns
  // rows.
  static std::vector<uint32_t> eids(const EID_Set& s) {
    std::vector<uint32_t> out;
    for (const EID_Attrs_t& e : s) out.push_back(e.eid);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(GroupQueries, ClosureBothWays) {
  _RDBMRequest r = request(1);
  EID_Set below, above, self;
  unsigned long a = 2, c = 4;
  ASSERT_EQ(nested_grp_all_members(&r, &a, below), 0);
  EXPECT_EQ(eids(below), (std::vector<uint32_t>{3, 4}));
  ASSERT_EQ(nested_grp_all_groups(&r, &c, above), 0);
  EXPECT_EQ(eids(above), (std::vector<uint32_t>{2, 3}));
  char dn[] = "CN=B,O=X";
  // The EID is looked up from the DN here, and the result holds B's own EID 3 besides its group 2.
  ASSERT_EQ(get_nested_group_eids(&r, dn, self, true, MEMBERSHIP_GROUPS, NO_EID), 0);
  EXPECT_EQ(eids(self), (std::vector<uint32_t>{2, 3}));
  EID_Set none;
  char nodn[] = "CN=NOBODY,O=X";
  EXPECT_EQ(get_nested_group_eids(&r, nodn, none, true, MEMBERSHIP_MEMBERS, NO_EID), 32);
  // A membership type outside the enumeration is refused with 1 and the set stays empty.
  EXPECT_EQ(get_nested_group_eids(&r, dn, none, false, static_cast<membership_attribute_type>(5), 3), 1);
  EXPECT_EQ(none.size(), 0u);
}

struct Seen {
  std::vector<std::string> dns;
  size_t stop_after = 100;
};
int collect(_RDBMRequest*, char* dn, int kind, void* arg) {
  auto* s = static_cast<Seen*>(arg);
  EXPECT_EQ(kind, GRP_KIND_NESTED);
  s->dns.push_back(dn);
  // Any nonzero code would do to stop the walk; 53 is distinctive enough to show that add_eid_set
  // hands it back unchanged.
  return s->dns.size() >= s->stop_after ? 53 : 0;
}

TEST_F(GroupQueries, GroupsOfASetGoToTheCallback) {
  _RDBMRequest r = request(1);
  EID_Set set;
  set.add({4, 3});
  set.add({2, 3});
  Seen all;
  ASSERT_EQ(add_eid_set(&r, set, collect, &all), 0);
  // DNs arrive in the order the EIDs were added, 4 before 2, not in EID order.
  EXPECT_EQ(all.dns, (std::vector<std::string>{"CN=C,O=X", "CN=A,O=X"}));
  Seen first;
  first.stop_after = 1;
  EXPECT_EQ(add_eid_set(&r, set, collect, &first), 53);
  EXPECT_EQ(first.dns.size(), 1u);
}

TEST_F(GroupQueries, MemberValuesOnDemand) {
  asyntaxinfo* member = ldcf_api_attr_get_info("member", 0);
  ASSERT_NE(member, nullptr);
  ASSERT_EQ(create_attr_table(member, ri(), conn(0)->hdbc, 0), 0);
  commit();
  const std::string table = member->asi_table_name;
  ASSERT_TRUE(db_.psql("INSERT INTO " + table + " (eid, member, member_t, rmember_t, omember) VALUES "
                       "(2, 'CN=B,O=X', 'CN=B,O=X', '', 'member: cn=b,o=x'), "
                       "(2, 'CN=C,O=X', 'CN=C,O=X', '', 'member: cn=c,o=x'), "
                       "(3, 'CN=A,O=X', 'CN=A,O=X', '', 'member: cn=a,o=x')"));
  // The entry starts with a value the table does not have; the read must replace it, not append to
  // it.
  entry* e = str2entry("dn: cn=a,o=x\nobjectclass: groupofnames\nmember: cn=stale\n", 0, 0);
  ASSERT_NE(e, nullptr);
  // SetMemberFlagFromDB is given no EID of its own and relies on this one.
  e->e_id = 2;
  _RDBMRequest r = request(1);
  SQLHDBC hdbc = 0;
  allOpStruct* all_op = nullptr;
  updateStruct* upd = nullptr;
  int found = 0;
  ASSERT_EQ(GetAdditionalValues(&r, &hdbc, &all_op, &upd, e, "member", 2, 0, &found, 0), DBX_SUCCESS);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(hdbc, conn(1)->hdbc);
  attr* a = attr_find(e, "member", 0, nullptr);
  ASSERT_NE(a, nullptr);
  std::vector<std::string> vals;
  for (berval** v = a->a_vals; v && *v; ++v) vals.emplace_back((*v)->bv_val, (*v)->bv_len);
  std::sort(vals.begin(), vals.end());
  // The values come from the omember column, without the leading "member: "; the member column
  // holds the upper-case form. The row of EID 3 stays out.
  EXPECT_EQ(vals, (std::vector<std::string>{"cn=b,o=x", "cn=c,o=x"}));

  // Past its deadline the read stops before the first row.
  found = 0;
  // The eighth argument is an absolute time, and the 0 passed before sets no limit. Five seconds
  // ago has already passed, hence 3.
  EXPECT_EQ(GetAdditionalValues(&r, &hdbc, &all_op, &upd, e, "member", 2, time(nullptr) - 5, &found, 0), 3);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(GetAdditionalValues(&r, &hdbc, &all_op, &upd, e, "nosuchattr", 2, 0, &found, 0), 1);

  // The flag follows the table.
  e->e_flags = 0;
  ASSERT_EQ(SetMemberFlagFromDB(conn(1)->hdbc, e, "member", nullptr), 0);
  EXPECT_EQ(e->e_flags & ENTRY_FLAG_MEMBERS, ENTRY_FLAG_MEMBERS);
  // EID 3 still has its row, so the flag must depend on this entry's rows and not on whether the
  // table is empty. The next call has to clear a bit that is set.
  ASSERT_TRUE(db_.psql("DELETE FROM " + table + " WHERE eid = 2"));
  ASSERT_EQ(SetMemberFlagFromDB(conn(1)->hdbc, e, "member", member), 0);
  EXPECT_EQ(e->e_flags & ENTRY_FLAG_MEMBERS, 0);
  EXPECT_EQ(SetMemberFlagFromDB(conn(1)->hdbc, e, "cn", nullptr), 1);
  entry_free(e);
}

}  // namespace
