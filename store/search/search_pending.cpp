// The simplest forms of what the search calls in other parts of the store
// (search_services.h). Each is weak: the file that carries the full code
// defines the same name.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "offline/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_registries.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/search/include/alias.h"
#include "store/search/include/entry_assembly.h"
#include "store/search/include/entry_reads.h"
#include "store/search/include/search_services.h"

#define RDBM_PENDING __attribute__((weak))

// The client's limits under the server's defaults (no group limits).
RDBM_PENDING int determine_search_tlimit_slimit(_RDBMRequest* req, accessrequestinfo**, int* timeLimit,
                                                int* sizeLimit, long* stopTime) {
  time_t stop = 0;
  determine_tlimit_slimit(req->be, req->op, timeLimit, sizeLimit, &stop);
  if (*timeLimit <= 0) *timeLimit = -1;
  if (*sizeLimit <= 0) *sizeLimit = -1;
  *stopTime = *timeLimit > 0 ? static_cast<long>(req->op && req->op->o_time ? req->op->o_time : time(nullptr)) +
                                   *timeLimit
                             : 0;
  (void)stop;
  return 0;
}

// No referral entries are known.
RDBM_PENDING int scan_ref_list_v3(_Backend*, Connection*, Operation*, const char*, int, filter*, int) { return 0; }
RDBM_PENDING int scan_referrals_list(const char*, int, _Backend*, int* referralCount, char** text) {
  if (referralCount) *referralCount = 0;
  if (text) *text = nullptr;
  return 0;
}

RDBM_PENDING int set_access_req_info_vals(_RDBMRequest* req, accessrequestinfo* ari) {
  if (!req || !ari) return 1;
  ari->req = req;
  ari->subjectdn = req->op && req->op->o_dn ? req->op->o_dn : const_cast<char*>(ACL_DN_ANYBODY);
  ari->groups = req->conn ? req->conn->c_groupList : nullptr;
  return 0;
}

// The pwdReset value of the entry from its attribute table; 94 without one.
RDBM_PENDING int pwdIsPasswordResetOn(_RDBMRequest* req, uint32_t eid, int* reset) {
  *reset = 0;
  asyntaxinfo* info = ldcf_api_attr_get_info("pwdReset", 0);
  connection_entry* ce = request_connection(req);
  if (!info || !info->asi_table_name || !info->asi_value_column || !ce) return 94;
  std::string sql = std::string("SELECT ") + info->asi_value_column->col_name + " FROM " + info->asi_table_name +
                    " WHERE EID = ? FOR FETCH ONLY";
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLINTEGER id = static_cast<SQLINTEGER>(eid), ind = 0;
  char value[16] = "";
  int rc = DBXAllocStmt(ce->hdbc, &st);
  if (dbx_ok(rc)) rc = DBXPrepare(st, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS);
  if (dbx_ok(rc)) rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  if (dbx_ok(rc)) rc = DBXExecute(st);
  if (dbx_ok(rc)) rc = DBXBindCol(st, 1, SQL_C_CHAR, value, sizeof value, &ind);
  if (dbx_ok(rc)) rc = DBXFetch(st);
  if (st) DBXFreeStmt(st, SQL_DROP);
  if (rc == DBX_NO_DATA) return 94;
  if (!dbx_ok(rc)) return dbx_to_ldap(rc);
  *reset = strcasecmp(value, "TRUE") == 0 || strcmp(value, "1") == 0 ? 1 : 0;
  return 0;
}

// Every attribute may be read (access control is not evaluated yet).
RDBM_PENDING int ProcessAcls(accessrequestinfo*, int, attrstruct*, attrstruct*, entry*, _Backend*) { return 0; }
RDBM_PENDING int GetRestrictedAttribute(accessrequestinfo*, attrstruct**, int, entry*) { return 0; }
