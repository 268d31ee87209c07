// The DN states on the real database: requests from several threads on
// their own pooled connections, waits and wake-ups, transactions, group
// states, and reads or check-outs that fail.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "store/core/tests/thread_state.h"
#include "store/search/include/entry_reads.h"
#include "store/search/tests/dn_env.h"
#include "tests/support/test_util.h"

namespace {

using namespace std::chrono_literals;

// A request run on a thread of its own, and that thread's id.
struct Later {
  std::future<int> result;
  std::shared_ptr<std::atomic<pid_t>> tid = std::make_shared<std::atomic<pid_t>>(0);
};
template <class F>
Later later(F f) {
  Later r;
  r.result = std::async(std::launch::async, [tid = r.tid, f] {
    *tid = storetest::currentTid();
    return f();
  });
  return r;
}
bool ended(Later& r) { return r.result.wait_for(0s) == std::future_status::ready; }
// Waiting on the DN states: its thread sleeps on a condition variable and
// the request has not ended (a request that should wait and does not ends
// instead).
bool blocked(Later& r) {
  wevtest::waitFor([&] {
    const pid_t t = *r.tid;
    return ended(r) || (t != 0 && storetest::inFutexWait(t));
  });
  return !ended(r);
}
int outcome(Later& r) {
  if (r.result.wait_for(wevtest::scaled(60s)) != std::future_status::ready) {
    ADD_FAILURE() << "request still waiting";
    std::abort();  // a request waiting for ever would hang the test
  }
  return r.result.get();
}

class DnStates : public dntest::StoreEnv {
 protected:
  DnStates() {
    addEntry(1, -1, "O=X");
    addEntry(2, 1, "CN=A,O=X");
  }
  int request(int kind, const std::string& dn, uint32_t* eid, int conn, Operation* op = nullptr,
              char** matched = nullptr, int* granted = nullptr) {
    _RDBMRequest r = StoreEnv::request(conn, op);
    return dn_cache_request_state(dn.c_str(), eid, kind, &r, matched, granted);
  }
  int mapEid(const std::string& dn, uint32_t* eid, int conn, char** matched = nullptr) {
    _RDBMRequest r = StoreEnv::request(conn);
    return dn_cache_map_eid(dn.c_str(), eid, matched, &r);
  }
  int complete(const std::string& dn, int kind, int outcome, uint32_t eid = 0, int in_txn = 0) {
    return dn_cache_complete_state(dn.c_str(), kind, outcome, eid, ri(), in_txn);
  }
};

// Two adds of one new DN: the second waits; after the first succeeds it is
// refused with 68 and the first's EID, after the first fails it reads the
// database itself and is granted.
TEST_F(DnStates, SecondAddOfOneDnWaitsForTheFirst) {
  const struct {
    int firstOutcome, secondRc;
  } cases[] = {{0, 68}, {1, 0}};
  unsigned nextEid = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firstOutcome);
    const std::string dn = "CN=NEW" + std::to_string(nextEid) + ",O=X";
    uint32_t eid1 = DN_CACHE_NO_EID, eid2 = DN_CACHE_NO_EID;
    int granted = 0;
    ASSERT_EQ(request(add_pending, dn, &eid1, 0, nullptr, nullptr, &granted), 0);
    EXPECT_EQ(granted, add_pending);
    auto second = later([&] { return request(add_pending, dn, &eid2, 1); });
    EXPECT_TRUE(blocked(second));
    if (c.firstOutcome == 0) addEntry(nextEid, 1, dn);
    EXPECT_EQ(complete(dn, add_pending, c.firstOutcome, nextEid), 0);
    EXPECT_EQ(outcome(second), c.secondRc);
    if (c.secondRc == 68) {
      EXPECT_EQ(eid2, nextEid);
      ASSERT_NE(cached(dn), nullptr);
      EXPECT_EQ(cached(dn)->state, idle);
      EXPECT_EQ(cached(dn)->refcnt, 0);
    } else {
      ASSERT_NE(cached(dn), nullptr);
      EXPECT_EQ(cached(dn)->state, add_pending);
      EXPECT_EQ(complete(dn, add_pending, 1), 0);
      EXPECT_EQ(cached(dn), nullptr);
    }
    ++nextEid;
  }
}

// A look-up of a DN being added waits and then sees the new EID; of a DN
// being modified passes at once; of a DN being deleted waits and then gets
// 32 with the parent as the matched DN.
TEST_F(DnStates, LookupWaitsOnlyForAddAndDelete) {
  uint32_t eid = 0, seen = 0;

  ASSERT_EQ(request(modify_pending, "CN=A,O=X", &eid, 0), 0);
  EXPECT_EQ(eid, 2u);
  auto during_modify = later([&] { return mapEid("CN=A,O=X", &seen, 1); });
  EXPECT_EQ(during_modify.result.wait_for(wevtest::scaled(30s)), std::future_status::ready);
  EXPECT_EQ(outcome(during_modify), 0);
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(complete("CN=A,O=X", modify_pending, 0), 0);

  ASSERT_EQ(request(add_pending, "CN=B,O=X", &eid, 0), 0);
  auto during_add = later([&] { return mapEid("CN=B,O=X", &seen, 1); });
  EXPECT_TRUE(blocked(during_add));
  addEntry(3, 1, "CN=B,O=X");
  EXPECT_EQ(complete("CN=B,O=X", add_pending, 0, 3), 0);
  EXPECT_EQ(outcome(during_add), 0);
  EXPECT_EQ(seen, 3u);

  ASSERT_EQ(request(delete_pending, "CN=A,O=X", &eid, 0), 0);
  char* matched = nullptr;
  auto during_delete = later([&] { return mapEid("CN=A,O=X", &seen, 1, &matched); });
  EXPECT_TRUE(blocked(during_delete));
  ASSERT_TRUE(db_.psql("DELETE FROM ldaps.ldap_entry WHERE eid = 2"));
  EXPECT_EQ(complete("CN=A,O=X", delete_pending, 0), 0);
  EXPECT_EQ(outcome(during_delete), 32);
  EXPECT_EQ(seen, DN_CACHE_NO_EID);
  ASSERT_NE(matched, nullptr);
  EXPECT_STREQ(matched, "O=X");
  free(matched);
  EXPECT_EQ(cached("CN=A,O=X"), nullptr);
}

// In one transaction a DN is deleted and added again: the add reuses the
// element as a new add_pending without EID; a look-up outside the
// transaction waits until it ends, and then sees the new entry (commit) or
// the old one, read again from the database (rollback).
TEST_F(DnStates, DeleteThenAddInOneTransaction) {
  addEntry(3, 1, "CN=B,O=X");
  const struct {
    int mode;
    const char* dn;
    uint32_t oldEid, seenEid;
  } cases[] = {{0, "CN=A,O=X", 2, 9}, {1, "CN=B,O=X", 3, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Operation op;
    op.o_txn = 1;
    uint32_t eid = 0, seen = 0;
    int granted = 0;
    ASSERT_EQ(request(delete_pending, c.dn, &eid, 0, &op), 0);
    EXPECT_EQ(eid, c.oldEid);
    ASSERT_EQ(request(add_pending, c.dn, &eid, 0, &op, nullptr, &granted), 0);
    EXPECT_EQ(eid, DN_CACHE_NO_EID);
    EXPECT_EQ(granted, add_pending);
    dn_entry* e = cached(c.dn);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->refcnt, 1);
    EXPECT_EQ(e->eid, DN_CACHE_NO_EID);

    auto outside = later([&] { return mapEid(c.dn, &seen, 1); });
    EXPECT_TRUE(blocked(outside));
    EXPECT_EQ(complete(c.dn, add_pending, 0, 9, 1), 0);  // the add's new EID; the state stays
    EXPECT_TRUE(blocked(outside));
    EXPECT_EQ(dn_cache_complete_transaction(c.mode, ri()), 0);
    EXPECT_EQ(ri()->tran_dn_list, nullptr);
    EXPECT_EQ(outcome(outside), 0);
    EXPECT_EQ(seen, c.seenEid);
  }
}

// A look-up inside a transaction takes nothing that the transaction's end
// gives back: an update outside the transaction that holds the DN keeps it
// through the commit or rollback.
TEST_F(DnStates, TransactionEndLeavesOtherHoldersAlone) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    uint32_t eid = 0;
    ASSERT_EQ(request(modify_pending, "CN=A,O=X", &eid, 0), 0);
    Operation op;
    op.o_txn = 1;
    _RDBMRequest r = StoreEnv::request(1, &op);
    uint32_t seen = 0;
    EXPECT_EQ(dn_cache_map_eid("CN=A,O=X", &seen, nullptr, &r), 0);
    EXPECT_EQ(seen, 2u);
    EXPECT_EQ(dn_cache_complete_transaction(mode, ri()), 0);
    ASSERT_NE(cached("CN=A,O=X"), nullptr);
    EXPECT_EQ(cached("CN=A,O=X")->state, modify_pending);
    EXPECT_EQ(cached("CN=A,O=X")->refcnt, 1);
    // So a second modify outside the transaction still waits for the first.
    uint32_t other = 0;
    auto second = later([&] { return request(modify_pending, "CN=A,O=X", &other, 2); });
    EXPECT_TRUE(blocked(second));
    EXPECT_EQ(complete("CN=A,O=X", modify_pending, 0), 0);
    EXPECT_EQ(outcome(second), 0);
    EXPECT_EQ(complete("CN=A,O=X", modify_pending, 0), 0);
    EXPECT_EQ(cached("CN=A,O=X")->refcnt, 0);
  }
}

// Two adds under one parent hold it together; a delete of the parent waits
// until both have completed.
TEST_F(DnStates, ChildAddsShareTheParentAndDeleteWaits) {
  uint32_t eid = 0;
  ASSERT_EQ(request(add_child_pending, "O=X", &eid, 0), 0);
  ASSERT_EQ(request(add_child_pending, "O=X", &eid, 1), 0);
  ASSERT_NE(cached("O=X"), nullptr);
  EXPECT_EQ(cached("O=X")->add_child_count, 2);
  EXPECT_EQ(cached("O=X")->state, child_pending);
  uint32_t deid = 0;
  auto del = later([&] { return request(delete_pending, "O=X", &deid, 2); });
  EXPECT_TRUE(blocked(del));
  EXPECT_EQ(complete("O=X", add_child_pending, 0), 0);
  EXPECT_TRUE(blocked(del));
  EXPECT_EQ(complete("O=X", add_child_pending, 1), 0);
  EXPECT_EQ(outcome(del), 0);
  EXPECT_EQ(deid, 1u);
  EXPECT_EQ(cached("O=X")->state, delete_pending);
  EXPECT_EQ(complete("O=X", delete_pending, 1), 0);  // failed: the DN stays
  EXPECT_EQ(cached("O=X")->state, idle);
  EXPECT_EQ(cached("O=X")->refcnt, 0);
}

// A replicated add learns whether the DN exists from (result, state).
TEST_F(DnStates, AddOrModifyTellsWhetherTheDnExists) {
  uint32_t eid = 0;
  int granted = 0;
  EXPECT_EQ(request(add_or_modify_pending, "CN=A,O=X", &eid, 0, nullptr, nullptr, &granted), 0);
  EXPECT_EQ(granted, modify_pending);
  EXPECT_EQ(eid, 2u);
  eid = DN_CACHE_NO_EID;
  EXPECT_EQ(request(add_or_modify_pending, "CN=C,O=X", &eid, 1, nullptr, nullptr, &granted), 32);
  EXPECT_EQ(granted, add_pending);
  ASSERT_NE(cached("CN=C,O=X"), nullptr);
  EXPECT_EQ(cached("CN=C,O=X")->state, add_pending);
  EXPECT_EQ(complete("CN=A,O=X", modify_pending, 0), 0);
  EXPECT_EQ(complete("CN=C,O=X", add_pending, 1), 0);
  EXPECT_EQ(cached("CN=C,O=X"), nullptr);
}

// A read of an uncached DN that fails (its connection is killed while a
// second request waits on the placeholder) removes the placeholder and
// wakes the waiter, which reads the DN itself.
TEST_F(DnStates, FailedReadWakesTheWaiters) {
  storetest::Logs logs;
  const std::string conn0Pid = storetest::backendPid(conn(0)->hdbc);
  ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, conn(0)->hdbc, SQL_COMMIT)));
  // The requests are declared before the session holding the lock, so a
  // failed check below ends that session first and the requests can end.
  Later first, second;
  wevtest::StoreSession locker(db_, false);
  ASSERT_EQ(locker.exec("LOCK TABLE LDAPS.LDAP_ENTRY IN ACCESS EXCLUSIVE MODE"), SQL_SUCCESS);
  const std::string lockerPid = storetest::backendPid(locker.dbc());

  uint32_t eid1 = 0, eid2 = 0;
  first = later([&] { return mapEid("CN=A,O=X", &eid1, 0); });
  // The session of the first request, waiting for the table.
  std::string pid;
  ASSERT_TRUE(wevtest::waitFor([&] {
    auto rows = db_.rows("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
                         "wait_event_type = 'Lock' AND pid <> " + lockerPid);
    for (auto& r : rows)
      if (r.at(0) == conn0Pid) pid = conn0Pid;
    if (pid.empty() && rows.size() == 1) pid = rows.at(0).at(0);
    return !pid.empty();
  }));
  ASSERT_NE(cached("CN=A,O=X"), nullptr);
  EXPECT_EQ(cached("CN=A,O=X")->state, loading);
  second = later([&] { return mapEid("CN=A,O=X", &eid2, 1); });
  ASSERT_TRUE(wevtest::waitFor([&] { return logs.debug().find("We have to wait for dn CN=A,O=X") != std::string::npos; }));

  ASSERT_TRUE(storetest::endSession(db_, pid));
  const int rc1 = outcome(first);
  EXPECT_NE(rc1, 0);
  EXPECT_EQ(eid1, DN_CACHE_NO_EID);
  ASSERT_TRUE(dbx_ok(DBXTransact(locker.env(), locker.dbc(), SQL_ROLLBACK)));
  EXPECT_EQ(outcome(second), 0);
  EXPECT_EQ(eid2, 2u);
  ASSERT_NE(cached("CN=A,O=X"), nullptr);
  EXPECT_EQ(cached("CN=A,O=X")->state, idle);
  // The killed connection cannot roll back at close: let it go here.
  DBXDisconnect(conn(0)->hdbc);
  DBXFreeConnect(conn(0)->hdbc);
  conn(0)->hdbc = SQL_NULL_HDBC;
}

// A request without a connection whose check-out gives none that works
// fails with 1 and leaves no placeholder behind; the next one does too.
TEST_F(DnStates, FailedCheckOutLeavesNoPlaceholder) {
  for (int i = 0; i < 4; ++i) conn(i)->in_use = 1;
  const SQLHDBC saved = conn(4)->hdbc;
  conn(4)->hdbc = SQL_NULL_HDBC;
  for (int round = 0; round < 2; ++round) {
    uint32_t eid = 0;
    _RDBMRequest r = StoreEnv::request(-1);
    EXPECT_EQ(dn_cache_map_eid("CN=A,O=X", &eid, nullptr, &r), 1);
    EXPECT_EQ(eid, DN_CACHE_NO_EID);
    EXPECT_EQ(r.hdbc_entry, nullptr);
    EXPECT_EQ(cached("CN=A,O=X"), nullptr);
    EXPECT_EQ(conn(4)->in_use, 0);
  }
  conn(4)->hdbc = saved;
  for (int i = 0; i < 4; ++i) conn(i)->in_use = 0;
  uint32_t eid = 0;
  _RDBMRequest r = StoreEnv::request(-1);
  EXPECT_EQ(dn_cache_map_eid("CN=A,O=X", &eid, nullptr, &r), 0);
  EXPECT_EQ(eid, 2u);
  give_connection_back_to_pool(ri(), r.hdbc_entry, nullptr, &r, 0);
}

// The map kinds: DN to EID with the nearest ancestor for a missing DN, the
// entry itself, a DN too long for a row.
TEST_F(DnStates, MappingsAndTheirEntries) {
  uint32_t eid = 0;
  char* matched = nullptr;
  EXPECT_EQ(mapEid("CN=NOPE,CN=DEEPER,CN=A,O=X", &eid, 0, &matched), 32);
  ASSERT_NE(matched, nullptr);
  EXPECT_STREQ(matched, "CN=A,O=X");
  free(matched);
  EXPECT_EQ(cached("CN=NOPE,CN=DEEPER,CN=A,O=X"), nullptr);

  // A short entry and one whose text lives in ENTRYBLOB; each read on a
  // miss (from the DN's row, time stamps included) and on a hit.
  const std::string longValue(30000, 'v');
  addEntry(4, 1, "CN=LONG,O=X", "description: " + longValue + "\n");
  ASSERT_TRUE(db_.psql("UPDATE ldaps.ldap_entry SET create_timestamp = '2026-01-02 03:04:05', "
                       "modify_timestamp = '2026-02-03 04:05:06' WHERE eid IN (2, 4)"));
  const struct {
    const char* ndn;
    uint32_t eid;
  } entries[] = {{"CN=A,O=X", 2}, {"CN=LONG,O=X", 4}};
  for (const auto& c : entries) {
    for (int pass = 0; pass < 2; ++pass) {
      SCOPED_TRACE(std::string(c.ndn) + (pass ? " hit" : " miss"));
      _RDBMRequest r = StoreEnv::request(0);
      entry* e = nullptr;
      ASSERT_EQ(dn_cache_map_entry_locked(c.ndn, &eid, &e, nullptr, &r, nullptr), 0);
      EXPECT_EQ(eid, c.eid);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->e_id, c.eid);
      EXPECT_STRCASEEQ(e->e_dn, c.ndn);
      EXPECT_EQ(std::string(e->e_create_ts).substr(0, 14), "20260102030405");
      EXPECT_EQ(std::string(e->e_modify_ts).substr(0, 14), "20260203040506");
      if (c.eid == 4) {
        ASSERT_NE(attr_find(e, "description", 0, nullptr), nullptr);
        EXPECT_EQ(attr_find(e, "description", 0, nullptr)->a_vals[0]->bv_len, longValue.size());
      }
      // The entry stays cached, unlocked.
      EXPECT_EQ(entry_cache_release_entry_lock(ri(), eid, &e, 0), 0);
    }
  }
  _RDBMRequest r = StoreEnv::request(0);
  EXPECT_EQ(dn_cache_map_base_entry("O=X", &eid, nullptr, &r), 0);
  EXPECT_EQ(eid, 1u);

  const std::string tooLong = "CN=" + std::string(3994, 'L') + ",O=X";
  ASSERT_EQ(tooLong.size(), 4001u);
  EXPECT_EQ(mapEid(tooLong, &eid, 0), 19);
  EXPECT_EQ(request(modify_pending, tooLong, &eid, 0), 19);
  EXPECT_EQ(cached(tooLong), nullptr);
}

// DNs are matched as they are: quotes, backslashes, percent and underscore
// are no wildcards or escapes, and two long DNs that share their first 240
// bytes are told apart by the whole DN.
TEST_F(DnStates, DnsMatchOnlyThemselves) {
  const std::string shared = "CN=" + std::string(250, 'P');
  addEntry(30, 1, "CN=A_B,O=X");
  addEntry(31, 1, "CN=O'BRIEN\\2C JR,O=X");
  addEntry(32, 1, "CN=100%,O=X");
  addEntry(33, 1, shared + "1,O=X");
  addEntry(34, 1, shared + "2,O=X");
  const struct {
    std::string dn;
    int rc;
    uint32_t eid;
  } cases[] = {
      {"CN=A_B,O=X", 0, 30},          {"CN=AXB,O=X", 32, DN_CACHE_NO_EID},
      {"CN=A%,O=X", 32, DN_CACHE_NO_EID}, {"CN=O'BRIEN\\2C JR,O=X", 0, 31},
      {"CN=O'BRIEN%,O=X", 32, DN_CACHE_NO_EID}, {"CN=100%,O=X", 0, 32},
      {"CN=100_,O=X", 32, DN_CACHE_NO_EID}, {shared + "1,O=X", 0, 33},
      {shared + "2,O=X", 0, 34},        {shared + "_,O=X", 32, DN_CACHE_NO_EID},
  };
  for (int kind : {MAP_EID, modify_pending}) {  // the DN-to-EID and the DN-to-row look-ups
    for (const auto& c : cases) {
      SCOPED_TRACE(c.dn + " kind " + std::to_string(kind));
      uint32_t eid = 0;
      EXPECT_EQ(request(kind, c.dn, &eid, 0), c.rc);
      EXPECT_EQ(eid, c.eid);
      if (kind == modify_pending && c.rc == 0) {
        EXPECT_EQ(complete(c.dn, modify_pending, 0), 0);
      }
    }
    // Read from the database again on the second pass.
    _rdbm_wr_lock(&ri()->dncache.lock);
    dn_cache_clear(ri());
    _rdbm_wr_unlock(&ri()->dncache.lock);
  }
}

// Group states are kept on the connection and completed together; an
// operation that took none completes without the lock.
TEST_F(DnStates, GroupStatesCompleteTogether) {
  addEntry(5, 1, "CN=G,O=X");
  _RDBMRequest r = StoreEnv::request(0);
  EXPECT_EQ(dn_cache_complete_groups(&r, 0), 0);
  uint32_t geid = 0, meid = 0, aeid = 0;
  ASSERT_EQ(dn_cache_request_group_state("CN=G,O=X", &geid, &r), 0);
  EXPECT_EQ(geid, 5u);
  ASSERT_EQ(dn_cache_map_membergroup("CN=MISSING,O=X", &meid, &r), 0);
  EXPECT_EQ(meid, DN_CACHE_NO_EID);
  ASSERT_EQ(dn_cache_map_membergroup("CN=A,O=X", &aeid, &r), 0);
  EXPECT_EQ(aeid, 2u);
  EXPECT_EQ(cached("CN=A,O=X")->state, map_mbrgrp);
  EXPECT_EQ(cached("CN=A,O=X")->mbrgrp_count, 1);
  // A modify of a DN held for membership upkeep waits for the upkeep.
  uint32_t eid = 0;
  auto modify = later([&] { return request(modify_pending, "CN=A,O=X", &eid, 1); });
  EXPECT_TRUE(blocked(modify));

  EXPECT_EQ(dn_cache_complete_groups(&r, 0), 0);
  EXPECT_EQ(conn(0)->group_dn_list, nullptr);
  EXPECT_EQ(outcome(modify), 0);
  EXPECT_EQ(cached("CN=G,O=X")->state, idle);
  EXPECT_EQ(cached("CN=G,O=X")->refcnt, 0);
  // No entry behind it: it stays for membership upkeep until evicted.
  EXPECT_EQ(cached("CN=MISSING,O=X")->state, map_mbrgrp);
  EXPECT_EQ(cached("CN=MISSING,O=X")->mbrgrp_count, 0);
  EXPECT_EQ(complete("CN=A,O=X", modify_pending, 0), 0);
  EXPECT_EQ(cached("CN=A,O=X")->state, idle);
}

// A failed operation completes its group states all the same, without
// touching the attribute caches.
TEST_F(DnStates, FailedOperationCompletesItsGroupStates) {
  addEntry(5, 1, "CN=G,O=X");
  _RDBMRequest r = StoreEnv::request(0);
  uint32_t eid = 0;
  ASSERT_EQ(dn_cache_request_group_state("CN=G,O=X", &eid, &r), 0);
  ASSERT_EQ(dn_cache_map_membergroup("CN=A,O=X", &eid, &r), 0);
  EXPECT_EQ(dn_cache_complete_groups(&r, 1), 0);
  EXPECT_EQ(conn(0)->group_dn_list, nullptr);
  EXPECT_EQ(cached("CN=G,O=X")->state, idle);
  EXPECT_EQ(cached("CN=A,O=X")->state, idle);
  EXPECT_EQ(cached("CN=A,O=X")->refcnt, 0);
}

// An add writing membership values that name its own parent (which it
// holds as add_child_pending) is not made to wait for itself; any other
// operation is.
TEST_F(DnStates, AddNamingItsOwnParentInMembersDoesNotWait) {
  uint32_t eid = 0;
  ASSERT_EQ(request(add_child_pending, "O=X", &eid, 0), 0);
  slapi_pblock* pb = slapi_pblock_new();
  char target[] = "CN=NEW,O=X";
  ASSERT_EQ(slapi_pblock_set(pb, SLAPI_TARGET_DN, target), 0);
  Operation add;
  add.o_tag = OP_TAG_ADD;
  add.o_pb = pb;
  _RDBMRequest r = StoreEnv::request(0, &add);
  uint32_t peid = 0;
  EXPECT_EQ(dn_cache_map_membergroup("O=X", &peid, &r), 0);
  EXPECT_EQ(peid, 1u);

  Operation modify;
  modify.o_tag = OP_TAG_MODIFY;
  modify.o_pb = pb;
  _RDBMRequest other = StoreEnv::request(1, &modify);
  uint32_t oeid = 0;
  auto waiting = later([&] { return dn_cache_map_membergroup("O=X", &oeid, &other); });
  EXPECT_TRUE(blocked(waiting));
  EXPECT_EQ(dn_cache_complete_groups(&r, 0), 0);
  EXPECT_TRUE(blocked(waiting));
  EXPECT_EQ(complete("O=X", add_child_pending, 0), 0);
  EXPECT_EQ(outcome(waiting), 0);
  EXPECT_EQ(cached("O=X")->state, map_mbrgrp);
  EXPECT_EQ(dn_cache_complete_groups(&other, 0), 0);
  EXPECT_EQ(cached("O=X")->state, idle);
  add.o_pb = modify.o_pb = nullptr;
  slapi_pblock_destroy(pb);
}

// Many threads map, modify and complete DNs of a small tree at once; at
// the end every element is idle and unreferenced.
TEST_F(DnStates, ConcurrentRequestsLeaveNothingHeld) {
  for (unsigned i = 0; i < 8; ++i) addEntry(20 + i, 1, "CN=T" + std::to_string(i) + ",O=X");
  std::vector<Later> workers;
  for (int t = 0; t < 4; ++t) {
    workers.push_back(later([&, t] {
      int failures = 0;
      for (int n = 0; n < 100; ++n) {
        const std::string dn = "CN=T" + std::to_string((n + t) % 8) + ",O=X";
        uint32_t eid = 0;
        if (n % 3 == 0) {
          failures += request(modify_pending, dn, &eid, t) != 0;
          failures += complete(dn, modify_pending, 0) != 0;
        } else {
          failures += mapEid(dn, &eid, t) != 0;
        }
        failures += eid != 20u + static_cast<unsigned>((n + t) % 8);
      }
      return failures;
    }));
  }
  for (auto& w : workers) EXPECT_EQ(outcome(w), 0);
  for (unsigned i = 0; i < 8; ++i) {
    dn_entry* e = cached("CN=T" + std::to_string(i) + ",O=X");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->state, idle);
    EXPECT_EQ(e->refcnt, 0);
  }
}

}  // namespace
