/*
 * mcfgremote.h - the manager configuration of an instance reached over a
 * TCP attachment: the remote side's table qx7sys.dbmcfg in its postgres
 * database. Values there are recorded only (nothing reads them to change
 * the remote server), and the service name is not available this way.
 */
#ifndef QX7ADMIN_MCFGREMOTE_H
#define QX7ADMIN_MCFGREMOTE_H

#include <libpq-fe.h>

#include "platform/qx7/admin/include/qx7adm.h"

namespace qx7adm {

// Read and write the items on the attachment's connection; the results
// and status record as qxmcfgget and qxmcfgset give them.
int remoteManagerGet(PGconn* c, uint16_t count, qx7_cfg_item* items, sqlca* ca);
int remoteManagerSet(PGconn* c, uint16_t count, const qx7_cfg_item* items, sqlca* ca);

}  // namespace qx7adm

#endif
