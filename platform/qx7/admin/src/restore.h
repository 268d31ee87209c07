/*
 * restore.h - the swap at the end of a restore: the restored copy takes
 * the database's place without a moment where a failure loses either.
 */
#ifndef QX7ADMIN_RESTORE_H
#define QX7ADMIN_RESTORE_H

#include <libpq-fe.h>

#include <string>

namespace qx7adm {

// The name the old database has while the swap runs.
std::string asideName(const std::string& db);

// Settles a swap of `db` that stopped half-way: an old copy left aside is
// put back when `db` is missing (it is the only copy), or dropped when
// `db` is there (the swap finished). 0, or a negative code with err.
int settleSwap(PGconn* c, const std::string& db, std::string& err);

// Puts database `restored` in the place of `db` (which may not exist): the
// old one is renamed aside, the restored one renamed in, then the old one
// dropped. A failed rename puts the old one back; a failed drop leaves it
// aside, for settleSwap. 0, or a negative code (-1035 when one of them is
// in use) with err; `restored` is never dropped here.
int placeRestored(PGconn* c, const std::string& db, const std::string& restored, std::string& err);

}  // namespace qx7adm

#endif
