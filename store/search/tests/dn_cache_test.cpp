// The DN cache's structure (size limit, trimming, references, the
// additional lists) and the transition table of the DN states, without a
// database.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/core/include/rdbm.h"
#include "store/search/include/dn_cache.h"

namespace {

class Cache : public ::testing::Test {
 protected:
  Cache() {
    be_.be_caller = BE_CALLER_SERVER;
    EXPECT_EQ(rdbm_back_init(&be_), 0);
    ri_ = rdbm_info(&be_);
  }
  ~Cache() override { rdbm_back_close(&be_); }

  // An element as a request that missed inserts it (one reference).
  dn_entry* insert(const std::string& dn, int* rc = nullptr) {
    auto* e = static_cast<dn_entry*>(calloc(1, sizeof(dn_entry)));
    e->dn = strdup(dn.c_str());
    e->eid = DN_CACHE_NO_EID;
    int r = dn_cache_add_dn_internal(ri_, e, 0);
    if (rc) *rc = r;
    return e;
  }
  dn_entry* find(const std::string& dn, int ref = 0) {
    return dn_cache_find_dn_entry_internal(&ri_->dncache, dn.c_str(), ref);
  }
  // The DNs from the head (most recent) to the tail.
  std::vector<std::string> recency() {
    std::vector<std::string> v;
    for (auto* e = static_cast<dn_entry*>(ri_->dncache.lru_head); e; e = e->lru_next) v.push_back(e->dn);
    return v;
  }

  _Backend be_{};
  rdbminfo* ri_ = nullptr;
};

TEST_F(Cache, SizeLimitIsNeverBelow150) {
  const struct {
    int asked, kept;
  } cases[] = {{0, 150}, {1, 150}, {149, 150}, {150, 150}, {151, 151}, {25000, 25000}, {-5, 150}};
  for (const auto& c : cases) {
    setDNCacheMaxSize(ri_, c.asked);
    EXPECT_EQ(ri_->dncache.max_size, c.kept) << c.asked;
  }
}

// Unreferenced elements leave from the tail; referenced ones never do, the
// cache stays above its limit while they are held, and one trim visits
// each element once.
TEST_F(Cache, TrimEvictsOnlyUnreferencedFromTheTail) {
  setDNCacheMaxSize(ri_, 150);
  std::vector<dn_entry*> held;
  for (int i = 0; i < 200; ++i) held.push_back(insert("CN=H" + std::to_string(i)));
  EXPECT_EQ(ri_->dncache.count, 200);
  for (dn_entry* e : held) EXPECT_EQ(find(e->dn), e);

  // Let the first 100 go: the next insert trims the oldest unreferenced.
  for (int i = 0; i < 100; ++i) dn_cache_return_entry(held[i]);
  insert("CN=NEW");
  EXPECT_EQ(ri_->dncache.count, 150);
  int gone = 0;
  for (int i = 0; i < 100; ++i) gone += find("CN=H" + std::to_string(i)) == nullptr;
  EXPECT_EQ(gone, 51);
  for (int i = 100; i < 200; ++i) EXPECT_NE(find("CN=H" + std::to_string(i)), nullptr) << i;
  EXPECT_NE(find("CN=NEW"), nullptr);
}

// With every element in use, the trim after an insert moves each element
// from the tail to the head exactly once: the order comes out as it went
// in (one visit more or fewer would rotate it), and nothing is evicted.
TEST_F(Cache, AllReferencedTrimVisitsEachOnce) {
  setDNCacheMaxSize(ri_, 150);
  for (int i = 0; i <= 150; ++i) insert("CN=P" + std::to_string(i));
  EXPECT_EQ(ri_->dncache.count, 151);
  std::vector<std::string> want;
  for (int i = 150; i >= 0; --i) want.push_back("CN=P" + std::to_string(i));
  EXPECT_EQ(recency(), want);
}

TEST_F(Cache, FindMovesToTheHeadAndTakesAReference) {
  dn_entry* a = insert("CN=A");
  insert("CN=B");
  EXPECT_EQ(recency(), (std::vector<std::string>{"CN=B", "CN=A"}));
  EXPECT_EQ(find("CN=A", 1), a);
  EXPECT_EQ(a->refcnt, 2);
  EXPECT_EQ(recency(), (std::vector<std::string>{"CN=A", "CN=B"}));
  EXPECT_EQ(find("cn=a"), nullptr);  // byte-wise
}

// Removed while referenced: invisible to look-ups, valid for its holders,
// freed by the last return (the sanitizer build sees a leak or a use after
// free otherwise).
TEST_F(Cache, RemovedWhileReferencedLivesUntilLastReturn) {
  dn_entry* e = insert("CN=R");
  find("CN=R", 1);  // a second holder
  EXPECT_EQ(dn_cache_delete_dn_internal(ri_, e, 1, 0), 0);
  EXPECT_EQ(find("CN=R"), nullptr);
  EXPECT_EQ(e->cache_state, DN_CACHE_REMOVED);
  EXPECT_EQ(e->refcnt, 1);
  EXPECT_STREQ(e->dn, "CN=R");
  EXPECT_EQ(ri_->dncache.count, 0);
  dn_cache_return_entry(e);
}

TEST_F(Cache, DuplicateInsertIsRefusedAndFreedByItsFirstReturn) {
  insert("CN=D");
  int rc = 0;
  dn_entry* dup = insert("CN=D", &rc);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(dup->flags & DN_FLAG_COUNTED, 0);
  EXPECT_EQ(ri_->dncache.count, 1);
  dn_cache_return_entry(dup);
}

TEST_F(Cache, AdditionalListKeepsOneNodePerElement) {
  dn_entry* a = insert("CN=A");
  dn_entry* b = insert("CN=B");
  additional_dn_cache_struct* head = nullptr;
  EXPECT_EQ(add_to_additional_dn_cache(&head, a), 0);
  EXPECT_EQ(add_to_additional_dn_cache(&head, b), 0);
  EXPECT_EQ(add_to_additional_dn_cache(&head, a), 0);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->element, a);
  ASSERT_NE(head->next, nullptr);
  EXPECT_EQ(head->next->element, b);
  EXPECT_EQ(head->next->next, nullptr);
  delete_from_additional_dn_cache(&head, a);
  EXPECT_EQ(head->element, b);
  delete_from_additional_dn_cache(&head, a);  // not listed: nothing
  delete_from_additional_dn_cache(&head, b);
  EXPECT_EQ(head, nullptr);
}

// An element of the open transaction's list that is trimmed leaves the
// list with it, so the transaction's end never meets freed memory.
TEST_F(Cache, TrimmedElementLeavesTheTransactionList) {
  setDNCacheMaxSize(ri_, 150);
  dn_entry* t = insert("CN=T");
  auto** list = reinterpret_cast<additional_dn_cache_struct**>(&ri_->tran_dn_list);
  ASSERT_EQ(add_to_additional_dn_cache(list, t), 0);
  dn_cache_return_entry(t);  // unreferenced, oldest
  for (int i = 0; i < 150; ++i) dn_cache_return_entry(insert("CN=X" + std::to_string(i)));
  EXPECT_EQ(find("CN=T"), nullptr);
  EXPECT_EQ(*list, nullptr);
  EXPECT_EQ(dn_cache_complete_transaction(0, ri_), 0);
}

// ---------------------------------------------------------------- transition table

const int kKinds[] = {add_pending, add_child_pending, modify_pending, delete_pending, MAP_EID,
                      MAP_ENTRY_LOCKED, MAP_BASE_ENTRY, map_mbrgrp, delete_child_pending, add_or_modify_pending};

// One row: the state, then per kind (in kKinds' order) the outcome outside
// and inside a transaction. "W" wait, a number a refusal, "G" granted
// without change, "R2"/"R9" reset as new add_pending/map_mbrgrp (the
// latter answering 32), else granted with changes: s=N the new state,
// ac+1, dc+1, mg+1 the counts.
struct Row {
  int state;
  const char* cells[10][2];
};

const Row kTable[] = {
    {loading, {{"W", "W"}, {"W", "W"}, {"W", "W"}, {"W", "W"}, {"W", "W"}, {"W", "W"}, {"W", "W"}, {"W", "W"},
               {"W", "W"}, {"W", "W"}}},
    {idle, {{"68", "68"}, {"ac+1 s=-1", "ac+1 s=-1"}, {"s=4", "s=4"}, {"s=5", "s=5"}, {"G", "G"}, {"G", "G"},
            {"G", "G"}, {"mg+1 s=9", "mg+1 s=9"}, {"dc+1 s=-1", "dc+1 s=-1"}, {"s=4", "s=4"}}},
    {add_pending, {{"W", "68"}, {"W", "ac+1 s=-1"}, {"W", "s=4"}, {"W", "s=5"}, {"W", "G"}, {"W", "G"}, {"W", "G"},
                   {"W", "mg+1 s=9"}, {"W", "dc+1 s=-1"}, {"W", "s=4"}}},
    {modify_pending, {{"68", "68"}, {"ac+1", "ac+1"}, {"W", "G"}, {"W", "s=5"}, {"G", "G"}, {"W", "W"}, {"G", "G"},
                      {"W", "mg+1 s=9"}, {"dc+1", "dc+1"}, {"W", "G"}}},
    {delete_pending, {{"68", "R2"}, {"W", "32"}, {"W", "32"}, {"W", "32"}, {"W", "32"}, {"W", "32"}, {"W", "32"},
                      {"W", "R9"}, {"W", "32"}, {"68", "R2"}}},
    // map_mbrgrp held once, with a real EID.
    {map_mbrgrp, {{"W", "s=2"}, {"W", "ac+1 s=-1"}, {"W", "s=4"}, {"W", "s=5"}, {"W", "s=6"}, {"W", "s=7"},
                  {"W", "s=8"}, {"mg+1", "mg+1"}, {"W", "dc+1 s=-1"}, {"W", "s=2"}}},
    // child_pending held by one add of a child.
    {child_pending, {{"68", "68"}, {"ac+1", "ac+1"}, {"s=4", "s=4"}, {"W", "s=5"}, {"G", "G"}, {"G", "G"},
                     {"G", "G"}, {"W", "mg+1 s=9"}, {"dc+1", "dc+1"}, {"s=4", "s=4"}}},
    {MAP_EID, {{"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"},
               {"G", "G"}, {"G", "G"}}},
    {MAP_ENTRY_LOCKED, {{"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"},
                        {"G", "G"}, {"G", "G"}, {"G", "G"}}},
    {MAP_BASE_ENTRY, {{"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"}, {"G", "G"},
                      {"G", "G"}, {"G", "G"}, {"G", "G"}}},
};

struct Element {
  int state;
  uint32_t eid;
  int ac, dc, mg, refcnt;
};

Element setUp(int state, uint32_t eid, int mg) {
  Element el{state, eid, state == child_pending ? 1 : 0, 0, state == map_mbrgrp ? mg : 0, 1};
  return el;
}

// Checks one cell; el is the element before the request.
void expectCell(const Element& el, int kind, int T, const std::string& cell) {
  SCOPED_TRACE("state " + std::to_string(el.state) + " kind " + std::to_string(kind) + (T ? " T" : "") + ": " + cell);
  dn_entry e{};
  char dn[] = "CN=X";
  e.dn = dn;
  e.state = el.state;
  e.eid = el.eid;
  e.add_child_count = el.ac;
  e.delete_child_count = el.dc;
  e.mbrgrp_count = el.mg;
  e.refcnt = el.refcnt;
  e.cache_state = DN_CACHE_IN_TREE;
  e.flags = DN_FLAG_COUNTED;
  int rc = -7;
  const int d = handle_dn_found_in_cache(&e, kind, T, &rc);
  Element want = el;
  int wantDecision = DN_REQ_GRANTED, wantRc = 0;
  if (cell == "W") {
    wantDecision = DN_REQ_WAIT;
  } else if (isdigit(static_cast<unsigned char>(cell[0]))) {
    wantDecision = atoi(cell.c_str());
  } else if (cell[0] == 'R') {
    want = {cell == "R2" ? add_pending : map_mbrgrp, DN_CACHE_NO_EID, 0, 0, cell == "R9" ? 1 : 0, 1};
    wantRc = cell == "R9" ? 32 : 0;
  } else if (cell != "G") {
    std::istringstream in(cell);
    for (std::string tok; in >> tok;) {
      if (tok == "ac+1") ++want.ac;
      else if (tok == "dc+1") ++want.dc;
      else if (tok == "mg+1") ++want.mg;
      else if (tok.rfind("s=", 0) == 0) want.state = atoi(tok.c_str() + 2);
      else FAIL() << "bad cell " << tok;
    }
  }
  EXPECT_EQ(d, wantDecision);
  if (d == DN_REQ_GRANTED) {
    EXPECT_EQ(rc, wantRc);
  }
  if (d != DN_REQ_GRANTED) want = el;  // waiting and refusals change nothing
  EXPECT_EQ(e.state, want.state);
  EXPECT_EQ(e.eid, want.eid);
  EXPECT_EQ(e.add_child_count, want.ac);
  EXPECT_EQ(e.delete_child_count, want.dc);
  EXPECT_EQ(e.mbrgrp_count, want.mg);
  EXPECT_EQ(e.refcnt, want.refcnt);
}

TEST(TransitionTable, EveryStateAndKind) {
  // The table has one row for each state a DN can be held in, and every
  // request kind has its column.
  std::set<int> states;
  for (const Row& row : kTable) EXPECT_TRUE(states.insert(row.state).second) << "state " << row.state << " twice";
  EXPECT_EQ(states, (std::set<int>{child_pending, loading, idle, add_pending, modify_pending, delete_pending, MAP_EID,
                                   MAP_ENTRY_LOCKED, MAP_BASE_ENTRY, map_mbrgrp}));
  EXPECT_EQ(std::set<int>(std::begin(kKinds), std::end(kKinds)),
            (std::set<int>{add_pending, add_child_pending, modify_pending, delete_pending, MAP_EID, MAP_ENTRY_LOCKED,
                           MAP_BASE_ENTRY, map_mbrgrp, delete_child_pending, add_or_modify_pending}));
  for (const Row& row : kTable)
    for (int k = 0; k < 10; ++k)
      for (int T = 0; T < 2; ++T) {
        SCOPED_TRACE(::testing::Message() << "state " << row.state << " kind " << kKinds[k] << " txn " << T);
        expectCell(setUp(row.state, 10, 1), kKinds[k], T, row.cells[k][T]);
      }
}

// map_mbrgrp's own rules: an add is granted once nobody holds the DN for
// membership upkeep; a DN mapped for upkeep that has no entry refuses
// every other kind with 32 (rule M), in a transaction or not.
TEST(TransitionTable, MemberGroupHoldersAndMissingEntries) {
  for (int T = 0; T < 2; ++T) {
    expectCell(setUp(map_mbrgrp, 10, 0), add_pending, T, "s=2");
    expectCell(setUp(map_mbrgrp, 10, 0), add_or_modify_pending, T, "s=2");
    for (int kind : {add_child_pending, modify_pending, delete_pending, MAP_EID, MAP_ENTRY_LOCKED, MAP_BASE_ENTRY,
                     delete_child_pending})
      expectCell(setUp(map_mbrgrp, DN_CACHE_NO_EID, 0), kind, T, "32");
    // Still held: rule M waits (or, in the transaction, applies).
    expectCell(setUp(map_mbrgrp, DN_CACHE_NO_EID, 1), modify_pending, T, T ? "s=4" : "W");
  }
}

}  // namespace
