/*
 * clpbackend.h - what the command-line processor's back end does with a
 * request: connect, SQL text through libqx7, commit and rollback, load
 * (on a second connection of its own), terminate.
 */
#ifndef QX7ADMIN_CLPBACKEND_H
#define QX7ADMIN_CLPBACKEND_H

#include "platform/qx7/admin/src/clpsession.h"

namespace qx7adm {

// Requests: {"connect", cwd, alias, user, password}, {"exec", cwd, text},
// {"terminate"}.
ClpReply serveClp(const ClpRequest& req, bool& end);

}  // namespace qx7adm

#endif
