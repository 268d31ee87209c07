/*
 * api_database.cpp - creating and dropping databases, and the database
 * and manager configuration.
 *
 * A database is a PostgreSQL database named upper case, made from
 * template0 in the table space qx7db_<name>, whose directory is
 * PATH/<instance>/<NAME> (made by the instance owner). Database settings
 * are "qx7.*" parameters of the database; manager settings live in
 * cfg/dbm.cfg, or over a TCP attachment in the remote's table
 * (mcfgremote.h).
 */
#include <errno.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/attach.h"
#include "platform/qx7/admin/src/catalog.h"
#include "platform/qx7/admin/src/mcfgremote.h"
#include "platform/qx7/admin/src/status.h"

using namespace qx7adm;

namespace {

// One numeric setting of a database. The width says how many bytes pass to or from the caller's
// memory, and def is the answer when the database has no value of its own.
struct CfgToken {
  uint16_t token;
  const char* name;
  int width;  // 2 uint16, 4 int32
  long def;
};
// qxdbcfgdef, qxdbcfgget and qxdbcfgset all go by this table. The name is stored in the database
// as qx7.<name>, so changing one here would hide the values already set under it.
const CfgToken kDbTokens[] = {
    {51, "applheapsz", 2, 256},     {50, "dbheap", 2, 300},         {500, "app_ctl_heap_sz", 2, 64},
    {1, "locklist", 2, 40},         {52, "sortheap", 4, 128},       {802, "sheapthres_shr", 4, 2500},
    {505, "pckcache_sz", 4, 320},   {92, "logfil_siz", 4, 1000},
};
// The pointer is into the static table and stays valid; null means the token is not a numeric
// database setting.
const CfgToken* dbToken(uint16_t t) {
  for (const auto& k : kDbTokens)
    if (k.token == t) return &k;
  return nullptr;
}

// Read both ways: qxdbnew goes from the code page to the encoding, codePageOf back again.
struct CodePage {
  int cp;
  const char* encoding;
};
// The names must be spelled as pg_encoding_to_char returns them, because codePageOf compares them
// exactly.
const CodePage kCodePages[] = {{1208, "UTF8"},        {819, "LATIN1"},  {912, "LATIN2"}, {915, "ISO_8859_5"},
                               {1089, "ISO_8859_6"},  {813, "ISO_8859_7"}, {916, "ISO_8859_8"}, {920, "LATIN5"},
                               {954, "EUC_JP"},       {970, "EUC_KR"},  {1383, "EUC_CN"}, {964, "EUC_TW"}};
// An encoding outside the table gives 0, for which codeSetName returns an empty name.
int codePageOf(const std::string& encoding) {
  for (const auto& c : kCodePages)
    if (encoding == c.encoding) return c.cp;
  return 0;
}
// A code page added to kCodePages needs a case here as well, or its code set name reads as empty.
const char* codeSetName(int cp) {
  switch (cp) {
    case 1208: return "UTF-8";
    case 819: return "ISO8859-1";
    case 912: return "ISO8859-2";
    case 915: return "ISO8859-5";
    case 1089: return "ISO8859-6";
    case 813: return "ISO8859-7";
    case 916: return "ISO8859-8";
    case 920: return "ISO8859-9";
    case 954: return "eucJP";
    case 970: return "eucKR";
    case 1383: return "eucCN";
    case 964: return "eucTW";
    default: return "";
  }
}

// Follows the locale order: the first variable that is set and not empty decides. LC_ALL=C with
// LANG=en_US.UTF-8 therefore gives 819, not 1208.
int callerCodePage() {
  for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* s = getenv(v);
    if (s && *s) return (strcasestr(s, "UTF-8") || strcasestr(s, "utf8")) ? 1208 : 819;
  }
  return 819;
}

// Makes the table space name, PAYROLL giving qx7db_payroll. qxdbnew and qxdbdel must form it
// alike, or a drop would not find the table space.
std::string lowerName(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Looks by database name, not by alias, and passes over remote entries. The first match is taken;
// out is left as it was when there is none.
bool findIndirect(const Instance& in, const std::string& db, qx7::DbDirEntry& out) {
  std::vector<qx7::DbDirEntry> dir;
  qx7::readDbDir(in.owner.home, dir);
  for (const auto& d : dir)
    if (strcasecmp(d.dbname.c_str(), db.c_str()) == 0 && d.type != "remote") {
      out = d;
      return true;
    }
  return false;
}

// The database's "qx7.*" settings from pg_db_role_setting.
std::map<std::string, std::string> dbSettings(PGconn* c, const std::string& db) {
  std::map<std::string, std::string> out;
  const char* p[] = {db.c_str()};
  PGresult* r = PQexecParams(c,
                             "SELECT unnest(s.setconfig) FROM pg_db_role_setting s JOIN pg_database d "
                             "ON d.oid = s.setdatabase WHERE d.datname = $1 AND s.setrole = 0",
                             1, nullptr, p, nullptr, nullptr, 0);
  if (PQresultStatus(r) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r); ++i) {
      std::string kv = PQgetvalue(r, i, 0);
      size_t eq = kv.find('=');
      // The prefix is cut off and the text split at the first '=': qx7.sortheap=256 is stored as
      // sortheap with 256, the key CfgToken uses. Parameters without the prefix, such as work_mem,
      // are left out.
      if (eq != std::string::npos && kv.compare(0, 4, "qx7.") == 0) out[kv.substr(4, eq - 4)] = kv.substr(eq + 1);
    }
  PQclear(r);
  return out;
}

// Copies byte by byte, so the caller's pointer need not be aligned for the number.
int writeValue(const CfgToken& k, long v, void* to) {
  if (!to) return kBadArgument;
  if (k.width == 2) {
    uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(to, &s, 2);
  } else {
    int32_t s = static_cast<int32_t>(v);
    std::memcpy(to, &s, 4);
  }
  return 0;
}

}  // namespace

extern "C" {

// Works over two connections: the caller's attachment shows who is asking and with what rights,
// the internal one creates. Whatever can be refused is checked before the first directory is made,
// and the directory entry is written last, when the database exists. The lock is held throughout
// because the attachment is shared.
int qxdbnew(const char* dbname, const char* alias, const char* path, const void*, const char* territory, uint16_t,
            void*, sqlca* ca) {
  clearCa(ca);
  std::lock_guard<std::mutex> lock(attachMutex());
  Attachment& a = attachment();
  // A TCP attachment is refused, since the directories below are made on this machine.
  if (!a.conn || a.tcp) return setCa(ca, kNotAttached, nullptr, "no attachment");
  const std::string db = upper(dbname ? dbname : "");
  const std::string al = upper(alias && *alias ? alias : db);
  const std::string loc = path ? path : "";
  if (!validDirName(db, 8) || !validDirName(al, 8)) return setCa(ca, kBadName, nullptr, db);
  if (loc.empty() || loc[0] != '/' || loc.find_first_of("\t\n\r'") != std::string::npos)
    return setCa(ca, kPathMissing, nullptr, loc);
  // A named territory must be UTF-8, UTF8 or US in any case, and means code page 1208. With none
  // the caller's locale decides, so LANG=C alone gives 819 and a LATIN1 database.
  int cp = territory && *territory ? 1208 : callerCodePage();
  if (territory && *territory && strcasecmp(territory, "UTF-8") != 0 && strcasecmp(territory, "US") != 0 &&
      strcasecmp(territory, "UTF8") != 0)
    return setCa(ca, kBadArgument, nullptr, territory);
  const char* encoding = "UTF8";
  for (const auto& c : kCodePages)
    if (c.cp == cp) encoding = c.encoding;
  Instance& in = a.inst;
  // Asked on the caller's own connection, because the statements that create run on the internal
  // one and would not be held to the caller's rights. The cast to text yields "true", where a
  // plain boolean would read "t".
  std::string err, have;
  if (!queryValue(a.conn, "SELECT (rolsuper OR rolcreatedb)::text FROM pg_roles WHERE rolname = current_user", {},
                  have, err) || have != "true")
    return setCa(ca, kNotAuthorised, "42501", a.user);
  {
    std::vector<qx7::DbDirEntry> dir;
    qx7::readDbDir(in.owner.home, dir);
    // Remote entries count here too: an alias must be unique in the whole directory. Testing it
    // now avoids making a database that could not be catalogued.
    for (const auto& d : dir)
      if (strcasecmp(d.alias.c_str(), al.c_str()) == 0) return setCa(ca, kAliasExists, nullptr, al);
  }
  if (!queryValue(a.conn, "SELECT count(*) FROM pg_database WHERE datname = $1", {db}, have, err))
    return setCa(ca, kPgError, nullptr, err);
  if (have != "0") return setCa(ca, kDatabaseExists, nullptr, db);
  struct stat st;
  if (stat(loc.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return setCa(ca, kPathMissing, nullptr, loc);
  // The instance owner makes PATH/<I>/<DB>.
  const std::string top = loc + (loc.back() == '/' ? "" : "/") + in.name, dir = top + "/" + db;
  int made = asOwnerInt(in.owner, kNoRights, [&] {
    if (mkdir(top.c_str(), 0755) != 0 && errno != EEXIST) return kNoRights;
    // A directory already there is accepted at this point, but CREATE TABLESPACE refuses one that
    // is not empty.
    if (mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST ? 0 : kNoRights;
    return 0;
  });
  if (made) return setCa(ca, made, "42501", loc);
  int code = 0;
  Instance srv;
  PGconn* c = serverConnection("postgres", srv, &code, err);
  if (!c) return setCa(ca, code, nullptr, err);
  const std::string ts = quoteIdent("qx7db_" + lowerName(db));
  char* litDir = PQescapeLiteral(c, dir.c_str(), dir.size());
  char* litLoc = PQescapeLiteral(c, loc.c_str(), loc.size());
  std::string state;
  // The steps stop at the first failure. PostgreSQL does not run CREATE TABLESPACE or CREATE
  // DATABASE inside a transaction block, so there is no rollback and the branch below undoes them
  // by hand. Only CREATE DATABASE passes back its SQLSTATE.
  bool ok = exec(c, "CREATE TABLESPACE " + ts + " OWNER " + quoteIdent(a.user) + " LOCATION " + litDir, {}, err) &&
            exec(c,
                 "CREATE DATABASE " + quoteIdent(db) + " OWNER " + quoteIdent(a.user) +
                     " TEMPLATE template0 ENCODING '" + encoding + "' LC_COLLATE 'C' LC_CTYPE 'C' TABLESPACE " + ts,
                 {}, err, &state) &&
            exec(c, "ALTER DATABASE " + quoteIdent(db) + " SET qx7.location = " + litLoc, {}, err) &&
            exec(c, "ALTER DATABASE " + quoteIdent(db) + " SET qx7.\"collate\" = 'C'", {}, err);
  PQfreemem(litDir);
  PQfreemem(litLoc);
  if (!ok) {
    // The database goes first, since a table space that still holds something cannot be dropped.
    // IF EXISTS lets the same two lines serve whichever step failed, and errors go to have so that
    // err keeps the first cause.
    exec(c, "DROP DATABASE IF EXISTS " + quoteIdent(db), {}, have);
    exec(c, "DROP TABLESPACE IF EXISTS " + ts, {}, have);
    PQfinish(c);
    // rmdir removes only an empty directory, so one that already held files keeps them.
    asOwner(in.owner, [&] { return rmdir(dir.c_str()) == 0; });
    // An SQLSTATE has five characters; anything else means none was reported.
    return setCa(ca, kPgError, state.size() == 5 ? state.c_str() : nullptr, err);
  }
  PQfinish(c);
  // The code page is kept in the entry so that qxdbcfgdef can answer for it without a server.
  qx7::DbDirEntry e{al, db, "indirect", "", loc, "server", std::to_string(cp), ""};
  int rc = addDbEntry(in, e);
  return rc ? setCa(ca, rc, nullptr, al) : 0;
}

// Drops the database, then its table space, then the files, and last the directory entries. A
// refused drop returns before the files are touched and leaves the database reachable by its
// aliases.
int qxdbdel(const char* dbname, const char*, sqlca* ca) {
  clearCa(ca);
  std::lock_guard<std::mutex> lock(attachMutex());
  const std::string db = upper(dbname ? dbname : "");
  if (!validDirName(db, 8)) return setCa(ca, kBadName, nullptr, db);
  Instance in;
  int code = 0;
  std::string err, have;
  PGconn* c = serverConnection("postgres", in, &code, err);
  if (!c) return setCa(ca, code, nullptr, err);
  int rc = 0;
  std::string dir;
  if (!queryValue(c, "SELECT count(*) FROM pg_database WHERE datname = $1", {db}, have, err) || have == "0") {
    rc = kUnknownObject;
  } else if (!queryValue(c, "SELECT count(*) FROM pg_stat_activity WHERE datname = $1", {db}, have, err) ||
             have != "0") {
    rc = kInUse;
  } else {
    const std::string ts = "qx7db_" + lowerName(db);
    // The path has to be read before the table space is dropped, as its row in pg_tablespace goes
    // with it.
    queryValue(c, "SELECT pg_tablespace_location(oid) FROM pg_tablespace WHERE spcname = $1", {ts}, dir, err);
    std::string state;
    if (!exec(c, "DROP DATABASE " + quoteIdent(db), {}, err, &state)) {
      // A session may still connect between the count above and the drop, so the server's own
      // refusal is also reported as in use.
      rc = state == "55006" ? kInUse : kPgError;
    } else {
      exec(c, "DROP TABLESPACE IF EXISTS " + quoteIdent(ts), {}, err);
    }
  }
  PQfinish(c);
  if (rc) return setCa(ca, rc, nullptr, db);
  if (!dir.empty())
    asOwner(in.owner, [&] {
      removeTree(dir);
      // The parent is the directory shared by the instance's databases under this path. rmdir
      // fails while another one is in it, so it goes only with the last: after
      // /data/<instance>/PAYROLL, /data/<instance> is tried.
      rmdir(dir.substr(0, dir.find_last_of('/')).c_str());
      return true;
    });
  rc = removeIndirectEntries(in, db);
  return rc ? setCa(ca, rc, nullptr, db) : 0;
}

// Answers from the directory and the table of defaults, without a server. The numeric tokens work
// for an unknown database too; tokens 101 and 120 need its entry. Items ahead of a refused one
// have already been filled.
int qxdbcfgdef(const char* dbname, uint16_t count, qx7_cfg_item* items, sqlca* ca) {
  clearCa(ca);
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  qx7::DbDirEntry e;
  // The entry is sought once, but its absence matters only when a code page token is asked for.
  bool known = findIndirect(in, dbname ? dbname : "", e);
  for (uint16_t i = 0; i < count; ++i) {
    qx7_cfg_item& it = items[i];
    if (it.token == 101 || it.token == 120) {
      if (!known) return setCa(ca, kUnknownObject, nullptr, dbname ? dbname : "");
      int cp = atoi(e.codepage.c_str());
      if (!it.ptr_value) return setCa(ca, kBadArgument, nullptr, "value");
      if (it.token == 101) {
        uint16_t v = static_cast<uint16_t>(cp);
        std::memcpy(it.ptr_value, &v, 2);
      } else {
        // The caller's field must have 20 bytes. It is cleared first and at most 19 are copied, so
        // the name ends in a zero.
        std::memset(it.ptr_value, 0, 20);
        std::strncpy(static_cast<char*>(it.ptr_value), codeSetName(cp), 19);
      }
    } else if (const CfgToken* k = dbToken(it.token)) {
      if (int rc = writeValue(*k, k->def, it.ptr_value)) return setCa(ca, rc, nullptr, "value");
    } else {
      return setCa(ca, kBadArgument, nullptr, std::to_string(it.token));
    }
  }
  return 0;
}

// Takes values from the server, and the table's default where the database has none. Settings are
// read in one go and the connection is closed before the items are filled, so the returns in the
// loop have nothing to release.
int qxdbcfgget(const char* dbname, uint16_t count, qx7_cfg_item* items, sqlca* ca) {
  clearCa(ca);
  const std::string db = upper(dbname ? dbname : "");
  std::lock_guard<std::mutex> lock(attachMutex());
  Instance in;
  int code = 0;
  std::string err, enc;
  PGconn* c = serverConnection("postgres", in, &code, err);
  if (!c) {
    // Without a server the directory still knows the code page.
    bool onlyCodePage = true;
    for (uint16_t i = 0; i < count; ++i) onlyCodePage = onlyCodePage && (items[i].token == 101 || items[i].token == 120);
    // Only a stopped server leads here; other connection errors are reported. The lock is still
    // held during this call, so qxdbcfgdef must not take it: a std::mutex cannot be locked twice
    // by one thread.
    if (onlyCodePage && code == kStopped) return qxdbcfgdef(dbname, count, items, ca);
    return setCa(ca, code, nullptr, err);
  }
  if (!queryValue(c, "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = $1", {db}, enc, err) ||
      enc.empty()) {
    PQfinish(c);
    return setCa(ca, kUnknownObject, nullptr, db);
  }
  auto settings = dbSettings(c, db);
  PQfinish(c);
  const int cp = codePageOf(enc);
  for (uint16_t i = 0; i < count; ++i) {
    qx7_cfg_item& it = items[i];
    if (!it.ptr_value) return setCa(ca, kBadArgument, nullptr, "value");
    if (it.token == 101) {
      uint16_t v = static_cast<uint16_t>(cp);
      std::memcpy(it.ptr_value, &v, 2);
    } else if (it.token == 120) {
      std::memset(it.ptr_value, 0, 20);
      std::strncpy(static_cast<char*>(it.ptr_value), codeSetName(cp), 19);
    } else if (const CfgToken* k = dbToken(it.token)) {
      auto s = settings.find(k->name);
      // The catalogue is read rather than this session's parameters, so a value from qxdbcfgset
      // shows here at once.
      writeValue(*k, s == settings.end() ? k->def : atol(s->second.c_str()), it.ptr_value);
    } else {
      return setCa(ca, kBadArgument, nullptr, std::to_string(it.token));
    }
  }
  return 0;
}

// Works in two passes: each item is checked and turned into text first, and only then is a
// connection made. A bad token or null pointer thus changes nothing.
int qxdbcfgset(const char* dbname, uint16_t count, const qx7_cfg_item* items, sqlca* ca) {
  clearCa(ca);
  const std::string db = upper(dbname ? dbname : "");
  if (!validDirName(db, 8)) return setCa(ca, kBadName, nullptr, db);
  std::vector<std::pair<std::string, std::string>> changes;
  for (uint16_t i = 0; i < count; ++i) {
    const CfgToken* k = dbToken(items[i].token);
    if (!k || !items[i].ptr_value) return setCa(ca, kBadArgument, nullptr, std::to_string(items[i].token));
    long v = 0;
    if (k->width == 2) {
      uint16_t s;
      std::memcpy(&s, items[i].ptr_value, 2);
      v = s;
    } else {
      int32_t s;
      std::memcpy(&s, items[i].ptr_value, 4);
      v = s;
    }
    changes.emplace_back(std::string("qx7.") + k->name, std::to_string(v));
    // The heap counts units of 4 kB, so 128 becomes work_mem 512kB. One item thus makes two
    // changes, the stored figure and the one PostgreSQL itself uses for sorts in new sessions.
    if (k->token == 52) changes.emplace_back("work_mem", std::to_string(v * 4) + "kB");
  }
  std::lock_guard<std::mutex> lock(attachMutex());
  Instance in;
  int code = 0;
  std::string err, state;
  PGconn* c = serverConnection("postgres", in, &code, err);
  if (!c) return setCa(ca, code, nullptr, err);
  int rc = 0;
  // Parameter names come from the table and values are printed numbers, so neither needs escaping.
  // Each statement takes effect by itself; the first failure ends the loop and the changes before
  // it stay.
  for (const auto& ch : changes)
    if (!exec(c, "ALTER DATABASE " + quoteIdent(db) + " SET " + ch.first + " = '" + ch.second + "'", {}, err,
              &state)) {
      // 53300 is PostgreSQL's code for too many connections, 3D000 for a database that does not
      // exist.
      rc = state == "53300" ? kTooMany : state == "3D000" ? kUnknownObject : kPgError;
      break;
    }
  PQfinish(c);
  return rc ? setCa(ca, rc, state.size() == 5 ? state.c_str() : nullptr, err) : 0;
}

// An attachment over TCP is answered from the remote side, otherwise cfg/dbm.cfg is read. The lock
// covers the look at the attachment and the remote call, not the file.
int qxmcfgget(uint16_t count, qx7_cfg_item* items, sqlca* ca) {
  clearCa(ca);
  {
    std::lock_guard<std::mutex> lock(attachMutex());
    Attachment& a = attachment();
    if (a.conn && a.tcp) return remoteManagerGet(a.conn, count, items, ca);
  }
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  auto s = readSettings(in.qxhome + "/cfg/dbm.cfg");
  int result = 0;
  for (uint16_t i = 0; i < count; ++i) {
    qx7_cfg_item& it = items[i];
    if (!it.ptr_value) return setCa(ca, kBadArgument, nullptr, "value");
    if (it.token == 24) {
      auto v = s.find("SVCENAME");
      char* to = static_cast<char*>(it.ptr_value);
      to[0] = '\0';
      // No service name is not an error: the field is left empty, the remaining items are still
      // filled, and the end result is 100 with SQLSTATE 02000, the SQL standard's "no data".
      if (v == s.end() || v->second.empty()) result = 100;
      else std::strncpy(to, v->second.c_str(), 15);
    } else if (it.token == 49) {
      auto v = s.find("QUERY_HEAP_SZ");
      int32_t n = v == s.end() ? 1024 : atoi(v->second.c_str());
      std::memcpy(it.ptr_value, &n, 4);
    } else {
      return setCa(ca, kBadArgument, nullptr, std::to_string(it.token));
    }
  }
  return result ? setCa(ca, result, "02000", "") : 0;
}

// Reads the whole file, changes the map and writes once at the end, so a refused item leaves the
// file as it was, and settings other than the two handled here are carried over.
int qxmcfgset(uint16_t count, const qx7_cfg_item* items, sqlca* ca) {
  clearCa(ca);
  {
    std::lock_guard<std::mutex> lock(attachMutex());
    Attachment& a = attachment();
    if (a.conn && a.tcp) return remoteManagerSet(a.conn, count, items, ca);
  }
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  if (!mayActFor(in.owner)) return setCa(ca, kNotAuthorised, nullptr, in.name);
  auto s = readSettings(in.qxhome + "/cfg/dbm.cfg");
  for (uint16_t i = 0; i < count; ++i) {
    const qx7_cfg_item& it = items[i];
    if (!it.ptr_value) return setCa(ca, kBadArgument, nullptr, "value");
    if (it.token == 24) {
      // At most 128 bytes are looked at for the closing zero. A name over 14 characters is
      // refused, not cut, which leaves room for the zero in the 15 bytes qxmcfgget copies.
      std::string v(static_cast<const char*>(it.ptr_value), strnlen(static_cast<const char*>(it.ptr_value), 128));
      if (v.size() > 14 || !validDirName(v, 14)) return setCa(ca, kBadName, nullptr, v);
      s["SVCENAME"] = v;
    } else if (it.token == 49) {
      int32_t n;
      std::memcpy(&n, it.ptr_value, 4);
      s["QUERY_HEAP_SZ"] = std::to_string(n);
    } else {
      return setCa(ca, kBadArgument, nullptr, std::to_string(it.token));
    }
  }
  return writeSettings(in, in.qxhome + "/cfg/dbm.cfg", s) ? 0 : setCa(ca, kNotAuthorised, nullptr, in.name);
}

}  // extern "C"
