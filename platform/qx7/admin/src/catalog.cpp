/*
 * catalog.cpp - node and database directory changes (see catalog.h).
 */
#include "platform/qx7/admin/src/catalog.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "platform/qx7/admin/src/status.h"

namespace qx7adm {

// Adds and removes rows in an instance's node and database directories. The public calls differ in
// their checks and in a lambda that edits the row vector; change() locks, reads, formats and
// writes around it. A lambda that returns nonzero leaves the file untouched, and its code is what
// the caller gets. Names are upper-cased before they are stored and compared without regard to
// case.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

bool validDirName(const std::string& s, size_t max) {
  if (s.empty() || s.size() > max || s[0] == '-') return false;
  for (unsigned char c : s)
    if (!(isalnum(c) || c == '_' || c == '@' || c == '#' || c == '$')) return false;
  return true;
}

namespace {

bool same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Tab separates the columns and LF ends a row, so a value holding either would shift columns or
// add a row when the file is read back.
bool cleanField(const std::string& s) { return s.find_first_of("\t\n\r") == std::string::npos; }

// Runs `edit` on the current rows under the lock, as the owner; the edit
// returns 0 to write the result, else the code to return.
template <class Row, class Reader, class Writer>
int change(const Instance& in, const std::string& file, Reader read, Writer write,
           const std::function<int(std::vector<Row>&)>& edit) {
  return asOwnerInt(in.owner, kNotAuthorised, [&] {
    const std::string cfg = in.qxhome + "/cfg";
    // The lock is a file of its own because the data file is replaced by a rename: a lock on it
    // would stay with the old inode.
    int lock = open((cfg + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (lock < 0) return kNotAuthorised;
    flock(lock, LOCK_EX);
    std::vector<Row> rows;
    read(in.owner.home, rows);
    int code = edit(rows);
    if (code == 0) {
      std::string text;
      for (const Row& r : rows) text += write(r);
      if (!writeFileAtomic(cfg + "/" + file, text, 0644)) code = kNotAuthorised;
    }
    // Closing releases the lock, after the write, so the next editor reads this result.
    close(lock);
    return code;
  });
}

// A local row has three columns, a tcpip row five; a protocol other than local is written as
// tcpip.
std::string nodeLine(const qx7::NodeEntry& n) {
  if (same(n.protocol, "local")) return n.name + "\tlocal\t" + n.instance + "\n";
  return n.name + "\ttcpip\t" + n.host + "\t" + n.service + "\t" + n.comment + "\n";
}

// Empty values still get their tab, so the eight columns keep their positions.
std::string dbLine(const qx7::DbDirEntry& e) {
  return e.alias + "\t" + e.dbname + "\t" + e.type + "\t" + e.node + "\t" + e.path + "\t" + e.auth + "\t" +
         e.codepage + "\t" + e.comment + "\n";
}

}  // namespace

int addNode(const Instance& in, const qx7::NodeEntry& n) {
  // The protocol needs no check: nodeLine() writes one of two fixed words for it.
  if (!validDirName(n.name, 8) || n.host.size() > 255 || n.service.size() > 14 || n.comment.size() > 30 ||
      !cleanField(n.host) || !cleanField(n.service) || !cleanField(n.comment) || !cleanField(n.instance))
    return kBadName;
  qx7::NodeEntry e = n;
  e.name = upper(n.name);
  // The duplicate check runs under the lock, so two adds of one name cannot both pass it.
  return change<qx7::NodeEntry>(in, "nodes", qx7::readNodes, nodeLine, [&](std::vector<qx7::NodeEntry>& rows) {
    for (const auto& r : rows)
      if (same(r.name, e.name)) return kNodeExists;
    rows.push_back(e);
    return 0;
  });
}

int removeNode(const Instance& in, const std::string& name) {
  return change<qx7::NodeEntry>(in, "nodes", qx7::readNodes, nodeLine, [&](std::vector<qx7::NodeEntry>& rows) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return same(r.name, name); });
    if (it == rows.end()) return kUnknownNode;
    rows.erase(it);
    return 0;
  });
}

int addDbEntry(const Instance& in, const qx7::DbDirEntry& entry) {
  qx7::DbDirEntry e = entry;
  e.alias = upper(e.alias);
  e.dbname = upper(e.dbname);
  e.node = upper(e.node);
  // The node may be empty, the alias and the database name may not.
  if (!validDirName(e.alias, 8) || !validDirName(e.dbname, 8) || (!e.node.empty() && !validDirName(e.node, 8)) ||
      e.path.size() > 215 || e.comment.size() > 30 || !cleanField(e.path) || !cleanField(e.comment))
    return kBadName;
  return change<qx7::DbDirEntry>(in, "dbdir", qx7::readDbDir, dbLine, [&](std::vector<qx7::DbDirEntry>& rows) {
    for (const auto& r : rows)
      if (same(r.alias, e.alias)) return kAliasExists;
    rows.push_back(e);
    return 0;
  });
}

int removeDbEntry(const Instance& in, const std::string& alias) {
  return change<qx7::DbDirEntry>(in, "dbdir", qx7::readDbDir, dbLine, [&](std::vector<qx7::DbDirEntry>& rows) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return same(r.alias, alias); });
    if (it == rows.end()) return kUnknownAlias;
    rows.erase(it);
    return 0;
  });
}

// Keeps remote rows, which may name a database of the same name elsewhere. Finding nothing to
// remove is still success.
int removeIndirectEntries(const Instance& in, const std::string& dbname) {
  return change<qx7::DbDirEntry>(in, "dbdir", qx7::readDbDir, dbLine, [&](std::vector<qx7::DbDirEntry>& rows) {
    rows.erase(std::remove_if(rows.begin(), rows.end(),
                              [&](const auto& r) { return same(r.dbname, dbname) && !same(r.type, "remote"); }),
               rows.end());
    return 0;
  });
}

}  // namespace qx7adm
