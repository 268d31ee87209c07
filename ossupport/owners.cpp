// owners.cpp - setting the owner, group and permission bits of a file.
//
// Owners are changed on an open descriptor wherever possible, so that the
// file whose owner changes is the file that was checked or created, not
// whatever a path names a moment later. Working "on the path" opens the
// path without following a final link and changes that object; a link
// there is refused (the link's own owner is what OS_OWNER_OF_LINK is for).
#include "ossupport/include/osusers.h"
#include "ossupport/os_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

using wevos::kErrorLevel;
using wevos::kDebugLevel;

extern "C" bool setFileOwnersAndPermissions(int fd, const char *path, const char *user,
                                            const char *group, int mode) {
  OS_TRACE(0x3E050700);
  if (path == nullptr) {
    OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: passed a null pointer.\n");
    return false;
  }
  int uid = wev_get_uid(user);
  if (uid == OS_ID_NOT_FOUND) {
    OS_DEBUG(kDebugLevel, "setFileOwnersAndPermissions: user %s does not exist.\n",
             user ? user : "NULL");
    return false;
  }
  int primary = wev_get_usr_gid(user);
  if (primary == OS_ID_NOT_FOUND) {
    OS_DEBUG(kDebugLevel, "setFileOwnersAndPermissions: user's %s group does not exist.\n",
             user ? user : "NULL");
    return false;
  }
  int gid = group ? wev_getgrnam_gid(group) : wev_getgrgid_gid(primary);
  if (gid == OS_ID_NOT_FOUND) {
    OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: group %s does not exist.\n",
             group ? group : "NULL");
    return false;
  }
  const uid_t u = static_cast<uid_t>(uid);
  const gid_t g = static_cast<gid_t>(gid);

  if (fd == OS_OWNER_OF_LINK) {
    if (lchown(path, u, g) != 0) {
      OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: chown failed with errno=%d.\n", errno);
      return false;
    }
    return true;
  }

  if (fd == OS_OWNER_BY_PATH) {
    int pfd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (pfd < 0 || fstat(pfd, &st) != 0) {
      OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: cannot open %s, errno=%d.\n", path,
               errno);
      if (pfd >= 0)
        close(pfd);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: %s is a symbolic link.\n", path);
      close(pfd);
      return false;
    }
    // A caller without the right to give files away still gets its
    // permissions set.
    if (fchownat(pfd, "", u, g, AT_EMPTY_PATH) != 0)
      OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: chown failed with errno=%d.\n", errno);
    // A descriptor opened only to name the file cannot be given to fchmod;
    // its /proc entry reaches the same inode.
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", pfd);
    bool ok = chmod(self, static_cast<mode_t>(mode)) == 0;
    if (!ok)
      OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: chmod failed with errno=%d.\n", errno);
    close(pfd);
    return ok;
  }

  if (fchown(fd, u, g) != 0) {
    OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: chown failed with errno=%d.\n", errno);
    return false;
  }
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
    OS_DEBUG(kErrorLevel, "setFileOwnersAndPermissions: chmod failed with errno=%d.\n", errno);
    return false;
  }
  return true;
}
