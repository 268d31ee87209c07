// tablefile.cpp - locked, all-or-nothing rewrites of the system's line
// tables.
//
// The lock is taken on the table file itself. Because a rewrite replaces the
// file, a waiter that wakes up may hold the lock of a file that is no longer
// the table; it then opens the table anew and locks again.
#include "ossupport/tablefile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace wevos {

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0)
      close(fd);
  }
};

TableEditResult failed(const char *step, int err) { return {false, step, err}; }

bool writeAll(int fd, const std::string &text) {
  const char *p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, std::string &text) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0)
      return true;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    text.append(buf, static_cast<size_t>(n));
  }
}

} // namespace

TableEditResult editTableFile(const char *path, const std::function<void(std::string &)> &edit) {
  char real[PATH_MAX];
  if (realpath(path, real) == nullptr)
    return failed("fopen", errno);
  std::string target(real);

  // Lock the file that is the table when the lock is granted.
  Fd table;
  struct stat st;
  for (;;) {
    table.fd = open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (table.fd < 0)
      return failed("fopen", errno);
    int rc;
    while ((rc = flock(table.fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (rc != 0)
      return failed("lock", errno);
    struct stat now;
    if (fstat(table.fd, &st) != 0)
      return failed("lock", errno);
    if (stat(target.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      break;
    close(table.fd);
    table.fd = -1;
  }

  std::string text;
  if (!readAll(table.fd, text))
    return failed("read", errno);
  edit(text);

  size_t slash = target.find_last_of('/');
  std::string dir(target, 0, slash == 0 ? 1 : slash);  // realpath gives an absolute path
  std::string temp = target + ".XXXXXX";
  Fd out;
  out.fd = mkostemp(temp.data(), O_CLOEXEC);
  if (out.fd < 0)
    return failed("create", errno);
  auto discard = [&](const char *step) {
    int err = errno;
    unlink(temp.c_str());
    return failed(step, err);
  };
  if (fchown(out.fd, st.st_uid, st.st_gid) != 0)
    return discard("create");
  if (fchmod(out.fd, st.st_mode & 07777) != 0)
    return discard("create");
  if (!writeAll(out.fd, text) || fsync(out.fd) != 0)
    return discard("write");
  int fd = out.fd;
  out.fd = -1;
  if (close(fd) != 0)
    return discard("write");
  if (rename(temp.c_str(), target.c_str()) != 0)
    return discard("rename");
  Fd d;
  d.fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d.fd >= 0)
    fsync(d.fd);  // the new name is durable; failing here changes nothing
  return {};
}

void appendTableLine(std::string &text, const std::string &line) {
  if (!text.empty() && text.back() != '\n')
    text.push_back('\n');
  text += line;
  if (text.back() != '\n')
    text.push_back('\n');
}

void removeTableLines(std::string &text, const std::function<bool(const std::string &)> &drop) {
  std::string kept;
  kept.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, (end == std::string::npos ? text.size() : end) - pos);
    if (!drop(line))
      kept.append(text, pos, next - pos);
    pos = next;
  }
  text.swap(kept);
}

bool readTableLines(const char *path, const std::function<bool(const std::string &)> &each) {
  FILE *f = fopen(path, "re");
  if (f == nullptr)
    return false;
  char *buf = nullptr;
  size_t cap = 0;
  ssize_t n;
  bool ok = true;
  // A read error ends the table as its end does.
  while (ok && (n = getline(&buf, &cap, f)) >= 0) {
    std::string line(buf, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n')
      line.pop_back();
    ok = each(line);
  }
  free(buf);
  fclose(f);
  errno = 0;
  return true;
}

} // namespace wevos
