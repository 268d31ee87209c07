// The ACL-table upkeep of the updates as rows on the real tables: the
// source triple and rows of an added entry, sources re-pointed by a
// modify, a delete and a move, and subject DNs rewritten by a rename.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "store/access/tests/acl_env.h"

namespace {

using acltest::Rows;
using acltest::Values;
using Mods = std::vector<std::pair<int, std::pair<std::string, std::string>>>;

// Fixture for the upkeep tests. Entry 1, O=X, has no parent and holds both an ACL and an owner, so
// an entry below it with nothing of its own reads "1 1 1" in the source checks. The helpers read
// the ldaps tables with plain SQL, so the tests judge the stored rows and not the code's own view
// of them.
class Upkeep : public acltest::AclEnv {
 protected:
  Upkeep() {
    // EXPECT and not ASSERT: the fatal gtest macros return from the function, which a constructor
    // does not allow.
    EXPECT_EQ(put(1, -1, "O=X", {"organization"}, "",
                  {{"aclEntry", "group:CN=ANYBODY:normal:rsc"}, {"entryOwner", "access-id:CN=OWNER,O=X"}}),
              0);
  }
  std::string n(unsigned eid) { return std::to_string(eid); }
  // The rows are sorted so that they can be compared with a literal list, and a NULL filter reads
  // as "". Filter rows that share subject and class have no fixed order between them.
  Rows aclperm(unsigned eid) {
    return rows("SELECT acldn, acldntype, attrclass, perms, denyperms, coalesce(aclfilter, '') FROM ldaps.aclperm "
                "WHERE eid = " + n(eid) + " ORDER BY acldn, attrclass");
  }
  // Gives the first column of the first row, or "none" without a row. That keeps a missing flag
  // row apart from a stored "0".
  std::string one(const std::string& sql) {
    Rows r = rows(sql);
    return r.empty() ? "none" : r[0][0];
  }
  // "1" or "0" for a stored flag, "none" when the entry has no propagation row, as an entry that
  // only inherits its ACL.
  std::string aclprop(unsigned eid) { return one("SELECT aclprop FROM ldaps.aclprop WHERE eid = " + n(eid)); }
  std::string inherit(unsigned eid) { return one("SELECT aclinherit FROM ldaps.aclinherit WHERE eid = " + n(eid)); }
  std::string ownerprop(unsigned eid) { return one("SELECT ownerprop FROM ldaps.ownerprop WHERE eid = " + n(eid)); }
  // In the expected rows type 1 goes with an access-id owner and type 2 with a group.
  Rows owners(unsigned eid) {
    return rows("SELECT ownerdn, ownerdntype FROM ldaps.entryowner WHERE eid = " + n(eid) + " ORDER BY ownerdn");
  }
};

// Entries 2, 3 and 4 are the three kinds of parent: an ACL that does not propagate, a filter ACL,
// and nothing of its own. The cases are then added below them or directly below entry 1.
TEST_F(Upkeep, AnAddedEntryGetsItsRowsAndTheSourcesOfItsAncestors) {
  ASSERT_EQ(put(2, 1, "OU=NP,O=X", {}, "", {{"aclEntry", "group:CN=ANYBODY:normal:r"}, {"aclPropagate", "FALSE"}}), 0);
  ASSERT_EQ(put(3, 1, "OU=F,O=X", {}, "",
                {{"orv-filterAclEntry", "group:CN=ANYBODY:(ou=a):normal:r"}, {"orv-filterAclInherit", "FALSE"}}),
            0);
  ASSERT_EQ(put(4, 1, "OU=I,O=X"), 0);
  // The triple names the entry the owners come from, the entry the ACL comes from, and the ACL
  // kind, 1 for normal and 2 for filter. Case 11 reads "1 3 2": owners from entry 1, the filter
  // ACL from its parent 3.
  const struct {
    unsigned eid;
    int parent;
    Values restricted;
    const char* src;  // OWNSRC ACLSRC ACLTYPE
    size_t permRows;
    const char* aclprop;
    const char* inherit;
    const char* ownerprop;
  } cases[] = {
      // Sources from the ancestors: a non-propagating ACL is passed over,
      // a filter ACL always reaches, an inheriting parent passes its own.
      {10, 2, {}, "1 1 1", 0, "none", "none", "none"},
      {11, 3, {}, "1 3 2", 0, "none", "none", "none"},
      {12, 4, {}, "1 1 1", 0, "none", "none", "none"},
      {13, -1, {}, "-1 -1 1", 0, "none", "none", "none"},
      // Own ACL or owners make the entry its own source.
      {14, 1, {{"aclEntry", "access-id:CN=U1,O=X:normal:rw:object:ad"}}, "1 14 1", 2, "1", "none", "none"},
      {15, 1, {{"aclEntry", "group:CN=G,O=X:normal:r"}, {"aclPropagate", "false"}}, "1 15 1", 1, "0", "none", "none"},
      {16, 1, {{"orv-filterAclInherit", "FALSE"}}, "1 16 2", 0, "none", "0", "none"},
      {17, 1, {{"orv-filterAclEntry", "group:CN=G,O=X:(cn=a):normal:r"}}, "1 17 2", 1, "none", "1", "none"},
      {18, 2, {{"entryOwner", "access-id:CN=U1,O=X"}, {"entryOwner", "group:CN=G,O=X"}}, "18 1 1", 0, "none",
       "none", "1"},
      {19, 1, {{"entryOwner", "access-id:CN=U1,O=X"}, {"ownerPropagate", "FALSE"}, {"aclEntry", "group:CN=G,O=X:normal:r"}},
       "19 19 1", 1, "1", "none", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eid);
    // The DN is always directly below O=X, whatever the parent. The sources must therefore follow
    // the parent id: case 13 has parent -1 and gets "-1 -1 1" in spite of its DN.
    ASSERT_EQ(put(c.eid, c.parent, "CN=E" + n(c.eid) + ",O=X", {}, "", c.restricted), 0);
    EXPECT_EQ(src(c.eid), c.src);
    EXPECT_EQ(aclperm(c.eid).size(), c.permRows);
    // A flag that was not given is stored as "1" once the entry has values of that kind, as in
    // cases 14, 17 and 18. Without such values there is no row at all.
    EXPECT_EQ(aclprop(c.eid), c.aclprop);
    EXPECT_EQ(inherit(c.eid), c.inherit);
    EXPECT_EQ(ownerprop(c.eid), c.ownerprop);
  }
  // The order is that of the DNs, not that of the values in the add.
  EXPECT_EQ(owners(18), (Rows{{"CN=G,O=X", "2"}, {"CN=U1,O=X", "1"}}));
  // One aclEntry value becomes one row for each attribute class it names. Here normal:rw gives
  // class 1 with 1 + 2 = 3, and object:ad gives class 32 with 48.
  EXPECT_EQ(aclperm(14), (Rows{{"CN=U1,O=X", "1", "1", "3", "0", ""}, {"CN=U1,O=X", "1", "32", "48", "0", ""}}));
}

// A propagation value without an ACL or owner to go with it is refused, with different codes on
// the two sides: 65 for aclPropagate, -6 for ownerPropagate. Normal and filter ACL values exclude
// each other, and the source attributes cannot be set by a client.
TEST_F(Upkeep, RefusedAddsWriteNothing) {
  const struct {
    Values restricted;
    int rc;
  } cases[] = {
      {{{"aclPropagate", "TRUE"}}, 65},
      {{{"aclEntry", "group:CN=G,O=X:normal:r"}, {"orv-filterAclEntry", "group:CN=G,O=X:(cn=a):normal:r"}}, 19},
      {{{"ownerPropagate", "TRUE"}}, -6},
      {{{"aclSource", "O=X"}}, 50},
      {{{"ownerSource", "O=X"}}, 50},
      {{{"aclEntry", "group:CN=G,O=X:normal:r"}, {"aclPropagate", "yes"}}, 21},
      {{{"entryOwner", "access-id:CN=U1,O=X"}, {"ownerPropagate", "maybe"}}, 21},
      {{{"aclEntry", "nonsense:CN=G,O=X:normal:r"}}, ACL_UNKNOWN_TYPE},
  };
  // Each case gets an entry id of its own, so the checks for missing rows cannot be disturbed by
  // the case before.
  unsigned eid = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(eid);
    EXPECT_EQ(put(eid, 1, "CN=E" + n(eid) + ",O=X", {}, "", c.restricted), c.rc);
    // No source row may exist either: one left behind would give sources to an entry that was
    // refused.
    EXPECT_EQ(src(eid), "none");
    EXPECT_TRUE(aclperm(eid).empty());
    ++eid;
  }
}

// Entry 20 inherits from 1. Below it 21 inherits, 22 has its own ACL, and 23 sits under 21, so a
// change on 20 has to reach 23 through a child that holds nothing itself, and has to stop at 22.
TEST_F(Upkeep, AModifyRePointsTheSourcesOfTheEntryAndItsDescendants) {
  ASSERT_EQ(put(20, 1, "OU=A,O=X"), 0);
  ASSERT_EQ(put(21, 20, "CN=K,OU=A,O=X"), 0);
  ASSERT_EQ(put(22, 20, "CN=OWN,OU=A,O=X", {}, "", {{"aclEntry", "group:CN=G,O=X:normal:r"}}), 0);
  ASSERT_EQ(put(23, 21, "CN=L,CN=K,OU=A,O=X"), 0);
  // The four triples in the order 20, 21, 22, 23, so that one string shows which entries a step
  // touched and which it left alone.
  auto srcs = [&] { return src(20) + " | " + src(21) + " | " + src(22) + " | " + src(23); };
  // The steps build on each other and cannot be reordered: each starts from the state the one
  // before left. The late aclPropagate value, for example, needs the ACL added one step earlier,
  // as without one the modify would fail with 16.
  const struct {
    const char* what;
    Mods mods;
    const char* after;
  } steps[] = {
      {"an inheriting entry gets an ACL",
       {{ACL_MODE_ADD, {"aclEntry", "group:CN=G,O=X:normal:rw"}}},
       "1 20 1 | 1 20 1 | 1 22 1 | 1 20 1"},
      {"propagation switched off",
       {{ACL_MODE_REPLACE, {"aclPropagate", "FALSE"}}},
       "1 20 1 | 1 1 1 | 1 22 1 | 1 1 1"},
      {"and on again",
       {{ACL_MODE_REPLACE, {"aclPropagate", "TRUE"}}},
       "1 20 1 | 1 20 1 | 1 22 1 | 1 20 1"},
      {"the ACL deleted as a whole", {{ACL_MODE_DELETE, {"aclEntry", ""}}}, "1 1 1 | 1 1 1 | 1 22 1 | 1 1 1"},
      {"an ACL added without a propagation value",
       {{ACL_MODE_ADD, {"aclEntry", "group:CN=G,O=X:normal:r"}}},
       "1 20 1 | 1 20 1 | 1 22 1 | 1 20 1"},
      {"a propagation value added later switches it off",
       {{ACL_MODE_ADD, {"aclPropagate", "FALSE"}}},
       "1 20 1 | 1 1 1 | 1 22 1 | 1 1 1"},
      {"deleted again", {{ACL_MODE_REPLACE, {"aclEntry", ""}}}, "1 1 1 | 1 1 1 | 1 22 1 | 1 1 1"},
      {"an ACL that applies to the entry alone",
       {{ACL_MODE_ADD, {"aclEntry", "group:CN=G,O=X:normal:r"}}, {ACL_MODE_ADD, {"aclPropagate", "FALSE"}}},
       "1 20 1 | 1 1 1 | 1 22 1 | 1 1 1"},
      // Owners move on their own; the ACL above stays with the entry alone.
      {"owners of its own", {{ACL_MODE_ADD, {"entryOwner", "access-id:CN=U1,O=X"}}},
       "20 20 1 | 20 1 1 | 20 22 1 | 20 1 1"},
      {"owners deleted", {{ACL_MODE_DELETE, {"entryOwner", ""}}}, "1 20 1 | 1 1 1 | 1 22 1 | 1 1 1"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    // Fatal, because every later expectation assumes that this step took effect.
    ASSERT_EQ(modify(20, s.mods), 0);
    // With propagation off, 20 keeps itself as ACL source while 21 and 23 fall back to entry 1.
    // Entry 22 keeps ACL source 22 throughout and follows 20 only in the owner column.
    EXPECT_EQ(srcs(), s.after);
  }
  // The whole deletion left no rows behind.
  ASSERT_EQ(modify(20, {{ACL_MODE_REPLACE, {"aclEntry", ""}}}), 0);
  // The ACL removed here did not propagate, so 21 and 23 were already on entry 1. What has to go
  // are the permission rows, the flag row and the entry's own source.
  EXPECT_TRUE(aclperm(20).empty());
  EXPECT_EQ(aclprop(20), "none");
  EXPECT_EQ(srcs(), "1 1 1 | 1 1 1 | 1 22 1 | 1 1 1");
  // Replacing an inherited ACL by values adds them.
  ASSERT_EQ(modify(21, {{ACL_MODE_REPLACE, {"aclEntry", "group:CN=G,O=X:normal:c"}}}), 0);
  // Entry 21 becomes a source and, with no propagation value given, passes its ACL on to 23. Its
  // parent 20 and its sibling 22 are not affected.
  EXPECT_EQ(srcs(), "1 1 1 | 1 21 1 | 1 22 1 | 1 21 1");
}

// Checks the merged permission bits per subject. In the expected rows r is 1, w is 2, s is 4 and c
// is 8.
TEST_F(Upkeep, ValueChangesRewriteTheRowsOfTheChangedSubjects) {
  // Propagation starts switched off, which is not the default, so that a flag reset by a later
  // replacement would show.
  ASSERT_EQ(put(30, 1, "OU=V,O=X", {}, "",
                {{"aclEntry", "access-id:CN=U1,O=X:normal:r"}, {"aclEntry", "group:CN=G,O=X:normal:rs"},
                 {"aclPropagate", "FALSE"}}),
            0);
  ASSERT_EQ(modify(30, {{ACL_MODE_ADD, {"aclEntry", "access-id:CN=U1,O=X:normal:w"}}}), 0);
  // The added w joins the row that U1 already has, 1 + 2 = 3, instead of making a second one. The
  // row of G, r and s = 5, is not touched.
  EXPECT_EQ(aclperm(30), (Rows{{"CN=G,O=X", "2", "1", "5", "0", ""}, {"CN=U1,O=X", "1", "1", "3", "0", ""}}));
  ASSERT_EQ(modify(30, {{ACL_MODE_DELETE, {"aclEntry", "access-id:CN=U1,O=X:normal:r"}}}), 0);
  // Deleting r takes 1 from 3 and leaves the row with w alone.
  EXPECT_EQ(aclperm(30), (Rows{{"CN=G,O=X", "2", "1", "5", "0", ""}, {"CN=U1,O=X", "1", "1", "2", "0", ""}}));
  // A replacement by values rewrites every row; the flag in force stays.
  ASSERT_EQ(modify(30, {{ACL_MODE_REPLACE, {"aclEntry", "group:CN=H,O=X:normal:c"}}}), 0);
  EXPECT_EQ(aclperm(30), (Rows{{"CN=H,O=X", "2", "1", "8", "0", ""}}));
  EXPECT_EQ(aclprop(30), "0");

  // Deleted as a whole and given values in one modify: the values stay,
  // and so do the flag in force and the sources.
  ASSERT_EQ(put(33, 30, "CN=C,OU=V,O=X"), 0);
  ASSERT_EQ(modify(30, {{ACL_MODE_DELETE, {"aclEntry", ""}}, {ACL_MODE_ADD, {"aclEntry", "group:CN=N,O=X:normal:r"}}}),
            0);
  EXPECT_EQ(aclperm(30), (Rows{{"CN=N,O=X", "2", "1", "1", "0", ""}}));
  EXPECT_EQ(aclprop(30), "0");
  // Entry 33 reads entry 1 for its ACL since 30 does not propagate. Had the deletion reset the
  // flag, 33 would now point at 30.
  EXPECT_EQ(src(30) + " | " + src(33), "1 30 1 | 1 1 1");
  ASSERT_EQ(modify(30, {{ACL_MODE_REPLACE, {"aclEntry", ""}},
                        {ACL_MODE_ADD, {"aclEntry", "group:CN=N,O=X:normal:rs"}},
                        {ACL_MODE_REPLACE, {"aclPropagate", "TRUE"}}}),
            0);
  EXPECT_EQ(aclperm(30), (Rows{{"CN=N,O=X", "2", "1", "5", "0", ""}}));
  EXPECT_EQ(aclprop(30), "1");
  // The same exchange with a new flag in the modify: now the flag changes, and 33 moves to entry
  // 30.
  EXPECT_EQ(src(30) + " | " + src(33), "1 30 1 | 1 30 1");
  // Entry 30 only inherits its owners from entry 1 at this point, and inherited values cannot be
  // deleted here.
  ASSERT_EQ(modify(30, {{ACL_MODE_DELETE, {"entryOwner", ""}}}), 16);  // none of its own
  ASSERT_EQ(modify(30, {{ACL_MODE_ADD, {"entryOwner", "access-id:CN=U1,O=X"}}, {ACL_MODE_ADD, {"ownerPropagate", "FALSE"}}}),
            0);
  ASSERT_EQ(modify(30, {{ACL_MODE_DELETE, {"entryOwner", ""}}, {ACL_MODE_ADD, {"entryOwner", "group:CN=N,O=X"}}}), 0);
  EXPECT_EQ(owners(30), (Rows{{"CN=N,O=X", "2"}}));
  EXPECT_EQ(ownerprop(30), "0");
  // The two flags work apart: the ACL of 30 propagates to 33, its owners do not, so 33 keeps entry
  // 1 as owner source.
  EXPECT_EQ(src(30) + " | " + src(33), "30 30 1 | 1 30 1");

  // A filter ACL: a deleted permission letter does not stay granted
  // through an earlier row of the same subject.
  ASSERT_EQ(put(31, 1, "OU=W,O=X", {}, "",
                {{"orv-filterAclEntry", "group:CN=G,O=X:(ou=a):normal:rw"},
                 {"orv-filterAclEntry", "group:CN=H,O=X:(ou=b):normal:r"}}),
            0);
  // The value to delete names the same subject, filter and class but only the letter w, so rw = 3
  // must come out as r = 1 and the row must stay.
  ASSERT_EQ(modify(31, {{ACL_MODE_DELETE, {"orv-filterAclEntry", "group:CN=G,O=X:(ou=a):normal:w"}}}), 0);
  EXPECT_EQ(aclperm(31), (Rows{{"CN=G,O=X", "2", "1", "1", "0", "(ou=a)"}, {"CN=H,O=X", "2", "1", "1", "0", "(ou=b)"}}));
  ASSERT_EQ(modify(31, {{ACL_MODE_ADD, {"orv-filterAclEntry", "group:CN=H,O=X:(ou=b):normal:c"}}}), 0);
  // r and c together give 1 + 8 = 9 in the row with the same subject and filter. The row of G
  // stays as it was.
  EXPECT_EQ(aclperm(31), (Rows{{"CN=G,O=X", "2", "1", "1", "0", "(ou=a)"}, {"CN=H,O=X", "2", "1", "9", "0", "(ou=b)"}}));

  // One owner value deleted: its row reads as the administrator.
  ASSERT_EQ(put(32, 1, "OU=O,O=X", {}, "",
                {{"entryOwner", "access-id:CN=U1,O=X"}, {"entryOwner", "access-id:CN=U2,O=X"}}),
            0);
  ASSERT_EQ(modify(32, {{ACL_MODE_DELETE, {"entryOwner", "access-id:CN=U1,O=X"}}}), 0);
  // The row of the deleted owner is kept with an empty DN and type 2, and the empty DN sorts
  // first. Entry 32 stays its own owner source.
  EXPECT_EQ(owners(32), (Rows{{"", "2"}, {"CN=U2,O=X", "1"}}));
  EXPECT_EQ(src(32), "32 1 1");
}

// Three starting states: 40 has a normal ACL, 41 inherits everything, 42 has a filter ACL. A
// refusal depends on what the entry holds itself, so the same attribute can be fine on one entry
// and fail on another.
TEST_F(Upkeep, RefusedModifiesLeaveTheRows) {
  ASSERT_EQ(put(40, 1, "OU=R,O=X", {}, "", {{"aclEntry", "group:CN=G,O=X:normal:r"}}), 0);
  ASSERT_EQ(put(41, 1, "OU=T,O=X"), 0);
  ASSERT_EQ(put(42, 1, "OU=FL,O=X", {}, "", {{"orv-filterAclEntry", "group:CN=G,O=X:(ou=a):normal:r"}}), 0);
  const struct {
    unsigned eid;
    Mods mods;
    int rc;
  } cases[] = {
      {41, {{ACL_MODE_DELETE, {"aclEntry", "group:CN=G,O=X:normal:r"}}}, 16},  // nothing of its own to delete
      {40, {{ACL_MODE_DELETE, {"aclPropagate", ""}}}, 16},
      {41, {{ACL_MODE_ADD, {"aclPropagate", "TRUE"}}}, 16},
      {40, {{ACL_MODE_ADD, {"orv-filterAclEntry", "group:CN=G,O=X:(ou=a):normal:r"}}}, 19},
      {42, {{ACL_MODE_ADD, {"aclEntry", "group:CN=G,O=X:normal:r"}}}, 19},
      {42, {{ACL_MODE_DELETE, {"orv-filterAclInherit", ""}}}, 19},
      {41, {{ACL_MODE_DELETE, {"entryOwner", "access-id:CN=OWNER,O=X"}}}, 16},
      {41, {{ACL_MODE_ADD, {"ownerPropagate", "TRUE"}}}, 16},
      {41, {{ACL_MODE_ADD, {"ownerSource", "O=X"}}}, 50},
      {40, {{ACL_MODE_REPLACE, {"aclPropagate", "perhaps"}}}, 21},
  };
  for (const auto& c : cases) {
    // The entry id alone would not tell the cases apart, so the first attribute is added to the
    // trace.
    SCOPED_TRACE(testing::Message() << c.eid << " " << c.mods[0].second.first);
    EXPECT_EQ(modify(c.eid, c.mods), c.rc);
  }
  // Checked once after all cases: since each one must leave the rows alone, the end state has to
  // equal the starting state.
  EXPECT_EQ(aclperm(40).size(), 1u);
  EXPECT_EQ(src(40), "1 40 1");
  EXPECT_EQ(src(41), "1 1 1");
  // The inherit flag was stored as "1" with the filter ACL, and the refused deletion has to leave
  // it there.
  EXPECT_EQ(inherit(42), "1");
}

// Entry 50 is both an entry with rows of its own and a subject: entry 51 names its DN in an ACL
// value and as its owner. The deletion has to deal with both.
TEST_F(Upkeep, ADeletedEntryLeavesNoRowsAndNamesNoOneElsewhere) {
  ASSERT_EQ(put(50, 1, "CN=U1,O=X", {}, "", {{"aclEntry", "access-id:CN=THIS:normal:rw"},
                                             {"entryOwner", "access-id:CN=U1,O=X"}}),
            0);
  ASSERT_EQ(put(51, 1, "OU=N,O=X", {}, "", {{"aclEntry", "access-id:CN=U1,O=X:normal:rw"},
                                            {"aclEntry", "group:CN=G,O=X:normal:r"},
                                            {"entryOwner", "access-id:CN=U1,O=X"}}),
            0);
  // Calls the upkeep of a delete directly, without the access check, and commits before the rows
  // are read back.
  accessrequestinfo* ari = record(50, "CN=U1,O=X", 1);
  ASSERT_EQ(DeleteRestrictedAttributes(ari), 0);
  FreeAccessRequestInfoStruct(ari);
  commit();
  EXPECT_TRUE(aclperm(50).empty());
  EXPECT_EQ(src(50), "none");
  EXPECT_EQ(aclprop(50), "none");
  EXPECT_EQ(ownerprop(50), "none");
  EXPECT_TRUE(owners(50).empty());
  // Elsewhere the subject is blanked and the owner reads as the
  // administrator.
  EXPECT_EQ(aclperm(51), (Rows{{"", "2", "0", "0", "0", ""}, {"CN=G,O=X", "2", "1", "1", "0", ""}}));
  // The only owner row is blanked and not removed, so 51 still counts as its own owner source. The
  // type stays 1 here, unlike the 2 left when an owner value is deleted by a modify.
  EXPECT_EQ(owners(51), (Rows{{"", "1"}}));
  EXPECT_EQ(src(51), "51 51 1");
}

// Entry 62 is moved from 60 to 61. Below it 63 inherits everything and 64 has its own ACL, 65
// holds both ACL and owners, and 66 only refers to 62 by DN.
TEST_F(Upkeep, AMoveRePointsTheSubtreeAndARenameTheDnsThatNameIt) {
  ASSERT_EQ(put(60, 1, "OU=OLD,O=X", {}, "", {{"aclEntry", "group:CN=G,O=X:normal:r"}}), 0);
  ASSERT_EQ(put(61, 1, "OU=NEW,O=X", {}, "",
                {{"aclEntry", "group:CN=H,O=X:normal:r"}, {"entryOwner", "access-id:CN=U2,O=X"}}),
            0);
  ASSERT_EQ(put(62, 60, "OU=M,OU=OLD,O=X"), 0);
  ASSERT_EQ(put(63, 62, "CN=LEAF,OU=M,OU=OLD,O=X"), 0);
  ASSERT_EQ(put(64, 62, "CN=KEEP,OU=M,OU=OLD,O=X", {}, "", {{"aclEntry", "group:CN=K,O=X:normal:r"}}), 0);
  ASSERT_EQ(put(65, 60, "OU=SELF,OU=OLD,O=X", {}, "",
                {{"aclEntry", "group:CN=S,O=X:normal:r"}, {"entryOwner", "access-id:CN=U3,O=X"}}),
            0);
  // Subjects and owners naming the entry that is renamed.
  ASSERT_EQ(put(66, 1, "OU=REF,O=X", {}, "",
                {{"aclEntry", "access-id:OU=M,OU=OLD,O=X:normal:r"}, {"entryOwner", "access-id:OU=M,OU=OLD,O=X"}}),
            0);
  // A move through the access check: delete right on the entry, add right
  // on the new parent, then the upkeep.
  auto move = [&](const char* who, unsigned eid, const std::string& olddn, const std::string& newdn,
                  int newparent) {
    accessrequestinfo* ari = record(eid, olddn, newparent);
    std::string subject = who;
    // The record borrows the buffer of the local string, which lives until the lambda returns and
    // so outlasts the record.
    ari->subjectdn = subject.data();
    ari->newdn = dn_normalize_esc(newdn.c_str());
    int rc = ProcessAcls(ari, ACL_OP_MODDN_MOVE, nullptr, nullptr, nullptr);
    // The new DN was allocated by the lambda and is released here, apart from the record.
    free_ldap_escDN(&ari->newdn);
    FreeAccessRequestInfoStruct(ari);
    // A refused move is rolled back, so the next call starts with a clean transaction.
    if (rc == 0) commit();
    else rollback();
    return rc;
  };
  ASSERT_EQ(move("CN=U9,O=X", 62, "OU=M,OU=OLD,O=X", "OU=M,OU=NEW,O=X", 61), 50);
  // Without the rights nothing may change: 62 still has its ACL from the old parent.
  EXPECT_EQ(src(62), "1 60 1");
  // The inheriting subtree root moves: it and the rows below that
  // inherited through it get the new parent's sources.
  ASSERT_EQ(move("CN=ADMIN", 62, "OU=M,OU=OLD,O=X", "OU=M,OU=NEW,O=X", 61), 0);
  EXPECT_EQ(src(62), "61 61 1");
  EXPECT_EQ(src(63), "61 61 1");
  // Entry 64 keeps its own ACL but had inherited its owners, so only the first number changes,
  // from 1 to 61.
  EXPECT_EQ(src(64), "61 64 1");
  // Entry 66 is outside the moved subtree. Only the DN in its rows is rewritten; type, class and
  // permissions stay.
  EXPECT_EQ(aclperm(66), (Rows{{"OU=M,OU=NEW,O=X", "1", "1", "1", "0", ""}}));
  EXPECT_EQ(owners(66), (Rows{{"OU=M,OU=NEW,O=X", "1"}}));
  // An entry holding its ACL and owners keeps its row.
  ASSERT_EQ(move("CN=ADMIN", 65, "OU=SELF,OU=OLD,O=X", "OU=SELF,OU=NEW,O=X", 61), 0);
  EXPECT_EQ(src(65), "65 65 1");
}

}  // namespace
