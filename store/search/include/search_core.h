/*
 * search_core.h - the search core: effective limits, the candidate
 * identifiers of a search, the walk over them that sends the entries, the
 * referrals and response controls at its end, and the final result.
 *
 * level_search_cache sends the final result itself for 0, 9, 36, 51 and
 * 90; 10 was sent by the referral code; every other code is left to the
 * caller (rdbm_back_search), so that each search gets exactly one.
 */
#ifndef WEV_STORE_SEARCH_SEARCH_CORE_H
#define WEV_STORE_SEARCH_SEARCH_CORE_H

#include "platform/host/include/slap_records.h"
#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"

#define RDBM_PAGED_RESULTS_OID "1.2.840.113556.1.4.319"
#define RDBM_SORT_RESPONSE_OID "1.2.840.113556.1.4.474"

// Whether the search core sent the final result of a search that ended
// with rc (the referral code sent 10).
bool search_core_sent_result(int rc);

int level_search_cache(_RDBMRequest* req, const char* base, filter* f, const char* filterText, char** attrs,
                       int attrsOnly, int timeLimit, int sizeLimit, int scope, long stopTime, char** matched,
                       int deref, int manageDsaIT, const char** text = nullptr);  // text: why refused (static)

// The base's EID: 0, 32 (matched set when known), 9 or 10 (already sent).
int get_base_id(int scope, const char* base, uint32_t* eid, char** matched, _RDBMRequest* req, int* refCount,
                char** refText, int manageDsaIT, filter* f);
// The search's pooled connection (checked out when the request has none).
// -100, or -103.
int get_search_connection(_RDBMRequest* req, SQLHDBC* hdbc, allOpStruct** allOp, updateStruct** update);
// Reads the creator and modifier of eid into state (empty when none).
// A DBX code.
struct rdbm_entry_opstate;
int read_creator_modifier(_RDBMRequest* req, uint32_t eid, rdbm_entry_opstate* state);

// An independent copy of e (not cache-owned), or null.
entry* entry_dup(const entry* e, rdbminfo* ri);
int attr_copy(entry* to, const entry* from);

// 0, or 1 for a null argument; *inMemory 1 when the filter can be tested
// on the base entry alone.
int determine_if_can_process_in_memory(filter* f, attrstruct** filterAttrs, int* inMemory);

// Rewrites the sort response control's result. 0, 84 (malformed old
// value; the caller drops the control) or 90.
int updateSortControlRC(LDAPControl* ctrl, int rc);
// Rewrites the paged-results response control from the connection's
// paged record (empty cookie on the last page). 0 or 90.
int updatePageControl(LDAPControl* ctrl, Connection* conn);

#endif
