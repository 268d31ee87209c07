// The end of a client transaction through the host's slots -105 and -106:
// what the transaction's updates changed in memory (the entry cache, the
// referral list, the state of an attribute table it made) stays after a
// commit and is undone by a rollback; the connection goes back once.
#include <gtest/gtest.h>

#include "store/core/include/pool.h"
#include "store/search/include/entry_cache.h"
#include "store/search/include/referral_list.h"
#include "store/search/tests/search_host_env.h"

namespace {

using searchtest::Client;
using searchtest::SearchArgs;
using searchtest::SearchHost;

class TranCompletion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host_ = new SearchHost("trancomp");
    host_->add(100, -1, "o=Test", "objectclass: organization\no: Test\n");
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static SearchHost* host_;
};
SearchHost* TranCompletion::host_ = nullptr;

// Updates of one transaction, as the update operations leave them: rows
// written on the transaction's connection and not committed, a new entry
// in the entry cache's transaction list, a referral entry in the list
// (marked as changed), an attribute table made and not yet settled.
void transactionUpdates(SearchHost& h, Connection* conn, int eid, const std::string& dn, asyntaxinfo* table) {
  rdbminfo* ri = h.ri();
  connection_entry* ce = getODBCConnectionForConnection(ri, conn, 1);
  ASSERT_NE(nullptr, ce);
  const std::string text = "dn: " + dn + "\nobjectclass: referral\nou: R" + std::to_string(eid) +
                           "\nref: ldap://other.example/" + dn + "\n";
  ldap_escDN* d = dn_normalize_esc(dn.c_str());
  const std::string ndn = d->ndn;
  free_ldap_escDN(&d);
  const std::string t = ri->sys_tables[RDBM_SYS_ENTRY];
  ASSERT_TRUE(dbx_ok(rdbm_exec_direct(ce->hdbc, "INSERT INTO " + t + " (EID, PEID, DN_TRUNC, DN, ENTRYDATA, ENTRYSIZE) "
                                                 "VALUES (" + std::to_string(eid) + ", 100, " +
                                                 searchtest::sqlQuote(ndn) + ", " + searchtest::sqlQuote(ndn) + ", " +
                                                 searchtest::sqlQuote(text) + ", " + std::to_string(text.size()) + ")")));
  asyntaxinfo* oc = ldcf_api_attr_get_info("objectclass", 0);
  ASSERT_TRUE(dbx_ok(rdbm_exec_direct(ce->hdbc, searchtest::valueRowSql(oc, eid, "referral"))));
  entry* e = str2entry(text.c_str(), 1, 0);
  ASSERT_NE(nullptr, e);
  e->e_id = static_cast<unsigned>(eid);
  ASSERT_EQ(0, Add_to_Ref_List(h.be(), e, 1));
  ASSERT_EQ(0, entry_cache_add_entry(e, ri, true, 100));
  ASSERT_EQ(0, pthread_mutex_lock(&ri->tableList_Mutex));
  ASSERT_EQ(0, create_attr_table(table, ri, ce->hdbc, -1));  // settled by the transaction's end
  ce->attr_table_flag = 1;
}

TEST_F(TranCompletion, CommitKeepsAndRollbackUndoes) {
  struct Case {
    const char* name;
    bool commit;
    int eid;
    const char* dn;
    const char* table;
  } cases[] = {{"rollback", false, 200, "ou=Gone,o=Test", "carLicense"},
               {"commit", true, 201, "ou=Kept,o=Test", "employeeNumber"}};
  for (const Case& k : cases) {
    Client c;
    asyntaxinfo* table = ldcf_api_attr_get_info(k.table, 0);
    ASSERT_NE(nullptr, table);
    transactionUpdates(*host_, &c.conn, k.eid, k.dn, table);
    rdbminfo* ri = host_->ri();
    _Backend* be = host_->be();
    EXPECT_EQ(1, ri->tran_referrals_changed) << k.name;
    slapi_set_thread_backend(be);
    EXPECT_EQ(0, k.commit ? be->be_tran_commit(be, &c.conn) : be->be_tran_rollback(be, &c.conn)) << k.name;
    slapi_set_thread_backend(nullptr);
    EXPECT_EQ(0, host_->inUse()) << k.name;
    EXPECT_EQ(nullptr, c.conn.hdbc_entry) << k.name;
    EXPECT_EQ(0, ri->tran_referrals_changed) << k.name;
    EXPECT_EQ(0, ri->table_locked_count) << k.name;
    // The table-list lock is free again.
    EXPECT_EQ(0, pthread_mutex_trylock(&ri->tableList_Mutex)) << k.name;
    pthread_mutex_unlock(&ri->tableList_Mutex);
    backendAttrStruct* st = find_backendAttrStruct(table, ri->dbname);
    EXPECT_EQ(k.commit, st && st->table_state == 1) << k.name;
    EXPECT_EQ(k.commit, !host_->db().rows("SELECT 1 FROM pg_tables WHERE lower(tablename) = lower('" +
                                          std::string(strchr(table->asi_table_name, '.') + 1) + "')")
                             .empty())
        << k.name;
    // The entry: from the cache (or its committed row), or nowhere.
    _RDBMRequest req{be, nullptr, nullptr, nullptr, 0};
    entry* e = nullptr;
    int rc = entry_cache_get_entry(static_cast<uint32_t>(k.eid), &req, &e, ENTRY_READ_LOCK);
    EXPECT_EQ(k.commit ? 0 : 32, rc) << k.name;
    if (e) entry_cache_release_entry_lock(ri, static_cast<uint32_t>(k.eid), &e, 0);
    if (req.hdbc_entry) give_connection_back_to_pool(ri, req.hdbc_entry, nullptr, &req, 0);
    // The referral list: the kept referral entry gives a continuation
    // reference; the rolled-back one is gone from the list.
    Client s;
    SearchArgs a;
    a.base = "o=Test";
    a.scope = 1;
    int src = host_->search(s, a);
    size_t refs = 0;
    for (auto& r : s.sent.references)
      for (auto& u : r) refs += strcasestr(u.c_str(), k.dn) ? 1 : 0;
    EXPECT_EQ(k.commit ? 1u : 0u, refs) << k.name;
    EXPECT_EQ(k.commit ? 10 : 0, src) << k.name;
  }
}

TEST_F(TranCompletion, WithoutATransactionConnection) {
  Client c;
  _Backend* be = host_->be();
  EXPECT_EQ(0, be->be_tran_commit(be, &c.conn));
  EXPECT_EQ(0, be->be_tran_rollback(be, &c.conn));
  EXPECT_EQ(1, be->be_tran_commit(be, nullptr));
  EXPECT_EQ(0, host_->inUse());
}

}  // namespace
