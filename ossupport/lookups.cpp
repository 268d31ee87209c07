// lookups.cpp - the wev_ account and group look-ups.
//
// Other programs call these directly (the loaders drop root rights with
// them, the store finds the database owner's home). Every result is a copy:
// numbers, or heap strings the caller frees. Failure to read the database
// counts as "not found" (-99 or null), never as id 0.
#include "ossupport/include/osusers.h"
#include "ossupport/os_trace.h"
#include "ossupport/userdb.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

using wevos::DbResult;
using wevos::GroupRecord;
using wevos::kDebugLevel;
using wevos::UserRecord;

namespace {

const char *orNull(const char *s) { return s ? s : "NULL"; }

// Debug texts print a returned copy as a number, as the tools' traces expect.
int asNumber(const void *p) { return static_cast<int>(reinterpret_cast<intptr_t>(p)); }

char *copyOf(const std::string &s) { return strdup(s.c_str()); }

// The named user, or the real user of the process for a null name.
DbResult userOf(const char *user, UserRecord &rec) {
  if (user == nullptr)
    return wevos::userById(getuid(), rec);
  return wevos::userByName(user, rec);
}

} // namespace

extern "C" int wev_getpwnam_uid(const char *user) {
  int uid = OS_ID_NOT_FOUND;
  UserRecord rec;
  if (user && *user && wevos::userByName(user, rec) == DbResult::Found)
    uid = static_cast<int>(rec.uid);
  OS_DEBUG_GLOBAL(kDebugLevel, "wev_getpwnam_uid: name=%s uid=%d\n", orNull(user), uid);
  return uid;
}

extern "C" int wev_getgrnam_gid(const char *name) {
  int gid = OS_ID_NOT_FOUND;
  GroupRecord rec;
  if (name && *name && wevos::groupByName(name, rec) == DbResult::Found)
    gid = static_cast<int>(rec.gid);
  OS_DEBUG_GLOBAL(kDebugLevel, "wev_getgrnam_gid: name=%s gid=%d\n", orNull(name), gid);
  return gid;
}

extern "C" char *wev_getpwnam_homedir(const char *user) {
  char *dir = nullptr;
  UserRecord rec;
  if (user && wevos::userByName(user, rec) == DbResult::Found)
    dir = copyOf(rec.home);
  OS_DEBUG_GLOBAL(kDebugLevel, "wev_getpwnam_homedir: name=%s dir=%d\n", orNull(user),
                  asNumber(dir));
  return dir;
}

extern "C" char **wev_getgrnam_mem(const char *name) {
  char **list = nullptr;
  GroupRecord rec;
  if (name && *name && wevos::groupByName(name, rec) == DbResult::Found) {
    list = static_cast<char **>(calloc(rec.members.size() + 1, sizeof(char *)));
    for (size_t i = 0; list && i < rec.members.size(); ++i) {
      list[i] = copyOf(rec.members[i]);
      if (list[i] == nullptr) {
        for (size_t j = 0; j < i; ++j)
          free(list[j]);
        free(list);
        list = nullptr;
      }
    }
  }
  OS_DEBUG_GLOBAL(kDebugLevel, "ldap_getgrnam_mem: name=%s ret_grpList=%d\n", orNull(name),
                  asNumber(list));
  return list;
}

extern "C" int wev_get_uid(const char *user) {
  int uid = OS_ID_NOT_FOUND;
  UserRecord rec;
  if (userOf(user, rec) == DbResult::Found)
    uid = static_cast<int>(rec.uid);
  OS_DEBUG_GLOBAL(kDebugLevel, "wev_get_uid: name=%s uid=%d\n", orNull(user), uid);
  return uid;
}

extern "C" int wev_get_usr_gid(const char *user) {
  int gid = OS_ID_NOT_FOUND;
  UserRecord rec;
  if (userOf(user, rec) == DbResult::Found)
    gid = static_cast<int>(rec.gid);
  OS_DEBUG_GLOBAL(kDebugLevel, "wev_get_usr_gid: name=%s gid=%d\n", orNull(user), gid);
  return gid;
}

extern "C" char *wev_get_usr_name(const char *user) {
  char *name = nullptr;
  UserRecord rec;
  if (userOf(user, rec) == DbResult::Found)
    name = copyOf(rec.name);
  OS_DEBUG_GLOBAL(kDebugLevel, "wev_get_usr_name: name=%s ret_name=%d\n", orNull(user),
                  asNumber(name));
  return name;
}

extern "C" int wev_getgrgid_gid(int gid) {
  int found = OS_ID_NOT_FOUND;
  GroupRecord rec;
  if (gid != OS_ID_NOT_FOUND && wevos::groupById(static_cast<gid_t>(gid), rec) == DbResult::Found)
    found = static_cast<int>(rec.gid);
  OS_DEBUG_GLOBAL(kDebugLevel, "wev_getgrgid_gid: gid=%d ret_gid=%d\n", gid, found);
  return found;
}

extern "C" char *wev_getgrgid_name(int gid) {
  char *name = nullptr;
  GroupRecord rec;
  if (gid != OS_ID_NOT_FOUND && wevos::groupById(static_cast<gid_t>(gid), rec) == DbResult::Found)
    name = copyOf(rec.name);
  OS_DEBUG_GLOBAL(kDebugLevel, "wev_getgrgid_name: gid=%d ret_name=%d\n", gid, asNumber(name));
  return name;
}
