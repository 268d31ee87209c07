/*
 * api_session.cpp - administrative calls on the thread's current
 * call-level connection: table statistics and the table space record.
 * (Part of libqx7 only: it uses the connection objects.)
 */
#include <cstring>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/status.h"
#include "platform/qx7/src/internal.h"

using namespace qx7adm;

namespace {

// "SCHEMA.TABLE" as PostgreSQL names it (ordinary names fold to lower case).
bool qualified(const std::string& raw, std::string& out) {
  size_t dot = raw.find('.');
  auto part = [](const std::string& p, std::string& o) {
    if (p.empty() || p.size() > 128) return false;
    o = "\"";
    for (unsigned char c : p) {
      if (!(isalnum(c) || c == '_' || c == '$' || c == '#' || c == '@')) return false;
      o += static_cast<char>(tolower(c));
    }
    o += "\"";
    return true;
  };
  std::string s, t;
  if (dot == std::string::npos) return part(raw, out);
  if (!part(raw.substr(0, dot), s) || !part(raw.substr(dot + 1), t)) return false;
  out = s + "." + t;
  return true;
}

}  // namespace

extern "C" {

int qxstats(const char* table, uint16_t, void*, char, char, sqlca* ca) {
  clearCa(ca);
  std::string name;
  if (!table || !qualified(table, name)) return setCa(ca, kBadName, nullptr, table ? table : "");
  qx7::Conn* c = qx7::connOf(qx7::threadConnection());
  if (!c) return setCa(ca, kNotAuthorised, nullptr, "no current connection");
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  if (!c->pg || c->dead) return setCa(ca, kNotAuthorised, nullptr, "no current connection");
  if (c->inTxn) return setCa(ca, kBadArgument, nullptr, "a transaction is open");
  PGresult* r = PQexec(c->pg, ("ANALYZE " + name).c_str());
  int rc = 0;
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    const char* st = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    rc = setCa(ca, st && !strcmp(st, "42P01") ? kUnknownObject : kPgError, st, PQresultErrorMessage(r));
  }
  PQclear(r);
  return rc;
}

int qxtbsquery(uint32_t id, qx7_tbs_query* rec, uint32_t, sqlca* ca) {
  clearCa(ca);
  if (!rec) return setCa(ca, kBadArgument, nullptr, "record");
  qx7::Conn* c = qx7::connOf(qx7::threadConnection());
  if (!c) return setCa(ca, kNotAuthorised, nullptr, "no current connection");
  std::lock_guard<std::recursive_mutex> lock(c->mu);
  if (!c->pg || c->dead) return setCa(ca, kNotAuthorised, nullptr, "no current connection");
  const std::string ids = std::to_string(id);
  const char* p[] = {ids.c_str()};
  PGresult* r = PQexecParams(c->pg, "SELECT tbspace FROM qx7sys.tablespaces WHERE tbspaceid = $1::int", 1, nullptr, p,
                             nullptr, nullptr, 0);
  int rc = 0;
  if (PQresultStatus(r) != PGRES_TUPLES_OK) {
    rc = setCa(ca, kPgError, PQresultErrorField(r, PG_DIAG_SQLSTATE), PQresultErrorMessage(r));
  } else if (PQntuples(r) == 0) {
    rc = setCa(ca, kUnknownObject, nullptr, ids);
  } else {
    std::memset(rec, 0, sizeof *rec);
    std::memcpy(rec->sqltbsqid, "TBSQ0030", 8);
    rec->id = id;
    std::string n = PQgetvalue(r, 0, 0);
    if (n.size() > sizeof rec->name - 1) n.resize(sizeof rec->name - 1);
    std::memcpy(rec->name, n.data(), n.size());
    rec->name_length = static_cast<uint16_t>(n.size());
    rec->state = 0;
  }
  PQclear(r);
  return rc;
}

}  // extern "C"
