// The one-time recomputation of the nested-group closure from the
// orv-memberGroup links, with its history marker.
#include <gtest/gtest.h>

#include <algorithm>

#include "store/update/include/grp_desc_rebuild.h"
#include "store/update/tests/group_env.h"

namespace {

using Rows = std::vector<std::string>;

class GrpDescRebuild : public grptest::GroupEnv {
 protected:
  GrpDescRebuild() {
    EXPECT_EQ(create_migration_table(ri(), conn(0)->hdbc), 0);
    commit();
    addEntry(1, -1, "O=X");
    addEntry(2, 1, "CN=A,O=X");
    addEntry(3, 1, "CN=B,O=X");
    addEntry(4, 1, "CN=C,O=X");
  }
  int rebuild() {
    _RDBMRequest r = request(0);
    return rebuild_ldap_grp_desc(&r);
  }
  bool marked() {
    return !db_.rows("SELECT 1 FROM ldaps.qrlsrdbmhistory WHERE feature = 'GRP_DESC_CORRECTION_DONE' AND "
                     "release = '6.0'")
                .empty();
  }
};

// A -> B, B -> C and A -> C directly: two paths from A to C, whatever
// order the links are read in. Rows left by older rules go; a value that
// names no entry is no link; a second start changes nothing.
TEST_F(GrpDescRebuild, RecomputesOnceFromTheLinks) {
  addMemberGroupValue(2, "CN=B,O=X");
  addMemberGroupValue(3, "CN=C,O=X");
  addMemberGroupValue(2, "CN=C,O=X");
  addMemberGroupValue(2, "CN=NOBODY,O=X");
  ASSERT_TRUE(db_.psql("INSERT INTO ldaps.ldap_grp_desc VALUES (2, 4, 7), (9, 9, 1)"));
  ASSERT_EQ(rebuild(), 0);
  const Rows want{"2,3,1", "2,4,2", "3,4,1"};
  EXPECT_EQ(closure(), want);
  EXPECT_TRUE(marked());
  // With the marker the table is left alone.
  ASSERT_TRUE(db_.psql("INSERT INTO ldaps.ldap_grp_desc VALUES (9, 9, 1)"));
  ASSERT_EQ(rebuild(), 0);
  EXPECT_EQ(closure(), (Rows{"2,3,1", "2,4,2", "3,4,1", "9,9,1"}));
  EXPECT_EQ(db_.rows("SELECT COUNT(*) FROM ldaps.qrlsrdbmhistory WHERE feature = 'GRP_DESC_CORRECTION_DONE'")[0][0],
            "1");
}

TEST_F(GrpDescRebuild, NoLinksEmptiesTheTable) {
  ASSERT_TRUE(db_.psql("INSERT INTO ldaps.ldap_grp_desc VALUES (2, 3, 1)"));
  ASSERT_EQ(rebuild(), 0);
  EXPECT_EQ(closure(), Rows{});
  EXPECT_TRUE(marked());
}

// A cycle among the links, or rows the table refuses: the rebuild fails,
// inserts nothing, writes no marker, and runs again at the next start.
TEST_F(GrpDescRebuild, FailuresLeaveNoMarker) {
  addMemberGroupValue(2, "CN=B,O=X");
  addMemberGroupValue(3, "CN=A,O=X");
  EXPECT_EQ(rebuild(), 19);
  EXPECT_EQ(closure(), Rows{});
  EXPECT_FALSE(marked());

  ASSERT_TRUE(db_.psql("DELETE FROM ldaps.membergroup WHERE eid = 3"));
  addMemberGroupValue(3, "CN=C,O=X");
  addMemberGroupValue(2, "CN=C,O=X");
  ASSERT_TRUE(db_.psql("ALTER TABLE ldaps.ldap_grp_desc ADD CONSTRAINT one_path CHECK (usage < 2)"));
  EXPECT_NE(rebuild(), 0);
  EXPECT_EQ(closure(), Rows{});
  EXPECT_FALSE(marked());

  ASSERT_TRUE(db_.psql("ALTER TABLE ldaps.ldap_grp_desc DROP CONSTRAINT one_path"));
  ASSERT_EQ(rebuild(), 0);
  EXPECT_EQ(closure(), (Rows{"2,3,1", "2,4,2", "3,4,1"}));
  EXPECT_TRUE(marked());
}

// The computed rows do not depend on the order of the links.
TEST(GrpDescRows, SameRowsForEveryLinkOrder) {
  std::vector<std::pair<unsigned, unsigned>> links{{1, 2}, {2, 3}, {1, 3}, {3, 4}, {5, 1}};
  std::sort(links.begin(), links.end());
  Rows first;
  do {
    _member_grp* list = nullptr;
    for (auto [p, c] : links) ASSERT_EQ(member_grp_list_add(&list, p, c), 0);
    _nested_grp* rows = nullptr;
    ASSERT_EQ(compute_grp_desc_rows(list, &rows), 0);
    Rows got;
    for (_nested_grp* r = rows; r; r = r->next)
      got.push_back(std::to_string(r->aeid) + "," + std::to_string(r->deid) + "," + std::to_string(r->usage));
    std::sort(got.begin(), got.end());
    if (first.empty()) first = got;
    EXPECT_EQ(got, first);
    free_member_grp_list(list);
    free_nested_grp_list(rows);
  } while (std::next_permutation(links.begin(), links.end()));
  EXPECT_EQ(first, (Rows{"1,2,1", "1,3,2", "1,4,2", "2,3,1", "2,4,1", "3,4,1", "5,1,1", "5,2,1", "5,3,2", "5,4,2"}));
  _member_grp* none = nullptr;
  EXPECT_EQ(member_grp_list_add(&none, NO_EID, 1), 1);
  EXPECT_EQ(member_grp_list_add(&none, 1, NO_EID), 1);
}

}  // namespace
