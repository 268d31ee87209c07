/*
 * entry_assembly.h - completing an entry a search is about to return, and
 * sending it through access control.
 *
 * A search marks what the client asked for in an array of requested-
 * attribute flags indexed by the attribute's well-known number (the host
 * schema's asi_wellknown for the attributes below). Values kept outside
 * the entry text (creator and modifier columns, password-policy state,
 * computed attributes) are added here, and the entry goes to the client
 * with the attributes the requester may not read left out.
 */
#ifndef WEV_STORE_SEARCH_ENTRY_ASSEMBLY_H
#define WEV_STORE_SEARCH_ENTRY_ASSEMBLY_H

#include "platform/host/include/slap_records.h"
#include "store/access/include/acl.h"
#include "store/access/include/acl_eval.h"
#include "store/core/include/rdbm.h"

// Indexes of the requested-attribute flags.
enum {
  RQ_MEMBER = 0,
  RQ_UNIQUEMEMBER = 1,
  RQ_ENTRYUUID = 2,
  RQ_HASSUBORDINATES = 3,
  RQ_CHECKSUM = 4,
  RQ_CHECKSUM_OP = 5,
  RQ_CREATORSNAME = 6,
  RQ_MODIFIERSNAME = 7,
  RQ_CREATETIMESTAMP = 8,
  RQ_MODIFYTIMESTAMP = 9,
  RQ_SUBSCHEMASUBENTRY = 10,
  RQ_PWDCHANGEDTIME = 11,
  RQ_PWDACCOUNTLOCKEDTIME = 12,
  RQ_PWDEXPIRATIONWARNED = 13,
  RQ_PWDFAILURETIME = 14,
  RQ_PWDHISTORY = 15,
  RQ_PWDGRACEUSETIME = 16,
  RQ_PWDRESET = 17,
  RQ_CAPABILITIESSUBENTRY = 18,
  RQ_ALL_USER = 19,
  RQ_REPL_ISMASTER = 20,
  RQ_REPL_ISQUIESCED = 21,
  RQ_NUMSUBORDINATES = 24,
  RQ_PWDACCOUNTLOCKED = 25,
  RQ_FLAG_COUNT = 26
};

// One stored time of the password-policy state ("YYYY-MM-DD-HH.MM.SS.ffffff").
struct rdbm_stored_time {
  int present;
  char text[32];
};

// The operational state of the entry being sent: creator and modifier from
// the entry table, password-policy state from its tables. Empty texts and
// null arrays for what is not stored or not wanted.
struct rdbm_entry_opstate {
  char creator[RDBM_NAME_BUF];
  char modifier[RDBM_NAME_BUF];
  rdbm_stored_time changed, locked, warned;
  char** failure_times;  // stored form, failure_count of them (not owned)
  int failure_count;
  char** history;  // not owned
  int history_count;
  char** grace_times;  // not owned
  int grace_count;
  char reset[8];   // "TRUE", "FALSE" or ""
  char admin_locked[8];
};

// A back-end suffix in normal form (new text), whatever form the record
// holds it in; null when it does not parse.
char* rdbm_suffix_ndn(const char* suffix);

// Empties the state.
void rdbm_clear_opstate(rdbm_entry_opstate* s);

// Adds every value of list, attribute by attribute (nodes of one attribute
// adjacent). 1 for a null entry, else 0 or the host's error.
int PopulateEntry(entry* e, attrstruct* list);
// Adds one value; the host's attr_merge result.
int PopulateEntryWithValue(entry* e, const char* attribute, const char* value);
// Adds the operational attributes the entry does not carry yet; the
// password-policy ones only while the policy is on. 0 or 90.
int PopulateOpAttrs(entry* e, const char* modifiersName, const char* modifyTimestamp, const char* creatorsName,
                    const char* createTimestamp, const char* pwdChangedTime, const char* pwdAccountLockedTime,
                    const char* pwdExpirationWarned, char** failureTimes, int failureCount, char** history,
                    int historyCount, char** graceTimes, int graceCount, const char* pwdReset,
                    const char* adminLocked);
// Adds the requested operational attributes (nothing without an attribute
// list). -100 on success, -108 out of memory, else the failing step's code.
int GetAndPopulateOpAttrs(entry* e, char** requestedAttrs, rdbm_entry_opstate* state, int* opAttrFlags,
                          _Backend* be);
// Checks access and sends the entry with the denied attributes left out.
// The send's result, 50 when the entry may not be returned, or the
// failing check's code.
int send_search_entry_acl_chk(_RDBMRequest* req, entry* e, char** attrs, int attrsOnly, attrstruct* requestedAttrList,
                              attrstruct* checkList, attrstruct* restrictedAttrs, accessrequestinfo* ari,
                              int* opAttrFlags, char** passThrough);

#endif
