/*
 * load_test.cpp - the command-line processor and the load utility on a
 * real instance: a script of connect, loads, commit and terminate loads
 * 100,000 entries with LOB files and an attribute file that gains a
 * column part-way, and the data read back equals the source; a bad row
 * under warningcount 1 stops the load; a back end killed mid-load leaves
 * a pending load that insert refuses and restart completes with exactly
 * the source rows. The password never shows in a command line or an
 * environment.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/qx7/admin/src/osrun.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "platform/qx7/include/sqlcli.h"
#include "platform/qx7/src/instdir.h"
#include "tests/support/test_util.h"

using namespace qx7admtest;

namespace {

const char kUser[] = "qxinst2";
const char kPassword[] = "Load-pw-7x";
const char kImp[] = "/home/qxinst2/imp";
constexpr int kRows = 100000;

std::string hex(const unsigned char* p, size_t n) {
  static const char h[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += h[p[i] >> 4], s += h[p[i] & 15];
  return s;
}
std::string sha256(const std::string& data) {
  unsigned char md[32];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  return hex(md, n);
}

// The source rows.
std::string dnOf(int i) {
  std::string dn = "cn=user" + std::to_string(i) + ",o=|pipes|,c=\xc3\xbc";
  if (i % 1000 == 0) dn += "\nsecond line";
  return dn;
}
std::string tsOf(int i) {
  char b[64];
  snprintf(b, sizeof b, "2026-12-21 14:%02d:%02d.%06d", (i / 60) % 60, i % 60, i % 1000000);
  return b;
}
std::string lobOf(int i) {
  std::string s(static_cast<size_t>(24005 + i), '\0');
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
  for (char& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  s.back() = '\n';
  return s;
}
std::string sliceOf(int i) { return std::string(static_cast<size_t>(100 + i % 50), static_cast<char>('a' + i % 26)); }

std::string delimited(const std::string& v) {
  std::string o = "|";
  for (char c : v) o += c == '|' ? std::string("||") : std::string(1, c);
  return o + "|";
}

void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary);
  f << data;
  ASSERT_TRUE(f.good()) << path;
}

qx7adm::Owner owner() {
  qx7adm::Owner o;
  qx7adm::lookupOwner(kUser, o);
  return o;
}

// The import files, owned by the instance owner (it runs the script).
void writeSources() {
  ASSERT_EQ(mkdir(kImp, 0755), 0);
  std::string entries, all;
  std::vector<std::pair<size_t, size_t>> slices;
  for (int i = 1; i <= kRows; ++i) {
    std::string lob;
    if (i <= 500) {
      writeFile(std::string(kImp) + "/" + std::to_string(i) + ".blob", lobOf(i));
      lob = std::to_string(i) + ".blob";
    } else if (i <= 1000) {
      std::string s = sliceOf(i);
      lob = "all.lob." + std::to_string(all.size()) + "." + std::to_string(s.size()) + "/";
      all += s;
    }
    std::string ts = tsOf(i);
    ts[10] = '-', ts[13] = '.', ts[16] = '.';
    entries += std::to_string(i) + "," + std::to_string(i / 10) + "," + delimited(dnOf(i)) + "," + ts + "," + lob + "\n";
  }
  writeFile(std::string(kImp) + "/all.lob", all);
  writeFile(std::string(kImp) + "/ldap_entry", entries);
  std::string attrs;
  for (int i = 1; i <= 1000; ++i)
    attrs += std::to_string(i) + "," + delimited("value " + std::to_string(i)) + (i > 500 ? ",|en|" : "") + "\n";
  writeFile(std::string(kImp) + "/attr", attrs);
  std::string bad = "1,|ok|\n2,|ok|\n3,|" + std::string(60, 'x') + "|\n4,|ok|\n";
  writeFile(std::string(kImp) + "/attr_bad", bad);
  writeFile(std::string(kImp) + "/bulk_dup", "200001,|new 1|,\n5,|duplicate|,\n200002,|new 2|,\n");
  std::string bulk;
  for (int i = 1; i <= 2 * kRows; ++i)
    bulk += std::to_string(i) + ",|entry " + std::to_string(i) + "|,2026-01-01-00.00.00.000000\n";
  writeFile(std::string(kImp) + "/bulk", bulk);
  qx7adm::Owner o = owner();
  DIR* d = opendir(kImp);
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') {
      ASSERT_EQ(chown((std::string(kImp) + "/" + e->d_name).c_str(), o.uid, o.gid), 0);
    }
  }
  closedir(d);
  ASSERT_EQ(chown(kImp, o.uid, o.gid), 0);
}

void sql(SQLHDBC dbc, const std::string& text) {
  SQLHSTMT st = 0;
  ASSERT_EQ(SQLAllocStmt(dbc, &st), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS) << text;
  SQLFreeStmt(st, SQL_DROP);
}

void makeTables() {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  SQLAllocEnv(&env);
  SQLAllocConnect(env, &dbc);
  ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)"DIRDB", SQL_NTS, (SQLCHAR*)kUser, SQL_NTS, (SQLCHAR*)kPassword, SQL_NTS),
            SQL_SUCCESS);
  sql(dbc, "CREATE TABLE QXINST2.LDAP_ENTRY (EID INTEGER NOT NULL PRIMARY KEY, PEID INTEGER, DN VARCHAR(512), "
           "CREATE_TIMESTAMP TIMESTAMP, ENTRYDATA BLOB(1M), ACLTYPE INTEGER DEFAULT 7)");
  sql(dbc, "CREATE INDEX QXINST2.LDAP_ENTRY_PEID ON QXINST2.LDAP_ENTRY (PEID)");
  sql(dbc, "CREATE TABLE QXINST2.ATTR (EID INTEGER NOT NULL, VAL VARCHAR(40), LANG_TAG VARCHAR(10))");
  sql(dbc, "CREATE TABLE QXINST2.IDX (EID INTEGER NOT NULL, V VARCHAR(10))");
  sql(dbc, "CREATE INDEX QXINST2.IDX_V ON QXINST2.IDX (V)");
  sql(dbc, "CREATE TABLE QXINST2.BULK (EID INTEGER NOT NULL PRIMARY KEY, DN VARCHAR(200), CREATE_TIMESTAMP TIMESTAMP)");
  SQLDisconnect(dbc);
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
}

PGconn* pq() {
  qx7::InstanceState st;
  qx7::readInstanceState("/home/qxinst2", st);
  const char* k[] = {"host", "port", "dbname", "user", "password", nullptr};
  const char* v[] = {st.socketDir.c_str(), st.port.c_str(), "DIRDB", kUser, kPassword, nullptr};
  PGconn* c = PQconnectdbParams(k, v, 0);
  EXPECT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
  return c;
}

std::string one(PGconn* c, const std::string& q) {
  PGresult* r = PQexec(c, q.c_str());
  std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) ? PQgetvalue(r, 0, 0) : "?";
  PQclear(r);
  return v;
}

// Marks every process this test starts, back ends included (they inherit
// it): /proc shows the whole machine, where other runs of this test may
// have qx7 processes of an owner with the same name.
const std::string& runMark() {
  static const std::string mark = "QX7LOADTEST_RUN=" + std::to_string(getpid()) + "." + qx7adm::randomHex(8);
  return mark;
}

std::vector<std::string> scriptEnv() {
  return {"QX7INSTANCE=qxinst2", "HOME=/home/qxinst2", "PATH=" + std::string(kInstall) + "/bin:/usr/bin:/bin",
          "LANG=C", std::string("MASSIMPORT_DB_PASSWORD=") + kPassword, runMark()};
}

int runQx7(const std::string& command, std::string* out = nullptr) {
  std::string o;
  int rc = qx7adm::runAs(owner(), {std::string(kInstall) + "/bin/qx7", command}, scriptEnv(), &o, &o);
  if (out) *out = o;
  return rc;
}

std::string loadLine(const std::string& file, const std::string& table, const std::string& how,
                     const std::string& extra = "") {
  return "load from " + std::string(kImp) + "/" + file + " of del lobs from \"" + kImp +
         "/\" modified by DELPRIORITYCHAR FASTPARSE lobsinfile chardel| " + extra + " messages " + file +
         ".msgs " + how + " into  QXINST2." + table + " NONRECOVERABLE indexing mode rebuild";
}

// The session back ends of this run: a qx7 carrying our mark that is not
// our child. One that is exiting has no environment left and is not one.
std::vector<pid_t> backEnds() {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    pid_t pid = atoi(e->d_name);
    if (pid <= 0) continue;
    std::string stat, environ;
    if (!qx7adm::readFile("/proc/" + std::string(e->d_name) + "/stat", stat)) continue;
    if (stat.find("(qx7)") == std::string::npos) continue;
    size_t close = stat.rfind(')');
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    qx7adm::readFile("/proc/" + std::string(e->d_name) + "/environ", environ);
    environ.insert(environ.begin(), '\0');
    if (ppid != getpid() && state != "Z" && environ.find('\0' + runMark() + '\0') != std::string::npos)
      out.push_back(pid);
  }
  closedir(d);
  return out;
}

// Kills the process and waits until it is gone (its files closed), so
// nothing of it is left for what comes next.
bool killAndWait(pid_t pid) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return false;
  bool ok = syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0;
  struct pollfd p = {fd, POLLIN, 0};
  while (ok && poll(&p, 1, -1) < 0 && errno == EINTR) {
  }
  close(fd);
  return ok;
}

// The restart count a messages file gives: the last consistency point
// that succeeded.
std::string restartCount(const std::string& msgs) {
  std::istringstream in(msgs);
  std::string line, last, count = "0";
  while (std::getline(in, line)) {
    if (line.rfind("SQL3520W", 0) == 0 && last.rfind("SQL3519W", 0) == 0) {
      size_t q = last.find('"');
      count = last.substr(q + 1, last.find('"', q + 1) - q - 1);
    }
    last = line;
  }
  return count;
}

void checkEntries(PGconn* c) {
  PGresult* r = PQexec(c,
                       "SELECT eid, peid, dn, to_char(create_timestamp, 'YYYY-MM-DD HH24:MI:SS.US'), "
                       "encode(sha256(entrydata), 'hex'), acltype FROM qxinst2.ldap_entry ORDER BY eid");
  ASSERT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQresultErrorMessage(r);
  ASSERT_EQ(PQntuples(r), kRows);
  int bad = 0;
  for (int row = 0; row < kRows && bad < 5; ++row) {
    int i = row + 1;
    std::string lob = i <= 500 ? sha256(lobOf(i)) : i <= 1000 ? sha256(sliceOf(i)) : "";
    bool ok = atoi(PQgetvalue(r, row, 0)) == i && atoi(PQgetvalue(r, row, 1)) == i / 10 &&
              PQgetvalue(r, row, 2) == dnOf(i) && PQgetvalue(r, row, 3) == tsOf(i) &&
              PQgetvalue(r, row, 4) == lob && std::string(PQgetvalue(r, row, 5)) == "7";
    if (!ok) {
      ++bad;
      ADD_FAILURE() << "row " << i << ": " << PQgetvalue(r, row, 2) << " " << PQgetvalue(r, row, 3);
    }
  }
  PQclear(r);
}

}  // namespace

TEST(Qx7Load, ScriptLoadsStopsAndRestarts) {
  sandbox().run([] {
    StopAtEnd stop;
    ASSERT_NO_FATAL_FAILURE(makeInstance(kUser, kPassword));
    makeTables();
    writeSources();
    const qx7adm::Owner o = owner();

    // A script in the loaders' form, run by the instance owner.
    const std::string script = "qx7 connect to DIRDB user qxinst2 passwordenv MASSIMPORT_DB_PASSWORD || exit 1\n"
                               "qx7 \"" + loadLine("ldap_entry", "LDAP_ENTRY", "insert", "savecount 100000 warningcount 1") +
                               "\"\necho \"$?\" > qx7load.RC\n"
                               "qx7 \"" + loadLine("attr", "ATTR", "insert", "savecount 500000 warningcount 1") +
                               "\" >> qx7load.log\necho \"$?\" >> qx7load.RC\n"
                               "qx7 commit\nqx7 terminate\n";
    writeFile(std::string(kImp) + "/load.sh", script);
    std::string out;
    ASSERT_EQ(qx7adm::runAs(o, {"/bin/sh", std::string(kImp) + "/load.sh"}, scriptEnv(), &out, &out), 0) << out;
    std::string rc, msgs;
    qx7adm::readFile("/home/qxinst2/qx7load.RC", rc);
    EXPECT_EQ(rc, "0\n0\n");
    qx7adm::readFile("/home/qxinst2/ldap_entry.msgs", msgs);
    EXPECT_NE(msgs.find("SQL3519W Begin consistency point. Input record count = \"100000\"."), std::string::npos);
    EXPECT_NE(msgs.find("SQL3515W The utility has finished the \"BUILD\" phase"), std::string::npos) << msgs;
    PGconn* c = pq();
    checkEntries(c);
    EXPECT_EQ(one(c, "SELECT count(*) FROM pg_indexes WHERE tablename = 'ldap_entry'"), "2");
    EXPECT_EQ(one(c, "SELECT count(*) || '/' || count(lang_tag) || '/' || sum(eid) FROM qxinst2.attr"), "1000/500/500500");
    // Its hang-up comes as it exits; gone from the process table just after.
    EXPECT_TRUE(wevtest::waitFor([] { return backEnds().empty(); })) << "terminate ends the back end";

    // A bad row under warningcount 1: exit 4 and its record number.
    ASSERT_EQ(runQx7("connect to DIRDB user qxinst2 passwordenv MASSIMPORT_DB_PASSWORD", &out), 0) << out;
    for (pid_t p : backEnds()) {
      std::string cmdline, environ;
      qx7adm::readFile("/proc/" + std::to_string(p) + "/cmdline", cmdline);
      qx7adm::readFile("/proc/" + std::to_string(p) + "/environ", environ);
      EXPECT_EQ(cmdline.find(kPassword), std::string::npos);
      EXPECT_EQ(environ.find(kPassword), std::string::npos);
    }
    EXPECT_EQ(runQx7(loadLine("attr_bad", "ATTR", "replace", "warningcount 1"), &out), 4) << out;
    qx7adm::readFile("/home/qxinst2/attr_bad.msgs", msgs);
    EXPECT_NE(msgs.find("Row \"3\" rejected: value too long for column \"val\""), std::string::npos) << msgs;

    // Killed mid-load: the pending load is refused to insert, and the
    // restart lines complete it with exactly the source rows. A row of
    // ours, uncommitted, holds the load in its second stretch of 5000 (its
    // COPY waits for our transaction), so the kill comes after exactly one
    // consistency point however the machine is loaded.
    PGconn* gate = pq();
    PQclear(PQexec(gate, "BEGIN"));
    EXPECT_EQ(one(gate, "INSERT INTO qxinst2.bulk VALUES (7500, 'gate') RETURNING eid"), "7500");
    std::atomic<bool> done{false};
    std::thread loader([&] {
      std::string o2;
      runQx7(loadLine("bulk", "BULK", "insert", "savecount 5000 warningcount 1"), &o2);
      done = true;
    });
    const std::string heldByGate = "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'qx7load' AND " +
                                   std::to_string(PQbackendPID(gate)) + " = ANY (pg_blocking_pids(pid))";
    bool held = false;
    wevtest::waitFor([&] { return done || (held = one(c, heldByGate) == "1"); }, std::chrono::minutes(2));
    bool killed = false;
    const std::vector<pid_t> victims = held ? backEnds() : std::vector<pid_t>();
    EXPECT_EQ(victims.size(), held ? 1u : 0u);
    for (pid_t p : victims) killed = killAndWait(p) || killed;
    // The gate goes; the killed load's transaction never commits.
    PQclear(PQexec(gate, "ROLLBACK"));
    PQfinish(gate);
    loader.join();
    ASSERT_TRUE(held) << "the load did not reach the held stretch";
    ASSERT_TRUE(killed) << "the back end could not be killed";
    ASSERT_EQ(runQx7("connect to DIRDB user qxinst2 passwordenv MASSIMPORT_DB_PASSWORD", &out), 0) << out;
    std::string before;
    qx7adm::readFile("/home/qxinst2/bulk.msgs", before);
    EXPECT_EQ(runQx7(loadLine("bulk", "BULK", "insert", "savecount 5000 warningcount 1"), &out), 4);
    EXPECT_NE(out.find("QXL0103E"), std::string::npos) << out;
    const std::string n = restartCount(before);
    EXPECT_EQ(n, "5000") << before;
    EXPECT_EQ(runQx7(loadLine("bulk", "BULK", "restart", "savecount 5000 restartcount B warningcount 1"), &out), 0) << out;
    EXPECT_EQ(runQx7(loadLine("bulk", "BULK", "restart", "savecount 5000 restartcount " + n + " warningcount 1"), &out), 0)
        << out;
    EXPECT_EQ(one(c, "SELECT count(*) || '/' || count(DISTINCT eid) || '/' || sum(eid) FROM qxinst2.bulk"),
              "200000/200000/20000100000");
    // A stopped load dropped the plain index; a replace over it builds it.
    writeFile(std::string(kImp) + "/idx_bad", "1,|a|\n2,|" + std::string(20, 'b') + "|\n");
    writeFile(std::string(kImp) + "/idx", "1,|a|\n2,|b|\n");
    EXPECT_EQ(runQx7(loadLine("idx_bad", "IDX", "insert", "warningcount 1"), &out), 4) << out;
    EXPECT_EQ(one(c, "SELECT count(*) FROM pg_indexes WHERE tablename = 'idx'"), "0");
    EXPECT_EQ(runQx7(loadLine("idx", "IDX", "replace", "warningcount 1"), &out), 0) << out;
    EXPECT_EQ(one(c, "SELECT count(*) FROM pg_indexes WHERE tablename = 'idx'"), "1");
    EXPECT_EQ(one(c, "SELECT string_agg(v, ',' ORDER BY eid) FROM qxinst2.idx"), "a,b");
    // A record COPY refuses (a duplicate key) is rejected alone.
    EXPECT_EQ(runQx7(loadLine("bulk_dup", "BULK", "insert", "savecount 2"), &out), 2) << out;
    qx7adm::readFile("/home/qxinst2/bulk_dup.msgs", msgs);
    EXPECT_NE(msgs.find("QXL0201W Row \"2\" rejected: ERROR:  duplicate key value"), std::string::npos) << msgs;
    EXPECT_EQ(one(c, "SELECT count(*) || '/' || sum(eid) FROM qxinst2.bulk"), "200002/20000500003");
    // The stopped load of ATTR stays pending; the completed one is cleared.
    EXPECT_EQ(one(c, "SELECT string_agg(tabname || ':' || phase, ',') FROM qx7sys.load_state"), "attr:LOAD");
    EXPECT_EQ(runQx7("terminate", &out), 0);
    // Connected with the identity of the process: the load's own
    // connection logs in the same way.
    ASSERT_EQ(runQx7("connect to DIRDB", &out), 0) << out;
    EXPECT_EQ(runQx7(loadLine("idx", "IDX", "replace", "warningcount 1"), &out), 0) << out;
    EXPECT_EQ(one(c, "SELECT string_agg(v, ',' ORDER BY eid) FROM qxinst2.idx"), "a,b");
    // The default indexing mode on a table that holds rows: one smaller
    // than its input has the plain index dropped and built again (a new
    // index), one larger keeps it, and so does the incremental mode.
    std::string more;
    for (int i = 3; i <= 1002; ++i) more += std::to_string(i) + ",|v" + std::to_string(i) + "|\n";
    writeFile(std::string(kImp) + "/idx_more", more);
    writeFile(std::string(kImp) + "/idx_few", "1003,|x|\n");
    for (const char* f : {"idx_more", "idx_few"})
      ASSERT_EQ(chown((std::string(kImp) + "/" + f).c_str(), o.uid, o.gid), 0);
    auto mode = [](std::string line, const char* m) { return line.replace(line.rfind("rebuild"), 7, m); };
    const char* indexOid = "SELECT string_agg(indexrelid::text, ',') FROM pg_index WHERE indrelid = 'qxinst2.idx'::regclass";
    struct {
      const char* file;
      const char* mode;
      bool rebuilt;
      const char* rows;
    } const cases[] = {{"idx_more", "autoselect", true, "1002"},
                       {"idx_few", "autoselect", false, "1003"},
                       {"idx_few", "incremental", false, "1004"}};
    for (const auto& k : cases) {
      const std::string before = one(c, indexOid);
      EXPECT_EQ(runQx7(mode(loadLine(k.file, "IDX", "insert", "warningcount 1"), k.mode), &out), 0) << out;
      EXPECT_NE(before, "?");
      EXPECT_EQ(one(c, indexOid) != before, k.rebuilt) << k.file << " " << k.mode;
      EXPECT_EQ(one(c, "SELECT count(*) FROM qxinst2.idx"), k.rows) << k.file << " " << k.mode;
      EXPECT_EQ(one(c, "SELECT count(*) FROM qxinst2.idx WHERE v = 'v500'"), "1");
    }
    EXPECT_EQ(runQx7("terminate", &out), 0);
    PQfinish(c);
  });
}
