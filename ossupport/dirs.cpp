// dirs.cpp - directories, symbolic links and file-system space.
//
// A tree is removed with the file-tree calls relative to open directory
// descriptors, never through a shell and never following a link: a link
// inside the tree is removed as a link, and swapping a directory for a link
// while the removal runs cannot send it elsewhere.
#include "ossupport/include/osdirs.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osmetachars.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/include/osusers.h"
#include "ossupport/os_trace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using wevos::kDebugLevel;

namespace {

// Removes everything inside the open directory `dirfd`; the first error is
// kept in `err` and the removal goes on with the rest, as far as it can.
void removeContents(int dirfd, int &err) {
  int listfd = dup(dirfd);
  DIR *dir = listfd >= 0 ? fdopendir(listfd) : nullptr;
  if (dir == nullptr) {
    if (listfd >= 0)
      close(listfd);
    if (err == 0)
      err = errno;
    return;
  }
  std::vector<std::string> names;
  while (dirent *e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  closedir(dir);

  for (const auto &name : names) {
    struct stat st;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && err == 0)
        err = errno;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int sub = openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (err == 0)
          err = errno;
        continue;
      }
      removeContents(sub, err);
      close(sub);
      if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0 && err == 0)
        err = errno;
    } else if (unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT && err == 0) {
      err = errno;
    }
  }
}

char *copyOf(const char *s) { return strdup(s); }

} // namespace

extern "C" char *getTempDir(void) {
  OS_TRACE(0x3E030100);
  return copyOf("/tmp");
}

extern "C" char *getLocalDrives(void) {
  OS_TRACE(0x3E030200);
  OS_DEBUG(kDebugLevel, "getLocalDrives: function not implemented on UNIX platforms.\n");
  return nullptr;
}

extern "C" char *getSystemDrive(void) {
  OS_TRACE(0x3E030300);
  return copyOf("/");
}

extern "C" char *getShortname(const char *path) {
  OS_TRACE(0x3E030400);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "getShortname: passed a null pointer.\n");
    return nullptr;
  }
  return copyOf(path);
}

extern "C" char *getCurrentWorkingDirectory(void) {
  OS_TRACE(0x3E030500);
  char *buf = static_cast<char *>(malloc(1024));
  if (buf != nullptr && getcwd(buf, 1024) == nullptr) {
    free(buf);
    buf = nullptr;
  }
  return buf;
}

extern "C" bool createDirectory(const char *path, const char *owner, const char *group,
                                int mode) {
  OS_TRACE(0x3E030600);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "createDirectory: passed a null pointer.\n");
    return false;
  }
  struct stat st;
  if (lstat(path, &st) == 0 || !canAccessFile(path))
    return false;
  // Made private first; the final mode comes with the owner.
  if (mkdir(path, 0700) != 0) {
    OS_DEBUG(kDebugLevel, "createDirectory: mkdir() failed with rc='%d'", errno);
    return false;
  }
  if (!setFileOwnersAndPermissions(OS_OWNER_BY_PATH, path, owner, group, mode)) {
    OS_DEBUG(kDebugLevel, "createDirectory: Cannot set the directory permissions\n");
    deleteDirectory(path);
    return false;
  }
  return true;
}

extern "C" bool deleteDirectory(const char *path) {
  OS_TRACE(0x3E030700);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "deleteDirectory: passed a null pointer.\n");
    return false;
  }
  if (!doesFileExist(path) || !isDirectory(path))
    return false;
  if (rmdir(path) != 0) {
    OS_DEBUG(kDebugLevel, "deleteDirectory: rmdir() failed with rc='%d'", errno);
    return false;
  }
  return true;
}

extern "C" bool deleteDirForcefully(const char *path) {
  OS_TRACE(0x3E030800);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "deleteDirForcefully: passed a null pointer.\n");
    return false;
  }
  if (checkForMetaChars(path)) {
    OS_DEBUG(kDebugLevel, "deleteDirForcefully: passed in a metacharacter.\n");
    return false;
  }
  if (!doesFileExist(path) || !isDirectory(path))
    return false;
  OS_DEBUG(kDebugLevel, "deleteDirForcefully: removing '%s'.\n", path);

  // Without its trailing slashes, a link given as the path names the link,
  // not the directory it points to.
  std::string top(path);
  while (top.size() > 1 && top.back() == '/')
    top.pop_back();
  int err = 0;
  struct stat st;
  if (lstat(top.c_str(), &st) != 0) {
    err = errno;
  } else if (S_ISLNK(st.st_mode)) {
    // A link to a directory goes itself; what it points to stays.
    if (unlink(top.c_str()) != 0)
      err = errno;
  } else {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      err = errno;
    } else {
      removeContents(fd, err);
      close(fd);
      if (rmdir(top.c_str()) != 0 && err == 0)
        err = errno;
    }
  }
  if (err != 0) {
    OS_DEBUG(kDebugLevel, "deleteDirForcefully: Failed to delete dir with rc='%d'", err);
    return false;
  }
  return true;
}

extern "C" bool deleteOwnedDirTree(const char *parent, const char *name, unsigned int owner) {
  OS_TRACE(0x3E030E00);
  if (parent == nullptr || name == nullptr || *name == '\0' || strchr(name, '/') != nullptr ||
      strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    OS_DEBUG(kDebugLevel, "deleteOwnedDirTree: passed a bad argument.\n");
    return false;
  }
  char *real = realpath(parent, nullptr);
  if (real == nullptr)
    return false;
  // Every component of the resolved path opened without following a link:
  // one swapped for a link since the resolution stops the walk.
  int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (char *save = nullptr, *c = strtok_r(real, "/", &save); fd >= 0 && c != nullptr;
       c = strtok_r(nullptr, "/", &save)) {
    const int next = openat(fd, c, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  free(real);
  if (fd < 0)
    return false;
  int err = 0;
  const int top = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (top < 0 || fstat(top, &st) != 0 || st.st_uid != owner) {
    err = top < 0 ? errno : EPERM;
  } else {
    removeContents(top, err);
    if (unlinkat(fd, name, AT_REMOVEDIR) != 0 && err == 0)
      err = errno;
  }
  if (top >= 0)
    close(top);
  close(fd);
  if (err != 0)
    OS_DEBUG(kDebugLevel, "deleteOwnedDirTree: Failed to delete dir with rc='%d'", err);
  return err == 0;
}

extern "C" int createSymLink(const char *target, const char *link) {
  OS_TRACE(0x3E030900);
  if (target == nullptr || link == nullptr) {
    OS_DEBUG(kDebugLevel, "createSymLink: passed a null pointer.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  return OS_EXIT_RC(symlink(target, link));
}

extern "C" int removeSymLink(const char *path) {
  OS_TRACE(0x3E030A00);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "removeSymLink: passed a null pointer.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  int rc = unlink(path);
  if (rc != 0)
    OS_DEBUG(kDebugLevel, "removeSymLink: unlink() failed with rc='%d'", errno);
  return OS_EXIT_RC(rc);
}

extern "C" bool isEnoughDriveSpace(int required, const char *path) {
  OS_TRACE(0x3E030C00);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "isEnoughDriveSpace: passed a null pointer.\n");
    return false;
  }
  struct statvfs fs;
  if (statvfs(path, &fs) != 0)
    return false;
  uint64_t available = static_cast<uint64_t>(fs.f_frsize) * static_cast<uint64_t>(fs.f_bavail);
  return static_cast<int64_t>(available / 1048576) >= static_cast<int64_t>(required);
}

extern "C" int trimLastDirectory(char **address) {
  OS_TRACE43(0x3E030D00);
  if (address == nullptr) {
    OS_DEBUG(kDebugLevel, "trimLastDirectory: path is null.\n");
    return 1;
  }
  char *text = *address;
  if (text == nullptr || *text == '\0')
    return 0;
  // The last "/" that is not the first character ends the text; without
  // one, nothing is left.
  char *slash = strrchr(text + 1, '/');
  *(slash ? slash : text) = '\0';
  return 0;
}
