// The transaction API over the process's one transaction system.
#include "txn/include/tran_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/include/host_connection.h"

namespace {

class TranApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tran_api_system_init(), 0); }
  void TearDown() override {
    for (auto& c : conns_) tran_api_delete_transaction(c->c_connid);
    tran_api_set_maxnum(20);
    tran_api_set_maxop(5);
    tran_api_set_tlimit(300);
    tran_api_set_err(nullptr);
  }
  Connection* conn(int id) {
    conns_.push_back(std::make_unique<Connection>());
    conns_.back()->c_connid = id;
    return conns_.back().get();
  }
  std::vector<std::unique_ptr<Connection>> conns_;
};

TEST_F(TranApi, LimitsAreStoredAndHandedOut) {
  tran_api_set_maxop(7);
  tran_api_set_maxnum(3);
  tran_api_set_tlimit(45);
  EXPECT_EQ(tran_api_system_maxop(), 7);
  EXPECT_EQ(tran_api_system_maxnum(), 3);
  EXPECT_EQ(tran_api_system_tlimit(), 45);
}

TEST_F(TranApi, CreateAndDeleteFollowTheLimit) {
  tran_api_set_maxnum(2);
  EXPECT_EQ(tran_api_create_transaction(conn(1)), 0);
  EXPECT_EQ(tran_api_create_transaction(conn(2)), 0);
  EXPECT_EQ(tran_api_create_transaction(conn(3)), 4);
  EXPECT_STREQ(tran_api_system_err(), "The number of transaction exceeds limit\n");
  EXPECT_EQ(tran_api_create_transaction(conns_[0].get()), 4);
  tran_api_set_maxnum(0);
  EXPECT_EQ(tran_api_create_transaction(conns_[0].get()), 68);
  for (int i = 3; i < 40; ++i) EXPECT_EQ(tran_api_create_transaction(conn(i)), 0);
  EXPECT_EQ(tran_api_delete_transaction(2), 0);
  EXPECT_EQ(tran_api_create_transaction(conns_[1].get()), 0);
  EXPECT_EQ(tran_api_create_transaction(nullptr), 89);
}

TEST_F(TranApi, ErrorTextIsReplacedAsAWhole) {
  EXPECT_STREQ(tran_api_system_err(), "");
  tran_api_set_err("abc");
  EXPECT_STREQ(tran_api_system_err(), "abc");
  tran_api_set_err("xyz");
  EXPECT_STREQ(tran_api_system_err(), "xyz");
  tran_api_set_err(nullptr);
  EXPECT_STREQ(tran_api_system_err(), "");
}

TEST_F(TranApi, ReturnedTextStaysReadableWhileOthersReplaceIt) {
  tran_api_set_err("the first failure");
  const char* seen = tran_api_system_err();
  std::thread other([] {
    for (int i = 0; i < 1000; ++i) tran_api_set_err(i % 2 ? "odd" : "a rather longer even failure text");
  });
  other.join();
  EXPECT_STREQ(seen, "the first failure");
}

TEST_F(TranApi, EachThreadKeepsTheTextItRecorded) {
  tran_api_set_maxnum(1);
  ASSERT_EQ(tran_api_create_transaction(conn(1)), 0);
  Connection* refused = conn(2);
  tran_api_thread_err_clear();
  EXPECT_STREQ(tran_api_thread_err(), "");
  ASSERT_EQ(tran_api_create_transaction(refused), 4);
  // Another connection's failure replaces the process-wide text ...
  std::thread other([] { tran_api_set_err("tran_fr_commit: Database commit failed!"); });
  other.join();
  EXPECT_STREQ(tran_api_system_err(), "tran_fr_commit: Database commit failed!");
  // ... but this request still reports its own.
  EXPECT_STREQ(tran_api_thread_err(), "The number of transaction exceeds limit\n");
  tran_api_thread_err_clear();
  EXPECT_STREQ(tran_api_thread_err(), "");
  tran_api_set_err(nullptr);
  EXPECT_STREQ(tran_api_thread_err(), "");
}

TEST_F(TranApi, CountersStartAtZero) {
  EXPECT_EQ(tran_api_get_requested(), 0);
  EXPECT_EQ(tran_api_inc_requested(), 1);
  EXPECT_EQ(tran_api_inc_requested(), 2);
  EXPECT_EQ(tran_api_inc_requested(), 3);
  EXPECT_EQ(tran_api_get_requested(), 3);
  EXPECT_EQ(tran_api_get_completed(), 0);
  EXPECT_EQ(tran_api_inc_completed(), 1);
  EXPECT_EQ(tran_api_get_completed(), 1);
}

TEST_F(TranApi, SystemLockCanBeHeldAcrossSteps) {
  tran_api_system_lock();
  tran_api_set_err("while held");  // takes no system lock
  tran_api_system_unlock();
  EXPECT_EQ(tran_api_create_transaction(conn(9)), 0);
  EXPECT_STREQ(tran_api_system_err(), "while held");
}

TEST_F(TranApi, ConnectionListsPutNewNodesFirst) {
  Connection* a = conn(1);
  Connection* b = conn(2);
  Connection* c = conn(3);
  tran_conn_node* head = nullptr;
  for (Connection* x : {a, b, c}) {
    tran_conn_node* n = tran_api_conn_list_new(x);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->connection, x);
    EXPECT_EQ(n->next, nullptr);
    ASSERT_EQ(tran_api_conn_list_insert(&head, n), 0);
  }
  std::vector<Connection*> order;
  for (tran_conn_node* n = head; n; n = n->next) order.push_back(n->connection);
  EXPECT_EQ(order, (std::vector<Connection*>{c, b, a}));
  tran_conn_node* before = head;
  EXPECT_EQ(tran_api_conn_list_insert(&head, nullptr), -1);
  EXPECT_EQ(tran_api_conn_list_insert(nullptr, before), -1);
  EXPECT_EQ(head, before);
  tran_api_conn_list_delete(head);  // the connections stay (the sanitizer build checks the nodes)
  tran_api_conn_list_delete(nullptr);
  EXPECT_EQ(a->c_connid, 1);
}

}  // namespace
