/*
 * api_monitor.cpp - the application snapshot: the client sessions of a
 * database of the attached instance, with their program names.
 */
#include <cstring>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/attach.h"
#include "platform/qx7/admin/src/catalog.h"
#include "platform/qx7/admin/src/status.h"

using namespace qx7adm;

namespace {

constexpr uint32_t kHeader = 16;
constexpr uint32_t kSpare = 16;  // records of room for sessions that start meanwhile
constexpr int kBufferFull = 9040;

std::string dbOf(const qx7_snap_request* req) {
  std::string db(req->dbname, strnlen(req->dbname, sizeof req->dbname));
  while (!db.empty() && db.back() == ' ') db.pop_back();
  return upper(db);
}

PGresult* sessions(PGconn* c, const std::string& db) {
  const char* p[] = {db.c_str()};
  return PQexecParams(c,
                      "SELECT pid, application_name, usename, datname, coalesce(host(client_addr), 'local') "
                      "FROM pg_stat_activity WHERE backend_type = 'client backend' AND datname = $1 "
                      "AND pid <> pg_backend_pid() ORDER BY pid",
                      1, nullptr, p, nullptr, nullptr, 0);
}

void put(char* to, size_t size, const char* v, bool blankPad) {
  std::memset(to, blankPad ? ' ' : 0, size);
  size_t n = strnlen(v, size);
  std::memcpy(to, v, n);
}

// The application rows of the current attachment, in *out; the error code
// (with the SQLCA filled) when there is no attachment or the query fails.
int fetchSessions(const qx7_snap_request* req, PGresult** out, sqlca* ca) {
  std::lock_guard<std::mutex> lock(attachMutex());
  Attachment& a = attachment();
  if (!a.conn) return setCa(ca, kNotAttached, nullptr, "");
  PGresult* r = sessions(a.conn, dbOf(req));
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    std::string e = PQresultErrorMessage(r);
    PQclear(r);
    return setCa(ca, kPgError, nullptr, e);
  }
  *out = r;
  return 0;
}

}  // namespace

extern "C" {

int qxsnapsize(uint32_t, const qx7_snap_request* req, uint32_t* size, sqlca* ca) {
  clearCa(ca);
  if (!req || !size || req->version != 1 || req->kind != QX7_SNAP_APPL_INFO)
    return setCa(ca, kBadArgument, nullptr, "request");
  PGresult* r = nullptr;
  if (int rc = fetchSessions(req, &r, ca)) return rc;
  *size = kHeader + static_cast<uint32_t>(sizeof(qx7_snap_appl)) * (static_cast<uint32_t>(PQntuples(r)) + kSpare);
  PQclear(r);
  return 0;
}

int qxsnap(const qx7_snap_request* req, void* buffer, uint32_t size, uint32_t* got, sqlca* ca) {
  clearCa(ca);
  if (!req || !buffer || size < kHeader || req->version != 1 || req->kind != QX7_SNAP_APPL_INFO)
    return setCa(ca, kBadArgument, nullptr, "request");
  PGresult* r = nullptr;
  if (int rc = fetchSessions(req, &r, ca)) return rc;
  const uint32_t room = (size - kHeader) / sizeof(qx7_snap_appl);
  const uint32_t rows = static_cast<uint32_t>(PQntuples(r));
  const uint32_t n = rows < room ? rows : room;
  char* out = static_cast<char*>(buffer);
  std::memset(out, 0, kHeader);
  for (uint32_t i = 0; i < n; ++i) {
    qx7_snap_appl rec;
    rec.size = sizeof rec;
    rec.agent_id = static_cast<uint32_t>(atol(PQgetvalue(r, static_cast<int>(i), 0)));
    put(rec.appl_name, sizeof rec.appl_name, PQgetvalue(r, static_cast<int>(i), 1), true);
    put(rec.auth_id, sizeof rec.auth_id, PQgetvalue(r, static_cast<int>(i), 2), false);
    put(rec.db_name, sizeof rec.db_name, PQgetvalue(r, static_cast<int>(i), 3), false);
    put(rec.client, sizeof rec.client, PQgetvalue(r, static_cast<int>(i), 4), false);
    std::memcpy(out + kHeader + i * sizeof rec, &rec, sizeof rec);
  }
  PQclear(r);
  const uint32_t used = kHeader + n * static_cast<uint32_t>(sizeof(qx7_snap_appl));
  std::memcpy(out, &used, 4);
  std::memcpy(out + 4, &n, 4);
  if (got) *got = used;
  return n < rows ? setCa(ca, kBufferFull, "01004", "") : 0;
}

}  // extern "C"
