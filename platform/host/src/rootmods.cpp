// Whether an update of the entries reserved to the root administrator
// (the proxied-authorisation groups) may go ahead: the members of those
// groups may act as anyone, so only the root administrator changes them.
// The host's own requests, replicated changes (a supplier replays what was
// accepted there) and the offline programs (they run as the database
// owner, with no client) pass too. The modifications themselves are not
// inspected: who asks decides.
#include "platform/host/include/host_connection.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/host_operation.h"

extern "C" int is_root_admin_mods(LDAPMod*, Operation* op, _Backend* be) {
  if (!op) return 89;
  if (be && be->be_caller != BE_CALLER_SERVER) return 0;
  if (op->o_internal == 1 || op->o_repl) return 0;
  if ((op->o_user_type & CONN_USER_PRIMARY_ADMIN) == CONN_USER_PRIMARY_ADMIN) return 0;
  return 50;
}
