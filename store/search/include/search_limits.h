/*
 * search_limits.h - the effective size limit, time limit and stop time of
 * a search, from the group search limits of the bound user's groups
 * (kept on the connection once found), the client's request and the
 * server's defaults.
 */
#ifndef WEV_STORE_SEARCH_SEARCH_LIMITS_H
#define WEV_STORE_SEARCH_SEARCH_LIMITS_H

#include <time.h>

#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"

// Limits in and out, -1 none, a client's 0 none too; *ari gets the
// access-request record built for the group look-up (the caller keeps or
// frees it), or stays null; 0, or the code of a failed access step.
int determine_search_tlimit_slimit(_RDBMRequest* req, accessrequestinfo** ari, int* tlimit, int* slimit,
                                   long* stop);

// The group limits win where the client asked for none or for more; a
// resulting 0 is none (-1). stop = operation start + time limit.
void determine_final_search_limits(_RDBMRequest* req, int* slimit, int* tlimit, long* stop, int groupSize,
                                   int groupTime);

#endif
