// Users and groups by name, for the daemon's switch to the instance
// owner.
#include <unistd.h>

#include "admind/include/adm_daemon.h"
#include "ossupport/include/osusers.h"
#include "support/include/debuglog.h"

// Resolves user and group names to ids and switches the process to them. A null or unknown name
// yields OS_ID_NOT_FOUND and changes nothing; otherwise the setuid or setgid result is returned.
// When dropping root, call set_gid before set_uid, since setuid gives up the right to change
// group.
int get_uid(const char *user) {
  PrintDebug(LDAP_DEBUG_TRACE, "get_uid, name %s\n", user ? user : "");
  return user ? wev_get_uid(user) : OS_ID_NOT_FOUND;
}

int get_gid(const char *group) {
  PrintDebug(LDAP_DEBUG_TRACE, "get_gid, name %s\n", group ? group : "");
  return group ? wev_getgrnam_gid(group) : OS_ID_NOT_FOUND;
}

int set_uid(const char *user) {
  const int uid = get_uid(user);
  return uid == OS_ID_NOT_FOUND ? OS_ID_NOT_FOUND : setuid(static_cast<uid_t>(uid));
}

int set_gid(const char *group) {
  const int gid = get_gid(group);
  return gid == OS_ID_NOT_FOUND ? OS_ID_NOT_FOUND : setgid(static_cast<gid_t>(gid));
}
