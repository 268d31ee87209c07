// The nested-group closure kept by the update side, on the real database:
// its rows after links come and go, refused links, and the parent look-up
// through orv-memberGroup values.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <random>
#include <set>

#include "store/update/tests/group_env.h"

namespace {

using Rows = std::vector<std::string>;
enum : unsigned long { A = 1, B = 2, C = 3, D = 4, X = 5 };

class NestedGroups : public grptest::GroupEnv {};

TEST_F(NestedGroups, PathCountsFollowLinks) {
  ASSERT_EQ(link(A, B), 0);
  commit();
  EXPECT_EQ(closure(), (Rows{"1,2,1"}));
  for (auto [a, d] : {std::pair{A, C}, {B, D}, {C, D}}) ASSERT_EQ(link(a, d), 0);
  commit();
  EXPECT_EQ(closure(), (Rows{"1,2,1", "1,3,1", "1,4,2", "2,4,1", "3,4,1"}));
  // D leaves B: one path from A to D is left, through C.
  ASSERT_EQ(link(B, D, NESTED_GRP_DEL), 0);
  commit();
  EXPECT_EQ(closure(), (Rows{"1,2,1", "1,3,1", "1,4,1", "3,4,1"}));
}

// A group containing itself, or a link closing a cycle directly or through
// other groups: 19, and after the operation's rollback the table is as it
// was.
TEST_F(NestedGroups, SelfAndCyclesAreRefused) {
  for (auto [a, d] : {std::pair{A, B}, {B, C}}) ASSERT_EQ(link(a, d), 0);
  commit();
  const Rows before = closure();
  const struct {
    unsigned long a, d;
  } cases[] = {{A, A}, {B, A}, {C, A}, {C, B}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << "->" << c.d);
    EXPECT_EQ(link(c.a, c.d), 19);
    rollback();
    EXPECT_EQ(closure(), before);
  }
  // The connection is still usable after a refusal.
  EXPECT_EQ(link(X, A), 0);
  commit();
  EXPECT_EQ(closure(), (Rows{"1,2,1", "1,3,1", "2,3,1", "5,1,1", "5,2,1", "5,3,1"}));
}

// Removing every member group of A: the rows from A go, the ancestors'
// rows through A are lowered or go, and A stays a member of its ancestor.
TEST_F(NestedGroups, RemovingAllMemberGroups) {
  // X holds A and D directly; A holds B and C; C holds D.
  for (auto [a, d] : {std::pair{X, A}, {X, D}, {A, B}, {A, C}, {C, D}}) ASSERT_EQ(link(a, d), 0);
  commit();
  EXPECT_EQ(closure(), (Rows{"1,2,1", "1,3,1", "1,4,1", "3,4,1", "5,1,1", "5,2,1", "5,3,1", "5,4,2"}));
  ASSERT_EQ(link(A, NO_EID, NESTED_GRP_DEL), 0);
  commit();
  EXPECT_EQ(closure(), (Rows{"3,4,1", "5,1,1", "5,4,1"}));
}

TEST_F(NestedGroups, BadCallsAndMissingRows) {
  _RDBMRequest r = request(0);
  unsigned long a = A, none = NO_EID, b = B;
  EXPECT_EQ(process_nested_group(nullptr, &a, &b, 1), 1);
  EXPECT_EQ(process_nested_group(&r, nullptr, &b, 1), 1);
  EXPECT_EQ(process_nested_group(&r, &a, &none, NESTED_GRP_ADD), 1);
  EXPECT_EQ(process_nested_group(&r, &a, &b, 7), 1);
  // A link whose rows are missing (the table out of step).
  EXPECT_EQ(link(A, B, NESTED_GRP_DEL), 16);
  rollback();
  EXPECT_EQ(closure(), Rows{});
}

// Random links added and removed keep the table equal to the path counts
// of the link graph, computed here by brute force.
TEST_F(NestedGroups, MatchesPathCountsOfRandomGraphs) {
  std::mt19937 rng(7);
  std::set<std::pair<unsigned long, unsigned long>> links;
  for (int step = 0; step < 60; ++step) {
    unsigned long a = 1 + rng() % 8, d = 1 + rng() % 8;
    if (links.count({a, d})) {
      ASSERT_EQ(link(a, d, NESTED_GRP_DEL), 0);
      links.erase({a, d});
    } else {
      // Forward links only (a < d) can never close a cycle.
      if (a >= d) continue;
      ASSERT_EQ(link(a, d), 0);
      links.insert({a, d});
    }
    commit();
  }
  std::map<std::pair<unsigned long, unsigned long>, long> paths;
  // Paths from a: the link graph is ordered by EID, so count in that order.
  for (unsigned long a = 1; a <= 8; ++a) {
    std::map<unsigned long, long> count{{a, 1}};
    for (unsigned long v = a; v <= 8; ++v)
      for (auto [p, c] : links)
        if (p == v && count[v]) count[c] += count[v];
    for (auto [v, n] : count)
      if (v != a && n) paths[{a, v}] = n;
  }
  Rows want;
  for (auto [k, n] : paths) want.push_back(std::to_string(k.first) + "," + std::to_string(k.second) + "," + std::to_string(n));
  EXPECT_EQ(closure(), want);
}

TEST_F(NestedGroups, ParentsThroughMemberGroupValues) {
  const std::string longdn = "CN=" + std::string(300, 'L') + ",O=X";
  const std::string likeish = "CN=" + std::string(300, 'L').replace(10, 2, "%_") + ",O=X";
  addMemberGroupValue(10, "CN=G,O=X");
  addMemberGroupValue(11, "CN=G,O=X");
  addMemberGroupValue(12, longdn);
  addMemberGroupValue(13, likeish);
  _RDBMRequest r = request(0);
  const struct {
    std::string dn;
    int rc;
    std::vector<uint32_t> eids;
  } cases[] = {
      {"CN=G,O=X", 0, {10, 11}},
      {"CN=NOBODY,O=X", 0, {}},
      // Same first 240 bytes: the whole DN decides, with % and _ literal.
      {longdn, 0, {12}},
      {likeish, 0, {13}},
      {"CN=" + std::string(3997, 'Z') + ",O=X", 19, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dn.substr(0, 20));
    grp_info_list* out = nullptr;
    ASSERT_EQ(nested_grp_get_parents(&r, c.dn.c_str(), &out), c.rc);
    if (c.rc) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr);
    std::vector<uint32_t> got;
    for (int i = 0; i < out->count; ++i) got.push_back(out->items[i].eid);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.eids);
    grp_list_free(out);
    free(out);
  }
  EXPECT_EQ(nested_grp_get_parents(&r, nullptr, nullptr), 1);
}

}  // namespace
