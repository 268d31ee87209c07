// file_replace.cpp - see file_replace.h.
#include "client/userinfo/file_replace.h"
#include "client/userinfo/random_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace dirclient {

// Writes the new contents to a randomly named sibling and renames it over the target last, so an
// error in an earlier step leaves the target unaltered. The first error is kept in err, later
// steps are skipped, and the descriptor is closed whatever happened.
int replaceFile(const std::string &path, const std::string &bytes, mode_t mode) {
  unsigned char rnd[6];
  randomBytes(rnd, sizeof rnd);
  char tail[32];
  std::snprintf(tail, sizeof tail, ".%02x%02x%02x%02x%02x%02x.tmp", rnd[0], rnd[1], rnd[2], rnd[3],
                rnd[4], rnd[5]);
  std::string tmp = path + tail;
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Returns before the unlink below: on EEXIST the name belongs to a file this call did not make.
  if (fd < 0)
    return errno;
  // The mode given to open is cut by the umask; fchmod sets it exactly.
  int err = fchmod(fd, mode) == 0 ? 0 : errno;
  const char *p = bytes.data();
  size_t left = bytes.size();
  while (err == 0 && left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (err == 0 && fsync(fd) != 0)
    err = errno;
  if (close(fd) != 0 && err == 0)
    err = errno;
  if (err == 0 && rename(tmp.c_str(), path.c_str()) != 0)
    err = errno;
  if (err != 0)
    unlink(tmp.c_str());
  return err;
}

} // namespace dirclient
