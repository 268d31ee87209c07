// The start-up's load of the dynamic-group registry: every entry of the
// dynamic-group classes with its member URLs, read on the phase's
// connection. The registry is made by its first load and lives until the
// back end's close.
#include <new>

#include "store/core/include/startup_services.h"
#include "store/update/include/dyn_groups.h"

int rdbm_dyn_groups_initialize(_Backend* be, connection_entry* ce) {
  rdbminfo* ri = rdbm_info(be);
  if (ri && !ri->dyn_groups && !(ri->dyn_groups = new (std::nothrow) DynamicGroups())) return RDBM_LDAP_NO_MEMORY;
  return rdbm_back_dyn_grp_init(be, ce);
}
