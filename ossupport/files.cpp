// files.cpp - questions about a path and whole-file operations.
//
// The predicates use the status call that follows links (a dangling link
// does not exist). New files are created exclusively, never through a
// link, with their final mode, and get their owner on the open descriptor;
// the process's file-creation mask is left alone. A copy succeeds only when
// every byte reached the destination and the destination was closed
// cleanly: the services and init table editors rewrite system files from
// such a copy.
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/include/osusers.h"
#include "ossupport/os_trace.h"
#include "ossupport/userdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using wevos::kDebugLevel;
using wevos::kErrorLevel;

namespace {

// The directory a path's last component lives in.
std::string parentDirectory(const char *path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

} // namespace

extern "C" bool canAccessFile(const char *path) {
  OS_TRACE(0x3E060100);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "canAccessFile: passed a null pointer.\n");
    return false;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    int err = errno;
    OS_DEBUG(kDebugLevel, "canAccessFile: stat() - errno=%d\n", err);
    return err != EACCES;
  }
  return true;
}

extern "C" bool doesFileExist(const char *path) {
  OS_TRACE(0x3E060200);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "doesFileExist: passed a null pointer.\n");
    return false;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    OS_DEBUG(kDebugLevel, "doesFileExist: stat() - errno=%d\n", errno);
    return false;
  }
  return true;
}

// Both type tests look at one bit of the mode, not the whole type field, as
// callers have always seen them: a block device counts as a directory and a
// socket as both.
extern "C" bool isDirectory(const char *path) {
  OS_TRACE(0x3E060300);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "isDirectory: passed a null pointer.\n");
    return false;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    OS_DEBUG(kDebugLevel, "isDirectory: stat() - errno=%d\n", errno);
    return false;
  }
  return (st.st_mode & 0040000) != 0;
}

extern "C" bool isFile(const char *path) {
  OS_TRACE(0x3E060400);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "isFile: passed a null pointer.\n");
    return false;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    OS_DEBUG(kDebugLevel, "isFile: stat() - errno=%d\n", errno);
    return false;
  }
  return (st.st_mode & 0100000) != 0;
}

extern "C" bool canWriteToFile(const char *path) {
  OS_TRACE(0x3E060500);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "canWriteToFile: passed a null pointer.\n");
    return false;
  }
  if (isDirectory(path))
    return false;
  // Asked with the effective ids, as an open would be.
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0)
    return true;
  int err = errno;
  // A missing file can be written when it can be created.
  struct stat st;
  if (err == ENOENT && lstat(path, &st) != 0 &&
      faccessat(AT_FDCWD, parentDirectory(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0)
    return true;
  OS_DEBUG(kDebugLevel, "canWriteToFile: access - errno =%d\n", err);
  return false;
}

extern "C" bool copyFile(const char *source, const char *destination, const char *owner,
                         const char *group, int mode) {
  OS_TRACE(0x3E060600);
  if (source == nullptr || destination == nullptr) {
    OS_DEBUG(kDebugLevel, "copyFile: passed a null pointer.\n");
    return false;
  }
  if (!doesFileExist(source) || !canAccessFile(source) || isDirectory(source))
    return false;

  bool created = false;
  if (!doesFileExist(destination)) {
    if (!canAccessFile(destination))
      return false;
    if (!createFile(destination, owner, group, mode)) {
      OS_DEBUG(kDebugLevel, "copyFile: Cannot create destination file\n");
      return false;
    }
    created = true;
  } else if (!canWriteToFile(destination)) {
    return false;
  }

  FILE *in = fopen(source, "rb");
  if (in == nullptr) {
    OS_DEBUG(kErrorLevel, "copyFile: (1) fopen - errno =%d\n", errno);
    return false;
  }
  // The destination is opened again without following a link: one put in
  // its place must not redirect the copy to another file.
  const int outFd = open(destination, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  FILE *out = outFd >= 0 ? fdopen(outFd, "wb") : nullptr;
  if (out == nullptr) {
    if (outFd >= 0)
      close(outFd);
    OS_DEBUG(kErrorLevel, "copyFile: (1) fopen - errno =%d\n", errno);
    fclose(in);
    return false;
  }

  char buf[65536];
  bool ok = true;
  size_t n;
  while (ok && (n = fread(buf, 1, sizeof buf, in)) > 0)
    ok = fwrite(buf, 1, n, out) == n;
  int err = errno;
  if (ok && ferror(in)) {
    ok = false;
    OS_DEBUG(kErrorLevel, "copyFile: read of %s failed - errno =%d\n", source, err);
  } else if (!ok) {
    OS_DEBUG(kErrorLevel, "copyFile: write to %s failed - errno =%d\n", destination, err);
  }
  fclose(in);
  if (fclose(out) != 0 && ok) {
    ok = false;
    OS_DEBUG(kErrorLevel, "copyFile: close of %s failed - errno =%d\n", destination, errno);
  }
  // A half-written copy that this call made is not left for anyone to
  // mistake for a good one.
  if (!ok && created)
    unlink(destination);
  return ok;
}

extern "C" bool createFile(const char *path, const char *owner, const char *group, int mode) {
  OS_TRACE(0x3E060700);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "createFile: passed a null pointer.\n");
    return false;
  }
  struct stat st;
  if (lstat(path, &st) == 0)
    deleteFile(path);  // a directory stays, and the creation below fails
  else if (!canAccessFile(path))
    return false;

  int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                static_cast<mode_t>(mode) & 0777);
  if (fd < 0) {
    OS_DEBUG(kErrorLevel, "createFile: open - errno =%d\n", errno);
    return false;
  }
  if (!setFileOwnersAndPermissions(fd, path, owner, group, mode)) {
    OS_DEBUG(kErrorLevel, "createFile: Cannot set the file permissions\n");
    close(fd);
    unlink(path);
    return false;
  }
  if (close(fd) != 0) {
    OS_DEBUG(kDebugLevel, "createFile: close - errno =%d\n", errno);
    return false;
  }
  return true;
}

extern "C" bool deleteFile(const char *path) {
  OS_TRACE(0x3E060800);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "deleteFile: passed a null pointer.\n");
    return false;
  }
  if (isDirectory(path))
    return false;
  if (remove(path) != 0) {
    OS_DEBUG(kDebugLevel, "deleteFile: remove - errno =%d\n", errno);
    return false;
  }
  return true;
}

extern "C" bool clearFile(const char *path) {
  OS_TRACE(0x3E060900);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "clearFile: passed a null pointer.\n");
    return false;
  }
  if (isDirectory(path))
    return false;
  // A link in the file's place is refused, not followed to another file.
  int fd = open(path, O_WRONLY | O_CREAT | O_SYNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    OS_DEBUG(kErrorLevel, "clearFile: (2) failed to truncate file. errno=%d - %s\n", err,
             strerror(err));
    return false;
  }
  // Waits while another process holds a lock; gives up on anything but an
  // interrupted wait.
  int rc;
  while ((rc = lockf(fd, F_LOCK, 0)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    int err = errno;
    OS_DEBUG(kErrorLevel, "clearFile: failed to lock file. errno=%d - %s\n", err, strerror(err));
    close(fd);
    return false;
  }
  bool ok = ftruncate(fd, 0) == 0;
  if (!ok) {
    int err = errno;
    OS_DEBUG(kErrorLevel, "clearFile: (1) failed to truncate file. errno=%d - %s\n", err,
             strerror(err));
  }
  lockf(fd, F_ULOCK, 0);
  close(fd);
  return ok;
}

extern "C" int checkFilePerms(const char *path) {
  OS_TRACE(0x3E060A00);
  if (path == nullptr) {
    OS_DEBUG(kDebugLevel, "checkFilePerms: passed a null pointer.\n");
    return OS_EXIT_RC(OS_PARAM_ERROR);
  }
  if (!doesFileExist(path)) {
    if (!canAccessFile(path)) {
      OS_DEBUG(kDebugLevel, "checkFilePerms - The file %s cannot be accessed.\n", path);
      return OS_EXIT_RC(OS_NO_ACCESS);
    }
    OS_DEBUG(kDebugLevel, "checkFilePerms - The file %s does not exist.\n", path);
    return OS_EXIT_RC(OS_NO_SUCH_OBJECT);
  }
  if (isDirectory(path)) {
    OS_DEBUG(kErrorLevel, "checkFilePerms - %s is a directory.\n", path);
    return OS_EXIT_RC(OS_IS_DIRECTORY);
  }
  return OS_EXIT_RC(OS_SUCCESS);
}

extern "C" bool getFileOwnersAndPermissions(const char *path, char **owner, char **group,
                                            int *mode) {
  OS_TRACE(0x3E060B00);
  if (path == nullptr || owner == nullptr || group == nullptr || mode == nullptr) {
    OS_DEBUG(kDebugLevel, "getFileOwnersAndPermissions: passed a null pointer.\n");
    return false;
  }
  struct stat st;
  if (stat(path, &st) != 0) {
    OS_DEBUG(kDebugLevel, "getFileOwnersAndPermissions: stat() - errno=%d\n", errno);
    return false;
  }
  wevos::UserRecord user;
  wevos::GroupRecord grp;
  if (wevos::userById(st.st_uid, user) != wevos::DbResult::Found || user.name.empty())
    return false;
  if (wevos::groupById(st.st_gid, grp) != wevos::DbResult::Found || grp.name.empty())
    return false;
  char *g = strdup(grp.name.c_str());
  char *o = strdup(user.name.c_str());
  if (g == nullptr || o == nullptr) {
    free(g);
    free(o);
    return false;
  }
  *group = g;
  *owner = o;
  *mode = static_cast<int>(st.st_mode);
  return true;
}
