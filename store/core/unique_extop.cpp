/*
 * unique_extop.cpp - the extended operation that lists the values of an
 * attribute type that two or more entries share: the values that would
 * make a UNIQUE constraint on the type's table fail. Request: SEQUENCE {
 * attributeType OCTET STRING }; response: SEQUENCE OF OCTET STRING.
 */
#include <stdlib.h>
#include <string.h>

#include "client/include/ber.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/core/include/unique_attrs.h"
#include "store/core/table_stmt.h"
#include "support/include/catmsg.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

// Registers and answers a request that reports duplicated attribute values. initUniqueAttr stores
// the request OID and the handler in the plug-in's parameter block. For each request uniqueAttrFn
// checks the caller's rights and the OID, doUniqueAttrRequest decodes the attribute name,
// getUADuplicateValues builds a self-join on the attribute's table, and collect_duplicates runs it
// and encodes the rows. The answer goes back through the same parameter block, while a non-zero
// code from a lower step is passed up as the result.
enum {
  kProtocolError = 2,
  kNoSuchAttribute = 16,
  kInsufficientAccess = 50,
  kEncodingError = 80,
  kParamError = 89,
  kValueBuffer = 4000,
};

// The duplicated values into a BER sequence; 0 or an LDAP code.
int collect_duplicates(SQLHDBC hdbc, const std::string& sql, struct berval** out) {
  // One buffer is bound for all rows, so each fetch overwrites value and ind, and a row must be
  // encoded before the next is fetched. *out is written only by the final ber_flatten. No
  // transaction is ended here; the caller commits or rolls back by the result.
  Stmt st(hdbc);
  if (!st.ok()) return dbx_to_ldap(st.rc());
  char value[kValueBuffer];
  SQLINTEGER ind = 0;
  int rc = DBXPrepare(st.h(), (SQLCHAR*)sql.c_str(), SQL_NTS);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "getUADuplicateValues:  DBXPrepare failed.  rc=%d\n", rc);
    return dbx_to_ldap(rc);
  }
  if (!dbx_ok(rc = st.bindText(1, value, sizeof value, &ind))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "getUADuplicateValues:  DBXBindCol failed.  rc=%d\n", rc);
    return dbx_to_ldap(rc);
  }
  if (!dbx_ok(rc = DBXExecute(st.h()))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "getUADuplicateValues:  DBXExecute failed.  rc=%d\n", rc);
    return dbx_to_ldap(rc);
  }
  BerElement* ber = ber_alloc_t(1);
  if (!ber) return RDBM_LDAP_NO_MEMORY;
  int result = 0;
  if (ber_printf(ber, "{") == -1) result = kEncodingError;
  // Only a plain DBX_SUCCESS keeps the loop going. A looser test that let DBX_SUCCESS_WITH_INFO
  // through could send a cut value, one that no entry holds.
  while (result == 0 && (rc = st.fetch()) == DBX_SUCCESS) {
    // Values leave in UTF-8 whatever the database's code page.
    char* text = nullptr;
    int len = 0, allocated = 0;
    if (DBtoutf8(value, ind, &text, &len, &allocated) != 0 || !text) {
      result = RDBM_LDAP_CHAR_CONVERSION;
      break;
    }
    if (ber_printf(ber, "o", text, static_cast<ber_len_t>(len)) == -1) result = kEncodingError;
    // ber_printf has copied the bytes by now. The text is freed only when allocated is set, and
    // also after an encoding failure, as the loop test comes later.
    if (allocated) free(text);
  }
  if (result == 0 && rc != DBX_NO_DATA) {
    // A value longer than the buffer arrives cut, with information.
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "getUADuplicateValues: DBXFetch failed.  rc=%d\n", rc);
    result = rc == DBX_SUCCESS_WITH_INFO ? kEncodingError : dbx_to_ldap(rc);
  }
  // Without duplicates the loop adds nothing and the answer is an empty sequence with result 0,
  // not an error. ber_flatten copies into a new berval, so freeing ber afterwards leaves *out
  // valid.
  if (result == 0 && (ber_printf(ber, "}") == -1 || ber_flatten(ber, out) != 0)) result = kEncodingError;
  ber_free(ber, 1);
  return result;
}

}  // namespace

// Refuses a type that is unknown or that the unique attributes feature does not cover, then
// queries on a pooled connection. conn is tested for null and not used otherwise. On success the
// caller must release *out or hand it on.
int getUADuplicateValues(Connection* conn, rdbminfo* ri, struct berval** out, const char* attr_name) {
  if (!conn || !out || !attr_name || !ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getUADuplicateValues: conn, bVal or attr_name is NULL.\n");
    return kParamError;
  }
  asyntaxinfo* info = attr_get_info(attr_name);
  if (!info) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getUADuplicateValues:  Attribute information for %s can't be obtained.\n",
               attr_name);
    PrintMessage(RDBM_CATALOG, 2, 34, attr_name);
    return kNoSuchAttribute;
  }
  if (!ldcf_api_is_unique_attr(attr_name)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - getUADuplicateValues:  Attribute %s is not supported by the unique attributes feature.\n",
               attr_name);
    PrintMessage(RDBM_CATALOG, 2, 37, attr_name);
    return RDBM_LDAP_UNWILLING_TO_PERFORM;
  }
  char* qualified = get_qualified_table_name(info);
  // The quoted copy is taken before the name is freed. A missing table or value column becomes an
  // empty string, so the one test below stops an SQL text with a gap in it.
  std::string table = qualified ? rdbm_quoted(qualified) : std::string();
  free_qualified_table_name(qualified);
  std::string value = info->asi_value_column ? rdbm_quoted(info->asi_value_column->col_name) : std::string();
  std::string key = rdbm_quoted(ua_constraint_column(info));
  if (table.empty() || value.empty() || key.empty()) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getUADuplicateValues:  Attribute %s has NULL table name\n", attr_name);
    return RDBM_LDAP_UNWILLING_TO_PERFORM;
  }

  // A connection of its own: the client's may belong to its paged search
  // or its transaction, which this read must neither commit nor give back.
  connection_entry* ce = getODBCConnectionForThread(ri, 0);
  if (!ce) return 1;
  if (ce->hdbc == SQL_NULL_HDBC) {
    give_connection_back_to_pool(ri, ce, nullptr, nullptr, 1);
    return 1;
  }
  // Compared on the column the constraint covers (the 240-character prefix
  // of long values), so every value that would block the constraint shows.
  const std::string sql = "SELECT DISTINCT a." + value + " FROM " + table + " a, " + table + " b WHERE (a." + key +
                          " = b." + key + " AND a.EID <> b.EID)";
  // If entries 5 and 9 both hold smith, the self-join gives the pairs (5, 9) and (9, 5), and
  // DISTINCT folds them into one smith. Two rows of the same entry do not count, as the EIDs must
  // differ. Where the key is a prefix, two long values that differ only after it are both listed.
  int rc = collect_duplicates(ce->hdbc, sql, out);
  // The transaction ends before the connection goes back. Its code goes to the pool and not to the
  // client: the rows are already encoded, so a failed commit leaves rc as it is.
  int trc = DBXTransact(ri->henv, ce->hdbc, rc == 0 ? SQL_COMMIT : SQL_ROLLBACK);
  give_connection_back_to_pool(ri, ce, nullptr, nullptr, trc);
  return rc;
}

// Once ber exists there is no early return, so each path reaches the two frees at the end. name
// may still be null there, which free accepts.
int doUniqueAttrRequest(slapi_pblock* pb) {
  struct berval* val = nullptr;
  Connection* conn = nullptr;
  _Backend* be = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_VALUE, &val) != 0 || slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0 ||
      slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "doUniqueAttrRequest: slapi_pblock_get failed: EXT_OP_REQ_VALUE, CONNECTION or BACKEND.\n");
    return 1;
  }
  if (!val || !conn || !be) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doUniqueAttrRequest: NULL value: val, conn or be.\n");
    return 1;
  }
  rdbminfo* ri = rdbm_info(be);
  if (!ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doUniqueAttrRequest: unable to initialize ri.\n");
    return 1;
  }
  BerElement* ber = ber_init2(val);
  if (!ber) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doUniqueAttrRequest: ber_init2 failed\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  char* name = nullptr;
  int rc = 0;
  if (ber_scanf(ber, "{a", &name) == LBER_DEFAULT || !name) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "doUniqueAttrRequest: no data or invalid data was sent through.\n");
    rc = kProtocolError;
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Request to get duplicate values for attribute : %s.\n", name);
    struct berval* out = nullptr;
    rc = getUADuplicateValues(conn, ri, &out, name);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Getting duplicate attribute values completed with rc : %i.\n", rc);
    // A successful set leaves the berval with the block, and nothing here frees it afterwards. It
    // is freed here only when the set or the query failed.
    if (rc == 0 && slapi_pblock_set(pb, SLAPI_EXT_OP_RET_VALUE, out) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "slapi_pblock_set failed: SLAPI_EXT_OP_RET_VALUE\n");
      ber_bvfree(out);
      rc = kEncodingError;
    } else if (rc != 0) {
      ber_bvfree(out);
    }
  }
  free(name);
  ber_free(ber, 1);
  return rc;
}

int uniqueAttrFn(slapi_pblock* pb) {
  if (!pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uniqueAttrFn: pb is null\n");
    return kParamError;
  }
  char* oid = nullptr;
  Operation* op = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uniqueAttrFn: slapi_pblock_get failed: SLAPI_EXT_OP_REQ_OID\n");
    return 1;
  }
  if (slapi_pblock_get(pb, SLAPI_OPERATION, &op) != 0 || !op) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uniqueAttrFn: slapi_pblock_get failed: SLAPI_OPERATION\n");
    return 1;
  }
  const bool admin = (op->o_user_type & CONN_USER_ADMIN) != 0 || op->o_internal == 1;
  // An administrator, an internal operation or a DN that checkMasterSrvDn accepts may go on. An
  // operation without a DN is refused unless it is one of the first two.
  if (!admin && !(op->o_dn && checkMasterSrvDn(nullptr, op->o_dn))) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uniqueAttrFn: Insufficient access (neither admin nor master).\n");
    return kInsufficientAccess;
  }
  if (!oid || strcmp(oid, UA_REQUEST_OID) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uniqueAttrFN: unknown oid.\n");
    return 1;
  }
  // The response OID is set before the work starts, so it is in the block even when the request
  // then fails.
  char* ret = slapi_ch_strdup(UA_RESPONSE_OID);
  if (!ret) return RDBM_LDAP_NO_MEMORY;
  if (slapi_pblock_set(pb, SLAPI_EXT_OP_RET_OID, ret) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uniqueAttrFn: slapi_pblock_set failed: SLAPI_EXT_OP_RET_OID\n");
    free(ret);
    return 1;
  }
  int rc = doUniqueAttrRequest(pb);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "uniqueAttrFN: doUniqueAttrRequest failed rc:%i\n", rc);
  return rc;
}

int initUniqueAttr(slapi_pblock* pb) {
  if (!pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "initUniqueAttr: pb is null\n");
    return kParamError;
  }
  // calloc zeroes both slots: the first takes the OID, the second stays null and ends the list.
  char** oids = static_cast<char**>(calloc(2, sizeof(char*)));
  if (!oids) {
    PrintMessage(0, 8, 7);
    return RDBM_LDAP_NO_MEMORY;
  }
  oids[0] = slapi_ch_strdup(UA_REQUEST_OID);
  if (!oids[0]) {
    PrintMessage(0, 8, 7);
    free(oids);
    return -1;
  }
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_OIDLIST, oids) != 0 ||
      slapi_pblock_set(pb, SLAPI_PLUGIN_EXT_OP_FN, reinterpret_cast<void*>(&uniqueAttrFn)) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "uniqueAttrExOp: Couldn't set values.\n");
    free(oids[0]);
    free(oids);
    return 1;
  }
  return 0;
}
