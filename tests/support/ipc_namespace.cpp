/*
 * ipc_namespace.cpp - see ipc_namespace.h.
 */
#include "tests/support/ipc_namespace.h"

#include <sched.h>

namespace wevtest {

bool enterIpcNamespace() { return unshare(CLONE_NEWIPC) == 0; }

}  // namespace wevtest
