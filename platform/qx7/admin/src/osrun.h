/*
 * osrun.h - running programs and file work as an instance owner.
 *
 * Nothing here goes through a shell: programs are started with fork and
 * execve from an argument vector and a fixed environment. A caller that is
 * root drops to the owner (its groups, read before the fork, then setgid
 * and setuid) in the child first, so no owner-writable file is ever run as
 * root; between fork and exec the child makes system calls only. File work
 * as the owner runs in the calling thread, with that thread's file access
 * switched to the owner's (nothing else of the process changes), so files
 * in the owner's directories are written by the owner.
 */
#ifndef QX7ADMIN_OSRUN_H
#define QX7ADMIN_OSRUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qx7adm {

struct Owner {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};
bool lookupOwner(const std::string& name, Owner& out);
// Whether the process may act for the owner (root, or the owner itself).
bool mayActFor(const Owner& o);

// Runs argv[0] (an absolute path) as the owner with the given environment;
// its standard output goes to *out when out is given, else to /dev/null,
// and its standard error to *err (or /dev/null). Returns the exit status,
// or -1 when it could not be started or died of a signal.
int runAs(const Owner& o, const std::vector<std::string>& argv, const std::vector<std::string>& env,
          std::string* out = nullptr, std::string* err = nullptr);

// Runs `work` in the calling thread with its file access the owner's
// (file system uid and gid, and groups; other threads keep theirs); true
// when it returned true. Used for every write into the owner's directories.
bool asOwner(const Owner& o, const std::function<bool()>& work);

// The same for work that returns a code; `failed` when the thread could
// not act as the owner.
int asOwnerInt(const Owner& o, int failed, const std::function<int()>& work);

// File helpers for use inside asOwner: a whole file written to a temporary
// name, synced and renamed over `path`; a directory chain made with `mode`.
bool writeFileAtomic(const std::string& path, const std::string& content, mode_t mode);
bool readFile(const std::string& path, std::string& out);
bool makeDirs(const std::string& path, mode_t mode);
// Removes a tree without following links.
bool removeTree(const std::string& path);
// Random bytes as hex.
std::string randomHex(size_t bytes);

// The environment owner programs run with.
std::vector<std::string> ownerEnv(const Owner& o);

}  // namespace qx7adm

#endif
