/*
 * attr_values.cpp - writing and deleting the rows of the value tables.
 *
 * The table layout follows the attribute's syntax the way the table code
 * made it (attr_tables.cpp): binary types keep only the EID, integer and
 * boolean types an INTEGER, time types a TIMESTAMP, text types the value
 * and its reversal, long text types also a 240-byte prefix and the reversal
 * of that many trailing bytes, member tables the value's LDIF line. Values
 * are stored in the form searches compare (value_normalize_for_tables) and
 * converted to the database code page.
 */
#include "store/update/include/attr_values.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup_services.h"
#include "store/core/include/tables.h"
#include "store/search/include/dn_cache.h"
#include "store/update/include/nested_groups.h"
#include "store/update/include/ordered_mods.h"
#include "support/include/catmsg.h"

namespace {

// Limits in bytes: the size of the truncated column, the size a language tag is bound with, and
// the length at which an insert statement is refused.
enum { kTrunc = RDBM_DN_TRUNC_LEN, kLangTagLen = 240, kSqlBuf = 1024 };

// An empty result means the name could not be quoted; callers test for that instead of a return
// code.
std::string quoted(const std::string& name) {
  std::string out;
  return rdbm_quote_name(name.c_str(), &out) ? out : std::string();
}

// What the table of a type looks like (the names quoted).
struct Layout {
  enum Kind { Binary, Integer, Boolean, Time, Text } kind = Text;
  // An empty trunc or ldif means the table has no such column. The statement text and the binding
  // code both test for this, which keeps columns and parameter numbers in step.
  std::string table, column, trunc, reversed, ldif;
  // Compared with the byte length after code page conversion, not with a count of characters.
  unsigned max_len = 0;
  int time_flags = 0;
  bool member = false;
};

// 0, 90 (no table name) or 80 (a name that cannot be quoted).
int layout_of(const asyntaxinfo* info, Layout* l) {
  char* qualified = get_qualified_table_name(info);
  if (!qualified) return RDBM_LDAP_NO_MEMORY;
  l->table = quoted(qualified);
  // Freed before any check can return, so no path below has to release the name.
  free_qualified_table_name(qualified);
  const dbcolumn* vc = info->asi_value_column;
  if (l->table.empty() || !vc || !vc->col_name) return RDBM_LDAP_CONFIG_ERROR;
  const std::string col = vc->col_name;
  l->column = quoted(col);
  l->max_len = vc->col_length;
  const unsigned bits = info->asi_syntax;
  // The tests run in this order, so a type with several of these bits set gets the first layout
  // that matches.
  if (bits & SYNTAX_BIN) {
    l->kind = Layout::Binary;
  } else if (bits & SYNTAX_INT) {
    l->kind = Layout::Integer;
  } else if (bits & SYNTAX_BOOL) {
    l->kind = Layout::Boolean;
  } else if (bits & (SYNTAX_TIME | SYNTAX_UTCTIME)) {
    l->kind = Layout::Time;
    l->time_flags = (bits & SYNTAX_UTCTIME) ? 0x100 : 0x80;
  } else {
    l->kind = Layout::Text;
    // Only the character syntaxes with a column over 240 bytes have the
    // truncated column; its name is the table code's choice.
    if (!(bits & SYNTAX_REV) && vc->col_length > kTrunc) {
      // A column "member" of 1000 bytes gives "member_T" and "Rmember_T". A longer name keeps its
      // first 16 characters, so with "_T" the result has at most 18.
      std::string t = info->asi_trunc_column && info->asi_trunc_column->col_name
                          ? std::string(info->asi_trunc_column->col_name).substr(0, 18)
                          : col.substr(0, 16) + "_T";
      l->trunc = quoted(t);
      l->reversed = quoted("R" + t);
      if (l->trunc.empty() || l->reversed.empty()) return RDBM_LDAP_CONFIG_ERROR;
    } else {
      // Without a truncated column the reversal covers the whole value and is named after the
      // value column.
      l->reversed = quoted("R" + col);
    }
    l->member = info->asi_wellknown == ATTR_WK_MEMBER || info->asi_wellknown == ATTR_WK_UNIQUEMEMBER;
    // Member types get the LDIF column only if they also have the truncated one.
    if (l->member && !l->trunc.empty()) l->ldif = quoted("O" + col);
  }
  if (l->column.empty() || (l->kind == Layout::Text && l->reversed.empty())) return RDBM_LDAP_CONFIG_ERROR;
  return 0;
}

// Asked when a tag is parsed, when the tag column is looked up and when it is created, so the
// three steps agree on which types can carry a tag.
bool honours_tags(const asyntaxinfo* info) {
  return info->asi_langtag_class == 9 && info->asi_wellknown != ATTR_WK_OBJECTCLASS;
}

// The language tag of a type into upd's tag buffer; the tag length, -1 for
// none. 0 or 21/89 for a tag the type cannot carry.
int parse_tag(const char* type, const asyntaxinfo* info, updateStruct* upd) {
  // The buffer belongs to the connection and outlives the call; without this reset a tag from the
  // previous attribute would be stored with the next one.
  upd->attr_lang_tag[0] = 0;
  upd->attr_lang_tag_len = SQL_NULL_DATA;
  if (!honours_tags(info)) return 0;
  int rc = parse_language_tags_with_buffer(type, upd->attr_lang_tag, sizeof upd->attr_lang_tag);
  if (rc) return rc;
  if (upd->attr_lang_tag[0]) upd->attr_lang_tag_len = static_cast<SQLINTEGER>(strlen(upd->attr_lang_tag));
  return 0;
}

// Means something only after parse_tag has run for the current type, as it reads what that call
// left behind.
bool tagged(const updateStruct* upd) { return upd->attr_lang_tag_len != SQL_NULL_DATA; }

bool is_member_type(const asyntaxinfo* info) {
  return info->asi_wellknown == ATTR_WK_MEMBER || info->asi_wellknown == ATTR_WK_UNIQUEMEMBER;
}

bool closes_after_execute(const _RDBMRequest* req) {
  return req->be && (req->be->be_caller == BE_CALLER_SERVER || req->be->be_caller == BE_CALLER_LDIF_IMPORT);
}

// Each pointer is tested because some requests lack a backend, such as the one built for start-up
// entries; for those no group links are kept.
bool nested_active(const _RDBMRequest* req) {
  return req->be && req->hdbc_entry && req->hdbc_entry->updateInfo && req->hdbc_entry->updateInfo->init_flag;
}

// The text reversed character by character (code-page characters).
int reverse_chars(const char* text, size_t len, std::string* out) {
  // Each character is copied whole to the mirrored place, so its bytes keep their order. For "a",
  // a two-byte character and "b", the length is 4: "a" goes to offset 3, the two bytes to offset 1
  // and "b" to offset 0.
  out->assign(len, 0);
  size_t at = 0;
  while (at < len) {
    int n = char_len(text + at);
    // An invalid character, or one that would run past the end, gives 2 before anything is copied
    // for it.
    if (n <= 0 || at + static_cast<size_t>(n) > len) return 2;
    memcpy(&(*out)[len - at - n], text + at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
  }
  return 0;
}

// The longest prefix of whole characters of at most 240 bytes.
int truncated_length(const char* text, size_t len, size_t* out) {
  size_t at = 0;
  while (at < len) {
    int n = char_len(text + at);
    if (n <= 0) return 2;
    // A character that would cross the limit is left out whole: with 239 bytes taken and a
    // two-byte character next, the result is 239.
    if (at + static_cast<size_t>(n) > kTrunc) break;
    at += static_cast<size_t>(n);
  }
  *out = at;
  return 0;
}

// One value in the forms its row binds.
struct TextForms {
  std::string full, trunc, reversed;
};

// The value column form of a text value: the given table form, else a new
// one (handed to *normal when asked for), converted to the code page.
int text_forms(const berval* value, const asyntaxinfo* info, const Layout& l, berval** normal, TextForms* f,
               const char* who) {
  std::string norm;
  // A table form made earlier for this value is used as it stands, which saves normalizing it
  // again.
  if (normal && *normal && (*normal)->bv_val) {
    norm.assign((*normal)->bv_val, (*normal)->bv_len);
  } else {
    char* n = nullptr;
    // DNs are first brought to their normalized form, so that spellings of the same DN meet in one
    // stored value. A null value counts as empty.
    const std::string given = attr_dn_search_form(info, value->bv_val ? value->bv_val : "", value->bv_val ? value->bv_len : 0);
    int rc = value_normalize_for_tables(given.c_str(), &n, static_cast<int>(info->asi_syntax));
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "value_normalize() failed, rc = %d\n", rc);
      free(n);
      return rc == SRV_LDAP_NO_MEMORY ? RDBM_LDAP_NO_MEMORY : rc;
    }
    norm = n;
    free(n);
    if (normal) {
      // The duplicate is left in the caller's slot and is the caller's to free; passing it in
      // again takes the shorter way above.
      berval bv{static_cast<ber_len_t>(norm.size()), norm.data()};
      *normal = ber_bvdup(&bv);
      if (!*normal) return RDBM_LDAP_NO_MEMORY;
    }
  }
  char* db = nullptr;
  int dblen = 0, allocated = 0;
  // The closing NUL is converted too, so dblen counts it and one byte is taken off below.
  int rc = utf8toDB(norm.c_str(), static_cast<int>(norm.size()) + 1, &db, &dblen, &allocated);
  if (rc || !db) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "%sutf8toDB() failed, rc = %d\n", who, rc);
    return rc ? rc : RDBM_LDAP_OTHER;
  }
  f->full.assign(db, static_cast<size_t>(dblen > 0 ? dblen - 1 : 0));
  // The conversion may hand back memory it did not allocate, so only the flag decides whether to
  // free.
  if (allocated) free(db);
  if (!l.trunc.empty()) {
    size_t tl = 0;
    if (truncated_length(f->full.data(), f->full.size(), &tl)) return 2;
    f->trunc = f->full.substr(0, tl);
    // The reversed column serves trailing substrings: the last characters,
    // as many bytes as the truncated value, reversed.
    size_t start = f->full.size() - tl;
    while (start < f->full.size() && char_len(f->full.data() + start) < 0) ++start;
    // With 300 single-byte characters the truncated value has 240 bytes, so start is 60 and the
    // last 240 are reversed. If start falls inside a character it moves on to the next one, and
    // the reversal is then a little shorter than the truncated value.
    if (reverse_chars(f->full.data() + start, f->full.size() - start, &f->reversed)) return 2;
  } else if (reverse_chars(f->full.data(), f->full.size(), &f->reversed)) {
    return 2;
  }
  return 0;
}

// LDAP result of an execution (duplicate, deadlock, lost connection, ...).
int mapped(int dbxrc) {
  // Used for executions, where a duplicate key becomes LDAP's 20 (value exists) and no row found
  // becomes 16 (no such attribute). Failures while allocating or preparing a cached statement go
  // through dbx_to_ldap instead.
  switch (dbxrc) {
    case DBX_DEADLOCK: return 85;
    case DBX_CONNECTION_LOST: return 91;
    case DBX_TIMEOUT: return 3;
    case DBX_DUPLICATE_KEY: return 20;
    case DBX_TOO_COMPLEX: return 92;
    case DBX_BUSY: return 51;
    case DBX_NO_MEMORY: return RDBM_LDAP_NO_MEMORY;
    case DBX_NO_DATA: return 16;
    default: return dbx_ok(dbxrc) ? 0 : RDBM_LDAP_OTHER;
  }
}

int bind_text(SQLHSTMT st, int n, const std::string& text, SQLINTEGER* ind, unsigned col_size) {
  *ind = static_cast<SQLINTEGER>(text.size());
  // Only addresses are bound here; the text and its length are read at execution. Both must stay
  // alive and unmoved until DBXExecute has returned.
  return DBXBindParameter(st, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                          col_size ? col_size : static_cast<SQLUINTEGER>(text.size() + 1), 0,
                          (SQLPOINTER)text.c_str(), static_cast<SQLINTEGER>(text.size() + 1), ind);
}

// The integer is also read through its address at execution, so a local passed here has to outlive
// the execution.
int bind_long(SQLHSTMT st, int n, SQLINTEGER* v) {
  return DBXBindParameter(st, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, v, 0,
                          nullptr);
}

// Binds the connection's own tag buffer. A length of SQL_NULL_DATA stores NULL, which is how an
// untagged value goes through a statement that has the tag column.
int bind_tag(SQLHSTMT st, int n, updateStruct* upd) {
  return DBXBindParameter(st, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kLangTagLen, 0,
                          upd->attr_lang_tag, sizeof upd->attr_lang_tag, &upd->attr_lang_tag_len);
}

// The integer of an integer or boolean value; 21 when it is neither.
int integer_of(const Layout& l, const berval* v, SQLINTEGER* out) {
  std::string s(v->bv_val ? v->bv_val : "", v->bv_val ? v->bv_len : 0);
  if (l.kind == Layout::Boolean) {
    // Stays -1 when the text is neither word. Case is ignored, so "true" gives 1.
    int b = -1;
    if (strcasecmp(s.c_str(), "TRUE") == 0) b = 1;
    if (strcasecmp(s.c_str(), "FALSE") == 0) b = 0;
    if (b < 0) return SRV_LDAP_INVALID_SYNTAX;
    *out = b;
    return 0;
  }
  if (int rc = int_str_check(s.c_str())) return rc;
  char* end = nullptr;
  long long n = strtoll(s.c_str(), &end, 10);
  // The column is 32 bits wide: 2147483647 passes and 2147483648 is refused. Numbers too large
  // even for long long are clamped by strtoll to its limits and fail here as well.
  if (n > 2147483647LL || n < -2147483648LL) return SRV_LDAP_INVALID_SYNTAX;
  *out = static_cast<SQLINTEGER>(n);
  return 0;
}

// The value of an orv-memberGroup link names the entry itself.
bool names_itself(const berval* v, const char* entry_ndn) {
  // Both sides are normalized DNs compared without regard to case. A missing DN on either side, or
  // one that cannot be normalized, counts as not the same.
  if (!entry_ndn || !v->bv_val) return false;
  char* n = slapi_dn_normalize_v3(v->bv_val);
  bool same = n && strcasecmp(n, entry_ndn) == 0;
  free(n);
  return same;
}

// Maps an orv-memberGroup value to its entry and adds (1) or removes (2)
// the link eid -> that entry. A value naming no entry changes nothing.
int member_group_link(_RDBMRequest* req, long eid, const berval* v, int op, const char* who) {
  char* n = slapi_dn_normalize_v3(v->bv_val ? v->bv_val : "");
  if (!n) return SRV_LDAP_INVALID_SYNTAX;
  uint32_t deid = DN_CACHE_NO_EID;
  int rc = dn_cache_map_membergroup(n, &deid, req);
  free(n);
  // 32 is LDAP's no such object; a lookup that succeeds without finding an EID is treated alike.
  if (rc == 32 || (rc == 0 && deid == DN_CACHE_NO_EID)) return 0;
  if (rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "%s: dn_cache_map_membergroup failed. rc = %d\n", who, rc);
    return rc;
  }
  unsigned long a = static_cast<unsigned long>(eid), d = deid;
  if (a == d) return 0;  // the entry itself: never a link
  rc = process_nested_group(req, &a, &d, op);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "%s: process_nested_group failed. rc = %d\n", who, rc);
  return rc;
}

// The column order is a contract with the binding code: EID, value, truncated, reversed, LDIF
// line, tag. A text type with a truncated column and no tag gives four markers, "( ?, ?, ?, ? )".
std::string insert_text(const Layout& l, bool with_tag) {
  std::string cols = "EID", marks = " ?";
  auto add = [&](const std::string& c) {
    cols += ", " + c;
    marks += ", ?";
  };
  if (l.kind != Layout::Binary) add(l.column);
  if (l.kind == Layout::Text) {
    if (!l.trunc.empty()) add(l.trunc);
    add(l.reversed);
    if (!l.ldif.empty()) add(l.ldif);
  }
  if (with_tag) add("LANG_TAG");
  return "INSERT INTO " + l.table + " (" + cols + ") VALUES (" + marks + " )";
}

// The record's slot for statement A or B; made when missing.
int slot_statement(SQLHSTMT* slot, connection_entry* ce, int* must_prepare) {
  // A statement already there keeps its prepared text, and must_prepare stays as the caller set
  // it; only a newly allocated one asks for a prepare.
  if (*slot != SQL_NULL_HSTMT) return 0;
  int rc = DBXAllocStmt(ce->hdbc, slot);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetAttrStmtHandle: DBXAllocStmt failed. DBXrc=%d\n", rc);
    *slot = SQL_NULL_HSTMT;
    return dbx_to_ldap(rc);
  }
  *must_prepare = 1;
  return 0;
}

// A new record whose statement failed before it could serve: out of the
// tree, so that the next call prepares afresh.
void forget_record(Avlnode** tree, attribute_entry* rec, connection_entry* ce) {
  // The count drops only if the record was really in the tree. Freeing the record also drops its
  // statements, so the handle must not be used afterwards.
  if (avl_delete(tree, rec, attribute_cmp)) --ce->updateInfo->attr_record_count;
  free_attribute(rec);
}

}  // namespace

namespace {

// The member values of a new entry go in kBulkRows to a statement: a group
// of many members costs a few round trips, not one per member. Their rows
// are those the one-value statement writes.
constexpr size_t kBulkRows = 200;

// Every value is converted and checked before the first statement runs, so one that is malformed
// or too long fails the call with no row written. The converted rows stay in the vector because
// the statements read them by address.
int add_members_in_bulk(_RDBMRequest* req, const char* type, const Layout& l, asyntaxinfo* info, long eid,
                        berval** values, berval** normalized) {
  struct Row {
    TextForms f;
    std::string ldif;
  };
  std::vector<Row> rows;
  for (int i = 0; values[i]; ++i) {
    Row r;
    if (int rc = text_forms(values[i], info, l, normalized ? &normalized[i] : nullptr, &r.f, "")) return rc;
    if (r.f.full.size() > l.max_len) {
      PrintMessage(RDBM_CATALOG, 2, 69, info->asi_value_column->col_name, static_cast<int>(l.max_len),
                   static_cast<int>(r.f.full.size()));
      return 65;
    }
    if (!l.ldif.empty()) {
      char* line = ldif_type_and_value(type, values[i]->bv_val ? values[i]->bv_val : "",
                                       static_cast<int>(values[i]->bv_len));
      if (!line) return RDBM_LDAP_NO_MEMORY;
      r.ldif = line;
      free(line);
      // The line holds the type name as well as the value, so it can be too long even where the
      // value itself fits.
      if (r.ldif.size() > l.max_len) {
        PrintMessage(RDBM_CATALOG, 2, 69, info->asi_value_column->col_name, static_cast<int>(l.max_len),
                     static_cast<int>(r.ldif.size()));
        return 65;
      }
    }
    rows.push_back(std::move(r));
  }
  // The same column order as in insert_text, without the tag, because tagged values do not come
  // this way.
  std::string cols = "EID, " + l.column, tuple = "(?, ?";
  for (const std::string* c : {&l.trunc, &l.reversed, &l.ldif})
    if (!c->empty()) {
      cols += ", " + *c;
      tuple += ", ?";
    }
  tuple += ")";
  // EID, value and reversal make 3, the optional columns up to 5. Row k starts at parameter k *
  // per_row + 1, so with 5 per row the row at index 2 starts at 11.
  const int per_row = 3 + (l.trunc.empty() ? 0 : 1) + (l.ldif.empty() ? 0 : 1);
  SQLHSTMT st = SQL_NULL_HSTMT;
  int drc = DBXAllocStmt(req->hdbc_entry->hdbc, &st);
  if (!dbx_ok(drc)) return dbx_to_ldap(drc);
  SQLINTEGER eid_value = static_cast<SQLINTEGER>(eid);
  // Four length slots a row, sized for a full batch at once so that the bound addresses do not
  // move.
  std::vector<SQLINTEGER> ind(kBulkRows * 4);
  size_t prepared = 0, at = 0;  // at: the first value of the statement
  // With 450 rows the batches start at 0, 200 and 400. The step uses the size of the batch just
  // run, and at stays on the failing batch when an error ends the loop.
  for (size_t next = 0; next < rows.size() && dbx_ok(drc); next = at + prepared) {
    at = next;
    const size_t n = std::min(kBulkRows, rows.size() - at);
    // The text depends only on the number of rows: in that example it is prepared at 0, reused at
    // 200 and prepared again for the last 50.
    if (n != prepared) {
      std::string sql = "INSERT INTO " + l.table + " (" + cols + ") VALUES " + tuple;
      for (size_t k = 1; k < n; ++k) sql += ", " + tuple;
      // Drops the old bindings, as the shorter statement has fewer markers than were bound for the
      // full one.
      DBXFreeStmt(st, SQL_RESET_PARAMS);
      drc = DBXPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
      if (!dbx_ok(drc)) break;
    }
    prepared = n;
    // Bound anew for each batch even if the text is reused, since each batch reads other rows.
    for (size_t k = 0; k < n && dbx_ok(drc); ++k) {
      const Row& r = rows[at + k];
      int p = static_cast<int>(k) * per_row + 1;
      SQLINTEGER* ri = &ind[k * 4];
      drc = bind_long(st, p++, &eid_value);
      if (dbx_ok(drc)) drc = bind_text(st, p++, r.f.full, &ri[0], l.max_len);
      if (dbx_ok(drc) && !l.trunc.empty()) drc = bind_text(st, p++, r.f.trunc, &ri[1], kTrunc);
      if (dbx_ok(drc)) drc = bind_text(st, p++, r.f.reversed, &ri[2], l.trunc.empty() ? l.max_len : unsigned{kTrunc});
      if (dbx_ok(drc) && !l.ldif.empty()) drc = bind_text(st, p, r.ldif, &ri[3], l.max_len);
    }
    if (dbx_ok(drc)) drc = DBXExecute(st);
    DBXFreeStmt(st, SQL_CLOSE);
  }
  DBXFreeStmt(st, SQL_DROP);
  if (drc == DBX_DUPLICATE_KEY) {
    // The entry had no rows: the value named is the first of the statement
    // whose stored form an earlier value of the entry has.
    size_t named = at;
    // Values are compared from the very first row, because an equal one may have gone in with an
    // earlier batch. If none matches, the first value of the failing batch is named.
    for (size_t k = at, seen_end = std::min(at + kBulkRows, rows.size()); k < seen_end && named == at; ++k)
      for (size_t j = 0; j < k; ++j)
        if (rows[j].f.full == rows[k].f.full) {
          named = k;
          break;
        }
    PrintMessage(RDBM_CATALOG, 2, 66, type, attr_value_for_message(type, values[named]).c_str());
  }
  return mapped(drc);
}

}  // namespace

// ---------------------------------------------------------------- records

int attribute_cmp(const void* a, const void* b) {
  return strcasecmp(static_cast<const attribute_entry*>(a)->name, static_cast<const attribute_entry*>(b)->name);
}

int attr_type_cmp(const void* name, const void* rec) {
  // The search key is a bare name on the left and a record on the right, unlike attribute_cmp,
  // which orders two records. Both ignore case, so searches follow the order the tree was built
  // in.
  return strcasecmp(static_cast<const char*>(name), static_cast<const attribute_entry*>(rec)->name);
}

// Refuses a second record of the same name, so avl_insert reports it instead of keeping two.
int attribute_dup(void*, void*) { return -1; }

// Owns the name and both statements. A record must be out of its tree first, or a statement must
// have been moved out of it, before it comes here.
void free_attribute(void* p) {
  auto* rec = static_cast<attribute_entry*>(p);
  if (!rec) return;
  if (rec->stmt_a != SQL_NULL_HSTMT) DBXFreeStmt(rec->stmt_a, SQL_DROP);
  if (rec->stmt_b != SQL_NULL_HSTMT) DBXFreeStmt(rec->stmt_b, SQL_DROP);
  free(rec->name);
  free(rec);
}

void free_attr_stmt_trees(updateStruct* u) {
  if (!u) return;
  avl_free(u->attr_insert_tree, free_attribute);
  avl_free(u->attr_delete_tree, free_attribute);
  // Pointers and count are reset together, so that the struct can be used again or passed here a
  // second time.
  u->attr_insert_tree = u->attr_delete_tree = nullptr;
  u->attr_record_count = 0;
  if (u->group_ri_stmt != SQL_NULL_HSTMT) DBXFreeStmt(u->group_ri_stmt, SQL_DROP);
  u->group_ri_stmt = SQL_NULL_HSTMT;
}

// Finds or makes the cached record of a type. Inserts use stmt_a throughout; deletes use stmt_b
// for untagged rows of a table with the tag column and stmt_a otherwise. When must_prepare comes
// back as 1, the caller has to prepare the statement before running it.
int getAttrStmtHandle(attribute_entry** rec, Avlnode** tree, const rdbminfo*, const asyntaxinfo* info,
                      int* must_prepare, connection_entry* ce, int lang_variant, int tag_state,
                      SQLHSTMT** stmt_out) {
  *must_prepare = 0;
  // Records are filed under the type's first name, so aliases of one type share a record.
  const char* name = info->asi_names && info->asi_names[0] ? info->asi_names[0] : "";
  const bool tag = tag_state >= 0;
  attribute_entry* found = static_cast<attribute_entry*>(avl_find(*tree, name, attr_type_cmp));
  if (found) {
    SQLHSTMT* slot = &found->stmt_a;
    // Deleting untagged rows needs a different condition from deleting by tag, so each text has
    // its own slot and neither replaces the other.
    if (lang_variant && !tag) {
      slot = &found->stmt_b;
    } else if (lang_variant && !found->lang_variant) {
      // A statement prepared without LANG_TAG cannot take the tag.
      if (found->stmt_a != SQL_NULL_HSTMT) DBXFreeStmt(found->stmt_a, SQL_DROP);
      // Clearing the slot makes slot_statement allocate a new one and ask for a prepare. The
      // record keeps the tag column from then on, for untagged values too.
      found->stmt_a = SQL_NULL_HSTMT;
      found->lang_variant = 1;
    }
    if (int rc = slot_statement(slot, ce, must_prepare)) return rc;
    *rec = found;
    *stmt_out = slot;
    return 0;
  }
  auto* made = static_cast<attribute_entry*>(calloc(1, sizeof(attribute_entry)));
  if (!made) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getAttrStmtHandle: calloc for *attribute failed.\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  if (!(made->name = strdup(name))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getAttrStmtHandle: strdup() failed.\n");
    free(made);
    return RDBM_LDAP_NO_MEMORY;
  }
  made->flags = info->asi_syntax;
  const bool use_b = lang_variant && !tag;
  SQLHSTMT* slot = use_b ? &made->stmt_b : &made->stmt_a;
  updateStruct* upd = ce->updateInfo;
  bool counted = true;
  // The count covers the insert and the delete tree together. If this tree is empty there is no
  // record here to give way, and the new one goes in over the limit.
  if (upd->attr_record_count >= ATTR_STMT_RECORD_LIMIT && *tree) {
    // Full: the root record gives its statements to the new one.
    auto* root = static_cast<attribute_entry*>((*tree)->avl_data);
    if (!root || !avl_delete(tree, root, attribute_cmp)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 root ? "Error - GetAttrStmtHandle: could not get the root in avl_delete.  Corrupted tree likely.\n"
                      : "Error - GetAttrStmtHandle: could not get the root in avl_find.  Corrupted tree likely.\n");
      free_attribute(made);
      return RDBM_LDAP_CONFIG_ERROR;
    }
    SQLHSTMT reuse = use_b ? root->stmt_b : root->stmt_a;
    SQLHSTMT other = use_b ? root->stmt_a : root->stmt_b;
    // Both slots are cleared before the root record is freed; otherwise the statement being handed
    // on would be dropped with it.
    root->stmt_a = root->stmt_b = SQL_NULL_HSTMT;
    if (other != SQL_NULL_HSTMT) DBXFreeStmt(other, SQL_DROP);
    if (reuse != SQL_NULL_HSTMT) {
      // Takes the old cursor, parameters and columns off the handle. If any step fails the handle
      // is dropped, and slot_statement allocates a new one.
      int rc = DBXFreeStmt(reuse, SQL_CLOSE);
      if (dbx_ok(rc)) rc = DBXFreeStmt(reuse, SQL_RESET_PARAMS);
      if (dbx_ok(rc)) rc = DBXFreeStmt(reuse, SQL_UNBIND);
      if (!dbx_ok(rc)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - GetAttrStmtHandle: DBXFreeStmt failed. rc=%d\n", rc);
        DBXFreeStmt(reuse, SQL_DROP);
        reuse = SQL_NULL_HSTMT;
      }
    }
    *slot = reuse;
    free_attribute(root);
    // The count is left as it is for the exchange, so the failure paths below have to subtract
    // one: the old record is gone and no new one took its place.
    counted = false;  // one record out, one in
  }
  if (int rc = slot_statement(slot, ce, must_prepare)) {
    if (!counted) --upd->attr_record_count;
    free_attribute(made);
    return rc;
  }
  *must_prepare = 1;
  if (lang_variant && tag) made->lang_variant = 1;
  // The record enters the tree only when its statement exists, so a failure up to here can free it
  // without touching the tree.
  if (avl_insert(tree, made, attribute_cmp, attribute_dup) != 0) {
    free_attribute(made);
    if (!counted) --upd->attr_record_count;
    return RDBM_LDAP_CONFIG_ERROR;
  }
  if (counted) ++upd->attr_record_count;
  *rec = made;
  *stmt_out = slot;
  return 0;
}

// Tells whether statements on this type's table must deal with LANG_TAG. A given tag settles it at
// once; otherwise the table's cached state does, looked up on first use.
int rdbm_attr_needs_lang_tag_col(asyntaxinfo* info, const _RDBMRequest* req, int* needs, const char* tag) {
  *needs = 0;
  if (!honours_tags(info)) return 0;
  if (tag && *tag) {
    *needs = 1;
    return 0;
  }
  rdbminfo* ri = rdbm_info(req->be);
  if (!ri) return 0;
  char* qualified = get_qualified_table_name(info);
  if (!qualified) return RDBM_LDAP_NO_MEMORY;
  // Frees the name on each of the returns that follow.
  std::unique_ptr<char, void (*)(char*)> guard(qualified, free_qualified_table_name);
  const char* dot = strchr(qualified, '.');
  // Without a schema part the column cannot be looked up, so the answer is yes.
  if (!dot) {
    *needs = 1;
    return 0;
  }
  connection_entry* ce = req->hdbc_entry;
  // A connection with the flag set already holds this mutex, and locking it again from the same
  // thread could deadlock.
  const bool lock = !ce || !ce->attr_table_flag;
  if (lock) pthread_mutex_lock(&ri->tableList_Mutex);
  backendAttrStruct* state = find_backendAttrStruct(info, ri->dbname);
  int rc = 0;
  if (!state) {
    // The name is passed by address, so a local pointer stands in for the field of the shared
    // struct.
    char* name = ri->dbname;
    rc = create_backendAttrStruct(&state, info, &name);
    if (!rc) {
      state->table_state = 1;
      std::string schema(qualified, static_cast<size_t>(dot - qualified));
      // The lookup needs a connection. Without one the column is recorded as absent.
      int has = ce ? column_existed(ri, "LANG_TAG", schema.c_str(), dot + 1, ce->hdbc) : 0;
      state->langtag_state = has == 1 ? 1 : 0;
    }
  }
  // State 2 counts as having the column just as state 1 does.
  if (!rc) *needs = state->langtag_state == 1 || state->langtag_state == 2;
  if (lock) pthread_mutex_unlock(&ri->tableList_Mutex);
  return rc;
}

// ---------------------------------------------------------------- insert

int rdbm_attr_add_values(_RDBMRequest* req, const char* type, long eid, berval** values, int mode,
                         const char* entry_ndn, asyntaxinfo* info, berval** normalized) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "=> attr_add_values( \"%s\", %ld )\n", type ? type : "", eid);
  // Later steps use the connection's update struct without further tests, so a request lacking it
  // is turned away here.
  if (!req || !req->hdbc_entry || !req->hdbc_entry->updateInfo || !type || !info) return RDBM_LDAP_OTHER;
  connection_entry* ce = req->hdbc_entry;
  updateStruct* upd = ce->updateInfo;
  if (int rc = parse_tag(type, info, upd)) return rc == 89 ? SRV_LDAP_INVALID_SYNTAX : rc;
  Layout l;
  if (int rc = layout_of(info, &l)) return rc;
  // A boolean attribute takes one value; a second one is a syntax error before any row is written.
  if (l.kind == Layout::Boolean && values && values[0] && values[1]) return SRV_LDAP_INVALID_SYNTAX;
  // Only an untagged list of two or more members for a new entry takes the bulk way. A single
  // member uses the cached statement below.
  if (mode == ATTR_ADD_NEW_MEMBERS && l.kind == Layout::Text && l.member && !tagged(upd) && values && values[0] &&
      values[1])
    return add_members_in_bulk(req, type, l, info, eid, values, normalized);
  attribute_entry* rec = nullptr;
  SQLHSTMT* slot = nullptr;
  int must_prepare = 0;
  if (int rc = getAttrStmtHandle(&rec, &upd->attr_insert_tree, rdbm_info(req->be), info, &must_prepare, ce,
                                 tagged(upd), 1, &slot)) {
    return rc;
  }
  // Taken from the record and not from the current type: once a tagged value has been stored, the
  // cached statement keeps the LANG_TAG column, and an untagged value then binds NULL to it.
  const bool with_tag = rec->lang_variant != 0;
  SQLHSTMT st = *slot;
  // Kept in the connection's struct because the cached statement outlives this call and reads the
  // EID through its bound address.
  upd->attr_eid = static_cast<SQLINTEGER>(eid);
  int rc = 0;
  if (must_prepare) {
    std::string sql = insert_text(l, with_tag);
    if (sql.size() >= kSqlBuf) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "wev_snprintf returned %d.\n", static_cast<int>(sql.size()));
      rc = RDBM_LDAP_OTHER;
    } else {
      int drc = DBXPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
      if (!dbx_ok(drc)) rc = dbx_to_ldap(drc);
    }
    if (rc) {
      // Without this the next call would find the record, be told no prepare is needed and run a
      // statement that has no text.
      forget_record(&upd->attr_insert_tree, rec, ce);
      return rc;
    }
  }
  // The tag is the last marker. For a text type with truncated and LDIF columns it is 3 + 1 + 1 +
  // 1 = 6, after EID, value, truncated, reversed and LDIF; with neither it is 4.
  const int tag_param = l.kind == Layout::Binary ? 2
                        : l.kind != Layout::Text ? 3
                                                 : 3 + (l.trunc.empty() ? 0 : 1) + (l.ldif.empty() ? 0 : 1) + 1;
  // Binds what all kinds share, the EID and the tag. The parameters in between must have been
  // bound by the caller.
  auto execute = [&]() -> int {
    int drc = bind_long(st, 1, &upd->attr_eid);
    if (dbx_ok(drc) && with_tag) drc = bind_tag(st, tag_param, upd);
    if (dbx_ok(drc)) drc = DBXExecute(st);
    if (closes_after_execute(req)) DBXFreeStmt(st, SQL_CLOSE);
    return drc;
  };
  int drc = DBX_SUCCESS;
  // These tables keep no value, so one row marks the attribute as present however many values were
  // given.
  if (l.kind == Layout::Binary) {
    drc = execute();
  } else {
    for (int i = 0; values && values[i] && dbx_ok(drc) && !rc; ++i) {
      berval* v = values[i];
      berval** normal = normalized ? &normalized[i] : nullptr;
      // This and the locals after it are bound by address and live until the end of the pass, past
      // the execution further down.
      SQLINTEGER ind[4] = {0, 0, 0, 0};
      TextForms f;
      std::string ldif;
      SQLINTEGER number = 0;
      TIMESTAMP_STRUCT* ts = nullptr;
      std::unique_ptr<TIMESTAMP_STRUCT, void (*)(void*)> ts_guard(nullptr, free);
      if (l.kind == Layout::Integer || l.kind == Layout::Boolean) {
        if ((rc = integer_of(l, v, &number))) break;
        drc = bind_long(st, 2, &number);
      } else if (l.kind == Layout::Time) {
        int trc = 0;
        ts = str2timestamp(v->bv_val ? v->bv_val : "", l.time_flags, &trc);
        // Holds the timestamp until the pass ends, since the statement reads it during execution.
        ts_guard.reset(ts);
        if (!ts) {
          rc = trc ? trc : SRV_LDAP_INVALID_SYNTAX;
          break;
        }
        drc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, ts,
                               sizeof *ts, nullptr);
      } else {
        if ((rc = text_forms(v, info, l, normal, &f, ""))) break;
        if (f.full.size() > l.max_len) {
          PrintMessage(RDBM_CATALOG, 2, 69, info->asi_value_column->col_name, static_cast<int>(l.max_len),
                       static_cast<int>(f.full.size()));
          rc = 65;
          break;
        }
        int n = 2;
        drc = bind_text(st, n++, f.full, &ind[0], l.max_len);
        if (dbx_ok(drc) && !l.trunc.empty()) drc = bind_text(st, n++, f.trunc, &ind[1], kTrunc);
        if (dbx_ok(drc)) drc = bind_text(st, n++, f.reversed, &ind[2], l.trunc.empty() ? l.max_len : unsigned{kTrunc});
        if (dbx_ok(drc) && !l.ldif.empty()) {
          // Only the member modes write the LDIF line. A plain add leaves NULL in that column but
          // must still bind it, as the statement has a marker for it.
          if (mode == ATTR_ADD_MEMBERS || mode == ATTR_ADD_NEW_MEMBERS) {
            char* line = ldif_type_and_value(type, v->bv_val ? v->bv_val : "", static_cast<int>(v->bv_len));
            if (!line) {
              rc = RDBM_LDAP_NO_MEMORY;
              break;
            }
            ldif = line;
            free(line);
            if (ldif.size() > l.max_len) {
              PrintMessage(RDBM_CATALOG, 2, 69, info->asi_value_column->col_name, static_cast<int>(l.max_len),
                           static_cast<int>(ldif.size()));
              rc = 65;
              break;
            }
            drc = bind_text(st, n, ldif, &ind[3], l.max_len);
          } else {
            ind[3] = SQL_NULL_DATA;
            drc = DBXBindParameter(st, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                   l.max_len, 0, nullptr, 0, &ind[3]);
          }
        }
      }
      // Tested before the row is written: a group that names itself is refused with 19, LDAP's
      // constraint violation, while group links are being kept.
      if (info->asi_wellknown == ATTR_WK_MEMBERGROUP && nested_active(req) && names_itself(v, entry_ndn)) {
        rc = 19;
        break;
      }
      if (dbx_ok(drc)) drc = execute();
      if (drc == DBX_DUPLICATE_KEY) {
        PrintMessage(RDBM_CATALOG, 2, 66, type, attr_value_for_message(type, v).c_str());
        break;
      }
      // The link follows the row, so a value the database refused leaves no link behind.
      if (dbx_ok(drc) && info->asi_wellknown == ATTR_WK_MEMBERGROUP && nested_active(req))
        rc = member_group_link(req, eid, v, NESTED_GRP_ADD, "rdbm_attr_add_values");
    }
  }
  if (!rc && !dbx_ok(drc)) rc = mapped(drc);
  // A record first prepared in this call is given up on any failure; one that served earlier calls
  // stays cached.
  if (rc && must_prepare) forget_record(&upd->attr_insert_tree, rec, ce);
  return rc;
}

// ---------------------------------------------------------------- delete

int rdbm_attr_del_values(_RDBMRequest* req, const char* type, long eid, asyntaxinfo* info) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "=> attr_del_values( \"%s\", %ld )\n", type ? type : "", eid);
  if (!req || !req->hdbc_entry || !req->hdbc_entry->updateInfo || !type || !info) return RDBM_LDAP_OTHER;
  connection_entry* ce = req->hdbc_entry;
  updateStruct* upd = ce->updateInfo;
  Layout l;
  if (int rc = layout_of(info, &l)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_del_values: get_qualified_table_name failed. rc=%d\n", rc);
    return rc;
  }
  if (int rc = parse_tag(type, info, upd)) return rc == 89 ? SRV_LDAP_INVALID_SYNTAX : rc;
  // Called without a tag on purpose, as the question is whether the table has the column and not
  // whether this type carries a tag.
  int has_column = 0;
  if (int rc = rdbm_attr_needs_lang_tag_col(info, req, &has_column, nullptr)) return rc;
  attribute_entry* rec = nullptr;
  SQLHSTMT* slot = nullptr;
  int must_prepare = 0;
  const int tag_state = tagged(upd) ? upd->attr_lang_tag_len : -1;
  if (int rc = getAttrStmtHandle(&rec, &upd->attr_delete_tree, rdbm_info(req->be), info, &must_prepare, ce,
                                 has_column || tag_state >= 0, tag_state, &slot)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_del_values: getAttrStmtHandle failed. rc=%d\n", rc);
    return rc;
  }
  SQLHSTMT st = *slot;
  const bool by_tag = tag_state >= 0, untagged_only = !by_tag && has_column;
  int drc = DBX_SUCCESS;
  if (must_prepare) {
    // There are three forms: with a tag only rows of that tag go, without one on a table that has
    // the column only untagged rows, and on a table without the column all rows of the entry.
    std::string sql = "DELETE FROM " + l.table + " WHERE EID = ?";
    if (by_tag) sql += " AND LANG_TAG = ?";
    if (untagged_only) sql += " AND LANG_TAG IS NULL";
    drc = DBXPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!dbx_ok(drc)) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_del_values: DBXPrepare failed. rc=%d\n", drc);
  }
  upd->attr_eid = static_cast<SQLINTEGER>(eid);
  if (dbx_ok(drc)) drc = bind_long(st, 1, &upd->attr_eid);
  if (dbx_ok(drc) && by_tag) drc = bind_tag(st, 2, upd);
  if (!dbx_ok(drc) && drc != DBX_NO_DATA)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_del_values: DBXBindParameter failed. rc=%d\n", drc);
  if (dbx_ok(drc)) drc = DBXExecute(st);
  int rc = 0;
  // An entry without rows gives 16, LDAP's no such attribute, except for the member types, where a
  // group without members is accepted and gives 0.
  if (drc == DBX_NO_DATA) {
    if (is_member_type(info)) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_attr_del_values: member/uniquemember table may be empty\n");
    } else {
      rc = 16;
    }
  } else if (!dbx_ok(drc)) {
    rc = mapped(drc);
  }
  if (!rc && info->asi_wellknown == ATTR_WK_MEMBERGROUP && nested_active(req)) {
    // NO_EID stands where a single value's delete names one group, because here the whole
    // attribute goes and not one link.
    unsigned long a = static_cast<unsigned long>(eid), d = NO_EID;
    rc = process_nested_group(req, &a, &d, NESTED_GRP_DEL);
    if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_del_values: process_nested_group failed. rc = %d\n", rc);
  }
  // Closing keeps the prepared text for the next delete. It has to come before forget_record,
  // which may drop this very statement.
  DBXFreeStmt(st, SQL_CLOSE);
  if (rc && must_prepare) forget_record(&upd->attr_delete_tree, rec, ce);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<= attr_del_values %d\n", rc);
  return rc;
}

int rdbm_attr_del_value(_RDBMRequest* req, const char* type, long eid, berval** values, asyntaxinfo* info,
                        berval** normalized) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "attr_del_value(\"%s\", %ld ): entering\n", type ? type : "", eid);
  if (!req || !req->hdbc_entry || !req->hdbc_entry->updateInfo || !type || !info) return RDBM_LDAP_OTHER;
  // Tables of binary types hold only the EID, so there is no value to match.
  if (info->asi_syntax & SYNTAX_BIN) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "could not delete because of SYNTAX_BIN\n");
    return 0;
  }
  connection_entry* ce = req->hdbc_entry;
  updateStruct* upd = ce->updateInfo;
  Layout l;
  if (int rc = layout_of(info, &l)) return rc;
  if (int rc = parse_tag(type, info, upd)) return rc == 89 ? SRV_LDAP_INVALID_SYNTAX : rc;
  int has_column = 0;
  if (int rc = rdbm_attr_needs_lang_tag_col(info, req, &has_column, nullptr)) return rc;
  // The reversed and LDIF columns are not compared; the full value and, where there is one, its
  // truncated form identify the row.
  std::string sql = "DELETE FROM " + l.table + " WHERE EID = ? AND " + l.column + " = ?";
  if (!l.trunc.empty()) sql += " AND " + l.trunc + " = ?";
  if (tagged(upd)) {
    sql += " AND LANG_TAG = ?";
  } else if (has_column) {
    // Keeps a delete without a tag from removing the same value stored under a language tag.
    sql += " AND LANG_TAG IS NULL";
  }
  SQLHSTMT st = SQL_NULL_HSTMT;
  // This statement is not cached: it is prepared once, run for each value and dropped at the end.
  int drc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(drc)) drc = DBXPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
  upd->attr_eid = static_cast<SQLINTEGER>(eid);
  int rc = dbx_ok(drc) ? 0 : mapped(drc);
  // Stops at the first value that fails. Rows deleted for the values before it are not put back
  // here.
  for (int i = 0; !rc && values && values[i]; ++i) {
    berval* v = values[i];
    SQLINTEGER number = 0, ind[2] = {0, 0};
    TextForms f;
    std::unique_ptr<TIMESTAMP_STRUCT, void (*)(void*)> ts(nullptr, free);
    // Counts the next marker: 2 is the value, 3 the truncated form if there is one, and whatever
    // is left at the end is the tag's place.
    int n = 2;
    drc = bind_long(st, 1, &upd->attr_eid);
    if (l.kind == Layout::Integer || l.kind == Layout::Boolean) {
      if ((rc = integer_of(l, v, &number))) {
        if (l.kind == Layout::Integer)
          RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_del_value: int_str_check failed rc=%d\n", rc);
        break;
      }
      if (dbx_ok(drc)) drc = bind_long(st, n++, &number);
    } else if (l.kind == Layout::Time) {
      int trc = 0;
      ts.reset(str2timestamp(v->bv_val ? v->bv_val : "", l.time_flags, &trc));
      if (!ts) {
        rc = trc ? trc : SRV_LDAP_INVALID_SYNTAX;
        break;
      }
      if (dbx_ok(drc))
        drc = DBXBindParameter(st, static_cast<SQLUSMALLINT>(n++), SQL_PARAM_INPUT, SQL_C_TYPE_TIMESTAMP,
                               SQL_TYPE_TIMESTAMP, 26, 6, ts.get(), sizeof(TIMESTAMP_STRUCT), nullptr);
    } else {
      if ((rc = text_forms(v, info, l, normalized ? &normalized[i] : nullptr, &f, "Error - rdbm_attr_del_value: "))) {
        if (rc == 2) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_del_value: Bad UTF8 character found.\n");
        break;
      }
      if (dbx_ok(drc)) drc = bind_text(st, n++, f.full, &ind[0], l.max_len);
      if (dbx_ok(drc) && !l.trunc.empty()) drc = bind_text(st, n++, f.trunc, &ind[1], kTrunc);
    }
    if (dbx_ok(drc) && tagged(upd)) drc = bind_tag(st, n, upd);
    if (dbx_ok(drc)) drc = DBXExecute(st);
    DBXFreeStmt(st, SQL_CLOSE);
    // A value with no matching row ends up here as well, and mapped turns it into 16.
    if (!dbx_ok(drc)) {
      rc = mapped(drc);
      break;
    }
    if (info->asi_wellknown == ATTR_WK_MEMBERGROUP && nested_active(req)) {
      rc = member_group_link(req, eid, v, NESTED_GRP_DEL, "Error - rdbm_attr_del_value");
    }
  }
  if (st != SQL_NULL_HSTMT) DBXFreeStmt(st, SQL_DROP);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_attr_del_value: exiting %d\n", rc);
  return rc;
}

// ---------------------------------------------------------------- tables

namespace {

// Takes tableList_Mutex for the connection unless it holds it already.
bool take_table_mutex(rdbminfo* ri, connection_entry* ce) {
  // The result tells the caller whether this call took the mutex, and so whether it has to give it
  // back.
  if (ce->attr_table_flag) return false;
  pthread_mutex_lock(&ri->tableList_Mutex);
  return true;
}

}  // namespace

// Makes sure the type's table exists and, for a tagged type, its tag column. If the table was made
// in the open transaction the mutex stays locked on return, and release_attr_table_mutex must be
// called when that transaction ends.
int create_one_attribute_table(rdbminfo* ri, _RDBMRequest* req, asyntaxinfo* info, const char* type) {
  if (!ri || !req || !req->hdbc_entry || !info) return RDBM_LDAP_OTHER;
  connection_entry* ce = req->hdbc_entry;
  backendAttrStruct* state = find_backendAttrStruct(info, ri->dbname);
  const bool wants_tag = type && honours_tags(info) && contains_valid_language_tag(type);
  // A table or column another connection made in its open transaction is
  // settled only when that one ends: wait for the mutex.
  const bool table_known = state && state->table_state == 1;
  const bool column_known = !wants_tag || (state && state->langtag_state == 1);
  // The common case returns without the mutex, because state 1 is settled.
  if (table_known && column_known) return 0;
  const bool took = take_table_mutex(ri, ce);
  int rc = 0;
  // Looked up again under the mutex, as another connection may have made the table while this one
  // waited.
  state = find_backendAttrStruct(info, ri->dbname);
  if (!state || state->table_state == 0) {
    rc = create_attr_table(info, ri, ce->hdbc, -1);
    state = find_backendAttrStruct(info, ri->dbname);
  }
  // State 2 marks a table not yet settled. The flag records that this connection keeps the mutex,
  // so its later calls do not lock it again.
  if (!rc && state && state->table_state == 2) ce->attr_table_flag = 1;
  if (!rc && wants_tag && state && state->langtag_state == 0) {
    rc = create_langtag_column(ri, req, info, nullptr, nullptr, nullptr);
  }
  // Unlocks only what was locked here, and not while an unsettled table needs the mutex held.
  if (took && !ce->attr_table_flag) pthread_mutex_unlock(&ri->tableList_Mutex);
  return rc;
}

int create_all_attribute_tables(rdbminfo* ri, _RDBMRequest* req, entry* e) {
  if (!e) return RDBM_LDAP_OTHER;
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    asyntaxinfo* info = a->a_info ? a->a_info : attr_get_info(a->a_type);
    // A type the schema does not know has no table to make and is passed over.
    if (!info) continue;
    // An error may come after earlier tables were made and the mutex kept, so the caller still has
    // to call release_attr_table_mutex.
    if (int rc = create_one_attribute_table(ri, req, info, a->a_type)) return rc;
  }
  return 0;
}

int create_one_attribute_table_mods(rdbminfo* ri, _RDBMRequest* req, OrderedMods* mods, int first_only) {
  for (OrderedMods* m = mods; m; m = m->next) {
    // Only adding and replacing write values; the other operations need no new table.
    if (m->op != LDAP_MOD_ADD && m->op != LDAP_MOD_REPLACE) continue;
    if (m->info)
      if (int rc = create_one_attribute_table(ri, req, m->info, m->type)) return rc;
    // Ends after the first add or replace, not after the first element: modifications skipped
    // above do not count.
    if (first_only) break;
  }
  return 0;
}

// Does nothing unless this connection holds the mutex, so it can be called at the end of any
// transaction. An outcome of 1 is passed on as 1, anything else as 0.
void release_attr_table_mutex(rdbminfo* ri, connection_entry* ce, int outcome) {
  if (!ri || !ce || !ce->attr_table_flag) return;
  set_attr_table_flag(ri, outcome == 1 ? 1 : 0);
  // Cleared while the mutex is still held, because the flag is what says that this connection owns
  // it.
  ce->attr_table_flag = 0;
  if (pthread_mutex_unlock(&ri->tableList_Mutex))
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - create_all_attribute_tables: Can not unlock mutex ri->tableList_Mutex\n");
}

// ---------------------------------------------------------------- messages

std::string attr_value_for_message(const char* type, const berval* value, const char* mask) {
  // Values of password types and of the two names listed are replaced by the mask, so they do not
  // show up in messages.
  if (type && (getAttrinfoPasswordType(attr_get_info(type)) != 0 || strcasecmp(type, "secretkey") == 0 ||
               strcasecmp(type, "userpassword") == 0))
    return mask;
  std::string v(value && value->bv_val ? value->bv_val : "", value && value->bv_val ? value->bv_len : 0);
  // A value of 64 bytes or more is cut to 60 and "...", 63 bytes in all; one of 63 bytes is shown
  // whole.
  if (v.size() >= 64) return v.substr(0, 60) + "...";
  return v.substr(0, 63);
}

// ---------------------------------------------------------------- start-up

// The values of one attribute of a start-up entry (cn=localhost and its
// kind), on a connection that is not a request's: the statements are made
// for the call and dropped after it.
int rdbm_attr_add_values(rdbminfo* ri, SQLHDBC hdbc, entry* e, attr* a) {
  if (!ri || !e || !a) return RDBM_LDAP_OTHER;
  asyntaxinfo* info = a->a_info ? a->a_info : attr_get_info(a->a_type);
  if (!info || info->asi_access_class == ACCESS_RESTRICTED) return 0;
  char* qualified = get_qualified_table_name(info);
  // A type whose values live in the entry table has no value table to write, so nothing is added
  // for it.
  const bool entry_table = qualified && strcmp(qualified, ri->sys_tables[RDBM_SYS_ENTRY]) == 0;
  if (qualified) free_qualified_table_name(qualified);
  if (entry_table) return 0;
  // A connection of the pool keeps its statements and, when the table is
  // made here, holds tableList_Mutex until the start's transaction ends.
  connection_entry* pooled = nullptr;
  // Matches by handle. Without a match a temporary connection record with an update struct of its
  // own stands in, so that the request version can be used unchanged.
  for (int i = 0; i < ri->nconnections && ri->connections; ++i)
    if (ri->connections[i].hdbc == hdbc && ri->connections[i].updateInfo) pooled = &ri->connections[i];
  updateStruct upd{};
  connection_entry temp{};
  temp.hdbc = hdbc;
  temp.updateInfo = &upd;
  _RDBMRequest req{nullptr, nullptr, nullptr, pooled ? pooled : &temp, 0};
  // Only a pooled connection can keep the mutex past this call, so tables are made only for one;
  // otherwise the table must already be there.
  int rc = pooled ? create_one_attribute_table(ri, &req, info, a->a_type) : 0;
  if (!rc)
    rc = rdbm_attr_add_values(&req, a->a_type, static_cast<long>(e->e_id), a->a_vals,
                              is_member_type(info) ? int{ATTR_ADD_MEMBERS} : int{ATTR_ADD_PLAIN}, e->e_ndn, info,
                              nullptr);
  // Drops what the temporary struct gathered. With a pooled connection the statements went to that
  // connection's struct, and this one is empty.
  free_attr_stmt_trees(&upd);
  return rc;
}

std::string attr_dn_search_form(const asyntaxinfo* info, const char* value, size_t len) {
  std::string given(value ? value : "", value ? len : 0);
  // The OID is that of the LDAP Distinguished Name syntax; values of other syntaxes come back
  // unchanged. So does a value with an embedded NUL, since the normalizer takes a C string and
  // would see only the part before it.
  if (!info || !info->asi_syntax_oid || strcmp(info->asi_syntax_oid, "1.3.6.1.4.1.1466.115.121.1.12") != 0 ||
      given.find('\0') != std::string::npos)
    return given;
  char* n = slapi_dn_normalize_v3(given.c_str());
  // A value that cannot be normalized is returned as given, so this step itself reports no error.
  if (n) given = n;
  free(n);
  return given;
}
