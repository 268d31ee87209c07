/*
 * file.cpp - trace and dump files.
 *
 * Files are created exclusively, never through a symbolic link, readable
 * and writable by their owner only: a trace holds the texts of every traced
 * process, and a name that already exists is never truncated or reused.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "trace/buf/local.h"

namespace trcbuf {

int fileCreate(const char* name) {
  return open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
}

int writeAll(int fd, const void* data, size_t count, off_t offset) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = pwrite(fd, p, count, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) { errno = ENOSPC; return -1; }
    p += n;
    count -= static_cast<size_t>(n);
    offset += n;
  }
  return 0;
}

}  // namespace trcbuf

extern "C" {

int trcFileCreate(const char* name) { return trcbuf::fileCreate(name); }

long trcFileRead(int fd, void* buffer, long count) {
  ssize_t n;
  do n = read(fd, buffer, static_cast<size_t>(count)); while (n < 0 && errno == EINTR);
  return n;
}

long trcFileWrite(int fd, const void* buffer, long count) {
  ssize_t n;
  do n = write(fd, buffer, static_cast<size_t>(count)); while (n < 0 && errno == EINTR);
  return n;
}

long trcFileSeek(int fd, long offset) { return lseek(fd, offset, SEEK_SET); }

int trcFileFlush(int fd) { return fdatasync(fd); }

int trcFileDetach(int fd) { return close(fd); }

const char* trcFileAbsName(const char* name) {
  static char buf[256];
  if (name[0] == '/') {
    if (strlen(name) >= sizeof buf) { errno = ENAMETOOLONG; return nullptr; }
    strcpy(buf, name);
    return buf;
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return nullptr;
  int n = snprintf(buf, sizeof buf, "%s/%s", cwd, name);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) { errno = ENAMETOOLONG; return nullptr; }
  return buf;
}

}  // extern "C"
