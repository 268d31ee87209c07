// ldif_file_load.cpp - constructing the file object and (re)loading the
// file into the entry tree when its contents changed on disk.
#include "config/model/ldif_file.h"

#include "config/model/ldif_exception.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <unistd.h>

bool fileStatusDiffers(const struct stat &a, const struct stat &b) {
  return a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_size != b.st_size ||
         a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec ||
         a.st_ctim.tv_sec != b.st_ctim.tv_sec || a.st_ctim.tv_nsec != b.st_ctim.tv_nsec;
}

LDIF_File::LDIF_File(const std::string &name, const std::string &backup, aes_key_data *key)
    : fileName(name), backupFileName(backup), keyData(key) {
  if (fileName.empty()) {
    LDIF_Exception e = LDIF_RAISE(91, 1001, "Config filename is NULL!");
    e.cfgFile = "<NULL>";
    throw e;
  }
  refresh();
}

bool LDIF_File::refresh() {
  struct stat now {};
  if (::stat(fileName.c_str(), &now) != 0) {
    LDIF_Exception e = LDIF_RAISE(91, 1003, "_stat()");
    e.sysErrno = errno;
    e.cfgFile = fileName;
    throw e;
  }
  if (loaded && !fileStatusDiffers(now, fileStatus))
    return false;
  load();
  return true;
}

namespace {

LDIF_Exception fileError(int ldap, int ext, const std::string &what, const std::string &file,
                         int err) {
  LDIF_Exception e = LDIF_RAISE(ldap, ext, what);
  e.sysErrno = err;
  e.cfgFile = file;
  return e;
}

// The whole of a regular file, read with every read checked: a read that
// fails or stops short must never pass for the end of the file, since the
// next save would write the part that was read over the whole. Opening
// without blocking keeps a FIFO from stalling the caller; devices and
// directories are no configuration file.
std::string readWholeFile(const std::string &name, struct stat &st) {
  int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    throw fileError(91, 1004, "open()", name, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0)
    throw fileError(91, 1003, "_fstat()", name, errno);
  if (!S_ISREG(st.st_mode))
    throw fileError(91, 1004, "Config file is not a regular file", name, 0);
  std::string data;
  data.resize(static_cast<size_t>(st.st_size));
  size_t have = 0;
  for (;;) {
    if (have == data.size())
      data.resize(have + 4096 + have / 2); // the file grew since fstat
    ssize_t n = ::read(fd, &data[have], data.size() - have);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw fileError(80, 1000, "read()", name, errno);
    }
    if (n == 0)
      break;
    have += static_cast<size_t>(n);
  }
  data.resize(have);
  return data;
}

LDIF_Exception topLevel(int ldap, int ext, const std::string &msg, const LDIF_Attribute &a) {
  LDIF_Exception e = LDIF_RAISE(ldap, ext, msg);
  e.entryDn = "<root>";
  e.attrName = a.name;
  if (!a.values.values.empty())
    e.attrValue = a.values.values.front().str();
  return e;
}

} // namespace

void LDIF_File::load() {
  struct stat now {};
  std::string data;
  try {
    data = readWholeFile(fileName, now);
  } catch (const std::bad_alloc &) {
    throw fileError(90, 90, "Out of memory reading file", fileName, ENOMEM);
  }
  std::istringstream in(std::move(data));
  // The new image is built aside and replaces the old one only when the
  // whole file was read, so a failed reload leaves the last good tree.
  int lineNumber = 0;
  std::unique_ptr<LDIF_Entry> open;
  LDIF_Entry newRoot;
  LDIF_Comment pending;
  bool changed = false;
  try {
    bool versionSeen = false, charsetSeen = false, again = false;
    LDIF_Line line;
    auto closeEntry = [&] {
      if (open) {
        newRoot += *open;
        open.reset();
      }
    };
    for (bool done = false; !done;) {
      if (!again) {
        try {
          lineNumber = line.next(in, lineNumber);
        } catch (...) {
          ++lineNumber;
          throw;
        }
      }
      if (!again && !line.valid) {
        line.changeToInvalidAttr();
        changed = true;
      }
      switch (line.kind) {
      case LDIF_Line::endOfFile:
        closeEntry();
        while (!pending.lines.empty() &&
               pending.lines.back().kind == LDIF_Line::blankLine)
          pending.lines.pop_back();
        done = true;
        break;
      case LDIF_Line::blankLine:
        if (open)
          closeEntry();
        else
          pending += line;
        break;
      case LDIF_Line::comment:
        pending += line;
        break;
      case LDIF_Line::dn: {
        closeEntry();
        again = false;
        if (!charsetSeen) {
          LDIF_Attribute a(keyData, "charset", "ISO-8859-1");
          a += pending;
          pending.clear();
          newRoot += a;
          charsetSeen = true;
        }
        if (!versionSeen) {
          LDIF_Attribute a(keyData, "version", "1");
          a += pending;
          pending.clear();
          newRoot += a;
          versionSeen = true;
        }
        open = std::make_unique<LDIF_Entry>(line, pending);
        pending.clear();
        break;
      }
      case LDIF_Line::attribute:
        try {
          LDIF_Attribute a(keyData, line, pending);
          pending.clear();
          again = false;
          if (open) {
            *open += a;
          } else if (a.name == "VERSION") {
            if (versionSeen)
              throw topLevel(19, 1006, "More than 1 \"version\" attribute not allowed", a);
            newRoot += a;
            versionSeen = true;
          } else if (a.name == "CHARSET") {
            if (charsetSeen)
              throw topLevel(19, 1006, "More than 1 \"charset\" attribute not allowed", a);
            newRoot += a;
            charsetSeen = true;
          } else {
            throw topLevel(65, 1007,
                           "\"" + a.name + "\" attribute not allowed in <root> object", a);
          }
        } catch (const LDIF_Exception &e) {
          if (e.ldapErr == 65 || line.name == "orv-slapdInvalidLine")
            throw;
          // A value its type refuses is kept as the line's text.
          line.changeToInvalidAttr();
          changed = true;
          again = true;
        }
        break;
      default:
        throw LDIF_RAISE(80, 1000, "Unknown LDIF_Line::Type!");
      }
    }
  } catch (const LDIF_Exception &e) {
    LDIF_Exception w = LDIF_REWRAP(e);
    w.cfgLine = lineNumber;
    w.cfgFile = fileName;
    w.entryDn = open ? open->fullDn.str() : "<root>";
    throw w;
  } catch (...) {
    LDIF_Exception w = LDIF_RAISE(80, 1000, "System error reading file");
    w.cfgLine = lineNumber;
    w.cfgFile = fileName;
    throw w;
  }
  root = std::move(newRoot);
  trailingComment = std::move(pending);
  fileStatus = now;
  loaded = true;
  if (changed)
    flush(); // invalid lines are kept as attributes of their entries
}
