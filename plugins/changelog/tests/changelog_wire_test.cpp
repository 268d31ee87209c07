// The change log in the server program: the directory store and the
// change-log store, each on a database of its own on the shared
// PostgreSQL cluster, the plug-in line on the directory's, the schema's
// and the change log's back ends. ldap-utils make the changes and read
// the log; psql reads the change-log store's tables and ages entries
// while the server is stopped.
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/slapd_store_fixture.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;

const char kChangeLogDn[] = "cn=Change Log, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
const char kSchemaDbDn[] = "cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
const char kChangeLogAlias[] = "CLOGDB";

std::string base64Decode(const std::string& in) {
  static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int val = 0, bits = -8;
  for (char c : in) {
    size_t p = chars.find(c);
    if (p == std::string::npos) continue;
    val = (val << 6) + static_cast<int>(p);
    bits += 6;
    if (bits >= 0) {
      out.push_back(static_cast<char>((val >> bits) & 0xFF));
      bits -= 8;
    }
  }
  return out;
}

// One change-log entry as ldapsearch shows it (base64 values decoded).
struct Change {
  int number = 0;
  std::string target, type, changes, newrdn;
};

std::vector<Change> parseChanges(const std::string& ldif) {
  std::vector<Change> out;
  std::istringstream in(ldif);
  std::string line;
  Change* c = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("dn: changenumber=", 0) == 0) {
      out.emplace_back();
      c = &out.back();
      continue;
    }
    if (!c) continue;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ':') value = base64Decode(value.substr(1));
    else if (!value.empty() && value[0] == ' ') value = value.substr(1);
    if (name == "changenumber") c->number = atoi(value.c_str());
    else if (name == "targetdn") c->target = value;
    else if (name == "changetype") c->type = value;
    else if (name == "changes") c->changes = value;
    else if (name == "newrdn") c->newrdn = value;
  }
  std::sort(out.begin(), out.end(), [](const Change& a, const Change& b) { return a.number < b.number; });
  return out;
}

class ChangeLogWire : public SlapdStoreFixture {
 protected:
  ChangeLogWire() : clDb_("C" + std::to_string(getpid())) {}

  void SetUp() override {
    SlapdStoreFixture::SetUp();
    if (HasFatalFailure()) return;
    const auto& f = db_.cluster();
    ASSERT_TRUE(wevtest::PgCluster::createDatabase(f, clDb_));
    std::ofstream(db_.instanceDir() + "/home/qxhome/cfg/dbdir", std::ios::app)
        << kChangeLogAlias << "\t" << clDb_ << "\tindirect\t\t/tmp\tserver\t1208\t\n";
    // The change-log store's buffer pool, through the database client as
    // for the directory's.
    SQLHENV env = 0;
    SQLHDBC dbc = 0;
    SQLHSTMT st = 0;
    ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)kChangeLogAlias, SQL_NTS, (SQLCHAR*)db_.user().c_str(), SQL_NTS,
                         (SQLCHAR*)db_.password().c_str(), SQL_NTS),
              SQL_SUCCESS)
        << wevtest::cliFirstDiagnostic(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocStmt(dbc, &st), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)"CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE",
                            SQL_NTS),
              SQL_SUCCESS);
    SQLFreeStmt(st, SQL_DROP);
    SQLTransact(env, dbc, SQL_COMMIT);
    SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
    port_ = wevtest::freeLoopbackPort();
    url_ = " -x -o ldif-wrap=no -H ldap://127.0.0.1:" + std::to_string(port_);
    root_ = url_ + " -D cn=root -w secret";
  }
  void TearDown() override {
    wevtest::PgCluster::psql(db_.cluster(), "postgres", "DROP DATABASE IF EXISTS \"" + clDb_ + "\" WITH (FORCE)");
    wevtest::removeTree("/tmp/ldap32kcont_" + clDb_);
    SlapdStoreFixture::TearDown();
  }

  // The sample configuration with both stores and the change-log line;
  // limits as the change log's entry gives them (none given: left out).
  void configure(const char* maxEntries, const char* maxAge) {
    const std::string line = std::string("preoperation  ") + WEV_CHANGELOG_PATH + " CLInit cn=changelog";
    Variation v = storeConfig(db_.user());
    for (auto& [dn, attrs] : v.replace)
      for (auto& [name, values] : attrs)
        if (name == "orv-slapdPlugin") values.push_back(line);
    v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port_)}}}});
    v.add.push_back({kSchemaDbDn, {{"orv-slapdPlugin", {line}}}});
    hostrttest::Attrs cl = {{"objectclass", {"top", "orv-slapdRdbmBackend"}},
                            {"cn", {"Change Log"}},
                            {"orv-slapdPlugin", {"database libsqlstore.so rdbm_backend_init", line}},
                            {"orv-slapdSuffix", {"cn=changelog"}},
                            {"orv-slapdDbName", {clDb_}},
                            {"orv-slapdDbAlias", {kChangeLogAlias}},
                            {"orv-slapdDbUserID", {db_.user()}},
                            {"orv-slapdDbUserPW", {password_}},
                            {"orv-slapdDbConnections", {"4"}}};
    if (maxEntries) cl.push_back({"orv-slapdChangeLogMaxEntries", {maxEntries}});
    if (maxAge) cl.push_back({"orv-slapdChangeLogMaxAge", {maxAge}});
    v.extra.push_back({kChangeLogDn, cl});
    writeConfig(v);
  }

  // Runs the server with the given limits while body runs; SIGTERM then
  // ends it with 0. The debug output of each run is kept apart.
  void run(const char* maxEntries, const char* maxAge, const std::function<void()>& body) {
    configure(maxEntries, maxAge);
    // A new run's files: waiting for the listener must not find the last
    // run's line.
    for (const char* f : {"/plain.debug", "/plain.err"}) std::ofstream(dir + f).flush();
    sandboxed([&] {
      pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
      Running guard{pid};
      ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
      body();
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
    });
    if (getenv("CL_KEEP")) wevtest::runCommand("cp " + dir + "/plain.debug /tmp/cl_run" + std::to_string(++runs_) + ".debug");
  }

  int ldap(const std::string& command, std::string* out = nullptr) {
    std::string o;
    int rc = wevtest::runCommand(command + " 2>&1", &o);
    if (out) *out = o;
    return rc;
  }
  // An update given as LDIF (ldapmodify -a).
  int change(const std::string& ldif, std::string* out = nullptr) {
    const std::string file = dir + "/change.ldif";
    std::ofstream(file) << ldif;
    return ldap("ldapmodify -a" + root_ + " -f " + file, out);
  }

  std::vector<Change> changes(const std::string& bind) {
    std::string out;
    ldap("ldapsearch -LLL" + bind + " -b cn=changelog -s one '(objectclass=*)' '*'", &out);
    return parseChanges(out);
  }

  // The change numbers in the change-log store's tables, in order.
  std::vector<int> numberRows() {
    std::string out;
    EXPECT_TRUE(wevtest::PgCluster::psql(db_.cluster(), clDb_,
                                         "SELECT changenumber FROM " + storeSchema() +
                                             ".changenumber ORDER BY changenumber",
                                         &out))
        << out;
    std::vector<int> rows;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
      if (!l.empty()) rows.push_back(atoi(l.c_str()));
    return rows;
  }
  bool clSql(const std::string& sql) {
    std::string out;
    bool ok = wevtest::PgCluster::psql(db_.cluster(), clDb_, sql, &out);
    EXPECT_TRUE(ok) << sql << "\n" << out;
    return ok;
  }

  std::string clDb_;
  int port_ = 0, runs_ = 0;
  std::string url_, root_;
};

std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

const char kSuffixLdif[] = "dn: o=Example\nobjectclass: top\nobjectclass: organization\no: Example\n";

std::string person(const std::string& uid) {
  return "dn: uid=" + uid + ",o=Example\nobjectclass: top\nobjectclass: person\nobjectclass: inetOrgPerson\nuid: " +
         uid + "\ncn: " + uid + "\nsn: " + uid + "\n";
}

// The four kinds of update each give the next change number with its
// target, type and changes, and no clear password; only the administrator
// reads the log; the root entry is guarded; a number taken by an entry
// placed there first is skipped; after a restart the numbers go on from
// MAX + 1, trimmed to a new maximum at start-up and before a write, and
// an entry gone but its number row left is repaired.
TEST_F(ChangeLogWire, NumbersEveryUpdateAndKeepsTheLogWithinItsMaximum) {
  run("0", "0", [&] {
    std::string out;
    // The root entry, while the log is empty: not deleted, renamed or made
    // a replication context (the refusal, 92 inside, is 53 on the wire).
    EXPECT_EQ(ldap("ldapdelete" + root_ + " cn=changelog", &out), 53) << out;
    EXPECT_EQ(ldap("ldapmodrdn" + root_ + " cn=changelog cn=other", &out), 53) << out;
    const std::string file = dir + "/root.ldif";
    std::ofstream(file) << "dn: cn=changelog\nchangetype: modify\nadd: objectclass\nobjectclass: "
                           "orv-replicationContext\n-\n";
    EXPECT_EQ(ldap("ldapmodify" + root_ + " -f " + file, &out), 53) << out;
    EXPECT_EQ(ldap("ldapsearch -LLL" + root_ + " -b cn=changelog -s base objectclass", &out), 0) << out;
    EXPECT_NE(out.find("objectClass: LDAPServer"), std::string::npos) << out;
    EXPECT_EQ(out.find("orv-replicationContext"), std::string::npos) << out;

    ASSERT_EQ(change(kSuffixLdif, &out), 0) << out;
    ASSERT_EQ(change(person("u1") + "userPassword: Secret-One\n", &out), 0) << out;
    ASSERT_EQ(change("dn: uid=u1,o=Example\nchangetype: modify\nreplace: description\ndescription: first\n-\n"
                     "replace: userPassword\nuserPassword: Secret-Two\n-\n",
                     &out),
              0)
        << out;
    // An ordinary user reads nothing of the log, nor does the anonymous.
    for (const std::string& who : {url_ + " -D uid=u1,o=Example -w Secret-Two", url_}) {
      SCOPED_TRACE(who);
      EXPECT_EQ(ldap("ldapsearch -LLL" + who + " -b cn=changelog '(objectclass=*)' '*'", &out) == 0 ||
                    out.find("No such object") != std::string::npos,
                true)
          << out;
      EXPECT_EQ(out.find("dn: "), std::string::npos) << out;
    }
    ASSERT_EQ(ldap("ldapmodrdn -r" + root_ + " uid=u1,o=Example uid=u2", &out), 0) << out;
    ASSERT_EQ(ldap("ldapdelete" + root_ + " uid=u2,o=Example", &out), 0) << out;

    std::vector<Change> entries = changes(root_);
    ASSERT_EQ(entries.size(), 5u) << out;
    const struct {
      const char* target;
      const char* type;
    } want[] = {{"o=Example", "add"},
                {"uid=u1,o=Example", "add"},
                {"uid=u1,o=Example", "modify"},
                {"uid=u1,o=Example", "modrdn"},
                {"uid=u2,o=Example", "delete"}};
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i + 1);
      EXPECT_EQ(entries[i].number, i + 1);
      EXPECT_EQ(strcasecmp(entries[i].target.c_str(), want[i].target), 0) << entries[i].target;
      EXPECT_EQ(entries[i].type, want[i].type);
      EXPECT_EQ(entries[i].changes.find("Secret-"), std::string::npos) << entries[i].changes;
    }
    EXPECT_NE(entries[1].changes.find("uid: u1"), std::string::npos) << entries[1].changes;
    EXPECT_NE(entries[1].changes.find("userPassword: *****"), std::string::npos) << entries[1].changes;
    EXPECT_NE(entries[2].changes.find("replace: description\ndescription: first\n-\n"), std::string::npos)
        << entries[2].changes;
    EXPECT_NE(entries[2].changes.find("userPassword: *****"), std::string::npos) << entries[2].changes;
    EXPECT_EQ(entries[3].newrdn, "uid=u2");


    // Number 7 taken by an entry placed there first: 6, then 8 and 9.
    ASSERT_EQ(change(person("u3"), &out), 0) << out;
    ASSERT_EQ(change("dn: changenumber=7,cn=changelog\nobjectclass: top\nobjectclass: changeLogEntry\n"
                     "changenumber: 7\ntargetdn: cn=placed\nchangetype: add\n",
                     &out),
              0)
        << out;
    ASSERT_EQ(change(person("u4"), &out), 0) << out;
    ASSERT_EQ(change(person("u5"), &out), 0) << out;
    entries = changes(root_);
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries[6].target, "cn=placed");
    EXPECT_EQ(strcasecmp(entries[7].target.c_str(), "uid=u4,o=Example"), 0) << entries[7].target;
    EXPECT_EQ(strcasecmp(entries[8].target.c_str(), "uid=u5,o=Example"), 0) << entries[8].target;
    EXPECT_NE(log("plain.debug").find("CL_AddAddChangeEntry: Sleeping before trying add again"), std::string::npos);
    for (int n = 1; n <= 4; ++n)
      EXPECT_EQ(ldap("ldapdelete" + root_ + " changenumber=" + std::to_string(n) + ",cn=changelog", &out), 0) << out;
  });
  EXPECT_EQ(numberRows(), range(5, 9));

  // After a restart: MAX + 1, begin 5, 5 entries; the maximum 0 trims
  // nothing.
  run("0", "0", [&] {
    EXPECT_NE(log("plain.debug").find("initChangeNumbers: next change number 10, first 5, 5 entries"),
              std::string::npos);
    std::string out;
    ASSERT_EQ(change(person("u6"), &out), 0) << out;
    std::vector<Change> entries = changes(root_);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().number, 10);
  });
  EXPECT_EQ(numberRows(), range(5, 10));

  // A maximum of 3: the start-up leaves 3, the next write keeps 3.
  run("3", "0", [&] {
    EXPECT_NE(log("plain.debug").find("initChangeNumbers: next change number 11, first 8, 3 entries"),
              std::string::npos);
    EXPECT_EQ(numberRows(), range(8, 10));
    std::string out;
    ASSERT_EQ(change(person("u7"), &out), 0) << out;
    EXPECT_EQ(numberRows(), range(9, 11));
  });

  // Entry 9 gone behind the store's back, its number row left: the trim
  // to 2 repairs the row and counts the entry once.
  clSql("DELETE FROM " + storeSchema() + ".ldap_entry WHERE dn = 'CHANGENUMBER=9,CN=CHANGELOG'");
  EXPECT_EQ(numberRows(), range(9, 11));
  run("2", "0", [&] {
    EXPECT_NE(log("plain.debug").find("initChangeNumbers: next change number 12, first 10, 2 entries"),
              std::string::npos);
  });
  EXPECT_EQ(numberRows(), range(10, 11));
  EXPECT_EQ(sessionsSettledAt(0), 0);
}

// Trimming by age, with change times set by psql while the server is
// stopped: entries older than the cutoff go, one just inside stays, a
// cutoff before 1999 works, a run with nothing old deletes nothing, and a
// positive age declares the feature while age 0 registers no cleanup.
TEST_F(ChangeLogWire, TrimsByAge) {
  const std::string capabilities = " -b cn=orv-capabilities,o=Example -s base orv-enabledcapabilities";
  run(nullptr, nullptr, [&] {
    std::string out;
    ASSERT_EQ(change(kSuffixLdif, &out), 0) << out;
    for (int i = 2; i <= 6; ++i) ASSERT_EQ(change(person("a" + std::to_string(i)), &out), 0) << out;
  });
  ASSERT_EQ(numberRows(), range(1, 6));
  const std::string table = storeSchema() + ".changetime";
  const std::string byNumber = " WHERE eid = (SELECT eid FROM " + storeSchema() + ".changenumber WHERE changenumber = ";
  auto age = [&](int number, const std::string& when) {
    clSql("UPDATE " + table + " SET changetime = " + when + byNumber + std::to_string(number) + ")");
  };
  const std::string utc = "(now() AT TIME ZONE 'UTC')";
  age(1, utc + " - interval '48 hours'");
  age(2, utc + " - interval '48 hours'");
  age(3, utc + " - interval '24 hours' + interval '5 minutes'");
  age(4, "TIMESTAMP '1990-01-01 00:00:00'");
  age(5, utc + " - interval '30 hours'");

  // About 34 years: the cutoff lies before 1999.
  run("0", "300000", [&] {
    std::string out;
    EXPECT_EQ(ldap("ldapsearch -LLL" + root_ + capabilities, &out), 0) << out;
    EXPECT_NE(out.find("1.3.6.1.4.1.32473.1.32.19"), std::string::npos) << out;
  });
  EXPECT_EQ(numberRows(), (std::vector<int>{1, 2, 3, 5, 6}));

  run("0", "24", [&] {});
  EXPECT_EQ(numberRows(), (std::vector<int>{3, 6}));
  // Oldest entry first (the entries were added in the order of their
  // numbers).
  const std::string debug = log("plain.debug");
  const size_t first = debug.find("target=[CHANGENUMBER=1,CN=CHANGELOG]"),
               second = debug.find("target=[CHANGENUMBER=2,CN=CHANGELOG]"),
               fifth = debug.find("target=[CHANGENUMBER=5,CN=CHANGELOG]");
  EXPECT_NE(fifth, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_LT(second, fifth);

  run("0", "24", [&] {});
  EXPECT_NE(log("plain.debug").find("CLCleanup: DBXFetch determined there were no old change log entries."),
            std::string::npos);
  EXPECT_EQ(numberRows(), (std::vector<int>{3, 6}));

  age(3, utc + " - interval '48 hours'");
  run("0", "0", [&] {
    std::string out;
    EXPECT_EQ(ldap("ldapsearch -LLL" + root_ + capabilities, &out), 0) << out;
    EXPECT_EQ(out.find("1.3.6.1.4.1.32473.1.32.19"), std::string::npos) << out;
  });
  EXPECT_EQ(numberRows(), (std::vector<int>{3, 6}));
}

// Eight clients adding at once: every change gets its own number, none
// is lost or used twice, and the count the plug-in keeps equals the rows,
// also while they trim the log to its maximum side by side.
TEST_F(ChangeLogWire, EightWritersAtOnceTakeUniqueNumbers) {
  const int kWriters = 8, kEach = 12;
  auto write = [&](const std::string& tag) {
    std::vector<std::thread> writers;
    std::vector<int> status(kWriters, -1);
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        std::string ldif;
        for (int i = 0; i < kEach; ++i) ldif += person(tag + std::to_string(w) + "n" + std::to_string(i)) + "\n";
        const std::string file = dir + "/writer" + std::to_string(w) + ".ldif";
        std::ofstream(file) << ldif;
        std::string o;
        status[w] = wevtest::runCommand("ldapadd" + root_ + " -f " + file + " 2>&1", &o);
      });
    for (auto& t : writers) t.join();
    for (int s : status) EXPECT_EQ(s, 0);
  };
  // The count the writers leave: the last one's, which comes after every
  // trim (each writer trims before it counts its own entry).
  auto lastCount = [&] {
    const std::string debug = log("plain.debug"), key = "incrCounters: ";
    size_t at = debug.rfind(key);
    return at == std::string::npos ? -1 : atoi(debug.c_str() + at + key.size());
  };
  run("0", "0", [&] {
    std::string out;
    ASSERT_EQ(change(kSuffixLdif, &out), 0) << out;
    write("w");
  });
  const int total = 1 + kWriters * kEach;
  EXPECT_EQ(numberRows(), range(1, total));
  EXPECT_NE(log("plain.debug")
                .find("incrCounters: " + std::to_string(total) + " entries, next change number " +
                      std::to_string(total + 1)),
            std::string::npos);
  EXPECT_EQ(lastCount(), total);

  // With a maximum the writers trim at once too, each its own oldest
  // entries: the count still equals the rows, and the log stays within
  // reach of its maximum (each writer trims by the count it read, which
  // others change before and after: it may end above the maximum by fewer
  // than the writers, or below it).
  // The entries the log serves equal its rows: a trim that repaired the
  // row of an entry still being added left the entry behind unnumbered.
  run("10", "0", [&] {
    write("t");
    std::string listing;
    EXPECT_EQ(ldap("ldapsearch -LLL" + root_ + " -b cn=changelog -s one '(objectclass=*)' 1.1", &listing), 0)
        << listing;
    size_t served = 0;
    for (size_t at = listing.find("dn:"); at != std::string::npos; at = listing.find("dn:", at + 3)) ++served;
    EXPECT_EQ(served, numberRows().size()) << listing;
  });
  std::vector<int> rows = numberRows();
  EXPECT_EQ(lastCount(), static_cast<int>(rows.size()));
  EXPECT_GE(rows.size(), 1u);
  EXPECT_LT(rows.size(), 10u + kWriters);
  for (int n : rows) EXPECT_GT(n, total);
}

}  // namespace
