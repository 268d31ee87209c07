// Entry rows and descendant rows on the real database, read back with psql
// and through the store.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/tests/core_env.h"

namespace {

using storetest::Backend;

// Writes entries and descendant rows through the store's own functions and compares what psql and
// the store's read function return. The fixture creates both tables and keeps one connection, one
// request and one operation for all steps. Much of the input does not travel as arguments: the
// parent EID, the text length and the descendant EIDs are set in the connection's updateInfo
// before each call and stay there until overwritten. Rows must be committed before psql can see
// them, while reads through the store use the same connection and need no commit. The last test
// works on hand-built structures without a database.
std::string hex(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: byte 0xC3 gives the indexes 12 and 3, hence "c3", where a signed
  // char would give a negative index.
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

class EntryRows : public ::testing::Test {
 protected:
  EntryRows() : db_("rows"), be_(BE_CALLER_BULKLOAD) {
    rdbminfo* ri = be_.ri();
    // The record must name the database before initialize_db connects to it, and connections[0]
    // can be taken only after that.
    be_.useDatabase(db_);
    EXPECT_EQ(initialize_db(be_.be()), 0);
    ri->connected = 1;
    ce_ = &ri->connections[0];
    // The width of ENTRYDATA, 24004, is the limit that decides between the two text columns;
    // EntryTextColumnBySize tests the sizes on both sides of it.
    exec("CREATE TABLE LDAPS.LDAP_ENTRY (   EID INTEGER NOT NULL, PEID INTEGER, DN_TRUNC VARCHAR(240),    DN "
         "VARCHAR(1000),    CREATOR VARCHAR(1000),    MODIFIER VARCHAR(1000), MODIFY_TIMESTAMP TIMESTAMP,    "
         "CREATE_TIMESTAMP TIMESTAMP, ENTRYDATA VARCHAR(24004), ENTRYBLOB BLOB(1G) LOGGED, ENTRYSIZE INTEGER, "
         "PRIMARY KEY (EID))");
    exec("CREATE TABLE LDAPS.LDAP_DESC (DEID INTEGER, AEID INTEGER)");
    commit();
    req_ = {be_.be(), nullptr, nullptr, ce_, 0};
    // Heap copies, because tests free and replace the creator name.
    op_.o_creators_name = strdup("CN=ADMIN,O=X");
    op_.o_modifiers_name = strdup("CN=ADMIN,O=X");
    op_.o_create_timestamp = strdup("20261227061500Z");
    op_.o_modify_timestamp = strdup("20261227061501Z");
  }

  void exec(const std::string& sql) {
    SQLHSTMT st = 0;
    // A failing ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(ce_->hdbc, &st)));
    EXPECT_TRUE(dbx_ok(DBXExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql;
    DBXFreeStmt(st, SQL_DROP);
  }
  void commit() { ASSERT_TRUE(dbx_ok(DBXTransact(be_.ri()->henv, ce_->hdbc, SQL_COMMIT))); }

  // An entry whose text (without member values) is exactly size bytes.
  entry* entryOfSize(const std::string& dn, size_t size) {
    size_t fill = 10;
    for (int round = 0; round < 8; ++round) {
      std::string text = "dn: " + dn + "\nobjectclass: top\ndescription: " + std::string(fill, 'a') + "\n";
      entry* e = str2entry(text.c_str(), 0, 0);
      if (!e) return nullptr;
      int len = 0;
      char* s = entry2str_wo_members(e, &len, 0);
      free(s);
      if (static_cast<size_t>(len) == size) return e;
      entry_free(e);
      fill = fill + size - static_cast<size_t>(len);
    }
    return nullptr;
  }
  std::string textOf(entry* e) {
    int len = 0;
    char* s = entry2str_wo_members(e, &len, 0);
    std::string t(s, static_cast<size_t>(len));
    free(s);
    return t;
  }
  // bind_and_execute picks its statement by the names it gets: a normalised DN alone inserts, both
  // names rename, and neither updates only the data. The parent EID goes through updateInfo; the
  // tests pass -1 for an entry without a parent. The DN is copied because the parameter is not
  // const.
  int insert(entry* e, const std::string& ndn, int peid) {
    ce_->updateInfo->peid_param = peid;
    int executed = 0, withCreator = 0;
    std::string n = ndn;
    return bind_and_execute(e, &op_, be_.ri(), ce_, n.data(), nullptr, &executed, &withCreator, nullptr);
  }

  wevtest::StoreDatabase db_;
  Backend be_;
  connection_entry* ce_ = nullptr;
  _RDBMRequest req_{};
  Operation op_;
};

// 24004 bytes stay in ENTRYDATA, 24005 go to ENTRYBLOB; both come back
// byte for byte, through psql and through the store.
TEST_F(EntryRows, EntryTextColumnBySize) {
  struct Case {
    unsigned eid;
    size_t size;
    bool blob;
  };
  const Case cases[] = {{10, 24004, false}, {11, 24005, true}, {12, 100, false}, {13, 70000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string dn = "CN=E" + std::to_string(c.eid) + ",O=X";
    entry* e = entryOfSize("cn=e" + std::to_string(c.eid) + ",o=x", c.size);
    ASSERT_NE(e, nullptr);
    // The EID is taken from the entry, so it has to be set before the insert.
    e->e_id = c.eid;
    const std::string text = textOf(e);
    ASSERT_EQ(text.size(), c.size);
    ASSERT_EQ(insert(e, dn, -1), 0);
    commit();
    auto rows = db_.rows("SELECT entrydata IS NULL, entryblob IS NULL, entrysize, dn, dn_trunc, creator, "
                         "modifier, create_timestamp, modify_timestamp FROM ldaps.ldap_entry WHERE eid = " +
                         std::to_string(c.eid));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], c.blob ? "t" : "f");
    EXPECT_EQ(rows[0][1], c.blob ? "f" : "t");
    EXPECT_EQ(rows[0][2], std::to_string(c.size));
    EXPECT_EQ(rows[0][3], dn);
    EXPECT_EQ(rows[0][4], dn);
    EXPECT_EQ(rows[0][5], "CN=ADMIN,O=X");
    EXPECT_EQ(rows[0][6], "CN=ADMIN,O=X");
    EXPECT_EQ(rows[0][7], "2026-12-27 06:15:00");
    EXPECT_EQ(rows[0][8], "2026-12-27 06:15:01");
    // encode() works on bytes. The blob column already holds them; the character column has to be
    // converted first.
    const char* col = c.blob ? "entryblob" : "convert_to(entrydata, 'UTF8')";
    auto bytes = db_.rows(std::string("SELECT encode(") + col + ", 'hex') FROM ldaps.ldap_entry WHERE eid = " +
                          std::to_string(c.eid));
    ASSERT_EQ(bytes.size(), 1u);
    // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not up to 140000
    // hex digits for each side.
    EXPECT_TRUE(bytes[0][0] == hex(text)) << "stored text differs";
    // The call also fills the entry in memory, extending the operation's timestamps with six
    // fractional digits.
    EXPECT_STREQ(e->e_create_ts, "20261227061500.000000Z");
    EXPECT_STREQ(e->e_modify_ts, "20261227061501.000000Z");

    if (c.blob) {
      // The read function gets the address of the pointer and may replace the buffer with a larger
      // one, so it has to come from malloc, and buf must be freed by its value after the call.
      char* buf = static_cast<char*>(malloc(RDBM_RESULT_BUF));
      unsigned size = RDBM_RESULT_BUF;
      int eid = static_cast<int>(c.eid);
      SQLHSTMT slot = 0;
      EXPECT_TRUE(dbx_ok(rdbm_select_entryblob(&req_, &eid, static_cast<int>(c.size), &buf, &size, 0, nullptr, &slot,
                                               2, nullptr)));
      // One byte is added for the terminating zero, and the size never falls below the minimum:
      // 70000 bytes of text need 70001.
      EXPECT_EQ(size, std::max<unsigned>(static_cast<unsigned>(c.size) + 1, RDBM_LONG_BUF_MIN));
      EXPECT_TRUE(std::string(buf, c.size) == text) << "read text differs";
      EXPECT_EQ(buf[c.size], '\0');
      // The statement was left in slot for reuse, so dropping it is up to the caller.
      drop_stmt(slot);
      free(buf);
    }
    entry_free(e);
  }
}

TEST_F(EntryRows, LimitsAndMissingRows) {
  entry* e = entryOfSize("cn=a,o=x", 200);
  ASSERT_NE(e, nullptr);
  e->e_id = 20;
  // A DN of 4001 bytes is refused before any SQL.
  EXPECT_EQ(insert(e, "CN=" + std::string(3994, 'A') + ",O=X", -1), 19);
  EXPECT_EQ(db_.rows("SELECT count(*) FROM ldaps.ldap_entry")[0][0], "0");
  // A creator name longer than its column is refused too.
  free(op_.o_creators_name);
  op_.o_creators_name = strdup(std::string(1001, 'C').c_str());
  EXPECT_EQ(insert(e, "CN=A,O=X", -1), 19);
  free(op_.o_creators_name);
  op_.o_creators_name = nullptr;
  // The data update of an EID without a row matches nothing.
  e->e_id = 999;
  int executed = 0, withCreator = 0;
  // Without names this is the data update. 16 is also what dbx_to_ldap gives for DBX_NO_DATA;
  // executed is 1 because the statement did run and just found no row, unlike the refusals above.
  EXPECT_EQ(bind_and_execute(e, &op_, be_.ri(), ce_, nullptr, nullptr, &executed, &withCreator, nullptr), 16);
  EXPECT_EQ(executed, 1);
  EXPECT_EQ(withCreator, 0);
  entry_free(e);
}

// A text of 1 GiB is the longest an entry may have; the binding refuses one
// byte more before any SQL.
TEST_F(EntryRows, LongestEntryText) {
  // The statement is prepared only so that there is something to bind to.
  SQLHSTMT st = 0;
  ASSERT_TRUE(dbx_ok(DBXAllocStmt(ce_->hdbc, &st)));
  ASSERT_TRUE(dbx_ok(DBXPrepare(st, (SQLCHAR*)"UPDATE LDAPS.LDAP_ENTRY SET ENTRYDATA = ?, ENTRYBLOB = ?, ENTRYSIZE = ? WHERE EID = 0", SQL_NTS)));
  updateStruct* u = ce_->updateInfo;
  static char text[1] = {0};  // bound, never read: the statement is not run
  u->entry_len = static_cast<SQLINTEGER>(RDBM_BLOB_MAX);
  EXPECT_EQ(rdbm_bind_entrydata(be_.ri(), st, text, 1, u), 0);
  // Text over the 24004 limit goes to the blob: the ENTRYDATA parameter is marked null and the
  // blob's indicator carries the length.
  EXPECT_EQ(u->entrydata_ind, SQL_NULL_DATA);
  EXPECT_EQ(u->entryblob_ind, static_cast<SQLINTEGER>(RDBM_BLOB_MAX));
  // One byte over 1 GiB is 1073741825, which still fits the signed 32-bit length, so the refusal
  // comes from the limit and not from an overflow.
  u->entry_len = static_cast<SQLINTEGER>(RDBM_BLOB_MAX + 1);
  EXPECT_EQ(rdbm_bind_entrydata(be_.ri(), st, text, 0, u), 1);
  drop_stmt(st);
}

// Each kind of rename has a statement of its own, prepared once.
TEST_F(EntryRows, RenamesUseOneStatementPerKind) {
  entry* e = entryOfSize("cn=r,o=x", 300);
  ASSERT_NE(e, nullptr);
  e->e_id = 30;
  ASSERT_EQ(insert(e, "CN=R,O=X", -1), 0);
  updateStruct* u = ce_->updateInfo;
  char parent[] = "O=Y";
  const char* creator = "CN=ADMIN,O=X";
  int n = 0;
  // The four rounds cover each pair of "creator given" and "new parent given", the two indexes of
  // entry_rename_stmt. The last one has both, so the row must end as CN=R4 with parent 7.
  for (int withCreator : {0, 1})
    for (bool newParent : {false, true}) {
      free(op_.o_creators_name);
      op_.o_creators_name = withCreator ? strdup(creator) : nullptr;
      std::string ndn = "CN=R" + std::to_string(++n) + ",O=Y", dn = "cn=r" + std::to_string(n) + ",o=y";
      u->peid_param = 7;
      int executed = 0, wc = 0;
      ASSERT_EQ(bind_and_execute(e, &op_, be_.ri(), ce_, ndn.data(), dn.data(), &executed, &wc,
                                 newParent ? parent : nullptr),
                0);
      const SQLHSTMT first = u->entry_rename_stmt[withCreator][newParent];
      EXPECT_NE(first, 0);
      // The same rename again: an unchanged handle shows that the prepared statement was reused.
      ASSERT_EQ(bind_and_execute(e, &op_, be_.ri(), ce_, ndn.data(), dn.data(), &executed, &wc,
                                 newParent ? parent : nullptr),
                0);
      EXPECT_EQ(u->entry_rename_stmt[withCreator][newParent], first);
      EXPECT_STREQ(e->e_ndn, ndn.c_str());
      EXPECT_STREQ(e->e_dn, dn.c_str());
    }
  commit();
  EXPECT_NE(u->entry_rename_stmt[0][0], u->entry_rename_stmt[1][1]);
  auto rows = db_.rows("SELECT dn, peid FROM ldaps.ldap_entry WHERE eid = 30");
  EXPECT_EQ(rows[0][0], "CN=R4,O=Y");
  EXPECT_EQ(rows[0][1], "7");
  entry_free(e);
}

TEST_F(EntryRows, LongReadGrowsTheBuffer) {
  // The third number is the expected buffer size. 30000 bytes need 30001, which is below the
  // minimum, so 32700 are allocated; 40000 bytes exceed it and get exactly 40001.
  for (auto [eid, size, grown] : {std::tuple{40, 30000, 32700u}, std::tuple{41, 40000, 40001u}}) {
    entry* e = entryOfSize("cn=l" + std::to_string(eid) + ",o=x", size);
    ASSERT_NE(e, nullptr);
    e->e_id = eid;
    ASSERT_EQ(insert(e, "CN=L" + std::to_string(eid) + ",O=X", -1), 0);
    char* buf = static_cast<char*>(malloc(RDBM_RESULT_BUF));
    unsigned bufsize = RDBM_RESULT_BUF;
    int id = eid;
    // With a null slot no statement is handed back, so there is nothing to drop afterwards.
    EXPECT_TRUE(dbx_ok(rdbm_select_entryblob(&req_, &id, size, &buf, &bufsize, 0, nullptr, nullptr, 2, nullptr)));
    EXPECT_EQ(bufsize, grown);
    EXPECT_EQ(std::string(buf), textOf(e));
    free(buf);
    entry_free(e);
  }
}

// Counts through psql, so only committed rows are seen.
int descRows(const wevtest::StoreDatabase& db, const std::string& where) {
  return atoi(db.rows("SELECT count(*) FROM ldaps.ldap_desc WHERE " + where)[0][0].c_str());
}

// An entry n levels deep has n+1 rows, one per ancestor and itself; they
// go by DEID.
TEST_F(EntryRows, DescendantRows) {
  updateStruct* u = ce_->updateInfo;
  const int depth = 6;
  // Goes from the root down, because an entry's rows are built from those its parent already has.
  // EID 102 under 101 gets the ancestors 100, 101 and 102, three rows; the root, with parent -1,
  // gets only the row for itself.
  for (int i = 0; i <= depth; ++i) {
    u->desc_deid = 100 + i;
    u->peid_param = i == 0 ? -1 : 100 + i - 1;
    ASSERT_EQ(rdbm_add_to_desc(&req_), 0) << i;
  }
  commit();
  for (int i = 0; i <= depth; ++i) EXPECT_EQ(descRows(db_, "deid = " + std::to_string(100 + i)), i + 1);
  EXPECT_EQ(descRows(db_, "aeid = 100"), depth + 1);  // the root is everyone's ancestor
  EXPECT_EQ(descRows(db_, "aeid = deid"), depth + 1);
  // The delete takes its EID from desc_deid_param, a different field from the desc_deid used when
  // adding.
  u->desc_deid_param = 100 + depth;
  EXPECT_EQ(rdbm_delete_from_desc(&req_), 0);
  u->desc_deid_param = 5555;  // no rows: still a success
  EXPECT_EQ(rdbm_delete_from_desc(&req_), 0);
  commit();
  EXPECT_EQ(descRows(db_, "deid = " + std::to_string(100 + depth)), 0);
  // The parent, 105, keeps its six rows: deleting goes by DEID alone and leaves the ancestors' own
  // rows.
  EXPECT_EQ(descRows(db_, "deid = " + std::to_string(100 + depth - 1)), depth);
  _RDBMRequest bad = {};
  // A request without back end and connection is turned down with 1.
  EXPECT_EQ(rdbm_delete_from_desc(&bad), 1);
}

// Tables made by the finished operation stay (1) or go (0) in this
// database's state; other databases' states are left alone.
TEST(AttrTableFlag, SettlesTheOperationsTables) {
  struct Case {
    int table, langtag, flag, table_after, langtag_after;
  };
  // State 2 marks what the running operation made, and only that changes: to 1 with flag 1, to 0
  // with flag 0. States 0 and 1 stay, so {1, 2, 0} keeps its table and loses just the language tag
  // part.
  const Case cases[] = {{2, 2, 1, 1, 1}, {2, 0, 1, 1, 0}, {2, 2, 0, 0, 0}, {1, 2, 1, 1, 1}, {1, 2, 0, 1, 0},
                        {1, 1, 0, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.table) + std::to_string(c.langtag) + std::to_string(c.flag));
    rdbminfo ri = {};
    ri.dbname = ri.dbname_buf;
    snprintf(ri.dbname_buf, sizeof ri.dbname_buf, "LDAPDB2");
    // Both states hang on the same attribute, linked from mine to other. This one is also at 2, so
    // it would change if the database name were not compared.
    backendAttrStruct other = {const_cast<char*>("OTHERDB"), 2, 2, 0, nullptr, {}};
    backendAttrStruct mine = {const_cast<char*>("LDAPDB2"), c.table, c.langtag, 0, &other, {}};
    asyntaxinfo info = {};
    info.asi_backend_states = &mine;
    auto* n = static_cast<attr_table_node*>(calloc(1, sizeof(attr_table_node)));
    n->attr = &info;
    ri.attr_table_list = n;
    EXPECT_EQ(set_attr_table_flag(&ri, c.flag), 0);
    // The list belongs to one operation and must be empty afterwards, or the next one would settle
    // the same tables again.
    EXPECT_EQ(ri.attr_table_list, nullptr);
    EXPECT_EQ(mine.table_state, c.table_after);
    EXPECT_EQ(mine.langtag_state, c.langtag_after);
    EXPECT_EQ(other.table_state, 2);
  }
}

}  // namespace
