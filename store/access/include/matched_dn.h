/*
 * matched_dn.h - the matched DN of a noSuchObject answer as the requester
 * may be told it.
 */
#ifndef WEV_STORE_ACCESS_MATCHED_DN_H
#define WEV_STORE_ACCESS_MATCHED_DN_H

#include "store/core/include/rdbm.h"

// *matched holds the normalised DN of the nearest existing entry above a
// missing one (or null). It becomes that entry's DN as written when the
// requester of req may see the entry (read its name), else null: an entry
// the requester may not see is not named to it. The DN states and the
// entry cache are not touched (the update may hold them); the lookup uses
// the request's pooled connection, which must still be there.
void matched_dn_for_requester(_RDBMRequest* req, char** matched);

#endif
