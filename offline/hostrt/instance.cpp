// The instance look-ups and the file rule.
#include "offline/hostrt/instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include "offline/include/hostrt.h"
#include "ossupport/include/osfiles.h"

#include <string>

namespace {
// Both answers start null, so the look-ups below report nothing until setInstanceLookup installs a
// table.
InstanceLookup g_lookup{nullptr, nullptr};
}

void setInstanceLookup(const InstanceLookup* lookup) {
  g_lookup = lookup ? *lookup : InstanceLookup{nullptr, nullptr};
}

namespace hostrt {

char* instanceErrorLogPath(const char* instance) {
  return g_lookup.errorLogPath && instance ? g_lookup.errorLogPath(instance) : nullptr;
}

char* instanceLocation(const char* instance, int* rc) {
  *rc = 0;
  // A missing look-up or instance name gives 80 in *rc. Otherwise *rc starts at 0 and the
  // installed function may change it.
  if (!g_lookup.location || !instance) {
    *rc = 80;
    return nullptr;
  }
  return g_lookup.location(instance, rc);
}

bool mayReplaceInstanceFile(const char* path) {
  if (geteuid() != 0) return true;
  struct stat st;
  // lstat looks at the link itself, so a link fails the regular-file test below. A missing file is
  // refused too.
  if (lstat(path, &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == static_cast<uid_t>(g_serverInstanceUID) &&
         g_serverInstanceUID != 0;
}

namespace {

bool mayCreateIn(const char* path) {
  if (geteuid() != 0) return true;
  std::string dir(path);
  size_t slash = dir.find_last_of('/');
  // Cuts the parent folder from the path: "a.log" gives ".", "/a.log" gives "/" and "/x/a.log"
  // gives "/x".
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_mode & S_IWOTH) return false;
  // A folder held by root must also be closed to group writes; the instance owner's own folder may
  // be group-writable.
  if (st.st_uid == 0) return (st.st_mode & S_IWGRP) == 0;
  return g_serverInstanceUID > 0 && st.st_uid == static_cast<uid_t>(g_serverInstanceUID);
}

}  // namespace

bool rootMayLoad(const char* path) {
  if (geteuid() != 0) return true;
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool usableLogFile(const char* path) {
  if (doesFileExist(path)) return true;
  return canAccessFile(path) && mayCreateIn(path) &&
         createFile(path, g_srvInstanceName, nullptr, 0660);
}

}  // namespace hostrt
