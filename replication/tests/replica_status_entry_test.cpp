// The status attributes added to an agreement entry the host returns, on
// a back end whose change reader and counter hand out a set number of
// pending changes and count their calls.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "replication/include/repl_multi.h"
#include "replication/include/repl_status.h"
#include "replication/include/replica.h"
#include "tests/support/test_util.h"

namespace {

// Runs _replAgmtAppendStatus on a hand-built back end with one context and one agreement, then
// reads the entry to see which status attributes arrived. Tests set g_pending, call append and
// look at the entry through values; the two fakes, reached through the back end's function slots,
// serve g_pending and record their calls in the other globals. SetUp zeroes all of these but
// g_limit, which has meaning only after a read. Attributes stay on the entry from one append to
// the next, so a test that needs recomputed values must start with a fresh entry.
int g_pending = 0;
int g_reads = 0;
int g_counts = 0;
unsigned g_limit = 0;

// IDs run on from fromId, so 10 yields 11, 12 and so on, and a limit of 0 means no limit. The
// nodes pass to the caller: nothing here frees them. With nothing pending, *list stays as the
// caller set it.
int fakeGetChanges(_Backend*, uint32_t, uint32_t fromId, replOperation** list, unsigned limit, const char*) {
  ++g_reads;
  g_limit = limit;
  replOperation** tail = list;
  for (int i = 0; i < g_pending && (limit == 0 || static_cast<unsigned>(i) < limit); ++i) {
    auto* ro = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
    ro->ro_id = fromId + 1 + static_cast<uint32_t>(i);
    ro->ro_type = i % 2 ? 0x66 : 0x68;
    ro->ro_dn = strdup(("cn=e" + std::to_string(i) + ",o=y").c_str());
    *tail = ro;
    tail = &ro->ro_next;
  }
  return 0;
}

// Knows no limit, so with 250 pending it reports 250 while the reader stops at the limit it was
// given.
int fakeCountChanges(_Backend*, uint32_t, uint32_t, int32_t* count, const char*) {
  ++g_counts;
  *count = g_pending;
  return 0;
}

struct StatusEntry : ::testing::Test {
  _Backend be{};
  ReplInfoCB cb{};
  void* slots[REPL_CTXT_SLOTS] = {};
  replCtxt* ctxt = nullptr;
  replAgmt* ra = nullptr;
  entry* e = nullptr;

  void SetUp() override {
    g_pending = g_reads = g_counts = 0;
    pthread_mutex_init(&cb.mutex, nullptr);
    cb.replCtxts = slots;
    be.be_replInfoCB = &cb;
    // The cast through void* drops the signature, so the compiler cannot tell when a fake's
    // parameters differ from what the caller passes.
    be.be_repl_get_changes = reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(fakeGetChanges));
    be.be_repl_count_changes = reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(fakeCountChanges));
    ctxt = newReplCtxt();
    ctxt->name = strdup("o=y");
    ctxt->rdnCount = 1;
    ctxt->eid = 5;
    insertReplCtxt(&be, ctxt);
    ra = newReplAgmt();
    ra->ra_dn = strdup("cn=agmt,cn=sub,o=y");
    ra->eid = 77;
    // Any non-null pointer will do as the session; with the bind state set and state 1 the
    // agreement reads as "active".
    ra->ld[0] = reinterpret_cast<LDAP*>(ra);
    ra->bindState[0] = 1;
    ra->methodInForce = 1;
    ra->state = 1;
    ctxt->agreements = ra;
    e = slapi_entry_alloc();
    slapi_entry_set_dn(e, "cn=agmt,cn=sub,o=y");
  }
  void TearDown() override {
    entry_free(e);
    // The plug-in keeps its records for the process; the test frees its own.
    freeReplAgmt(ra);
    // freeReplAgmt releases what the record holds but not the record itself, hence this second
    // call.
    free(ra);
    freeReplCtxt(ctxt);
    pthread_mutex_destroy(&cb.mutex);
  }

  // Values are copied by length, so padding blanks survive into the comparisons. An absent
  // attribute and one without values both come back empty.
  std::vector<std::string> values(const char* type) {
    std::vector<std::string> out;
    attr* a = nullptr;
    berval** vals = nullptr;
    if (slapi_entry_attr_find(e, type, &a) == 0 && a && slapi_attr_get_values(a, &vals) == 0)
      for (berval** v = vals; v && *v; ++v) out.emplace_back((*v)->bv_val, (*v)->bv_len);
    return out;
  }
  // Taken by value, so the closing null can be added without touching the caller's list.
  int append(std::vector<const char*> names, int admin) {
    names.push_back(nullptr);
    return _replAgmtAppendStatus(&be, e, const_cast<char**>(names.data()), admin);
  }
};

TEST_F(StatusEntry, TheAgreementOfADnAndNoOther) {
  EXPECT_EQ(_replAgmtSupplied(&be, "cn=agmt,cn=sub,o=y"), 77u);
  EXPECT_EQ(_replAgmtSupplied(&be, "cn=other,cn=sub,o=y"), 0u);
  EXPECT_EQ(_replAgmtSupplied(&be, "cn=agmt,o=z"), 0u);
  EXPECT_EQ(_replAgmtSupplied(nullptr, "cn=agmt,cn=sub,o=y"), 0u);
}

TEST_F(StatusEntry, WhatARequestAddsAndForWhom) {
  // The loop over the table below expects values for the pending changes too; with none pending
  // that list would be empty and the loop would fail.
  g_pending = 2;
  ASSERT_EQ(append({"*"}, 1), 0);
  EXPECT_TRUE(values("orv-replicationstate").empty());

  ASSERT_EQ(append({"ORV-REPLICATIONSTATE"}, 0), 0);
  EXPECT_EQ(values("orv-replicationstate"), std::vector<std::string>{"active"});
  EXPECT_TRUE(values("orv-replicationlastchangeid").empty());

  // Held already: its one value stays.
  ASSERT_EQ(append({"orv-replicationstate", "+"}, 1), 0);
  EXPECT_EQ(values("orv-replicationstate").size(), 1u);

  // By "+" for the administrator, every attribute that has a value (no
  // failure is logged: no failed changes).
  int n = 0;
  const ReplStatusAttr* all = replStatusAttrs(&n);
  for (int i = 0; i < n; ++i)
    EXPECT_EQ(values(all[i].name).empty(), strcmp(all[i].name, "orv-replicationfailedchanges") == 0) << all[i].name;
  EXPECT_EQ(values("orv-replicationpendingchanges").size(), 2u);
  EXPECT_EQ(values("orv-replicationlastactivationtime"), std::vector<std::string>{"N/A"});
  EXPECT_EQ(values("orv-replicationfailedchangecount"), std::vector<std::string>{"0" + std::string(14, ' ')});
}

TEST_F(StatusEntry, PendingChangesToOthersNothingTheRestAdded) {
  g_pending = 3;
  ASSERT_EQ(append({"orv-replicationpendingchanges", "orv-replicationchangeldif", "orv-replicationpendingchangecount",
                    "orv-replicationfailedchanges", "orv-replicationfailedchangecount", "orv-replicationlastresult"},
                   0),
            0);
  EXPECT_TRUE(values("orv-replicationpendingchanges").empty());
  EXPECT_TRUE(values("orv-replicationchangeldif").empty());
  EXPECT_TRUE(values("orv-replicationpendingchangecount").empty());
  EXPECT_EQ(values("orv-replicationfailedchangecount").size(), 1u);
  EXPECT_EQ(values("orv-replicationlastresult"), std::vector<std::string>{"N/A"});
  // A sum of zero means the store was not even asked: a user's request is turned down before the
  // reads, not after them.
  EXPECT_EQ(g_reads + g_counts, 0);
}

TEST_F(StatusEntry, PendingValuesAndTheirCount) {
  struct Case {
    int pending;
    size_t values;
    std::string count;
    int counts;
  } cases[] = {
      {250, 200, "250" + std::string(12, ' '), 1},  // the default maximum: the count read from the store
      {7, 7, "7" + std::string(14, ' '), 0},        // the whole list: no second read
      {200, 200, "200" + std::string(12, ' '), 1},  // exactly the maximum: it may be more
      {0, 0, "0" + std::string(14, ' '), 1},
  };
  for (auto& c : cases) {
    // An attribute already on the entry is not computed again, so without a new entry each row
    // would see the first row's values.
    entry_free(e);
    e = slapi_entry_alloc();
    slapi_entry_set_dn(e, "cn=agmt,cn=sub,o=y");
    g_pending = c.pending;
    g_reads = g_counts = 0;
    ra->lastChangeId = 10;
    ASSERT_EQ(append({"orv-replicationpendingchanges", "orv-replicationpendingchangecount"}, 1), 0);
    auto v = values("orv-replicationpendingchanges");
    EXPECT_EQ(v.size(), c.values) << c.pending;
    if (!v.empty()) EXPECT_EQ(v[0], "11 add cn=e0,o=y");
    if (v.size() > 1) EXPECT_EQ(v[1], "12 modify cn=e1,o=y");
    // One more than the default maximum of 200 is requested; for 250 pending the fake returns 201
    // and 200 are shown.
    EXPECT_EQ(g_limit, 201u);
    EXPECT_EQ(values("orv-replicationpendingchangecount"), std::vector<std::string>{c.count}) << c.pending;
    // The list's length serves as the count only when it is neither empty nor at the maximum: 7
    // needs no count call, while 0, 200 and 250 take one each.
    EXPECT_EQ(g_counts, c.counts) << c.pending;
  }
}

TEST_F(StatusEntry, AMultiThreadedAgreementShowsNoSingleThreadedResult) {
  ra->methodInForce = 2;
  ra->lastResultText = strdup("20231114221320Z 42 0 add cn=x,o=y");
  ASSERT_EQ(append({"orv-replicationlastresult", "orv-replicationlastresultadditional", "orv-replicationstate"}, 1), 0);
  EXPECT_EQ(values("orv-replicationlastresult"), std::vector<std::string>{"N/A"});
  EXPECT_EQ(values("orv-replicationlastresultadditional"), std::vector<std::string>{"N/A"});
  EXPECT_EQ(values("orv-replicationstate"), std::vector<std::string>{"active"});
}

TEST_F(StatusEntry, OnePerformanceValuePerRunningConnection) {
  // With the server not running the agents' threads pass a change on
  // without a consumer: the hand-over and send counters move, no result.
  ASSERT_NE(repl::serverState(), 1);
  ra->methodInForce = 2;
  ra->connectionsInForce = 3;
  ra->lastResultText = strdup("20231114221320Z 42 0 add cn=x,o=y");
  // Slot 3 is empty: the agent in slot 4 is not shown.
  for (int i : {0, 1, 2, 4}) {
    // The slot number comes back as c= in the performance value and the last argument as l=7.
    ra->agents[i] = new ReplAgent(&be, ra, i, 7);
    ASSERT_TRUE(ra->agents[i]->isValid());
  }
  auto* ro = static_cast<replOperation*>(calloc(1, sizeof(replOperation)));
  ro->ro_id = 42;
  ro->ro_type = 0x68;
  ro->ro_dn = strdup("cn=x,o=y");
  // Marks the change as dependent, which is what moves d and ds to 1 beside q and s.
  ro->ro_dependent = 1;
  ra->agents[1]->send(ro);
  // The counters move on the agent's own thread, so the status may be read only once the agent is
  // idle.
  ASSERT_TRUE(wevtest::waitFor([&] { return !ra->agents[1]->busy(); }));

  ASSERT_EQ(append({"orv-replicationperformance", "orv-replicationlastresult"}, 0), 0);
  EXPECT_EQ(values("orv-replicationperformance"),
            (std::vector<std::string>{"[c=0,l=7,op=0,q=0,d=0,ws=0,s=0,ds=0,wd=0,wr=0,r=0,e=0]",
                                      "[c=1,l=7,op=42,q=1,d=1,ws=0,s=1,ds=1,wd=0,wr=0,r=0,e=0]",
                                      "[c=2,l=7,op=0,q=0,d=0,ws=0,s=0,ds=0,wd=0,wr=0,r=0,e=0]"}));
  EXPECT_EQ(values("orv-replicationlastresult"), std::vector<std::string>{"N/A"});

  // The single-threaded method shows none of the agents' counters.
  entry_free(e);
  e = slapi_entry_alloc();
  slapi_entry_set_dn(e, "cn=agmt,cn=sub,o=y");
  ra->methodInForce = 1;
  ASSERT_EQ(append({"orv-replicationperformance"}, 0), 0);
  EXPECT_EQ(values("orv-replicationperformance"), std::vector<std::string>{"N/A"});
  // By reference, so that each slot is cleared as its agent goes and TearDown's freeReplAgmt meets
  // no deleted agent. Empty slots are harmless to delete.
  for (ReplAgent*& a : ra->agents) {
    delete a;
    a = nullptr;
  }
}

}  // namespace
