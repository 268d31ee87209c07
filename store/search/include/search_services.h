/*
 * search_services.h - what the search calls elsewhere in the store: the
 * referral list, and the search limits, whose simplest form
 * (search_pending.cpp) serves until their own code defines them.
 */
#ifndef WEV_STORE_SEARCH_SEARCH_SERVICES_H
#define WEV_STORE_SEARCH_SEARCH_SERVICES_H

#include <stdint.h>

#include "platform/host/include/slap_records.h"
#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"
#include "store/search/include/eid_list.h"
#include "store/search/include/referral_list.h"
#include "store/search/include/xlat_filter.h"

// The effective limits (-1 none) and stop time of a search; the
// access-request record built for group limits comes back in ari.
int determine_search_tlimit_slimit(_RDBMRequest* req, accessrequestinfo** ari, int* timeLimit, int* sizeLimit,
                                   long* stopTime);
#endif
