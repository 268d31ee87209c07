/*
 * search_services.h - what the search calls in other parts of the store:
 * search limits and referrals (store/search). search_pending.cpp holds
 * their simplest forms until their own code defines them.
 */
#ifndef WEV_STORE_SEARCH_SEARCH_SERVICES_H
#define WEV_STORE_SEARCH_SEARCH_SERVICES_H

#include <stdint.h>

#include "platform/host/include/slap_records.h"
#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"
#include "store/search/include/eid_list.h"
#include "store/search/include/xlat_filter.h"

// The effective limits (-1 none) and stop time of a search; the
// access-request record built for group limits comes back in ari.
int determine_search_tlimit_slimit(_RDBMRequest* req, accessrequestinfo** ari, int* timeLimit, int* sizeLimit,
                                   long* stopTime);
// Referrals for version-3 clients: 10 when a referral or the continuation
// references were sent, else 0 or 32.
int scan_ref_list_v3(_Backend* be, Connection* conn, Operation* op, const char* dn, int scope, filter* f,
                     int filterType);
// The referral text for version-2 clients: 9 with the text, else 0.
int scan_referrals_list(const char* dn, int scope, _Backend* be, int* referralCount, char** text);
#endif
