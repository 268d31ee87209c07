/*
 * ppolicy.h - the password policy of the relational store.
 *
 * The policy settings are the host's (pwdIsPolicyOn and the other
 * getters); the store keeps, per entry, the policy state in eight
 * attribute tables written only here: failure, change, lock, grace and
 * warning times, the history, and the reset and administrative-lock flags.
 * The store's bind, compare, add, modify, modify-DN and delete call the
 * hooks below on the request's pooled connection, inside the operation's
 * transaction; the hooks return LDAP result codes and, through code and
 * value, the policy response (PWD_CODE_*) from which the caller builds the
 * response control with pwdCreatePolicyBer.
 *
 * Common results: 0, 94 no row (absent state, never an error for the
 * hooks), 80 a failed statement, 92 a state attribute the schema does not
 * know, 90 no memory, 1 no pooled connection or a text that could not be
 * formatted; policy refusals are 19 and 53.
 */
#ifndef WEV_STORE_ACCESS_PPOLICY_H
#define WEV_STORE_ACCESS_PPOLICY_H

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

// Password-policy response codes (the client library's message table uses
// the same numbers); 3 to 11 are the control's error values plus 3.
enum {
  PWD_CODE_NONE = 0,
  PWD_CODE_TIME_BEFORE_EXPIRATION = 1,
  PWD_CODE_GRACE_LOGINS = 2,
  PWD_CODE_EXPIRED = 3,
  PWD_CODE_ACCOUNT_LOCKED = 4,
  PWD_CODE_CHANGE_AFTER_RESET = 5,
  PWD_CODE_MOD_NOT_ALLOWED = 6,
  PWD_CODE_MUST_SUPPLY_OLD = 7,
  PWD_CODE_INSUFFICIENT_QUALITY = 8,
  PWD_CODE_TOO_SHORT = 9,
  PWD_CODE_TOO_YOUNG = 10,
  PWD_CODE_IN_HISTORY = 11,
};

// Indexes of PWD_ATTR_NAMES (pwdRemoveTimes).
enum {
  PWD_IDX_FAILURETIME = 0,
  PWD_IDX_CHANGEDTIME = 1,
  PWD_IDX_RESET = 2,
  PWD_IDX_ACCOUNTLOCKEDTIME = 3,
  PWD_IDX_GRACEUSETIME = 4,
  PWD_IDX_EXPIRATIONWARNED = 5,
  PWD_IDX_HISTORY = 6,
  PWD_IDX_ADMINLOCK = 7,
  PWD_ATTR_COUNT = 8,
};

// pwdSetTimeStamp modes.
enum { PWD_TS_INSERT = 1, PWD_TS_UPDATE_OR_INSERT = 2, PWD_TS_UPDATE = 3 };

enum { PWD_TIME_BUF = 20, PWD_TIME_TEXT_BUF = 32, PWD_VALUE_BUF = 4000 };

#define PWD_RESULT_NO_ROW 94

extern const char* const PWD_ATTR_NAMES[PWD_ATTR_COUNT];

// The kept statements of the policy state on one pooled connection
// (updateStruct.pwd_stmts): one delete of all values per state attribute
// and the two flag queries.
struct pwdStmtStruct {
  SQLHSTMT remove_all[PWD_ATTR_COUNT];
  SQLHSTMT reset_query;
  SQLHSTMT lock_query;
  SQLINTEGER eid_param;
  SQLINTEGER flag_value;
  SQLINTEGER flag_ind;
};
void free_pwdStmt_handles(pwdStmtStruct* s);
void free_pwdStmtStruct(pwdStmtStruct* s);

// What a search reads of the policy state for one entry
// (allOpStruct.pwd_attrs): three single times as the database's text, the
// three multi-valued attributes, and the two flags as "true" or "".
struct pwdSearchAttrs {
  unsigned long eid;
  char changed_time[PWD_TIME_TEXT_BUF];
  SQLINTEGER changed_time_len;
  char locked_time[PWD_TIME_TEXT_BUF];
  SQLINTEGER locked_time_len;
  char warned_time[PWD_TIME_TEXT_BUF];
  SQLINTEGER warned_time_len;
  char** failure_times;
  long* failure_lens;
  int failure_count;
  char** history;
  long* history_lens;
  int history_count;
  char** grace_times;
  long* grace_lens;
  int grace_count;
  char reset[5];
  char admin_lock[5];
};
void free_pwdSearchAttrs(pwdSearchAttrs* a);

WEV_EXTERN_C_BEGIN
/* The current UTC time as "YYYYMMDDHHMMSSZ" (offset seconds added) into a
 * buffer of PWD_TIME_BUF; with out, also as a new structure. 0, or 1. */
WEV_EXPORT int pwdGetCurrentTime(char* buf, TIMESTAMP_STRUCT** out, int offset);
/* The account-status extended operation's start function. 0 or -1. */
WEV_EXPORT int initAccountStatus(slapi_pblock* pb);
WEV_EXTERN_C_END

// ---- State tables ----
int pwdGetTimeAttribute(_RDBMRequest* req, unsigned long eid, TIMESTAMP_STRUCT* out, const char* attr);
int pwdGetTimeAttributeString(_RDBMRequest* req, unsigned long eid, char* buf, SQLINTEGER* len, const char* attr);
// values has room for capacity strings and the terminating null; reading
// stops there. older: only values earlier than limit.
int pwdGetMultipleTimeAttributeStrings(_RDBMRequest* req, unsigned long eid, const char* attr, char** values,
                                       int* count, int older, TIMESTAMP_STRUCT* limit, int capacity);
int pwdSetTimeStamp(_RDBMRequest* req, unsigned long eid, const char* attr, const char* time, int mode);
int pwdSetTimeStampInternal(_RDBMRequest* req, unsigned long eid, const char* attr, const char* time, int mode);
// mode 0 all rows, > 0 later than limit, < 0 earlier than limit.
int pwdGetNumberofAttributes(_RDBMRequest* req, unsigned long eid, int* count, const char* attr, int mode,
                             TIMESTAMP_STRUCT* limit);
// mode 0 all rows, -1 earlier than time, 1 equal to time.
int pwdRemoveTimes(_RDBMRequest* req, unsigned long eid, int index, int mode, TIMESTAMP_STRUCT* time);
int pwdIsPasswordResetOn(_RDBMRequest* req, unsigned long eid, int* value);
int pwdIsAccountLockedOn(_RDBMRequest* req, unsigned long eid, int* value);
int pwdSetPasswordResetOn(_RDBMRequest* req, unsigned long eid, int value);
int pwdSetAccountLockedOn(_RDBMRequest* req, unsigned long eid);
int pwdGetEIDFromDN(const char* ndn, _RDBMRequest* req, unsigned long* eid);
int pwdCheckForChangedTime(_Backend* be, const char* dn, _RDBMRequest* req, const char* time);
int pwdGetTimeDifference(const TIMESTAMP_STRUCT* first, const TIMESTAMP_STRUCT* second, long* seconds);
int isLeapYear(long year);
// The request's pooled connection, taken from the pool when it has none. 0 or 1.
int pwd_request_connection(_RDBMRequest* req);

// ---- History ----
int pwdCheckHistoryData(_RDBMRequest* req, unsigned long eid, int inHistory, attr* unused, const char* newPassword,
                        int length);
int pwdUpdateHistory(_RDBMRequest* req, unsigned long eid, entry* e, int inHistory, int addMods, LDAPMod** mods);
int pwdCreateHistoryString(const char* time, const char* password, int length, char** out);
int pwdInsertPasswordHistory(_RDBMRequest* req, unsigned long eid, const char* attr, const char* newValue,
                             const char* oldValue, int mode);
int pwdDeletePasswordHistoryEntry(_RDBMRequest* req, unsigned long eid, const char* attr, const char* value);
int pwdGetOldestHistory(_RDBMRequest* req, unsigned long eid, const char* attr, char* out, int count);
// values has room for capacity strings and the terminating null.
int pwdGetHistoryData(_RDBMRequest* req, unsigned long eid, const char* attr, char** values, int* count,
                      long* lengths, int capacity);
// The length field, and the full length, of a history value; -1 for a
// malformed value.
int pwdGetPwdLengthFromHistory(const char* value);
int pwdGetHistoryLength(const char* value);

// ---- State attributes in entries and modifications ----
int pwdCheckEntryForPWDAttributes(LDAPMod** out, entry* e);
int pwdCheckEntryForPWDLockAttribute(LDAPMod** out, entry* e);
int pwdCheckModsForPWDAttributes(LDAPMod** out, LDAPMod** mods);
int pwdCheckModsForPWDLockAttribute(LDAPMod** out, LDAPMod** mods);
int pwdAddPWDAttributestoEntry(LDAPMod* list, entry* e);
int pwdAddPWDAttributestoMods(LDAPMod* list, LDAPMod** mods);
int pwdCopyMod(LDAPMod* list, LDAPMod** out);
int pwdAddValuetoMods(const char* type, const char* value, int op, LDAPMod** mods);
WEV_EXPORT int pwdCheckAndAddChangedTime(void* unused, entry* e, const char* time);
int pwdAddModsForConflictResolution(LDAPMod* list);
// Reads the state of req->hdbc_entry->allOpInfo->pwd_attrs->eid that the
// flags ask for (indexes of the special-attribute table). 0.
int pwdGetPasswordAttributes(_RDBMRequest* req, int* flags, int convert);
void pwdSetAllPwdAttrsOn(int* flags);
// Appends one node per value the record holds (changed, locked and warned
// times, reset flag, failure times, grace times, history, lock flag). 0 or 90.
struct attrstruct;
int pwdAddPwdAttributesToAttr(attrstruct** list, const pwdSearchAttrs* a);

// ---- Policy entry ----
int build_pwdpolicy_info(_Backend* be);
int pwdSetPolicyInfoFromEntry(entry* policyEntry);
int pwd_validate_attributes(LDAPMod* mods, int* policyOn);
extern const char* const attr_pwd_name[22];
extern const char pwd_defaults[5];

// ---- Quality ----
int pwdValidatePassword(entry* e, const char* password, int length, int* reason, int checkSyntax, int compareOld,
                        const char* oldPassword, int oldLength);

// ---- Bind and compare ----
int pwdPrebindProcess(_RDBMRequest* req, unsigned long eid, int* code);
int pwdPostbindProcess(_RDBMRequest* req, unsigned long eid, int* rc, int* code, int* value, int replicate,
                       LDAPMod** mods);
int pwdPrecompareProcess(_RDBMRequest* req, unsigned long eid, int* code);
int pwdPostcompareProcess(_RDBMRequest* req, unsigned long eid, int* rc, int* code, int* value, int replicate,
                          LDAPMod** mods);

// ---- Before updates ----
// Whether the requester of op is subject to the policy.
bool pwd_requester_subject(const Operation* op);
int pwdPreaddProcess(_RDBMRequest* req, entry* e, int* code, int* value);
int pwdPremodifyProcess(_RDBMRequest* req, LDAPMod* mods, LDAPMod** historyMods, entry* e, int passwordModified,
                        int* code, int* value, int replicate);
int pwdPreDeleteProcess(_RDBMRequest* req);
int pwdPreModRDNProcess(_RDBMRequest* req);
int pwdCheckForPassword(LDAPMod* mods, int* found);
int pwdCheckForPasswordInEntry(entry* e, int* found);
int pwdCheckForMultiplePasswords(entry* e);

// ---- After updates ----
int pwdPostaddProcess(_RDBMRequest* req, unsigned long eid, int replicate, LDAPMod** mods);
int pwdPostaddProcessPWDMods(_RDBMRequest* req, unsigned long eid, LDAPMod* stateMods);
int pwdPostaddProcessPWDLockMod(_RDBMRequest* req, unsigned long eid, LDAPMod* stateMods);
int pwdPostmodifyProcess(_RDBMRequest* req, LDAPMod* mods, entry* e, int replicate, LDAPMod** stateList);
int pwdPostmodifyProcessPWDMods(_RDBMRequest* req, unsigned long eid, LDAPMod* stateMods, int passwordModified);
int pwdPostmodifyProcessPWDLockMod(_RDBMRequest* req, unsigned long eid, LDAPMod* stateMods);
int pwdDeleteEntryProcess(_RDBMRequest* req, unsigned long eid);
int pwdInitChangedTimes(_Backend* be, _RDBMRequest* req);

// ---- Account status ----
int acctStatusFN(slapi_pblock* pb);
int doAccountStatusRequest(slapi_pblock* pb);
int getAccountStatus(Connection* conn, Operation* op, _Backend* be, const char* dn, int* status);
int pwdQueryAccountStatus(_RDBMRequest* req, unsigned long eid, int* status);

#define ACCT_STATUS_REQUEST_OID "1.3.6.1.4.1.32473.1.12.58"
#define ACCT_STATUS_RESPONSE_OID "1.3.6.1.4.1.32473.1.12.59"

#endif
