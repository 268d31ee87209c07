// userdb.cpp - reentrant reads of the account databases (see userdb.h).
#include "ossupport/userdb.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

namespace wevos {
namespace {

// Runs one reentrant look-up, doubling the buffer while it is too small.
// `call` returns the C library's error number and sets `found`.
template <typename Call> DbResult withBuffer(Call call, int *errnoOut = nullptr) {
  // The buffer lives only as long as this call, so `call` must copy what it needs before it
  // returns.
  std::vector<char> buf(2048);
  for (;;) {
    bool found = false;
    int rc = call(buf.data(), buf.size(), found);
    // From 2048 bytes, 15 doublings reach the limit of 64 MiB. If ERANGE still comes back then, it
    // falls through to Failed.
    if (rc == ERANGE && buf.size() < (64u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (found)
      return DbResult::Found;
    // The "not found" answers POSIX allows besides 0.
    if (rc == 0 || rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM)
      return DbResult::Missing;
    // Set only on failure; for Found and Missing the caller's value stays as it was.
    if (errnoOut)
      *errnoOut = rc;
    return DbResult::Failed;
  }
}

// The fields of pw point into the look-up buffer, so they are copied into strings. A null field
// becomes an empty string.
void copyUser(const passwd &pw, UserRecord &out) {
  out.name = pw.pw_name ? pw.pw_name : "";
  out.home = pw.pw_dir ? pw.pw_dir : "";
  out.passwd = pw.pw_passwd ? pw.pw_passwd : "";
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
}

void copyGroup(const group &gr, GroupRecord &out) {
  out.name = gr.gr_name ? gr.gr_name : "";
  out.gid = gr.gr_gid;
  // The caller may pass a record that was used before, and members are appended below.
  out.members.clear();
  for (char **m = gr.gr_mem; m && *m; ++m)
    out.members.emplace_back(*m);
}

} // namespace

// `out` is written only when the result is Found.
DbResult userByName(const char *name, UserRecord &out) {
  return withBuffer([&](char *buf, size_t len, bool &found) {
    passwd pw, *res = nullptr;
    int rc = getpwnam_r(name, &pw, buf, len, &res);
    // A return of 0 with a null res means that no entry matched; found stays false and withBuffer
    // answers Missing.
    if (rc == 0 && res) {
      copyUser(pw, out);
      found = true;
    }
    return rc;
  });
}

DbResult userById(uid_t uid, UserRecord &out) {
  return withBuffer([&](char *buf, size_t len, bool &found) {
    passwd pw, *res = nullptr;
    int rc = getpwuid_r(uid, &pw, buf, len, &res);
    if (rc == 0 && res) {
      copyUser(pw, out);
      found = true;
    }
    return rc;
  });
}

DbResult groupByName(const char *name, GroupRecord &out) {
  return withBuffer([&](char *buf, size_t len, bool &found) {
    group gr, *res = nullptr;
    int rc = getgrnam_r(name, &gr, buf, len, &res);
    if (rc == 0 && res) {
      copyGroup(gr, out);
      found = true;
    }
    return rc;
  });
}

// Follows the same pattern as the look-ups above, with the id as key.
DbResult groupById(gid_t gid, GroupRecord &out) {
  return withBuffer([&](char *buf, size_t len, bool &found) {
    group gr, *res = nullptr;
    int rc = getgrgid_r(gid, &gr, buf, len, &res);
    if (rc == 0 && res) {
      copyGroup(gr, out);
      found = true;
    }
    return rc;
  });
}

} // namespace wevos
