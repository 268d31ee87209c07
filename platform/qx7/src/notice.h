/*
 * notice.h - where the server's notices go: the debug output (shown under
 * the database mask bit), never the caller's standard error.
 */
#ifndef QX7_NOTICE_H
#define QX7_NOTICE_H

#include <libpq-fe.h>

namespace qx7 {

// Installs the notice processor on a new connection (null is ignored).
void routeNotices(PGconn* pg);

}  // namespace qx7

#endif
