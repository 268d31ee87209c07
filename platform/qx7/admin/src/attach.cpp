/*
 * attach.cpp - attachment, internal server connections and enrolment of
 * OS users as roles (see attach.h).
 */
#include "platform/qx7/admin/src/attach.h"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cstring>

#include "platform/qx7/admin/src/status.h"

namespace qx7adm {

std::mutex& attachMutex() {
  static std::mutex m;
  return m;
}

Attachment& attachment() {
  static Attachment a;
  return a;
}

PGconn* serverConnection(const std::string& db, Instance& in, int* code, std::string& err) {
  Attachment& a = attachment();
  if (a.conn && !a.tcp) {
    in = a.inst;
  } else if (!currentInstance(in, err)) {
    *code = kNoInstance;
    return nullptr;
  }
  bool stopped = false;
  PGconn* c = internalConnect(in, db, err, &stopped);
  if (!c) *code = stopped ? kStopped : kNotAuthorised;
  return c;
}

bool shadowAccepts(const std::string& user, const std::string& password) {
  if (geteuid() != 0) return false;
  struct spwd sp, *res = nullptr;
  char buf[4096];
  if (getspnam_r(user.c_str(), &sp, buf, sizeof buf, &res) != 0 || !res || !res->sp_pwdp) return false;
  const char* stored = res->sp_pwdp;
  if (!*stored || *stored == '!' || *stored == '*') return false;
  struct crypt_data cd;
  std::memset(&cd, 0, sizeof cd);
  const char* got = crypt_r(password.c_str(), stored, &cd);
  if (!got) return false;
  size_t n = strlen(stored);
  if (strlen(got) != n) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(got[i] ^ stored[i]);
  return diff == 0;
}

namespace {
bool isAdministrator(const Instance& in, const std::string& user) {
  if (user == in.owner.name) return true;
  Owner u;
  if (!lookupOwner(user, u)) return false;
  if (u.gid == in.owner.gid) return true;
  struct group gr, *res = nullptr;
  char buf[8192];
  if (getgrgid_r(in.owner.gid, &gr, buf, sizeof buf, &res) != 0 || !res) return false;
  for (char** m = res->gr_mem; m && *m; ++m)
    if (user == *m) return true;
  return false;
}
}  // namespace

bool enrol(const Instance& in, const std::string& user, const std::string& password, std::string& err) {
  PGconn* c = internalConnect(in, "postgres", err);
  if (!c) return false;
  bool ok = false;
  char* verifier = PQencryptPasswordConn(c, password.c_str(), user.c_str(), "scram-sha-256");
  if (verifier) {
    char* lit = PQescapeLiteral(c, verifier, strlen(verifier));
    std::string have;
    if (lit && queryValue(c, "SELECT count(*) FROM pg_roles WHERE rolname = $1", {user}, have, err)) {
      const std::string role = quoteIdent(user);
      if (have == "0") {
        ok = exec(c, "CREATE ROLE " + role + (isAdministrator(in, user) ? " SUPERUSER" : "") +
                         " LOGIN PASSWORD " + lit, {}, err);
        if (ok && !isAdministrator(in, user)) exec(c, "GRANT CONNECT ON DATABASE postgres TO " + role, {}, err);
      } else {
        ok = exec(c, "ALTER ROLE " + role + " LOGIN PASSWORD " + lit, {}, err);
      }
    }
    if (lit) PQfreemem(lit);
    PQfreemem(verifier);
  } else {
    err = PQerrorMessage(c);
  }
  PQfinish(c);
  return ok;
}

}  // namespace qx7adm
