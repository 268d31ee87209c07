// private_file.cpp - see private_file.h.
#include "schema/common/private_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace schemafile {

namespace {

int openOwnFile(const std::string &path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0 || errno != EEXIST)
    return fd;
  // O_NONBLOCK keeps the open from hanging on a FIFO. O_TRUNC is left out so that a file failing
  // the checks below keeps its content; the checks use the descriptor, so the path can't be
  // swapped in between.
  fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

} // namespace

bool writePrivateFile(const std::string &path, const std::string &content) {
  int fd = openOwnFile(path);
  if (fd < 0)
    return false;
  const char *p = content.data();
  size_t left = content.size();
  bool ok = true;
  // A write may take only part of the data, so the loop continues from there. Empty content skips
  // it and leaves an empty file.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::close(fd) != 0)
    ok = false;
  return ok;
}

} // namespace schemafile
