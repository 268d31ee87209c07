// ldif_file_save.cpp - writing the configuration back: the backup copy of
// the current file, then the whole new text. Both are written to a
// temporary file in the target's directory, synced and renamed over the
// target, so a crash never leaves a cut file. The configuration holds
// secrets: a new file is private to its owner (0600); a replaced file keeps
// its mode, owner and group.
#include "config/model/ldif_file.h"

#include "config/model/ldif_exception.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

std::string dirOf(const std::string &path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Replaces path by a file holding data, atomically. like (when not null)
// gives the mode, owner and group to keep; otherwise the file is 0600.
// False with errno set when anything failed; the target is then unchanged.
bool replaceFile(const std::string &path, const std::string &data, const struct stat *like) {
  std::string tmp = path + ".XXXXXX";
  int fd = ::mkstemp(tmp.data()); // created 0600
  if (fd < 0)
    return false;
  bool ok = writeAll(fd, data);
  if (ok && like) {
    ok = ::fchmod(fd, like->st_mode & 07777) == 0;
    if (ok && ::fchown(fd, like->st_uid, like->st_gid) != 0 && errno != EPERM)
      ok = false; // an unprivileged writer keeps its own ownership
  }
  ok = ok && ::fsync(fd) == 0;
  int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
    int dfd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
    return true;
  }
  saved = errno ? errno : saved;
  ::unlink(tmp.c_str());
  errno = saved;
  return false;
}

bool readAll(const std::string &path, std::string &out) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return false;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0)
      break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

std::string formatPath(const char *format, const std::string &path) {
  char message[1024];
  std::snprintf(message, sizeof message, format, path.c_str());
  return message;
}

LDIF_Exception statFailure(const char *msg, const std::string &path) {
  LDIF_Exception e = LDIF_RAISE(91, 1003, msg);
  e.sysErrno = errno;
  e.cfgFile = path;
  return e;
}

} // namespace

std::string LDIF_File::text() const {
  std::ostringstream out;
  out << root << trailingComment;
  return out.str();
}

void LDIF_File::backup() {
  struct stat now {};
  if (::stat(fileName.c_str(), &now) != 0)
    throw statFailure("_stat on backup file failed.", fileName);
  std::string current;
  if (!readAll(fileName, current) || !replaceFile(backupFileName, current, &now)) {
    LDIF_Exception e = LDIF_RAISE(
        50, 1004, formatPath("Unable to backup the configuration file: \"%s\" ", backupFileName));
    e.sysErrno = errno;
    throw e;
  }
}

void LDIF_File::flush() {
  try {
    if (!backupFileName.empty())
      backup();
    struct stat existing {};
    bool exists = ::stat(fileName.c_str(), &existing) == 0;
    if (!replaceFile(fileName, text(), exists ? &existing : nullptr)) {
      LDIF_Exception e = LDIF_RAISE(50, 1004, formatPath("Unable to open: \"%s\"", fileName));
      e.sysErrno = errno;
      throw e;
    }
    struct stat written {};
    if (::stat(fileName.c_str(), &written) != 0)
      throw statFailure("_stat()", fileName);
    fileStatus = written;
    loaded = true;
  } catch (const LDIF_Exception &e) {
    LDIF_Exception w = e;
    w.cfgFile = fileName;
    throw w;
  } catch (...) {
    LDIF_Exception w = LDIF_RAISE(80, 1000, "System error writing file");
    w.cfgFile = fileName;
    throw w;
  }
}
