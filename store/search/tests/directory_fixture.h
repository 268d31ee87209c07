// directory_fixture.h - a small directory in a test database, laid out as
// the store keeps it: LDAP_ENTRY rows from the store's own row writer,
// LDAP_DESC rows from its descendant code, and one value table per
// attribute type made by the store's table code, its rows written as the
// update operations write them (normalised value, 240-byte prefix,
// reversed prefix).
#ifndef WEV_STORE_SEARCH_TESTS_DIRECTORY_FIXTURE_H
#define WEV_STORE_SEARCH_TESTS_DIRECTORY_FIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/tables.h"
#include "store/core/tests/core_env.h"
#include "store/search/include/filter_resolve.h"
#include "store/search/include/xlat_filter.h"
#include "store/search/tests/search_env.h"

namespace searchtest {

inline std::string sqlQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

inline std::string prefix240(const std::string& s) {
  size_t n = 0;
  while (n < s.size()) {
    size_t l = std::max(1, char_len(s.c_str() + n));
    if (n + l > 240) break;
    n += l;
  }
  return s.substr(0, n);
}

inline std::string reversedText(const std::string& s) {
  char* r = nullptr;
  EXPECT_EQ(0, reverse_str(s.c_str(), &r, 480));
  std::string out = r ? r : "";
  free(r);
  return out;
}

// The INSERT of one value into its attribute table (value column, the
// 240-byte column when the type has one, the reversed column of text
// types), in the column order the store's tables have.
inline std::string valueRowSql(asyntaxinfo* i, int eid, const char* raw) {
  char* norm = nullptr;
  EXPECT_EQ(0, value_normalize_for_tables(raw, &norm, static_cast<int>(i->asi_syntax))) << raw;
  std::string value = norm ? norm : "";
  free(norm);
  bool chars = (i->asi_syntax & SYNTAX_CHARS) != 0;
  std::string sql = std::string("INSERT INTO ") + i->asi_table_name + " VALUES (" + std::to_string(eid) + "," +
                    (chars ? sqlQuote(value) : value);
  // A reversed-syntax table holds the whole value and its whole reversal.
  const bool rev = (i->asi_syntax & SYNTAX_REV) != 0;
  if (i->asi_trunc_column && !rev) sql += "," + sqlQuote(prefix240(value));
  if (chars) sql += "," + sqlQuote(rev ? reversedText(value) : prefix240(reversedText(value)));
  return sql + ");";
}

class Directory {
 public:
  explicit Directory(const char* tag, be_callers mode = BE_CALLER_BULKLOAD) : db_(tag), be_(mode) {
    loadSchema("LDAPS");
    be_.useDatabase(db_);
    rdbminfo* r = be_.ri();
    EXPECT_TRUE(db_.psql(
        "CREATE SCHEMA ldaps; CREATE TABLE LDAPS.LDAP_ENTRY (EID INTEGER NOT NULL, PEID INTEGER, DN_TRUNC "
        "VARCHAR(240), DN VARCHAR(4000), CREATOR VARCHAR(1000), MODIFIER VARCHAR(1000), MODIFY_TIMESTAMP "
        "TIMESTAMP, CREATE_TIMESTAMP TIMESTAMP, ENTRYDATA VARCHAR(24004), ENTRYBLOB BYTEA, ENTRYSIZE INTEGER, "
        "PRIMARY KEY (EID)); CREATE TABLE LDAPS.LDAP_DESC (DEID INTEGER, AEID INTEGER)"));
    EXPECT_EQ(initialize_db(be_.be()), 0);
    r->connected = 1;
    op_.o_creators_name = strdup("CN=ADMIN");
    op_.o_modifiers_name = strdup("CN=ADMIN");
    op_.o_create_timestamp = strdup("20261227080000Z");
    op_.o_modify_timestamp = strdup("20261227080000Z");
  }
  ~Directory() {
    ldcf_api_schema_init();
    ldcf_api_set_table_schema(nullptr);
  }

  rdbminfo* ri() const { return be_.ri(); }
  _Backend* be() const { return be_.be(); }
  const wevtest::StoreDatabase& db() const { return db_; }
  connection_entry* conn(int i = 0) const { return &ri()->connections[i]; }

  // The attribute type's table, made and committed as the store makes it.
  void ensureTable(const char* type) {
    asyntaxinfo* i = ldcf_api_attr_get_info(type, 0);
    ASSERT_NE(nullptr, i) << type;
    ASSERT_EQ(0, create_attr_table(i, ri(), conn()->hdbc, SQL_COMMIT)) << type;
  }

  // Writes one entry (text without its DN line): its entry and descendant
  // rows at once, its value rows at the next flush.
  void add(int eid, int peid, const std::string& dn, const std::string& body) {
    entry* e = str2entry(("dn: " + dn + "\n" + body).c_str(), 0, 0);
    ASSERT_NE(nullptr, e) << dn;
    e->e_id = static_cast<unsigned>(eid);
    connection_entry* ce = conn();
    ce->updateInfo->peid_param = peid;
    int executed = 0, withCreator = 0;
    ldap_escDN* d = dn_normalize_esc(dn.c_str());
    std::string ndn = d && d->udn ? d->udn : dn;
    free_ldap_escDN(&d);
    ASSERT_EQ(0, bind_and_execute(e, &op_, ri(), ce, ndn.data(), nullptr, &executed, &withCreator, nullptr));
    ce->updateInfo->desc_deid = eid;
    _RDBMRequest req{be(), nullptr, nullptr, ce, 0};
    ASSERT_EQ(0, rdbm_add_to_desc(&req));
    ASSERT_TRUE(dbx_ok(DBXTransact(ri()->henv, ce->hdbc, SQL_COMMIT)));
    std::string sql;
    for (attr* a = e->e_attrs; a; a = a->a_next) {
      asyntaxinfo* i = ldcf_api_attr_get_info(a->a_type, 0);
      ASSERT_NE(nullptr, i) << a->a_type;
      if (!tables_.count(i)) {
        ensureTable(a->a_type);
        tables_.insert(i);
      }
      for (berval** v = a->a_vals; v && *v; ++v) sql += valueRowSql(i, eid, (*v)->bv_val);
    }
    entry_free(e);
    pending_ += sql;
  }
  // Writes the value rows of the entries added since the last flush.
  void flush() {
    if (!pending_.empty()) {
      ASSERT_TRUE(db_.psql(pending_));
    }
    pending_.clear();
  }

  // The identifiers the SQL path finds for a filter, all chunks.
  std::set<unsigned long> sqlMatches(const char* text, int scope, const char* base, unsigned long baseEid) {
    std::set<unsigned long> out;
    filter* f = slapi_str2filter(text);
    EXPECT_NE(nullptr, f) << text;
    if (!f) return out;
    xlat_filter_data* x = rdbm_newXlatFilter(ri());
    rdbm_setBaseEID(x, baseEid);
    rdbm_setSearchScope(x, scope);
    EXPECT_EQ(0, rdbm_xlatFilter(x, f)) << text;
    _RDBMRequest req{be(), nullptr, nullptr, conn(), 0};
    EXPECT_EQ(0, createTablesInFilter(x, ri(), &req, nullptr, nullptr, nullptr)) << text;
    conn()->allOpInfo->page_state = 1;
    vec_base* vec = nullptr;
    for (int more = 1, calls = 0; more && calls < 1000; ++calls) {
      eid_list* list = nullptr;
      EXPECT_EQ(0, ResolveFilterToEids(&list, x, scope, &req, base, 0, baseEid, conn()->hdbc, -1, 0, -1, &vec, &more))
          << text;
    }
    for (eid_list* e = vec ? vec->first.elements : nullptr; e; e = e->next) out.insert(e->eid);
    free_vec_base(&vec);
    DBXTransact(ri()->henv, conn()->hdbc, SQL_ROLLBACK);
    rdbm_deleteXlatFilter(x);
    filter_free(f);
    return out;
  }

  // The values of one type of an entry, replaced in its table.
  void setValues(int eid, const char* type, const std::vector<std::string>& values) {
    asyntaxinfo* i = ldcf_api_attr_get_info(type, 0);
    ASSERT_NE(nullptr, i) << type;
    std::string sql = std::string("DELETE FROM ") + i->asi_table_name + " WHERE EID = " + std::to_string(eid) + ";";
    for (const std::string& v : values) sql += valueRowSql(i, eid, v.c_str());
    ASSERT_TRUE(db_.psql(sql));
  }
  // An entry's rows gone from every table the directory wrote.
  void removeEntry(int eid) {
    std::string id = std::to_string(eid);
    std::string sql = "DELETE FROM LDAPS.LDAP_ENTRY WHERE EID = " + id + "; DELETE FROM LDAPS.LDAP_DESC WHERE DEID = " +
                      id + ";";
    for (asyntaxinfo* i : tables_) sql += std::string("DELETE FROM ") + i->asi_table_name + " WHERE EID = " + id + ";";
    ASSERT_TRUE(db_.psql(sql));
  }

  // Whether a table or a column of it exists (names in any case).
  bool tableExists(const std::string& qualified) const {
    auto dot = qualified.find('.');
    return !db_.rows("SELECT 1 FROM pg_tables WHERE lower(schemaname) = lower('" + qualified.substr(0, dot) +
                     "') AND lower(tablename) = lower('" + qualified.substr(dot + 1) + "')")
                .empty();
  }
  std::string columnType(const std::string& qualified, const std::string& column) const {
    auto dot = qualified.find('.');
    auto r = db_.rows("SELECT data_type || '(' || coalesce(character_maximum_length, 0) || ')' FROM "
                      "information_schema.columns WHERE lower(table_schema) = lower('" + qualified.substr(0, dot) +
                      "') AND lower(table_name) = lower('" + qualified.substr(dot + 1) +
                      "') AND lower(column_name) = lower('" + column + "')");
    return r.empty() ? "" : r[0][0];
  }

 private:
  wevtest::StoreDatabase db_;
  storetest::Backend be_;
  Operation op_;
  std::set<asyntaxinfo*> tables_;
  std::string pending_;
};

}  // namespace searchtest

#endif
