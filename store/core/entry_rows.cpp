// The entry table's rows: inserts and the update variants, the entry text
// in ENTRYDATA or ENTRYBLOB, and the read of a long text.
#include "store/core/include/entry_rows.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "support/include/catmsg.h"

namespace {

// The kind picks the SQL text and marker order in layoutOf and the cached handle in slotOf, so a
// new kind needs a case in both and a rule in bind_and_execute that selects it.
enum Kind { kInsert, kRename, kRenameCreator, kDataCreator, kDataModifier, kTouch };

// In each of these texts markers 1 to 3 are ENTRYDATA, ENTRYBLOB and ENTRYSIZE, which
// rdbm_bind_entrydata binds by number. The markers after them must keep the order listed in
// layoutOf, since nothing checks the two against each other.
const char* const kInsertSql =
    "INSERT INTO %s (ENTRYDATA, ENTRYBLOB, ENTRYSIZE, MODIFIER, DN, DN_TRUNC, EID, PEID, CREATOR, CREATE_TIMESTAMP, "
    "MODIFY_TIMESTAMP) VALUES (?,?,?,?,?,?,?,?,?,?,?)";
// The second %s takes either nothing or ", PEID = ? ", which puts one more marker just before the
// one for EID.
const char* const kRenameCreatorSql =
    "UPDATE %s SET ENTRYDATA = ?, ENTRYBLOB = ?, ENTRYSIZE = ?,MODIFIER = ?, DN = ?, DN_TRUNC = ?, MODIFY_TIMESTAMP = "
    "?, CREATOR = ?, CREATE_TIMESTAMP = ? %s WHERE EID = ?";
const char* const kRenameSql =
    "UPDATE %s SET ENTRYDATA = ?, ENTRYBLOB = ?, ENTRYSIZE = ?,MODIFIER = ?, DN = ?, DN_TRUNC = ?, MODIFY_TIMESTAMP = "
    "? %s WHERE EID = ?";
const char* const kDataCreatorSql =
    "UPDATE %s SET ENTRYDATA = ?,ENTRYBLOB = ?, ENTRYSIZE = ?, MODIFIER = ?, MODIFY_TIMESTAMP = ?, CREATOR = ?, "
    "CREATE_TIMESTAMP = ? WHERE EID = ?";
const char* const kDataModifierSql =
    "UPDATE %s SET ENTRYDATA = ?,ENTRYBLOB = ?, ENTRYSIZE = ?, MODIFIER = ?, MODIFY_TIMESTAMP = ? WHERE EID = ?";
const char* const kTouchSql = "UPDATE %s SET ENTRYDATA = ?,ENTRYBLOB = ?, ENTRYSIZE = ?, MODIFY_TIMESTAMP = ? WHERE EID = ?";

// The parameters after the three of the entry text, in order.
enum Param { pModifier, pDn, pDnTrunc, pEid, pPeid, pCreator, pCreateTs, pModifyTs };

// params says what marker 4 and those after it carry. Entries past count are zero, which is also
// the value of pModifier, so only count tells where the list ends.
struct Layout {
  const char* sql;
  Param params[9];
  int count;
};

// Gives the text and the marker order for one kind. A rename with a new parent and no creator has
// six parameters for markers 4 to 9: modifier, DN, truncated DN, modify time, PEID, EID. Without
// the new parent PEID drops out and EID moves up to marker 8.
Layout layoutOf(Kind k, bool newParent) {
  switch (k) {
    case kInsert: return {kInsertSql, {pModifier, pDn, pDnTrunc, pEid, pPeid, pCreator, pCreateTs, pModifyTs}, 8};
    case kRenameCreator:
      if (newParent) return {kRenameCreatorSql, {pModifier, pDn, pDnTrunc, pModifyTs, pCreator, pCreateTs, pPeid, pEid}, 8};
      return {kRenameCreatorSql, {pModifier, pDn, pDnTrunc, pModifyTs, pCreator, pCreateTs, pEid}, 7};
    case kRename:
      if (newParent) return {kRenameSql, {pModifier, pDn, pDnTrunc, pModifyTs, pPeid, pEid}, 6};
      return {kRenameSql, {pModifier, pDn, pDnTrunc, pModifyTs, pEid}, 5};
    case kDataCreator: return {kDataCreatorSql, {pModifier, pModifyTs, pCreator, pCreateTs, pEid}, 5};
    case kDataModifier: return {kDataModifierSql, {pModifier, pModifyTs, pEid}, 3};
    case kTouch: return {kTouchSql, {pModifyTs, pEid}, 2};
  }
  return {kTouchSql, {pModifyTs, pEid}, 2};
}

// The result is a reference, so bind_and_execute can allocate straight into the connection's
// cache. Renames have four handles, by creator and by new parent, because each combination has its
// own SQL text and marker count.
SQLHSTMT& slotOf(updateStruct* u, Kind k, bool newParent) {
  switch (k) {
    case kInsert: return u->entry_insert_stmt;
    case kRenameCreator: return u->entry_rename_stmt[1][newParent];
    case kRename: return u->entry_rename_stmt[0][newParent];
    case kDataCreator: return u->entry_update_creator_stmt;
    case kDataModifier: return u->entry_update_modifier_stmt;
    case kTouch: break;
  }
  return u->entry_touch_stmt;
}

// Binds addresses, not values: the statement reads the buffers when it is executed, so later calls
// only refill them. The buffers in u must therefore exist before this runs and must not move while
// the statement lives.
int bindParam(SQLHSTMT st, int n, Param p, updateStruct* u, commonBufStruct* cb) {
  const SQLSMALLINT in = SQL_PARAM_INPUT;
  switch (p) {
    case pModifier:
      return DBXBindParameter(st, n, in, SQL_C_CHAR, SQL_LONGVARCHAR, 1000, 0, u->modifier_buf, RDBM_NAME_BUF,
                              &u->modifier_len);
    case pCreator:
      return DBXBindParameter(st, n, in, SQL_C_CHAR, SQL_LONGVARCHAR, 4000, 0, u->creator_buf, RDBM_NAME_BUF,
                              &u->creator_len);
    case pDn:
      return DBXBindParameter(st, n, in, SQL_C_CHAR, SQL_LONGVARCHAR, RDBM_DN_LEN, 0, cb->dn, RDBM_DN_LEN + 1,
                              &cb->dn_len);
    case pDnTrunc:
      return DBXBindParameter(st, n, in, SQL_C_CHAR, SQL_VARCHAR, RDBM_DN_TRUNC_LEN, 0, cb->dn_trunc,
                              RDBM_DN_TRUNC_LEN + 1, &cb->dn_trunc_len);
    // The two ids are bound without an indicator, so they cannot be sent as NULL; the names and
    // times can.
    case pEid: return DBXBindParameter(st, n, in, SQL_C_LONG, SQL_INTEGER, 0, 0, &u->eid_param, 0, nullptr);
    case pPeid: return DBXBindParameter(st, n, in, SQL_C_LONG, SQL_INTEGER, 0, 0, &u->peid_param, 0, nullptr);
    case pCreateTs:
      return DBXBindParameter(st, n, in, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, u->create_ts,
                              sizeof(TIMESTAMP_STRUCT), &u->create_ts_ind);
    case pModifyTs:
      return DBXBindParameter(st, n, in, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 26, 6, u->modify_ts,
                              sizeof(TIMESTAMP_STRUCT), &u->modify_ts_ind);
  }
  return DBX_ERROR;
}

// Copies a creator or modifier name into its fixed buffer; the indicator
// says NULL when there is none. False when it does not fit.
bool putName(const char* name, char* buf, SQLINTEGER* len) {
  if (!name) {
    *len = SQL_NULL_DATA;
    return true;
  }
  const size_t n = strlen(name);
  // The terminator needs a byte too, so the longest name accepted has RDBM_NAME_BUF - 1 bytes.
  if (n >= RDBM_NAME_BUF) return false;
  memcpy(buf, name, n + 1);
  *len = static_cast<SQLINTEGER>(n);
  return true;
}

// A generalised time into the bound record and the entry's stamp text
// (14 digits and ".000000Z"). False for a time that does not parse.
bool putTime(const char* gtime, TIMESTAMP_STRUCT* ts, SQLINTEGER* ind, char* stamp) {
  // With no time only the indicator changes; the record and the entry's stamp text keep what they
  // held.
  if (!gtime) {
    *ind = SQL_NULL_DATA;
    return true;
  }
  int rc = 0;
  // The parsed record comes back on the heap and is released here once copied; a null result is
  // the sign of a bad time.
  TIMESTAMP_STRUCT* t = str2timestamp(gtime, 0, &rc);
  if (!t) return false;
  *ts = *t;
  free(t);
  *ind = sizeof(TIMESTAMP_STRUCT);
  // Only the first 14 characters are kept, so "20240131120000Z" becomes "20240131120000.000000Z"
  // and a fraction in the input is not carried over.
  snprintf(stamp, ENTRY_STAMP_LEN, "%.14s.000000Z", gtime);
  return true;
}

// The entry-reading statements bind the result buffer at preparation; a
// buffer that moved makes them prepare again.
void bufferMoved(allOpStruct* a) {
  drop_stmt(a->lookup_stmts[4]);
  drop_stmt(a->lookup_stmts[7]);
}

}  // namespace

// Binds markers 1 to 3 for the text of u->entry_len bytes, which the caller must have set. A short
// text is copied into entrydata_buf; a long one is bound where it lies, so text must stay in place
// until the statement has been executed. Returns 0, 1 for a text over RDBM_BLOB_MAX, or an error
// code.
int rdbm_bind_entrydata(rdbminfo*, SQLHSTMT st, const char* text, int first_time, updateStruct* u) {
  if (u->entry_len > RDBM_BLOB_MAX) {
    PrintMessage(2, 2, 58, "", RDBM_BLOB_MAX, static_cast<long>(u->entry_len));
    return 1;
  }
  if (!u->entrydata_buf) {
    // Made once and then kept at the same address, because the statements prepared on this
    // connection hold that address for marker 1.
    u->entrydata_buf = static_cast<char*>(malloc(RDBM_RESULT_BUF));
    if (!u->entrydata_buf) return RDBM_LDAP_NO_MEMORY;
  }
  // A text of exactly RDBM_RESULT_BUF bytes already goes to the blob. The copy below adds no
  // terminator; the indicator carries the length.
  const bool inline_text = u->entry_len < RDBM_RESULT_BUF;
  if (inline_text) {
    memcpy(u->entrydata_buf, text, static_cast<size_t>(u->entry_len));
    // One of the two indicators is SQL_NULL_DATA in either branch. An update thus clears the
    // column the entry used before when its text grows or shrinks past the limit.
    u->entrydata_ind = u->entry_len;
    u->entryblob_ind = SQL_NULL_DATA;
  } else {
    u->entrydata_ind = SQL_NULL_DATA;
    u->entryblob_ind = u->entry_len;
  }
  int rc = DBX_SUCCESS;
  // A long text needs a new binding on each call, as its address and length change. For a short
  // one the NULL indicator is enough, and an earlier binding may stay as it is.
  if (first_time || !inline_text)
    rc = DBXBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_BLOB, RDBM_BLOB_MAX, 0, const_cast<char*>(text),
                          u->entry_len, &u->entryblob_ind);
  // Markers 1 and 3 point at fields that stay put in u, so binding them once per statement is
  // enough.
  if (first_time && dbx_ok(rc))
    rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, RDBM_ENTRYDATA_LEN, 0,
                          u->entrydata_buf, RDBM_RESULT_BUF, &u->entrydata_ind);
  if (first_time && dbx_ok(rc))
    rc = DBXBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &u->entry_len, 0, nullptr);
  return dbx_ok(rc) ? 0 : dbx_to_ldap(rc);
}

// Writes one entry row: it chooses the statement, checks and fills the bound buffers, turns the
// entry into text, prepares the statement if its slot is empty, and executes it. new_parent is
// only tested for null; the parent's id comes from u->peid_param, which the caller must set for an
// insert or a move. *executed stays 0 when the call is refused before any row could change.
int bind_and_execute(entry* e, Operation* op, rdbminfo* ri, connection_entry* ce, char* ndn, char* dn,
                     int* executed, int* with_creator, char* new_parent) {
  updateStruct* u = ce->updateInfo;
  allOpStruct* a = ce->allOpInfo;
  commonBufStruct* cb = ce->commonBuf;
  *with_creator = op->o_creators_name != nullptr;
  *executed = 0;
  const bool parent = new_parent != nullptr;
  Kind kind = kTouch;
  // ndn alone means an insert, ndn with dn a rename, neither an update of the text. A creator name
  // outranks a modifier name for updates, and with neither name the touch statement leaves the
  // MODIFIER column alone.
  if (ndn && !dn)
    kind = kInsert;
  else if (ndn)
    kind = *with_creator ? kRenameCreator : kRename;
  else if (*with_creator)
    kind = kDataCreator;
  else if (op->o_modifiers_name)
    kind = kDataModifier;

  if (ndn) {
    // The one check of what an entry's DN may be: no longer than its
    // column, in characters, refused here rather than by the database.
    size_t chars = 0;
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "cn=é" is 5 bytes but 4
    // characters. Bytes and characters have separate limits, and both must hold.
    for (const char* p = ndn; *p; ++p) chars += (static_cast<unsigned char>(*p) & 0xc0) != 0x80;
    if (strlen(ndn) > RDBM_DN_LEN || chars > RDBM_DN_CHARS) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_and_execute(): DN too long \n");
      return 19;
    }
    if (dn) {
      // Both copies are made before either old name is freed, so running out of memory leaves the
      // entry with its old names.
      char* d = strdup(dn);
      char* n = strdup(ndn);
      if (!d || !n) {
        free(d);
        free(n);
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_and_execute: strdup() failed in file %s near line %d\n", __FILE__,
                   __LINE__);
        return RDBM_LDAP_NO_MEMORY;
      }
      free(e->e_dn);
      free(e->e_ndn);
      e->e_dn = d;
      e->e_ndn = n;
    }
    int dnlen = 0, tlen = 0;
    // Fills the DN and its truncated form in the shared buffers that the insert and rename
    // statements have bound. The lengths pass through local ints into the bound indicators.
    if (int rc = xlate_using_utf8toDB(ndn, cb->dn, &dnlen, cb->dn_trunc, &tlen)) return rc;
    cb->dn_len = dnlen;
    cb->dn_trunc_len = tlen;
  }

  // The names must fit their columns: refused before any SQL.
  if (!u->modifier_buf) u->modifier_buf = static_cast<char*>(malloc(RDBM_NAME_BUF));
  if (!u->creator_buf) u->creator_buf = static_cast<char*>(malloc(RDBM_NAME_BUF));
  if (!u->create_ts) u->create_ts = static_cast<TIMESTAMP_STRUCT*>(calloc(1, sizeof(TIMESTAMP_STRUCT)));
  if (!u->modify_ts) u->modify_ts = static_cast<TIMESTAMP_STRUCT*>(calloc(1, sizeof(TIMESTAMP_STRUCT)));
  // What could be allocated stays in u, so a later call asks only for the missing pieces.
  if (!u->modifier_buf || !u->creator_buf || !u->create_ts || !u->modify_ts) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_and_execute: malloc() failed in file %s near line %d\n", __FILE__,
               __LINE__);
    return RDBM_LDAP_NO_MEMORY;
  }
  // This runs on each call, because a cached statement would otherwise send the names left by the
  // previous operation.
  if (!putName(op->o_modifiers_name, u->modifier_buf, &u->modifier_len) ||
      !putName(op->o_creators_name, u->creator_buf, &u->creator_len)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_and_execute(): creator or modifier name too long \n");
    return 19;
  }
  // The creation time counts only together with a creator name; otherwise its indicator says NULL
  // and the entry's creation stamp is untouched. Both stamps are set before the entry is turned
  // into text below.
  if (!putTime(*with_creator ? op->o_create_timestamp : nullptr, u->create_ts, &u->create_ts_ind, e->e_create_ts) ||
      !putTime(op->o_modify_timestamp, u->modify_ts, &u->modify_ts_ind, e->e_modify_ts)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_and_execute: bad operational time stamp\n");
    return 21;
  }
  u->eid_param = static_cast<SQLINTEGER>(e->e_id);

  // The entry text, without its member values, in the connection's buffer.
  lockEnt2StrMutex();
  int len = 0;
  // The text is a heap copy owned by this function, so the mutex can be released before it is
  // used.
  char* text = entry2str_wo_members(e, &len, 0);
  unlockEnt2StrMutex();
  if (!text) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_and_execute: entry2str_wo_members() failed.\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  // The buffer only grows, and the extra byte holds the terminator that the copy below includes. A
  // text of 500 bytes needs a size of 501.
  if (a->d2e_result_size < static_cast<unsigned>(len) + 1) {
    char* grown = static_cast<char*>(realloc(a->d2e_result_buffer, static_cast<size_t>(len) + 1));
    if (!grown) {
      free(text);
      return RDBM_LDAP_NO_MEMORY;
    }
    if (grown != a->d2e_result_buffer) bufferMoved(a);
    a->d2e_result_buffer = grown;
    a->d2e_result_size = static_cast<unsigned>(len) + 1;
  }
  memcpy(a->d2e_result_buffer, text, static_cast<size_t>(len) + 1);
  free(text);
  // Set before rdbm_bind_entrydata, which uses it to choose between the two columns and binds it
  // as ENTRYSIZE.
  u->entry_len = len;

  SQLHSTMT& slot = slotOf(u, kind, parent);
  bool first = false;
  // An empty slot means this kind has not run on the connection yet, or that its preparation
  // failed earlier.
  if (slot == SQL_NULL_HSTMT) {
    const Layout l = layoutOf(kind, parent);
    char sql[1025];
    // Only the rename texts have a second %s. The PEID clause and the layout both depend on
    // parent; if they disagreed, the values would land in the wrong markers.
    int n = (kind == kRename || kind == kRenameCreator)
                ? snprintf(sql, sizeof sql, l.sql, ri->sys_tables[RDBM_SYS_LDAP_ENTRY], parent ? ", PEID = ? " : "")
                : snprintf(sql, sizeof sql, l.sql, ri->sys_tables[RDBM_SYS_LDAP_ENTRY]);
    // A text cut off by snprintf reports its full length, so this also catches a table name too
    // long for the buffer.
    if (n < 0 || n >= static_cast<int>(sizeof sql)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_entry_stmt: wev_snprintf failed.\n");
      return 1;
    }
    int rc = DBXAllocStmt(ce->hdbc, &slot);
    // Parameters start at marker 4, after the three of the entry text. A failed allocation leaves
    // rc bad and the loop binds nothing.
    for (int i = 0; i < l.count && dbx_ok(rc); ++i) rc = bindParam(slot, 4 + i, l.params[i], u, cb);
    if (dbx_ok(rc)) rc = DBXPrepare(slot, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
    if (!dbx_ok(rc)) {
      drop_stmt(slot);
      return dbx_to_ldap(rc);
    }
    first = true;
  }
  if (int rc = rdbm_bind_entrydata(ri, slot, a->d2e_result_buffer, first, u)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_and_execute: rdbm_bind_entrydata() failed.\n");
    // A new statement without its first three bindings is not worth keeping; one that worked
    // before stays cached.
    if (first) drop_stmt(slot);
    return rc;
  }
  *executed = 1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "LDAP_ENTRY CHANGE -- before DBXExecute for eid %d.\n", e->e_id);
  // *executed is already 1 here, so the caller can tell a failure of the statement itself from a
  // refusal before it.
  int rc = DBXExecute(slot, 1);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "LDAP_ENTRY CHANGE -- after DBXExecute.  rc = %d\n", rc);
  if (dbx_ok(rc)) return 0;
  // The statement ran but no row had this EID, which gets its own code rather than the general
  // mapping.
  if (rc == DBX_NO_DATA) return 16;
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_and_execute: Modify_entry, update failed, rc=%d.\n", rc);
  return dbx_to_ldap(rc);
}

// Reads one long text into the caller's buffer, growing it when needed. total_length must be the
// text's true length, as the terminator is written at that offset. With slot the prepared
// statement is kept there for the next call; without it the statement lasts for this call only.
int rdbm_select_entryblob(_RDBMRequest* req, const int* id, int total_length, char** buffer, unsigned* buffer_size,
                          SQLHSTMT other, SQLINTEGER* other_ind, SQLHSTMT* slot, int table_id, SQLINTEGER* ind) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "=> rdbm_select_entryblob( total_length = %ld, buffer_size = %u, table_id = %d )\n",
             static_cast<long>(total_length), *buffer_size, table_id);
  rdbminfo* ri = rdbm_info(req->be);
  connection_entry* ce = req->hdbc_entry;
  SQLHSTMT st = slot ? *slot : SQL_NULL_HSTMT;
  const char* where = "";
  // Drops the statement and empties the caller's slot, so the next call prepares afresh. The DBX
  // code is only logged; the caller gets RDBM_LDAP_CONFIG_ERROR.
  auto fail = [&](int rc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "SQL fail at %s, DBX rc = %d\n", where, rc);
    drop_stmt(st);
    if (slot) *slot = SQL_NULL_HSTMT;
    return RDBM_LDAP_CONFIG_ERROR;
  };
  if (st == SQL_NULL_HSTMT) {
    int rc = DBXAllocStmt(ce->hdbc, &st);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "<= rdbm_select_entryblob(DBXAllocStmt): failed! (rc=%d) \n", rc);
      if (slot) *slot = SQL_NULL_HSTMT;
      return rc;
    }
    char sql[1025];
    char table[RDBM_SYS_TABLE_LEN + 16];
    // 2 selects ENTRYBLOB of the entry table by EID; any other value selects LDIF of the schema's
    // CHANGE table by ID. A cached slot must therefore be used with one table_id only, since the
    // text is not rebuilt.
    if (table_id == 2)
      snprintf(table, sizeof table, "%s", ri->sys_tables[RDBM_SYS_LDAP_ENTRY]);
    else
      snprintf(table, sizeof table, "%s.CHANGE", ri->schema);
    int n = snprintf(sql, sizeof sql, "SELECT %s FROM %s WHERE %s = ? FETCH FIRST 1 ROWS ONLY FOR FETCH ONLY",
                     table_id == 2 ? "ENTRYBLOB" : "LDIF", table, table_id == 2 ? "EID " : "ID ");
    if (n < 0 || n >= static_cast<int>(sizeof sql)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "<= rdbm_select_entryblob wev_snprintf failed.\n");
      return fail(DBX_ERROR);
    }
    where = "rdbm_select_entryblob";
    rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
    if (!dbx_ok(rc)) return fail(rc);
    if (slot) *slot = st;
  }
  where = "rdbm_select_entryblob";
  // Bound again on each call, even for a cached statement, because id may point somewhere else
  // this time.
  int rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, const_cast<int*>(id), 0, nullptr);
  if (!dbx_ok(rc)) return fail(rc);
  if (*buffer_size < static_cast<unsigned>(total_length) + 1) {
    unsigned size = static_cast<unsigned>(total_length) + 1;
    if (size < RDBM_LONG_BUF_MIN) size = RDBM_LONG_BUF_MIN;
    // On failure the caller's old buffer and size are still valid, as both are replaced only after
    // success.
    char* grown = static_cast<char*>(realloc(*buffer, size));
    if (!grown) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "select_entryblob realloc failed! \n");
      return DBX_NO_MEMORY;
    }
    *buffer = grown;
    *buffer_size = size;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "buffer size = %ld\n", static_cast<long>(size));
  }
  SQLINTEGER* indicator = ind ? ind : &ce->allOpInfo->long_data_ind;
  // Binary data arrives without a terminator, which is why the buffer has one byte more than
  // total_length and the terminator is written after the fetch.
  rc = DBXBindCol(st, 1, SQL_C_BINARY, *buffer, static_cast<SQLINTEGER>(*buffer_size), indicator);
  // The other statement reads into the same buffer, so it has to follow when the buffer moves or
  // its size changes.
  if (dbx_ok(rc) && other)
    rc = DBXBindCol(other, 1, SQL_C_CHAR, *buffer, static_cast<SQLINTEGER>(*buffer_size), other_ind);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc)) rc = DBXFetch(st);
  if (!dbx_ok(rc)) return fail(rc);
  (*buffer)[total_length] = '\0';
  if (slot) {
    // Closing the cursor keeps the prepared statement and its bindings for the next execution.
    rc = DBXFreeStmt(st, SQL_CLOSE);
  } else {
    rc = DBXFreeStmt(st, SQL_DROP);
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<= rdbm_select_entryblob, (rc=%d)\n", rc);
  return rc;
}

// Empties the list of attributes whose tables were being made and settles their states: 1 in
// table_flag makes them present, any other value absent. The list is empty afterwards, so a second
// call changes nothing.
int set_attr_table_flag(rdbminfo* ri, int table_flag) {
  enum { kAbsent = 0, kPresent = 1, kUnfinished = 2 };
  const int settled = table_flag == 1 ? kPresent : kAbsent;
  while (attr_table_node* n = ri->attr_table_list) {
    ri->attr_table_list = n->next;
    // An attribute has one state record per database name; only the first that matches this back
    // end is settled.
    for (backendAttrStruct* b = n->attr ? n->attr->asi_backend_states : nullptr; b; b = b->next) {
      if (!b->name || strcmp(b->name, ri->dbname) != 0) continue;
      if (b->table_state == kUnfinished) {
        b->table_state = settled;
        // When the table ends up absent, the language-tag state goes absent with it, whatever it
        // was. When the table ends up present, only an unfinished language-tag state changes. If
        // the table was settled before, the branch below settles the tag state alone.
        if (b->langtag_state == kUnfinished || settled == kAbsent) b->langtag_state = settled;
      } else if (b->langtag_state == kUnfinished) {
        b->langtag_state = settled;
      }
      break;
    }
    // Only the list node is released; the attribute and its state records live on.
    free(n);
  }
  return 0;
}
