// mi_internal.h - what the bulk loader's source files share among
// themselves: debug lines, the catalog, the per-type loader fields.
#ifndef WEV_OFFLINE_MASSIMPORT_MI_INTERNAL_H
#define WEV_OFFLINE_MASSIMPORT_MI_INTERNAL_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <charconv>
#include <string>

#include "offline/massimport/include/massimport.h"
#include "store/core/include/dbx.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

#define MI_TRACE(...) PrintDebug(LDAP_DEBUG_LEVEL_TRACE, __VA_ARGS__)
#define MI_ERROR(...) PrintDebug(LDAP_DEBUG_LEVEL_ERROR, __VA_ARGS__)


// Out of memory while entries are built ends the run.
[[noreturn]] void mi_no_memory();

// The two loader fields of an attribute type's schema record: its load
// status and its open load file.
inline int mi_status(const asyntaxinfo* info) {
  return static_cast<int>(reinterpret_cast<intptr_t>(info->asi_loader[0]));
}
inline void mi_set_status(asyntaxinfo* info, int status) {
  info->asi_loader[0] = reinterpret_cast<void*>(static_cast<intptr_t>(status));
}
inline FILE* mi_file(const asyntaxinfo* info) { return static_cast<FILE*>(info->asi_loader[1]); }
inline void mi_set_file(asyntaxinfo* info, FILE* fp) { info->asi_loader[1] = fp; }

// A table name of the SQL texts: a plain name, or two joined by a point.
bool mi_plain_table(const char* t);

// The status file of a load about to start, written before its script
// runs (reason LOAD_FAILED, every table still to load to be restarted):
// a run stopped or killed during the load leaves it, and the next run
// restarts the load from it. 0, or the writer's code.
int mi_write_pending_status(bulk_info* b);

// The load lock of the instance ("massimport.lock" beside the status
// file), held until the process and its load script are gone. 0 when
// taken; otherwise the holder's process id (-1 when it cannot be read)
// in *holder and 1.
int mi_take_load_lock(const char* statusFile, long* holder);

// After a load whose unique constraints of the input's policy could not
// all be added: the values naming those types are taken out of the loaded
// policy entries (the store's modify), so that no type is listed as unique
// while its values are not. 0, or the modify's result.
int mi_unregister_failed_unique(bulk_info* b);

// Writes a row; fewer than one character: message 7 with the load
// directory and 82.
int mi_row_written(bulk_info* b, int written);

// One row of a load file, put together in a buffer that is kept between
// rows and written with one call: a format string parsed per row cost a
// fifth of the parse.
class MiRow {
 public:
  MiRow& clear() {
    text_.clear();
    return *this;
  }
  MiRow& num(long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    text_.append(buf, r.ptr);
    return *this;
  }
  MiRow& put(char c) {
    text_ += c;
    return *this;
  }
  MiRow& put(const char* p, size_t n) {
    text_.append(p, n);
    return *this;
  }
  MiRow& put(const char* s) { return put(s, strlen(s)); }
  MiRow& put(const std::string& s) { return put(s.data(), s.size()); }
  // A field between string delimiters; with escape, a delimiter inside
  // is doubled.
  MiRow& quoted(const char* p, size_t n, bool escape) {
    const char d = chrdel[0];
    text_ += d;
    if (!escape || !memchr(p, d, n)) {
      text_.append(p, n);
    } else {
      for (size_t i = 0; i < n; ++i) {
        text_ += p[i];
        if (p[i] == d) text_ += d;
      }
    }
    text_ += d;
    return *this;
  }
  MiRow& quoted(const std::string& s, bool escape) { return quoted(s.data(), s.size(), escape); }
  // Writes the row: its length, or -1 when the write failed.
  int write(FILE* fp) const {
    return fwrite_unlocked(text_.data(), 1, text_.size(), fp) == text_.size() ? static_cast<int>(text_.size()) : -1;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The row buffer of the parse (one thread).
MiRow& mi_row();

// Opens the slot's system load file when it is closed; 1 when it cannot.
int mi_open_slot(bulk_info* b, FILE** slot, const char* name);

// DNs given more than once: every DN of the first pass, then the second
// pass's test (true: an entry of that DN was written already) and mark.
void mi_dups_add(bulk_info* b, const char* ndn);
void mi_dups_settle(bulk_info* b);
bool mi_dups_parsed(bulk_info* b, const char* ndn);
void mi_dups_mark(bulk_info* b, const char* ndn);
void mi_dups_free(bulk_info* b);

// Runs a query whose names are checked or quoted and hands every row to
// row() once bind() has bound its columns; the read ends its transaction,
// so that a later load of the table does not wait for this connection.
template <typename Bind, typename Row>
int mi_read_rows(bulk_info* b, const std::string& sql, Bind bind, Row row) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  int rc = DBXAllocStmt(b->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
  if (dbx_ok(rc)) rc = bind(st);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  int result = 0;
  while (dbx_ok(rc) && dbx_ok(rc = DBXFetch(st)))
    if ((result = row()) != 0) break;
  if (st) DBXFreeStmt(st, SQL_DROP);
  rdbminfo* ri = rdbm_info(b->be);
  int crc = ri ? DBXTransact(ri->henv, b->hdbc, SQL_COMMIT) : DBX_SUCCESS;
  if (result) return result;
  if (rc != DBX_NO_DATA && !dbx_ok(rc)) return dbx_to_ldap(rc);
  return dbx_ok(crc) ? 0 : dbx_to_ldap(crc);
}

// A name, or two joined by a point, as qx7QuoteIdentifier writes each
// part ("A"."B"); "" when a part is no ordinary identifier.
std::string mi_quoted(const char* name);

// The header lines of an input (version, charset) as both the parse and
// the member-add pass take them; mi_header_start begins a new input.
void mi_header_start();
void mi_header_line(const char* type, const char* value, bool firstPass, int delimDefault, bool* consumed);
bool mi_in_header();
// A value converted from the input's code page to UTF-8; 0 or the
// converter's code.
int mi_to_utf8(int line, char** value, int* vlen);
// The reader's line buffers of the parse, shared by the member-add pass.
char* mi_getline(bulk_info* b, int* lineCounter, int* readError, char** lineBuffer);

// An orv-UniqueAttributeTypes value of a policy entry: the type it names
// joins the list of types the input makes unique. 0, 80 for an unknown
// type, 90.
int mi_unique_policy_value(bulk_info* b, const char* ndn, const asyntaxinfo* info, const char* value, int vlen);

#endif
