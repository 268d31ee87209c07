/*
 * api_backup.cpp - backup and restore of a database by time stamp.
 *
 * An image is the directory <location>/<YYYYMMDDhhmmss>/ holding
 * <DB>.dump (pg_dump's custom format, made by the instance owner through
 * the internal connection, 0600) and image.info (database, instance,
 * stamp, code page, location, server version, the database's settings,
 * the dump's SHA-256 and size). A restore checks the image, restores it
 * into <DB>__QX7RST and puts that in the old database's place only when
 * the restore succeeded, so a failed restore leaves the old one whole.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <sstream>
#include <thread>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/attach.h"
#include "platform/qx7/admin/src/catalog.h"
#include "platform/qx7/admin/src/restore.h"
#include "platform/qx7/admin/src/status.h"

using namespace qx7adm;

namespace {

constexpr int kBadPath = -2036;
constexpr int kCannotWrite = -2061;

// Images hold whole databases: read in pieces, never whole.
std::string sha256File(const std::string& path, long long& size) {
  // The size stays -1 until the whole file has been hashed. A failure thus returns "" with -1,
  // which no recorded size matches, even where image.info has no sha256 line.
  size = -1;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::vector<char> buf(1u << 20);
  long long total = 0;
  while (ok) {
    ssize_t r = read(fd, buf.data(), buf.size());
    // A signal may interrupt the read before any byte arrives; that is not an error and the read
    // is tried again.
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) ok = false;
    if (r <= 0) break;
    total += r;
    ok = EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(r)) == 1;
  }
  close(fd);
  unsigned char md[32];
  unsigned int n = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, md, &n) == 1;
  // The free takes null, so the path on which no context could be made ends here too.
  EVP_MD_CTX_free(ctx);
  if (!ok) return "";
  size = total;
  static const char h[] = "0123456789abcdef";
  std::string s;
  // Each byte gives two digits, high half first: 0xa7 becomes "a7", and the 32 bytes of SHA-256
  // become 64 characters.
  for (unsigned int i = 0; i < n; ++i) s += h[md[i] >> 4], s += h[md[i] & 15];
  return s;
}

// The database an alias names in the current instance (an indirect
// entry), else the name itself in upper case.
std::string databaseOf(const Instance& in, const std::string& alias) {
  std::vector<qx7::DbDirEntry> dir;
  qx7::readDbDir(in.owner.home, dir);
  for (const auto& d : dir)
    if (strcasecmp(d.alias.c_str(), alias.c_str()) == 0 && d.type != "remote") return upper(d.dbname);
  return upper(alias);
}

// Used for the table space name: PAYROLL gives qx7db_payroll. The cast to unsigned char is needed
// because tolower is undefined for negative values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// libpq reads the password from the file PGPASSFILE names. pg_dump and pg_restore run with -w, so
// without a matching entry they fail instead of waiting at a prompt.
std::vector<std::string> pgEnv(const Instance& in) {
  auto env = ownerEnv(in.owner);
  env.push_back("PGPASSFILE=" + in.qxhome + "/cfg/adm.pgpass");
  return env;
}

// A failed query counts as a connection, so the caller refuses with "in use" when it cannot tell.
// The asking session itself is left out of the count.
bool otherConnections(PGconn* c, const std::string& db) {
  std::string n, err;
  return !queryValue(c, "SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()", {db},
                     n, err) ||
         n != "0";
}

// Returns the checked directory with code 0. With any other code the string is only the text the
// caller passes to setCa.
std::string mediaPath(const qx7_media* m, int& code) {
  code = 0;
  if (!m || m->media_type != 'L' || m->sessions != 1) {
    code = kBadArgument;
    return "";
  }
  // The location is a fixed field that may lack a closing zero, so its length is bounded by the
  // field. Empty gives kBadPath, over 215 bytes kBadName.
  size_t n = strnlen(m->location, sizeof m->location);
  if (n == 0 || n > 215) {
    code = n ? kBadName : kBadPath;
    return "";
  }
  // Closing slashes go, so /backup// becomes /backup, but a lone / is kept; p therefore has a
  // first character for the test below.
  std::string p(m->location, n);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  struct stat st;
  if (p[0] != '/' || stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) code = kBadPath;
  return p;
}

std::map<std::string, std::string> readInfo(const std::string& path) { return readSettings(path); }

// False means the query failed and exists was not set, so callers must test the result before they
// look at exists.
bool databaseExists(PGconn* c, const std::string& db, bool& exists, std::string& err) {
  std::string n;
  if (!queryValue(c, "SELECT count(*) FROM pg_database WHERE datname = $1", {db}, n, err)) return false;
  exists = n != "0";
  return true;
}

// A rename or drop; the code says whether the database was in use.
int alterDatabase(PGconn* c, const std::string& sql, std::string& err) {
  // 55006 is PostgreSQL's SQLSTATE for an object in use, which it reports when sessions are still
  // connected to the database.
  std::string state;
  if (exec(c, sql, {}, err, &state)) return 0;
  return state == "55006" ? kInUse : kPgError;
}

}  // namespace

namespace qx7adm {

// The name under which the old database waits while the restored one takes its place: PAYROLL
// becomes PAYROLL__QX7OLD. settleSwap recognises an unfinished swap by this name alone, so both
// must keep using it.
std::string asideName(const std::string& db) { return db + "__QX7OLD"; }

// Works out from the names present how far a swap got. Both present: the restored database is in
// place and the old one is dropped. Only the aside name: the swap stopped between its two renames
// and the old database gets its name back. No aside name: nothing to do.
int settleSwap(PGconn* c, const std::string& db, std::string& err) {
  const std::string old = asideName(db);
  bool haveDb = false, haveOld = false;
  if (!databaseExists(c, db, haveDb, err) || !databaseExists(c, old, haveOld, err)) return kPgError;
  if (!haveOld) return 0;
  if (haveDb) return alterDatabase(c, "DROP DATABASE " + quoteIdent(old), err);
  return alterDatabase(c, "ALTER DATABASE " + quoteIdent(old) + " RENAME TO " + quoteIdent(db), err);
}

// Puts the restored database in place with two renames: the old one aside, then the new one in.
// PostgreSQL refuses to rename a database with sessions on it or the one the session is in, so c
// must be connected to neither. On failure the restored database still has its temporary name, and
// the caller drops it.
int placeRestored(PGconn* c, const std::string& db, const std::string& restored, std::string& err) {
  // This has to come first: a leftover aside name would make the first rename below fail, and an
  // undone swap changes whether db exists.
  if (int rc = settleSwap(c, db, err)) return rc;
  bool haveDb = false;
  if (!databaseExists(c, db, haveDb, err)) return kPgError;
  const std::string old = asideName(db);
  if (haveDb) {
    if (int rc = alterDatabase(c, "ALTER DATABASE " + quoteIdent(db) + " RENAME TO " + quoteIdent(old), err)) return rc;
  }
  if (int rc = alterDatabase(c, "ALTER DATABASE " + quoteIdent(restored) + " RENAME TO " + quoteIdent(db), err)) {
    std::string back;
    // The old database is renamed back. If that fails too, it stays under its aside name, and the
    // next settleSwap finds it there without db and renames it. The code returned is that of the
    // rename that failed first.
    if (haveDb && alterDatabase(c, "ALTER DATABASE " + quoteIdent(old) + " RENAME TO " + quoteIdent(db), back) != 0)
      err += "; the old database is kept as " + old + ": " + back;
    return rc;
  }
  // The restored database is in place. An old one that cannot go now is
  // dropped by the next restore's settleSwap.
  std::string ignored;
  if (haveDb) alterDatabase(c, "DROP DATABASE " + quoteIdent(old), ignored);
  return 0;
}

}  // namespace qx7adm

extern "C" {

// Checks the arguments and the database, reads what image.info needs, and closes its connection
// before pg_dump opens one of its own. The image directory is made next, then the dump, and
// image.info last. The caller's timestamp and size are filled only on success.
int qxsave(const char* dbalias, uint32_t, uint32_t online, uint32_t scope, uint32_t, char*, char timestamp[15],
           uint32_t, void*, const qx7_media* media, const char*, const char*, void*, uint32_t, void*, uint32_t,
           unsigned int* size_kib, void*, void*, sqlca* ca) {
  clearCa(ca);
  if (online != 0 || scope != 0) return setCa(ca, kBadArgument, nullptr, "only offline whole backups");
  int code = 0;
  const std::string dir = mediaPath(media, code);
  if (code) return setCa(ca, code, nullptr, dir);
  Instance in;
  std::string err;
  PGconn* c = serverConnection("postgres", in, &code, err);
  if (!c) return setCa(ca, code, nullptr, err);
  // The alias can be resolved only now, since serverConnection fills the instance whose directory
  // is read. A null alias becomes an empty name.
  const std::string db = databaseOf(in, dbalias ? dbalias : "");
  std::string have, version, encoding;
  // The encoding is needed for the restore, which creates its database with it; an empty answer
  // means there is no such database.
  if (!queryValue(c, "SELECT pg_encoding_to_char(encoding) FROM pg_database WHERE datname = $1", {db}, encoding,
                  err) ||
      encoding.empty()) {
    PQfinish(c);
    return setCa(ca, kUnknownObject, nullptr, db);
  }
  if (otherConnections(c, db)) {
    PQfinish(c);
    return setCa(ca, kInUse, "55006", db);
  }
  queryValue(c, "SHOW server_version", {}, version, err);
  PGresult* r = nullptr;
  {
    const char* p[] = {db.c_str()};
    // setconfig is an array of name=value texts, which unnest turns into rows. setrole = 0 picks
    // the settings that hold for all roles in this database.
    r = PQexecParams(c,
                     "SELECT unnest(s.setconfig) FROM pg_db_role_setting s JOIN pg_database d ON d.oid = "
                     "s.setdatabase WHERE d.datname = $1 AND s.setrole = 0",
                     1, nullptr, p, nullptr, nullptr, 0);
  }
  std::string settings;
  std::string location;
  if (PQresultStatus(r) == PGRES_TUPLES_OK)
    for (int i = 0; i < PQntuples(r); ++i) {
      std::string kv = PQgetvalue(r, i, 0);
      // image.info has one entry a line, so a value with a line break would spill into a line of
      // its own; such a setting is not recorded.
      if (kv.find('\n') != std::string::npos) continue;
      // The prefix keeps parameters apart from the image's own keys, as in setting.work_mem=512kB,
      // and qxreload finds them by it.
      settings += "setting." + kv + "\n";
      // 13 is the length of "qx7.location=". qxreload uses this path when it has to make the table
      // space anew.
      if (kv.rfind("qx7.location=", 0) == 0) location = kv.substr(13);
    }
  PQclear(r);
  PQfinish(c);

  // A stamp of its own: wait for the next second when the image exists.
  std::string stamp, image;
  for (int tries = 0;; ++tries) {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char b[32];
    strftime(b, sizeof b, "%Y%m%d%H%M%S", &tm);
    stamp = b;
    image = dir + "/" + stamp;
    // mkdir tests for the name and takes it in one step, so two backups in the same second cannot
    // share a directory. 1 means taken: the loop sleeps and tries again, up to five attempts with
    // four waits between them.
    int made = asOwnerInt(in.owner, kCannotWrite, [&] {
      if (mkdir(image.c_str(), 0700) == 0) return 0;
      return errno == EEXIST ? 1 : kCannotWrite;
    });
    if (made == 0) break;
    if (made != 1 || tries > 3) return setCa(ca, kCannotWrite, nullptr, image);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  }
  qx7::InstanceState st;
  qx7::readInstanceState(in.owner.home, st);
  const std::string dump = image + "/" + db + ".dump";
  std::string out, errText;
  int rc = runAs(in.owner,
                 {pgProgram("pg_dump"), "-h", st.socketDir, "-p", st.port, "-U", "qx7adm", "-w", "-Fc", "-f", dump, db},
                 pgEnv(in), &out, &errText);
  long long size = 0;
  std::string sum;
  // Runs only when pg_dump succeeded. image.info comes after the hash it records, and qxreload
  // passes over a directory without it, so an unfinished image is not picked.
  bool ok = rc == 0 && asOwner(in.owner, [&] {
              if (chmod(dump.c_str(), 0600) != 0) return false;
              sum = sha256File(dump, size);
              std::ostringstream info;
              info << "database=" << db << "\ninstance=" << in.name << "\nstamp=" << stamp << "\nencoding=" << encoding
                   << "\nlocation=" << location << "\nserver_version=" << version << "\n"
                   << settings << "sha256=" << sum << "\nsize=" << size << "\n";
              return !sum.empty() && writeFileAtomic(image + "/image.info", info.str(), 0600);
            });
  // The half-made image is removed. errText may be empty when the failure came after pg_dump,
  // hence the fixed text.
  if (!ok) {
    asOwner(in.owner, [&] { return removeTree(image); });
    return setCa(ca, kPgError, nullptr, errText.empty() ? "backup failed" : errText);
  }
  if (timestamp) {
    // The stamp is 14 digits, and the fifteenth byte stays zero to end the string.
    std::memset(timestamp, 0, 15);
    std::memcpy(timestamp, stamp.data(), 14);
  }
  if (size_kib) {
    struct stat ds;
    *size_kib = stat(dump.c_str(), &ds) == 0 ? static_cast<unsigned int>((ds.st_size + 1023) / 1024) : 0;
  }
  return 0;
}

// Finds and checks the image before it connects, so a bad one is refused with no database touched.
// The dump is then loaded into a temporary database, placeRestored swaps it in, and the saved
// settings are applied under the final name.
int qxreload(const char* source_alias, const char* target_alias, uint32_t, uint32_t, uint32_t, uint32_t scope,
             uint32_t, char*, const char* timestamp, void*, uint32_t, void*, const qx7_media* media, const char*,
             const char*, void*, uint32_t, void*, uint32_t, void*, void*, void*, sqlca* ca) {
  clearCa(ca);
  if (scope != 0) return setCa(ca, kBadArgument, nullptr, "only whole restores");
  int code = 0;
  const std::string dir = mediaPath(media, code);
  if (code) return setCa(ca, code, nullptr, dir);
  Instance in;
  std::string err;
  if (!currentInstance(in, err)) return setCa(ca, kNoInstance, nullptr, err);
  const std::string src = databaseOf(in, source_alias ? source_alias : "");
  const std::string tgt = databaseOf(in, target_alias && *target_alias ? target_alias : src);
  if (!validDirName(tgt, 8)) return setCa(ca, kBadName, nullptr, tgt);
  const std::string ts = timestamp ? timestamp : "";
  // Fourteen digits name one image, eight a whole day.
  if ((ts.size() != 14 && ts.size() != 8) || ts.find_first_not_of("0123456789") != std::string::npos)
    return setCa(ca, kBadArgument, nullptr, ts);
  // The image: that stamp, or the latest of that day, of this database and instance.
  std::vector<std::string> stamps;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // The given digits are compared as a prefix: 20240131 matches 20240131080000 and
      // 20240131235959, while 14 digits match only themselves.
      if (n.size() == 14 && n.find_first_not_of("0123456789") == std::string::npos && n.compare(0, ts.size(), ts) == 0)
        stamps.push_back(n);
    }
    closedir(d);
  }
  // Reverse iterators sort in descending order. The stamps have equal length, so text order is
  // time order, and the first match below is the latest.
  std::sort(stamps.rbegin(), stamps.rend());
  std::string image;
  std::map<std::string, std::string> info;
  for (const auto& s : stamps) {
    auto i = readInfo(dir + "/" + s + "/image.info");
    // One directory may hold images of several databases and instances. Where image.info cannot be
    // read the entries are empty and the image is passed over.
    if (i["database"] == src && i["instance"] == in.name) {
      image = dir + "/" + s;
      info = i;
      break;
    }
  }
  if (image.empty()) return setCa(ca, kImageBad, nullptr, ts);
  const std::string dump = image + "/" + src + ".dump";
  long long size = 0;
  if (sha256File(dump, size) != info["sha256"] || std::to_string(size) != info["size"])
    return setCa(ca, kImageBad, nullptr, "damaged image " + image);

  PGconn* c = serverConnection("postgres", in, &code, err);
  if (!c) return setCa(ca, code, nullptr, err);
  // Closes the connection, so from here until the PQfinish near the end each error return has to
  // go through it.
  auto fail = [&](int rc, const std::string& why) {
    PQfinish(c);
    return setCa(ca, rc, nullptr, why);
  };
  const std::string temp = tgt + "__QX7RST";
  std::string have, owner, ignored;
  // A swap an earlier restore left half-done is finished or undone first.
  if (int rc = settleSwap(c, tgt, err)) return fail(rc, err);
  if (!queryValue(c, "SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = $1", {tgt}, owner, err))
    return fail(kPgError, err);
  // An empty owner stands for a missing target, so this must be set before the owner gets its
  // default below.
  const bool exists = !owner.empty();
  if (exists && otherConnections(c, tgt)) return fail(kInUse, tgt);
  const std::string tsName = "qx7db_" + lower(tgt);
  queryValue(c, "SELECT count(*) FROM pg_tablespace WHERE spcname = $1", {tsName}, have, err);
  if (have == "0") {
    // A missing target is made at the recorded location.
    const std::string loc = info["location"];
    if (loc.empty() || loc[0] != '/') return fail(kPathMissing, "no location");
    const std::string top = loc + "/" + in.name, tdir = top + "/" + tgt;
    int made = asOwnerInt(in.owner, kNoRights, [&] {
      // An existing directory is fine: the upper one is shared by the instance's databases, the
      // lower one may be left from before.
      if (mkdir(top.c_str(), 0755) != 0 && errno != EEXIST) return kNoRights;
      if (mkdir(tdir.c_str(), 0700) != 0 && errno != EEXIST) return kNoRights;
      return 0;
    });
    if (made) return fail(made, loc);
    // CREATE TABLESPACE takes no bind parameters, so the path goes in as a literal.
    // PQescapeLiteral adds the quotes itself, and its result is freed with PQfreemem.
    char* lit = PQescapeLiteral(c, tdir.c_str(), tdir.size());
    bool ok = exec(c, "CREATE TABLESPACE " + quoteIdent(tsName) + " LOCATION " + lit, {}, err);
    PQfreemem(lit);
    if (!ok) return fail(kPgError, err);
  }
  if (owner.empty()) {
    // The owner of the saved database: the instance owner's role.
    owner = in.name;
  }
  // A temporary database left by an interrupted restore would make the CREATE below fail.
  exec(c, "DROP DATABASE IF EXISTS " + quoteIdent(temp), {}, ignored);
  const std::string encoding = info["encoding"].empty() ? "UTF8" : info["encoding"];
  // The encoding comes from a file and is put between quotes in the statement, so only characters
  // that cannot end the quotes are let through.
  if (encoding.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") != std::string::npos)
    return fail(kImageBad, "encoding");
  // template0 allows an encoding other than that of the server's usual template. The table space
  // is the target's own, so the later rename moves no data.
  if (!exec(c,
            "CREATE DATABASE " + quoteIdent(temp) + " OWNER " + quoteIdent(owner) + " TEMPLATE template0 ENCODING '" +
                encoding + "' LC_COLLATE 'C' LC_CTYPE 'C' TABLESPACE " + quoteIdent(tsName),
            {}, err))
    return fail(kPgError, err);
  qx7::InstanceState st;
  qx7::readInstanceState(in.owner.home, st);
  std::string out, errText;
  // Without --exit-on-error pg_restore carries on after a failed statement; with it the first
  // error ends the run and the temporary database is dropped.
  int rc = runAs(in.owner,
                 {pgProgram("pg_restore"), "-h", st.socketDir, "-p", st.port, "-U", "qx7adm", "-w", "--exit-on-error",
                  "-d", temp, dump},
                 pgEnv(in), &out, &errText);
  if (rc != 0) {
    exec(c, "DROP DATABASE IF EXISTS " + quoteIdent(temp), {}, ignored);
    return fail(kPgError, "restore failed: " + errText.substr(0, 200));
  }
  // Asked again because sessions may have come while the dump was loading, and a database in use
  // cannot be renamed.
  if (exists && otherConnections(c, tgt)) {
    exec(c, "DROP DATABASE IF EXISTS " + quoteIdent(temp), {}, ignored);
    return fail(kInUse, tgt);
  }
  if (int rc = placeRestored(c, tgt, temp, err)) {
    exec(c, "DROP DATABASE IF EXISTS " + quoteIdent(temp), {}, ignored);
    return fail(rc, err);
  }
  // The ALTER DATABASE settings did not come with the dump's contents, so they are set again from
  // image.info. This follows the swap because they are tied to the database now named as the
  // target.
  for (const auto& kv : info) {
    if (kv.first.rfind("setting.", 0) != 0) continue;
    const std::string name = kv.first.substr(8);
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_.") != std::string::npos) continue;
    // Parameter names are checked above; the value is a literal.
    std::string quoted;
    size_t dot = name.find('.');
    // The two halves are quoted apart: qx7.collate becomes "qx7"."collate". Quoted as one, the dot
    // would be part of a single name; unquoted, the reserved word collate would be a syntax error.
    quoted = dot == std::string::npos ? quoteIdent(name) : quoteIdent(name.substr(0, dot)) + "." + quoteIdent(name.substr(dot + 1));
    char* lit = PQescapeLiteral(c, kv.second.c_str(), kv.second.size());
    // The restored database is already in place, so a setting the server refuses does not fail the
    // restore.
    exec(c, "ALTER DATABASE " + quoteIdent(tgt) + " SET " + quoted + " = " + lit, {}, ignored);
    PQfreemem(lit);
  }
  PQfinish(c);
  if (!exists) {
    std::vector<qx7::DbDirEntry> dirEntries;
    qx7::readDbDir(in.owner.home, dirEntries);
    bool catalogued = false;
    // The test is on the database name, so an entry under another alias counts and no second one
    // is added.
    for (const auto& d : dirEntries) catalogued = catalogued || (strcasecmp(d.dbname.c_str(), tgt.c_str()) == 0 && d.type != "remote");
    if (!catalogued) addDbEntry(in, {tgt, tgt, "indirect", "", info["location"], "server", encoding == "UTF8" ? "1208" : "", ""});
  }
  return 0;
}

}  // extern "C"
