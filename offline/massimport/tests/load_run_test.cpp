// The load script of a parse run, run under ksh with the real qx7 and its
// load utility as the instance owner, in a sandbox that holds the owner's
// account: the tables afterwards hold exactly the rows of their load
// files; a load killed in its largest table leaves a status file from
// which the restart script finishes it, no row twice and none missing.
// Also the script's text against its golden copy and shellcheck.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "offline/massimport/tests/loader_env.h"
#include "offline/massimport/tests/reference_ldif.h"
#include "store/core/include/tables.h"
#include "admin/instance/include/instutils.h"
#include "ossupport/include/osfiles.h"
#include "platform/qx7/admin/include/qx7adm.h"
#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/sandbox.h"


namespace {

const char kOwner[] = "miqxown";

std::string schemaOf(const wevtest::StoreDatabase& db) {
  std::string s = db.user().substr(0, 8);
  for (char& ch : s) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The owner's account and qx7 in its database home; the instance reached
// over TCP, as the owner cannot use the cluster's socket directory.
void prepareOwner(const wevtest::StoreDatabase& db) {
  const std::string home = db.instanceDir() + "/home";
  std::string out;
  ASSERT_EQ(wevtest::runCommand(std::string("useradd -M -U -d '") + home + "' " + kOwner + " 2>&1", &out), 0) << out;
  std::ofstream(db.instanceDir() + "/qx7/cfg/instances", std::ios::app) << kOwner << "\t" << home << "\n";
  const auto& c = db.cluster();
  std::ofstream(home + "/qxhome/run/instance.state")
      << "port=" << c.port << "\nsocket=127.0.0.1\npid=" << c.pid << "\n";
  // The instance's administrative connection then needs its password too.
  const std::string adm = db.shareAdminPassword();
  ASSERT_FALSE(adm.empty());
  std::ofstream(home + "/qxhome/cfg/adm.pgpass") << "*:*:*:qx7adm:" << adm << "\n";
  ASSERT_EQ(mkdir((home + "/qxhome/bin").c_str(), 0755), 0);
  ASSERT_EQ(symlink(WEV_QX7_PROGRAM, (home + "/qxhome/bin/qx7").c_str()), 0);
  ASSERT_EQ(wevtest::runCommand("chmod 755 '" + db.instanceDir() + "' '" + home + "' '" + home + "/qxhome'"), 0);
}

// A session of the test on the database that holds a table locked, so
// that a load waits there, and ends the load's session once it does.
// Plain libpq: no child process is started while other threads run.
class LoadStopper {
 public:
  LoadStopper(const wevtest::StoreDatabase& db, const std::string& table) {
    const auto& f = db.cluster();
    const std::string info = "host=" + f.socketDir + " port=" + std::to_string(f.port) + " dbname=" + db.dbname() +
                             " user=" + f.superuser;
    locker_ = PQconnectdb(info.c_str());
    watcher_ = PQconnectdb(info.c_str());
    ok_ = run(locker_, "BEGIN") && run(locker_, "LOCK TABLE " + table + " IN SHARE MODE");
  }
  ~LoadStopper() {
    release();
    PQfinish(watcher_);
  }
  bool locked() const { return ok_; }
  // Waits until a COPY waits for the lock and ends its session.
  bool stopWaitingLoad() {
    const auto end = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(120));
    while (std::chrono::steady_clock::now() < end) {
      PGresult* r = PQexec(watcher_,
                           "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
                           "current_database() AND wait_event_type = 'Lock' AND query ILIKE 'COPY%'");
      const bool done = PQresultStatus(r) == PGRES_TUPLES_OK && std::string(PQgetvalue(r, 0, 0)) != "0";
      PQclear(r);
      if (done) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  void release() {
    if (!locker_) return;
    run(locker_, "ROLLBACK");
    PQfinish(locker_);
    locker_ = nullptr;
  }

 private:
  static bool run(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    const bool good = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
    PQclear(r);
    return good;
  }
  PGconn* locker_ = nullptr;
  PGconn* watcher_ = nullptr;
  bool ok_ = false;
};

// A parse into a load directory of its own, the working record kept for
// the script and the load.
struct Loader {
  bulk_info* b = nullptr;
  std::string base;
  int lines = 0;

  ~Loader() {
    if (b) bulk_info_free(b);
  }
  bool parse(const std::string& ldif, const std::string& stamps = "") {
    mitest::Store& s = mitest::Store::get();
    if (!s.ok()) {
      ADD_FAILURE() << "the store did not start: " << s.why();
      return false;
    }
    base = wevtest::makeTempDir("miload-");
    chmod(base.c_str(), 0755);
    const std::string input = base + "/input.ldif";
    std::ofstream(input) << ldif;
    b = bulk_info_new();
    b->instance = strdup(kOwner);
    b->be = s.be();
    b->req = s.req();
    b->hdbc = hdbc = s.req()->hdbc_entry->hdbc;
    snprintf(b->load_dir, sizeof b->load_dir, "%s/", base.c_str());
    next_import_dir(b);
    snprintf(b->ldif_path, sizeof b->ldif_path, "%s", input.c_str());
    b->ldif_fp = fopen(input.c_str(), "r");
    b->status_file = strdup((base + "/massimport_status").c_str());
    if (!stamps.empty()) {
      std::ofstream(base + "/stamps") << stamps;
      b->op_at_in_fp = fopen((base + "/stamps").c_str(), "r");
    }
    rdbminfo* ri = s.ri();
    snprintf(b->script_name, sizeof b->script_name, "%s.ddl", ri->dbname);
    snprintf(b->script_cmd, sizeof b->script_cmd, "./%s 1>&2", b->script_name);
    b->db_password = strdup(ri->dbuserpw);
    b->remove_files = 0;
    b->lang_tags = 1;
    if (create_tmp_directory(b->load_dir, b->instance) != 0) return false;
    charset = nullptr;
    xlatUTF8ToDB = 0;
    chrdel[0] = '|';
    batch_mode = 1;
    ldap_set_iconv_local_codepage("UTF-8");
    write_ldap_syslog(11);
    // As the driver: the database's group links and pairs first.
    EXPECT_EQ(member_grp_list_init(b->be, b), 0);
    EXPECT_EQ(group_desc_list_init(b->be, b), 0);
    char lineBuffer[4096] = "";
    int rc = do_parse(b, &lines, 1, lineBuffer, 1);
    EXPECT_EQ(close_handles(b), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(b->nerror, 0);
    return rc == 0 && b->nerror == 0;
  }
  std::string file(const std::string& name) const { return wevtest::readFile(std::string(b->import_dir) + name); }
};

// Every table the load files name, with its file: rows of the file and of
// the table must be the same in number, and the table holds no (EID,
// value) pair twice.
struct TableCheck {
  std::string table, file, key;
};

std::vector<TableCheck> tablesOf(const Loader& l) {
  rdbminfo* ri = mitest::Store::get().ri();
  std::vector<TableCheck> out = {{ri->sys_tables[RDBM_SYS_ENTRY], "ldap_entry", "EID"},
                                 {ri->sys_tables[RDBM_SYS_DESC], "ldap_desc", "AEID, DEID"},
                                 {ri->sys_tables[RDBM_SYS_SRC], "aclsrc", "EID"}};
  for (const std::string& name : mitest::listDir(l.b->import_dir)) {
    asyntaxinfo* info = ldcf_api_attr_get_info(name.c_str(), 0);
    if (!info || attr_load_status(info) == LOAD_NONE) continue;
    out.push_back({info->asi_table_name, name, std::string("EID, ") + info->asi_value_column->col_name});
  }
  return out;
}

size_t lineCount(const std::string& text) {
  // Records end with a line end outside the delimiters; the tests' values
  // hold none inside.
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

void expectExactRows(const wevtest::StoreDatabase& db, const Loader& l, const std::map<std::string, size_t>& before) {
  for (const TableCheck& t : tablesOf(l)) {
    SCOPED_TRACE(t.table);
    // Entry texts span lines: the entry table holds one row per entry.
    const size_t rows = t.file == "ldap_entry" ? static_cast<size_t>(l.b->nsuccess) : lineCount(l.file(t.file));
    const size_t want = rows + (before.count(t.table) ? before.at(t.table) : 0);
    auto n = db.rows("SELECT count(*) FROM " + t.table);
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0][0], std::to_string(want));
    auto dup = db.rows("SELECT count(*) FROM (SELECT " + t.key + " FROM " + t.table + " GROUP BY " + t.key +
                       " HAVING count(*) > 1) d");
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0][0], "0");
  }
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

// A script with the names of the test's run replaced, against its golden
// copy (WEV_UPDATE_GOLDEN writes the copy).
void expectGoldenText(const std::string& name, std::string text, const wevtest::StoreDatabase& db,
                      const std::string& importDir) {
  rdbminfo* ri = mitest::Store::get().ri();
  replaceAll(text, importDir, "@IMPORT@/");
  replaceAll(text, schemaOf(db) + ".", "@SCHEMA@.");
  replaceAll(text, "\\\"" + schemaOf(db) + "\\\".", "\\\"@SCHEMA@\\\".");
  replaceAll(text, std::string(" ") + ri->dbname + " ", " @DB@ ");
  replaceAll(text, std::string(" ") + ri->dbuserid + " ", " @USER@ ");
  const char* src = getenv("WEV_SOURCE_DIR");
  const std::string path = std::string(src ? src : ".") + "/offline/massimport/tests/golden_script/" + name;
  if (getenv("WEV_UPDATE_GOLDEN")) std::ofstream(path) << text;
  EXPECT_EQ(text, wevtest::readFile(path)) << path;
}

void expectGoldenScript(const std::string& name, const wevtest::StoreDatabase& db, const bulk_info* b) {
  expectGoldenText(name, wevtest::readFile(std::string(b->import_dir) + b->script_name), db, b->import_dir);
}

// The rows the tables hold before a load.
std::map<std::string, size_t> counts(const wevtest::StoreDatabase& db, const Loader& l) {
  std::map<std::string, size_t> out;
  for (const TableCheck& t : tablesOf(l)) {
    auto n = db.rows("SELECT count(*) FROM " + t.table);
    out[t.table] = n.size() == 1 ? std::stoul(n[0][0]) : 0;
  }
  return out;
}

std::string people(int n) {
  std::string s = "dn: o=example\nobjectclass: organization\no: example\n\n"
                  "dn: ou=people,o=example\nobjectclass: organizationalUnit\nou: people\n\n";
  for (int i = 0; i < n; ++i) {
    const std::string cn = "user" + std::to_string(i);
    s += "dn: cn=" + cn + ",ou=people,o=example\nobjectclass: top\nobjectclass: person\nobjectclass: organizationalPerson\n"
         "objectclass: inetOrgPerson\ncn: " + cn + "\nsn: s" + std::to_string(i) + "\ndescription: d|" + cn +
         "\n\n";
  }
  return s;
}

class LoadRun : public ::testing::Test {
 protected:
  void inSandbox(const std::function<void(const wevtest::StoreDatabase&)>& body) {
    wevtest::Sandbox box;
    box.copyOnWrite = {"/etc"};
    box.run([&] {
      wevtest::StoreDatabase db("miloadrun", true);
      {
        wevtest::StoreSession s(db);
        s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE");
      }
      prepareOwner(db);
      if (HasFatalFailure()) return;
      mitest::storeSetup().db = &db;
      body(db);
      mitest::Store::get().close();
    });
  }
};

TEST_F(LoadRun, ScriptLoadsEveryFileOnce) {
  inSandbox([](const wevtest::StoreDatabase& db) {
    Loader l;
    mitest::Options o;
    ASSERT_TRUE(l.parse(mitest::referenceLdif(), mitest::referenceStamps()));
    rdbminfo* ri = mitest::Store::get().ri();
    free(ri->dbinstance);
    ri->dbinstance = strdup(kOwner);
    ASSERT_EQ(create_load_tables_script(l.b->be, l.b), 0);
    const std::string script = std::string(l.b->import_dir) + l.b->script_name;
    std::string out;
    EXPECT_EQ(wevtest::runCommand("shellcheck -s ksh '" + script + "' 2>&1", &out), 0) << out;
    expectGoldenScript("insert.ddl", db, l.b);
    const auto before = counts(db, l);
    testing::internal::CaptureStderr();
    int rc = do_load(l.b);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err << wevtest::readFile(std::string(l.b->import_dir) + "qx7load.log");
    expectExactRows(db, l, before);
    // The password is given to the script's environment only.
    EXPECT_EQ(wevtest::readFile(script).find(ri->dbuserpw), std::string::npos);
    EXPECT_EQ(err.find(ri->dbuserpw), std::string::npos);
  });
}

// The load is stopped inside its largest table: a session of the test
// holds a lock on it, and once the load waits there its database session
// is ended. The status file then leads a second run into a restart that
// finishes every table, none twice.
// A second load of nested groups below those of a first: the parse leaves
// the descendant table as it was, the load replaces its rows with the
// whole ancestry, none twice.
TEST_F(LoadRun, NestedGroupsOfASecondLoadJoinTheAncestry) {
  inSandbox([](const wevtest::StoreDatabase& db) {
    auto group = [](const std::string& cn, const std::string& child) {
      std::string out = "dn: cn=" + cn + ",o=example\nobjectclass: container\nobjectclass: orv-nestedGroup\ncn: " + cn +
                        "\n";
      if (!child.empty()) out += "orv-memberGroup: cn=" + child + ",o=example\n";
      return out + "\n";
    };
    rdbminfo* ri = mitest::Store::get().ri();
    free(ri->dbinstance);
    ri->dbinstance = strdup(kOwner);
    const std::string table = ri->sys_tables[RDBM_SYS_GRP_DESC];
    const std::string pairs = "SELECT a.DN, d.DN, g.USAGE FROM " + table + " g JOIN " +
                              ri->sys_tables[RDBM_SYS_ENTRY] + " a ON a.EID = g.AEID JOIN " +
                              ri->sys_tables[RDBM_SYS_ENTRY] + " d ON d.EID = g.DEID ORDER BY 1, 2";
    using Rows = std::vector<std::vector<std::string>>;
    {
      Loader first;
      ASSERT_TRUE(first.parse("dn: o=example\nobjectclass: organization\no: example\n\n" + group("p", "c") +
                              group("c", "")));
      ASSERT_EQ(create_load_tables_script(first.b->be, first.b), 0);
      ASSERT_EQ(do_load(first.b), 0) << wevtest::readFile(std::string(first.b->import_dir) + "qx7load.log");
    }
    // The next run's files only: as a new program run finds them.
    ldcf_api_attrtype_apply([](asyntaxinfo* info, void*) { return reset_attr_status(info); }, nullptr);
    const Rows before = db.rows(pairs);
    EXPECT_EQ(before, (Rows{{"CN=P,O=EXAMPLE", "CN=C,O=EXAMPLE", "1"}}));
    Loader second;
    ASSERT_TRUE(second.parse(group("d", "") + group("q", "c")));
    EXPECT_EQ(db.rows(pairs), before);
    ASSERT_EQ(create_load_tables_script(second.b->be, second.b), 0);
    const std::string script = wevtest::readFile(std::string(second.b->import_dir) + second.b->script_name);
    EXPECT_NE(script.find("messages ldap_grp_desc.msgs replace into"), std::string::npos) << script;
    ASSERT_EQ(do_load(second.b), 0) << wevtest::readFile(std::string(second.b->import_dir) + "qx7load.log");
    EXPECT_EQ(db.rows(pairs), (Rows{{"CN=P,O=EXAMPLE", "CN=C,O=EXAMPLE", "1"}, {"CN=Q,O=EXAMPLE", "CN=C,O=EXAMPLE", "1"}}));
  });
}

TEST_F(LoadRun, RestartAfterTheLoadWasKilledInItsLargestTable) {
  inSandbox([](const wevtest::StoreDatabase& db) {
    Loader l;
    ASSERT_TRUE(l.parse(people(1500)));
    rdbminfo* ri = mitest::Store::get().ri();
    free(ri->dbinstance);
    ri->dbinstance = strdup(kOwner);
    std::vector<TableCheck> tables = tablesOf(l);
    TableCheck largest = tables[1];
    size_t most = 0;
    for (const TableCheck& t : tables) {
      size_t n = t.file == "ldap_entry" ? 0 : lineCount(l.file(t.file));
      if (n > most) most = n, largest = t;
    }
    ASSERT_NE(largest.file, "ldap_desc") << "the test wants an attribute table after the system tables";
    const auto before = counts(db, l);
    // The first run keeps the indexes while it loads: the lock the test
    // holds then stops the load in its COPY, not in the index drop before
    // it (which needs the whole table). The restart loads as by default.
    snprintf(indexing_mode, sizeof indexing_mode, "%s", "indexing mode incremental");
    ASSERT_EQ(create_load_tables_script(l.b->be, l.b), 0);
    indexing_mode[0] = 0;

    LoadStopper stopper(db, largest.table);
    ASSERT_TRUE(stopper.locked());
    std::atomic<int> loadRc{-99};
    std::thread load([&] { loadRc = do_load(l.b); });
    const bool killed = stopper.stopWaitingLoad();
    stopper.release();
    load.join();
    ASSERT_TRUE(killed);
    ASSERT_NE(loadRc.load(), 0);
    const std::string status = wevtest::readFile(l.b->status_file);
    EXPECT_NE(status.find("? LOAD_FAILED\n"), std::string::npos) << status;
    EXPECT_NE(status.find("S ldap_entry 103\n"), std::string::npos) << status;
    EXPECT_NE(status.find("A " + largest.file + " 102\n"), std::string::npos) << status;

    // The next run: a restart from the status file.
    bulk_info* b2 = bulk_info_new();
    b2->instance = strdup(kOwner);
    b2->be = l.b->be;
    b2->req = l.b->req;
    b2->hdbc = l.b->hdbc;
    b2->status_file = strdup(l.b->status_file);
    b2->db_password = strdup(ri->dbuserpw);
    b2->remove_files = 0;
    snprintf(b2->script_name, sizeof b2->script_name, "%s", l.b->script_name);
    snprintf(b2->script_cmd, sizeof b2->script_cmd, "%s", l.b->script_cmd);
    ASSERT_EQ(failure_recovery(b2), 1);
    ASSERT_EQ(stream_in_status_file(b2), 0);
    snprintf(b2->load_dir, sizeof b2->load_dir, "%s", b2->status_load_dir);
    next_import_dir(b2);
    EXPECT_STREQ(b2->import_dir, l.b->import_dir);
    ASSERT_EQ(create_load_tables_script(b2->be, b2), 0);
    const std::string script = wevtest::readFile(std::string(b2->import_dir) + b2->script_name);
    expectGoldenScript("restart.ddl", db, b2);
    std::string lint;
    EXPECT_EQ(wevtest::runCommand("shellcheck -s ksh '" + std::string(b2->import_dir) + b2->script_name + "' 2>&1",
                                  &lint),
              0)
        << lint;
    EXPECT_NE(script.find("restart into " + largest.table), std::string::npos) << script;
    EXPECT_EQ(script.find("ldap_entry.msgs insert"), std::string::npos) << script;
    testing::internal::CaptureStderr();
    int rc = do_load(b2);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(rc, 0) << err;
    expectExactRows(db, l, before);
    bulk_info_free(b2);
  });
}

// The table space state of a table, its name bound as a value; the error
// report of a status record.
TEST_F(LoadRun, TableSpaceStateAndTheErrorReport) {
  inSandbox([](const wevtest::StoreDatabase&) {
    Loader l;
    ASSERT_TRUE(l.parse(people(1)));
    int32_t state = -1;
    EXPECT_EQ(get_tabspace_state(nullptr, "LDAP_ENTRY", &state), 0);
    EXPECT_EQ(state, 0);
    state = -1;
    EXPECT_NE(get_tabspace_state(nullptr, "LDAP_ENTRY' OR TABNAME <> '", &state), 0);
    EXPECT_EQ(state, -1);

    struct sqlca ca;
    memset(&ca, 0, sizeof ca);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qx7_api_check_error("NOTHING", &ca), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ca.sqlcode = -204;
    memcpy(ca.sqlstate, "42704", 5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qx7_api_check_error("SINGLE TABLESPACE QUERY", &ca), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("--- error report ---\nERROR occurred : SINGLE TABLESPACE QUERY.\nSQLCODE : -204\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("SQLSTATE 42704"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    ca.sqlcode = 100;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qx7_api_check_error("FETCH", &ca), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING - CONTINUING PROGRAM WITH WARNINGS!\n"), std::string::npos) << out;
  });
}

// The store's indexes and the entry table's primary key as the catalog
// lists them.
std::string indexes(const wevtest::StoreDatabase& db) {
  std::string out;
  for (const auto& r : db.rows("SELECT tabname, indname, colnames, uniquerule FROM syscat.indexes WHERE indschema = '" +
                               schemaOf(db) + "' ORDER BY 1, 2"))
    out += r[0] + " " + r[1] + " " + r[2] + " " + r[3] + "\n";
  return out;
}

// Dropped before the load and made again after it, the indexes and the
// primary key are as before; a work table left by an interrupted run and
// an entry table without its primary key are taken as they come.
TEST_F(LoadRun, DroppedIndexesAndPrimaryKeyComeBackAsTheCatalogHadThem) {
  inSandbox([](const wevtest::StoreDatabase& db) {
    Loader l;
    ASSERT_TRUE(l.parse(people(20)));
    const std::string original = indexes(db);
    ASSERT_NE(original.find("LDAP_ENTRY"), std::string::npos) << original;
    ASSERT_NE(original.find(" P\n"), std::string::npos) << original;
    auto indexInfoRows = [&] {
      auto r = db.rows("SELECT count(*) FROM syscat.tables WHERE tabname = 'INDEX_INFO'");
      if (r.empty() || r[0][0] == "0") return std::string("none");
      return db.rows("SELECT count(*) FROM " + schemaOf(db) + ".INDEX_INFO")[0][0];
    };

    ASSERT_EQ(drop_indexes(l.b->be), 0);
    const std::string dropped = indexes(db);
    EXPECT_EQ(dropped.find("LDAP_ENTRY"), std::string::npos) << dropped;
    EXPECT_EQ(dropped.find("OBJECTCLASS"), std::string::npos) << dropped;
    const std::string saved = indexInfoRows();
    EXPECT_NE(saved, "none");
    EXPECT_NE(saved, "0");

    // A second drop finds the work table of the first: its rows stay, the
    // indexes it names are gone already.
    ASSERT_EQ(drop_indexes(l.b->be), 0);
    EXPECT_EQ(indexInfoRows(), saved);
    EXPECT_EQ(indexes(db), dropped);

    ASSERT_EQ(create_indexes(l.b->be), 0);
    EXPECT_EQ(indexes(db), original);
    EXPECT_EQ(indexInfoRows(), "none");

    // Without a primary key the drop goes on with the indexes, and the
    // creation adds the key.
    ASSERT_TRUE(db.psql("ALTER TABLE " + schemaOf(db) + ".LDAP_ENTRY DROP CONSTRAINT " +
                        db.rows("SELECT conname FROM pg_constraint WHERE contype = 'p' AND conrelid = '" +
                                schemaOf(db) + ".ldap_entry'::regclass")[0][0]));
    ASSERT_EQ(drop_indexes(l.b->be), 0);
    ASSERT_EQ(create_indexes(l.b->be), 0);
    EXPECT_EQ(indexes(db), original);
    // Nothing saved: only the primary key is made.
    ASSERT_EQ(create_indexes(l.b->be), 0);
    EXPECT_EQ(indexes(db), original);
  });
}

// The program's answers to the options it refuses, before any instance
// is looked at: each message and exit status.
TEST(MassimportOptions, RefusedValuesGiveTheirMessageAndStatus) {
  const std::string at501 = "/" + std::string(500, 'a'), at502 = "/" + std::string(501, 'a');
  struct Row {
    std::string args;
    int rc;
    std::string message;
  } const rows[] = {
      {"-i x -E 1000001", 89, "QMZBLK018E"},
      {"-i x -E -1", 89, "QMZBLK018E"},
      {"-i x -k 0", 89, "QMZBLK026E"},
      {"-i x -k many", 89, "QMZBLK026E"},
      {"-i x -L " + at502, 89, "QMZBLK023E The directory of the -L option must have fewer than 502 characters."},
      {"-i x -a bogus", 89, "QMZBLK016E"},
      {"-i x -S maybe", 89, "QMZBLK021E"},
      {"-i x -A maybe", 89, "QMZBLK015E"},
      {"-i x -C maybe", 89, "QMZBLK017E"},
      {"-i x -e maybe", 89, "QMZBLK019E"},
      {"-i x -R maybe", 89, "QMZBLK024E"},
      {"-i x -P maybe", 89, "QMZBLK020E"},
      {"-i x -X maybe", 89, "QMZBLK022E"},
      {"-i x -e yes", 89, "QMZBLK111E"},
      {"-i x -e yes -C no", 89, "QMZBLK111E"},
      // A command line the program cannot read is an error too: usage, 89.
      {"-D", 89, "-o output file for operational attributes"},
      {"-i", 89, "-o output file for operational attributes"},
      {"word", 89, "-o output file for operational attributes"},
      {"-?", 0, "-o output file for operational attributes"},
  };
  const std::string env = std::string("NLSPATH='") + WEV_CATALOG_DIR + "/%N' LANG=C ";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    std::string out;
    int rc = wevtest::runCommand(env + WEV_MASSIMPORT_PROGRAM + " " + r.args + " 2>&1", &out);
    EXPECT_EQ(rc, r.rc) << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
  }
  // 501 characters pass the option check (the instance check comes next).
  std::string out;
  wevtest::runCommand(env + WEV_MASSIMPORT_PROGRAM + " -i x -L " + at501 + " 2>&1", &out);
  EXPECT_EQ(out.find("QMZBLK023E"), std::string::npos) << out;
}

// ---- The program on a registered instance ----

const char kInst[] = "midrv";

// The instance "midrv": its account, repository entry, tree, key stashes
// and configuration file naming the test's database; its database
// instance is of the same name, served by the shared cluster.
class Instance {
 public:
  // localhost: cn=localhost is a suffix of the back end too, as in the
  // shipped configurations (its policy entries can then be loaded).
  Instance(const wevtest::StoreDatabase& db, bool localhost, const std::vector<std::string>& suffixes = {})
      : db_(db), kit_(db.instanceDir()), localhost_(localhost), suffixes_(suffixes) {}

  std::string home() const { return std::string("/home/") + kInst + "/wevslapd-" + kInst; }
  std::string status() const { return home() + "/logs/massimport_status"; }
  std::string importDir() const { return home() + "/tmp/ldapimport/"; }

  void make() {
    std::string out;
    ASSERT_EQ(wevtest::runCommand(std::string("useradd -m -s /bin/sh ") + kInst + " 2>&1", &out), 0) << out;
    {
      WEVInstanceUtils::ServerInstanceRepository r;
      ASSERT_EQ(r.addServerInstance(kInst, (std::string("/home/") + kInst).c_str(), "6.0", "test instance"), 0);
    }
    const std::string etc = home() + "/etc";
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + etc + " " + home() + "/logs " + home() + "/tmp"), 0);
    char* sync = nullptr;
    ASSERT_EQ(createKeyStashFiles((etc + "/orvslapdcfg.ksf").c_str(), (etc + "/orvslapddir.ksf").c_str(),
                                  "seed-for-the-loader", &sync),
              0);
    const std::string cryptoSync = sync;
    free(sync);
    hostrttest::Attrs rdbm = {{"orv-slapdDbInstance", {kInst}}};
    if (localhost_) rdbm.push_back({"orv-slapdSuffix", {"cn=localhost"}});
    if (!suffixes_.empty()) rdbm.push_back({"orv-slapdSuffix", suffixes_});
    mitest::writeStoreConfig(etc + "/orvslapd.conf", db_, {{"orv-slapdCryptoSync", {cryptoSync}}}, rdbm);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(wevtest::runCommand(std::string("chown -R ") + kInst + ": /home/" + kInst + " && chmod 0770 " +
                                  home() + " " + etc + " " + home() + "/logs " + home() + "/tmp && chmod 0660 " +
                                  etc + "/*"),
              0);
    // The database instance of the owner's name: the test database's
    // catalog, reached over TCP; qx7 in its home's bin directory.
    const std::string qxhome = db_.instanceDir() + "/home";
    std::ofstream(db_.instanceDir() + "/qx7/cfg/instances", std::ios::app) << kInst << "\t" << qxhome << "\n";
    const auto& c = db_.cluster();
    std::ofstream(qxhome + "/qxhome/run/instance.state")
        << "port=" << c.port << "\nsocket=127.0.0.1\npid=" << c.pid << "\n";
    const std::string adm = db_.shareAdminPassword();
    ASSERT_FALSE(adm.empty());
    std::ofstream(qxhome + "/qxhome/cfg/adm.pgpass") << "*:*:*:qx7adm:" << adm << "\n";
    ASSERT_EQ(wevtest::runCommand("chmod 755 '" + db_.instanceDir() + "' '" + qxhome + "' && chown " + kInst + " '" +
                                  qxhome + "/qxhome/cfg/adm.pgpass'"),
              0);
    ASSERT_EQ(wevtest::runCommand(std::string("mkdir -p /home/") + kInst + "/qxhome/bin && ln -s " + WEV_QX7_PROGRAM +
                                  " /home/" + kInst + "/qxhome/bin/qx7"),
              0);
  }

  // The input file, the owner's.
  std::string input(const std::string& name, const std::string& ldif) const {
    const std::string path = std::string("/home/") + kInst + "/" + name;
    std::ofstream(path) << ldif;
    wevtest::runCommand(std::string("chown ") + kInst + " " + path);
    return path;
  }

  struct Result {
    int rc;
    std::string out;
  };
  Result run(const std::string& args, const std::string& env = "", const std::string& stdinText = "") const {
    return runProgram(WEV_MASSIMPORT_PROGRAM, args, env, stdinText);
  }
  Result runProgram(const std::string& program, const std::string& args, const std::string& env = "",
                    const std::string& stdinText = "") const {
    Result r;
    std::string cmd = std::string("cd / && QX7INSTANCE=") + kInst + " NLSPATH='" + WEV_CATALOG_DIR +
                      "/%N' TISDIR='" + WEV_TEST_TISDIR + "' LANG=C.UTF-8 " + env + " " + program + " -I " +
                      kInst + " " + args;
    if (!stdinText.empty())
      cmd = "printf '" + stdinText + "' | (" + cmd + ")";
    else
      cmd += " </dev/null";
    r.rc = wevtest::runCommand(cmd + " 2>&1", &r.out);
    return r;
  }

  // The program started in a process group of its own (as a shell starts
  // a job), its output into a file; wait() gives its status and output.
  struct Started {
    pid_t pid = -1;
    std::string out;
  };
  Started start(const std::string& args, const std::string& env = "") const {
    return startProgram(WEV_MASSIMPORT_PROGRAM, args, env);
  }
  Started startProgram(const std::string& program, const std::string& args, const std::string& env = "") const {
    Started st;
    st.out = "/tmp/massimport-run-" + std::to_string(getpid()) + ".out";
    const std::string cmd = std::string("cd / && exec env QX7INSTANCE=") + kInst + " NLSPATH='" + WEV_CATALOG_DIR +
                            "/%N' TISDIR='" + WEV_TEST_TISDIR + "' LANG=C.UTF-8 " + env + " " + program + " -I " +
                            kInst + " " + args + " </dev/null >" + st.out + " 2>&1";
    fflush(nullptr);
    st.pid = fork();
    if (st.pid == 0) {
      setpgid(0, 0);
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (st.pid > 0) setpgid(st.pid, st.pid);
    return st;
  }
  static Result wait(const Started& st) {
    int status = 0;
    while (waitpid(st.pid, &status, 0) < 0 && errno == EINTR) {
    }
    Result r{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), wevtest::readFile(st.out)};
    unlink(st.out.c_str());
    return r;
  }

  // The processes of the instance's owner in this sandbox (its mount
  // namespace): the loader, its script, qx7 and the database sessions all
  // run as the owner.
  std::vector<std::string> ownerProcesses() const {
    std::vector<std::string> out;
    const passwd* pw = getpwnam(kInst);
    if (!pw) return out;
    char self[64] = "";
    const ssize_t sl = readlink("/proc/self/ns/mnt", self, sizeof self - 1);
    if (sl <= 0) return out;
    self[sl] = 0;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      if (!isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
      const std::string dir = std::string("/proc/") + e->d_name;
      char ns[64] = "";
      const ssize_t nl = readlink((dir + "/ns/mnt").c_str(), ns, sizeof ns - 1);
      if (nl <= 0) continue;
      ns[nl] = 0;
      struct stat pst;
      if (strcmp(ns, self) != 0 || stat(dir.c_str(), &pst) != 0 || pst.st_uid != pw->pw_uid) continue;
      std::string cmdline = wevtest::readFile(dir + "/cmdline");
      for (char& c : cmdline)
        if (c == 0) c = ' ';
      // A zombie that its parent has not reaped yet runs no more.
      const std::string stat = wevtest::readFile(dir + "/stat");
      const size_t paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') continue;
      out.push_back(std::string(e->d_name) + " " + cmdline);
    }
    closedir(d);
    return out;
  }

  // The entries of the suffix the tests load (the store adds entries of
  // its own at its first start).
  size_t entries() const {
    auto r = db_.rows("SELECT count(*) FROM " + schemaOf(db_) + ".LDAP_ENTRY WHERE DN LIKE '%O=EXAMPLE'");
    return r.size() == 1 ? std::stoul(r[0][0]) : 0;
  }
  size_t rows(const std::string& table) const {
    auto r = db_.rows("SELECT count(*) FROM " + schemaOf(db_) + "." + table);
    return r.size() == 1 ? std::stoul(r[0][0]) : 0;
  }
  // No table of the store holds a row twice (EID with its value).
  void expectNoDuplicates(const std::vector<std::string>& attrs) const {
    const std::string s = schemaOf(db_);
    std::vector<std::pair<std::string, std::string>> keys = {{"LDAP_ENTRY", "EID"}, {"LDAP_DESC", "AEID, DEID"}};
    for (const std::string& a : attrs) {
      asyntaxinfo* info = ldcf_api_attr_get_info(a.c_str(), 0);
      keys.push_back({info->asi_table_name + strlen(s.c_str()) + 1, std::string("EID, ") + info->asi_value_column->col_name});
    }
    for (const auto& [table, key] : keys) {
      auto d = db_.rows("SELECT count(*) FROM (SELECT " + key + " FROM " + s + "." + table + " GROUP BY " + key +
                        " HAVING count(*) > 1) d");
      EXPECT_EQ(d.size() == 1 ? d[0][0] : "?", "0") << table;
    }
  }

 private:
  const wevtest::StoreDatabase& db_;
  wevtest::CryptoKitHome kit_;
  bool localhost_ = false;
  std::vector<std::string> suffixes_;  // beyond o=example and cn=localhost
};

void onInstance(const std::function<void(const wevtest::StoreDatabase&, Instance&)>& body, bool localhost = false,
                const std::vector<std::string>& suffixes = {}) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.empty = {"/opt/ORV", "/home"};
  box.run([&] {
    // The repository's files belong to the directory's own account.
    ASSERT_EQ(wevtest::runCommand("(getent group wevldap >/dev/null || groupadd wevldap) && "
                                  "(getent passwd wevldap >/dev/null || useradd -M -g wevldap wevldap)"),
              0);
    ASSERT_EQ(mkdir("/opt/ORV/ldap", 0755), 0);
    wevtest::StoreDatabase db("midrv", true);
    {
      wevtest::StoreSession s(db);
      s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE");
    }
    InitPrintMessage();
    Instance inst(db, localhost, suffixes);
    inst.make();
    if (::testing::Test::HasFatalFailure()) return;
    // The schema of the test process, for the attribute tables' names.
    mitest::storeSetup().db = &db;
    if (!mitest::Store::get().ok()) ADD_FAILURE() << mitest::Store::get().why();
    body(db, inst);
  });
}

// A parse-only run leaves its status file and script; a load-only run
// loads them and removes the file; load-only without a status file stops;
// a further parse-only status file is set aside by a parse-and-load run.
TEST(MassimportProgram, ParseOnlyThenLoadOnlyAndTheStatusFileSetAside) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const size_t entries = inst.entries();
    const std::string first = inst.input("first.ldif", people(30));
    auto r = inst.run("-i " + first + " -a parseonly -b", "LOAD_INDEXING_MODE=Rebuild");
    ASSERT_EQ(r.rc, 0) << r.out;
    std::string status = wevtest::readFile(inst.status());
    EXPECT_NE(status.find("? PARSE_ONLY\n"), std::string::npos) << status;
    EXPECT_NE(status.find("! " + inst.home() + "/tmp/ldapimport\n"), std::string::npos) << status;
    EXPECT_EQ(inst.entries(), entries);
    const std::string script = wevtest::readFile(inst.importDir() + db.dbname() + ".ddl");
    EXPECT_NE(script.find(" indexing mode rebuild\"\n"), std::string::npos) << script;

    r = inst.run("-i " + first + " -a loadonly -b");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(inst.entries(), entries + 32);
    EXPECT_EQ(inst.rows("SN"), 30u);
    EXPECT_FALSE(doesFileExist(inst.status().c_str()));
    inst.expectNoDuplicates({"objectclass", "cn", "sn", "description"});

    r = inst.run("-i " + first + " -a loadonly -b");
    EXPECT_EQ(r.rc, 80) << r.out;
    EXPECT_NE(r.out.find("QMZBLK037E"), std::string::npos) << r.out;

    // Another unit: parse only, then parse and load sets the file aside.
    std::string more;
    for (int i = 0; i < 5; ++i)
      more += "dn: cn=more" + std::to_string(i) + ",ou=people,o=example\nobjectclass: person\ncn: more" +
              std::to_string(i) + "\nsn: m\n\n";
    const std::string second = inst.input("second.ldif", more);
    r = inst.run("-i " + second + " -a parseonly -b", "LOAD_INDEXING_MODE=fast");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(wevtest::readFile(inst.importDir() + db.dbname() + ".ddl").find("indexing mode"), std::string::npos);
    r = inst.run("-i " + second + " -b -s x");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("QMZBLK036I"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QMZBLK029W"), std::string::npos) << r.out;
    EXPECT_EQ(inst.entries(), entries + 37);
    std::string logs;
    wevtest::runCommand("ls " + inst.home() + "/logs", &logs);
    EXPECT_NE(logs.find("massimport_status."), std::string::npos) << logs;
  });
}

// The exit statuses of runs that stop before or around the load.
TEST(MassimportProgram, ExitStatusesOfTheRun) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const std::string in = inst.input("in.ldif", people(3));
    const std::string taken = inst.input("taken", "x\n");
    struct Row {
      std::string args, env, stdinText;
      int rc;
      std::string message;
    } const rows[] = {
        {"-i " + in + " -o " + taken, "", "", 1, "QMZBLK032E"},
        {"-i " + in + " -o /home/midrv/new.out -t " + taken, "", "", 89, "QMZBLK031E"},
        {"-i " + in + " -t /home/midrv/none", "", "", 1, "QMZBLK013E"},
        {"-i " + in + " -a loadonly -b", "", "", 80, "QMZBLK037E"},
        {"-i " + in + " -v", "", "n\\n", 255, "Type y to go on"},
        {"-i /home/midrv/missing.ldif", "", "", 1, "QMZBLK071E"},
        {"-i " + in + " -G -b", "", "", 32, "QMZBLK064E"},
        {"-i " + in + " -E 0 -b -a parseonly", "MASSIMPORT_REPORT_CHUNK=0", "", 0, "QMZBLK004I"},
    };
    for (const Row& r : rows) {
      SCOPED_TRACE(r.args);
      auto got = inst.run(r.args, r.env, r.stdinText);
      EXPECT_EQ(got.rc, r.rc) << got.out;
      EXPECT_NE(got.out.find(r.message), std::string::npos) << got.out;
    }
    unlink(inst.status().c_str());
    // Without access-control processing the source rows are loaded too.
    std::string noAcl = "dn: o=example\nobjectclass: organization\no: example\naclentry: access-id:cn=x:normal:rsc\n\n"
                        "dn: ou=noacl,o=example\nobjectclass: organizationalUnit\nou: noacl\n\n";
    const size_t perms = inst.rows("ACLPERM");
    auto plain = inst.run("-i " + inst.input("noacl.ldif", noAcl) + " -b -A no");
    EXPECT_EQ(plain.rc, 0) << plain.out;
    EXPECT_EQ(inst.entries(), 2u);
    EXPECT_EQ(inst.rows("ACLPERM"), perms);
    ASSERT_TRUE(db.psql("DELETE FROM " + schemaOf(db) + ".LDAP_ENTRY WHERE DN LIKE '%O=EXAMPLE'"));
    // The server connected to the database stops the loader; another
    // loader does not.
    {
      wevtest::StoreSession server(db);
      ASSERT_EQ(server.exec("SET application_name = 'orvslapd'"), SQL_SUCCESS);
      auto got = inst.run("-i " + in + " -b");
      EXPECT_EQ(got.rc, 80) << got.out;
      EXPECT_NE(got.out.find("QMZBLK014E"), std::string::npos) << got.out;
    }
    {
      wevtest::StoreSession other(db);
      ASSERT_EQ(other.exec("SET application_name = 'massimport'"), SQL_SUCCESS);
      auto got = inst.run("-i " + in + " -b");
      EXPECT_EQ(got.rc, 0) << got.out;
    }
  });
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// -e yes -C yes leaves the store's indexes and primary key as they were;
// the error limit and the report chunk as the environment and -E set them.
TEST(MassimportProgram, IndexesErrorLimitAndReportChunk) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const std::string in = inst.input("in.ldif", people(3));
    auto r = inst.run("-i " + in + " -b");
    ASSERT_EQ(r.rc, 0) << r.out;
    // A second load into the tables the first one made.
    std::string next;
    for (int i = 0; i < 3; ++i)
      next += "dn: cn=next" + std::to_string(i) + ",ou=people,o=example\nobjectclass: person\ncn: n\nsn: n\n\n";
    const std::string second = inst.input("next.ldif", next);
    const std::string before = indexes(db);
    r = inst.run("-i " + second + " -b -e yes -C yes");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(indexes(db), before);
    EXPECT_EQ(inst.entries(), 8u);

    std::string bad;
    for (int i = 0; i < 3; ++i) bad += "dn: cn=bad" + std::to_string(i) + ",ou=people,o=example\ncn: bad\n\n";
    const std::string rejects = inst.input("bad.ldif", bad);
    r = inst.run("-i " + rejects + " -b");
    EXPECT_EQ(r.rc, 255) << r.out;
    EXPECT_NE(r.out.find("QMZBLK044I 1 entries"), std::string::npos) << r.out;
    r = inst.run("-i " + rejects + " -b -E 0");
    EXPECT_EQ(r.rc, 255) << r.out;
    EXPECT_NE(r.out.find("QMZBLK044I 3 entries"), std::string::npos) << r.out;

    std::string more;
    for (int i = 0; i < 4; ++i)
      more += "dn: cn=chunk" + std::to_string(i) + ",ou=people,o=example\nobjectclass: person\ncn: c\nsn: c\n\n";
    const std::string chunked = inst.input("chunk.ldif", more);
    r = inst.run("-i " + chunked + " -b -a parseonly", "MASSIMPORT_REPORT_CHUNK=1");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_GT(occurrences(r.out, "QMZBLK004I"), 1u) << r.out;
    unlink(inst.status().c_str());
    r = inst.run("-i " + chunked + " -b -a parseonly", "MASSIMPORT_REPORT_CHUNK=0");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(occurrences(r.out, "QMZBLK004I"), 1u) << r.out;
  });
}

// The rows of a table, 0 when it does not exist yet.
size_t rowsOr0(const wevtest::StoreDatabase& db, const std::string& table) {
  std::string out;
  if (!db.psql("SELECT count(*) FROM " + table, &out)) return 0;
  return std::stoul(out);
}

// The program's load stopped inside its largest table (its session ended
// while it waits for a lock the test holds); a second run, whatever its
// action, finishes the load from the status file: every table then holds
// the rows of its load file once.
TEST(MassimportProgram, KilledInItsLargestTableThenAnyRunFinishesIt) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    // The store's first start writes entries of its own: it is done before
    // the lock is taken.
    const std::string warm = inst.input("warm.ldif", people(0));
    ASSERT_EQ(inst.run("-i " + warm + " -b -a parseonly").rc, 0);
    unlink(inst.status().c_str());
    const std::string in = inst.input("big.ldif", people(1500));
    const std::string s = schemaOf(db);
    const std::vector<std::string> attrs = {"objectclass", "cn", "sn", "description", "orv-entryuuid"};
    std::map<std::string, size_t> before;
    for (const char* t : {"LDAP_ENTRY", "LDAP_DESC", "SRC"}) before[s + "." + t] = rowsOr0(db, s + "." + t);
    for (const std::string& a : attrs) {
      asyntaxinfo* info = ldcf_api_attr_get_info(a.c_str(), 0);
      before[info->asi_table_name] = rowsOr0(db, info->asi_table_name);
    }
    const std::string largest = ldcf_api_attr_get_info("objectclass", 0)->asi_table_name;
    ASSERT_TRUE(db.psql("SELECT 1 FROM " + largest + " LIMIT 1"));
    LoadStopper stopper(db, largest);
    ASSERT_TRUE(stopper.locked());
    Instance::Result first{-99, ""};
    // The first run keeps the indexes while it loads, so that the lock
    // stops it in its COPY (an index drop needs the whole table); the
    // second one loads as by default.
    std::thread load([&] { first = inst.run("-i " + in + " -b", "LOAD_INDEXING_MODE=incremental"); });
    const bool killed = stopper.stopWaitingLoad();
    stopper.release();
    load.join();
    ASSERT_TRUE(killed) << first.out;
    ASSERT_NE(first.rc, 0) << first.out;
    const std::string status = wevtest::readFile(inst.status());
    EXPECT_NE(status.find("? LOAD_FAILED\n"), std::string::npos) << status;
    EXPECT_NE(status.find("A objectClass 102\n"), std::string::npos) << status;

    // Any action: the run becomes the restart; the files stay for the check.
    auto second = inst.run("-i " + in + " -b -a parseonly -R no");
    ASSERT_EQ(second.rc, 0) << second.out;
    EXPECT_NE(second.out.find("QMZBLK035I"), std::string::npos) << second.out;
    EXPECT_FALSE(doesFileExist(inst.status().c_str()));
    EXPECT_EQ(inst.entries(), 1502u);
    for (const auto& [table, had] : before) {
      SCOPED_TRACE(table);
      std::string file = table.substr(table.find('.') + 1);
      size_t want = 0;
      if (file == "LDAP_ENTRY") {
        want = 1502;
      } else {
        std::string name = file == "LDAP_DESC" ? "ldap_desc" : file == "SRC" ? "aclsrc" : "";
        for (const std::string& a : attrs)
          if (ldcf_api_attr_get_info(a.c_str(), 0)->asi_table_name == table) name = ldcf_api_attr_get_info(a.c_str(), 0)->asi_names[0];
        want = lineCount(wevtest::readFile(inst.importDir() + name));
        ASSERT_GT(want, 0u) << name;
      }
      EXPECT_EQ(rowsOr0(db, table), had + want);
    }
    inst.expectNoDuplicates(attrs);
  });
}

// A rolling run of four rounds whose second round's load fails: the next
// run finishes that round and goes on with the third and fourth, and
// every entry is in once.
TEST(MassimportProgram, RollingRunFailedInRoundTwoOfFourGoesOnAfterTheRestart) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const size_t entries = inst.entries(), sn = inst.rows("SN");
    // 20 entries, rounds of 5.
    const std::string in = inst.input("rolling.ldif", people(18));
    const std::string s = schemaOf(db);
    auto snCol = db.rows("SELECT column_name FROM information_schema.columns WHERE table_schema = lower('" + s +
                         "') AND table_name = 'sn' AND column_name <> 'eid' ORDER BY ordinal_position LIMIT 1");
    ASSERT_EQ(snCol.size(), 1u);
    // Round 2 holds user3 to user7; its entry user5 shares the value of
    // user0, whose row round 1 loaded.
    std::string text = wevtest::readFile(in);
    replaceAll(text, "sn: s5\n", "sn: s0\n");
    std::ofstream(in) << text;
    ASSERT_TRUE(db.psql("CREATE UNIQUE INDEX mi_sn_once ON " + s + ".sn (" + snCol[0][0] + ")"));
    auto r = inst.run("-i " + in + " -k 5 -b");
    ASSERT_EQ(r.rc, 255) << r.out;
    const std::string status = wevtest::readFile(inst.status());
    EXPECT_NE(status.find("? LOAD_FAILED\n"), std::string::npos) << status;
    EXPECT_NE(status.find("\nR 5 2 "), std::string::npos) << status;
    ASSERT_TRUE(db.psql("DROP INDEX " + s + ".mi_sn_once"));

    r = inst.run("-i " + in + " -k 5 -b");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("QMZBLK035I"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QMZBLK055I 20 entries have been loaded in 4 rounds."), std::string::npos) << r.out;
    EXPECT_EQ(inst.entries(), entries + 20);
    EXPECT_EQ(inst.rows("SN"), sn + 18);
    EXPECT_FALSE(doesFileExist(inst.status().c_str()));
    inst.expectNoDuplicates({"objectclass", "cn", "sn", "description"});
    for (int i = 0; i < 18; ++i) {
      auto n = db.rows("SELECT count(*) FROM " + s + ".LDAP_ENTRY WHERE DN = 'CN=USER" + std::to_string(i) +
                       ",OU=PEOPLE,O=EXAMPLE'");
      EXPECT_EQ(n.size() == 1 ? n[0][0] : "?", "1") << i;
    }
  });
}

// ---- Interrupted loads ----

// The loaded tree as the tables hold it, by DN (identifiers and the
// values each load makes anew, time stamps and entry UUIDs, differ from
// load to load): the entries, the ancestor-descendant pairs, the number of
// rows of every table per entry, and the values of the user attributes.
std::string treeOf(const wevtest::StoreDatabase& db) {
  const std::string s = schemaOf(db);
  const std::string mine = "(SELECT EID, DN FROM " + s + ".LDAP_ENTRY WHERE DN LIKE '%O=EXAMPLE')";
  std::string out;
  auto one = [&](const std::string& what, const std::string& sql) {
    auto r = db.rows(sql);
    out += what + ": " + (r.size() == 1 ? r[0][0] : "?") + "\n";
  };
  one("entries", "SELECT count(*) || ' ' || md5(coalesce(string_agg(DN, ',' ORDER BY DN), '')) FROM " + mine + " m");
  one("descendants", "SELECT count(*) || ' ' || md5(coalesce(string_agg(a.DN || '>' || d.DN, ',' ORDER BY a.DN, d.DN), "
                     "'')) FROM " + s + ".LDAP_DESC x JOIN " + mine + " a ON a.EID = x.AEID JOIN " + mine +
                     " d ON d.EID = x.DEID");
  auto tables = db.rows("SELECT table_name FROM information_schema.columns WHERE table_schema = lower('" + s +
                        "') AND column_name = 'eid' AND table_name <> 'ldap_entry' ORDER BY table_name");
  for (const auto& t : tables) one(t[0], "SELECT count(*) FROM " + s + "." + t[0] + " x JOIN " + mine + " m USING (EID)");
  for (const char* a : {"objectclass", "cn", "sn", "description"}) {
    const std::string table = ldcf_api_attr_get_info(a, 0)->asi_table_name;
    one(a, "SELECT md5(string_agg(m.DN || '=' || (to_jsonb(x) - 'eid')::text, ',' ORDER BY m.DN, (to_jsonb(x) - "
           "'eid')::text)) FROM " + table + " x JOIN " + mine + " m USING (EID)");
  }
  return out;
}

// The loaded tree removed again, for the next load of the same input.
void removeTree(const wevtest::StoreDatabase& db) {
  const std::string s = schemaOf(db);
  const std::string mine = "(SELECT EID FROM " + s + ".LDAP_ENTRY WHERE DN LIKE '%O=EXAMPLE')";
  auto tables = db.rows("SELECT table_name FROM information_schema.columns WHERE table_schema = lower('" + s +
                        "') AND column_name = 'eid' AND table_name <> 'ldap_entry'");
  for (const auto& t : tables) ASSERT_TRUE(db.psql("DELETE FROM " + s + "." + t[0] + " WHERE EID IN " + mine)) << t[0];
  ASSERT_TRUE(db.psql("DELETE FROM " + s + ".LDAP_DESC WHERE DEID IN " + mine + " OR AEID IN " + mine));
  ASSERT_TRUE(db.psql("DELETE FROM " + s + ".LDAP_ENTRY WHERE EID IN " + mine));
}

// A load interrupted at several points, by SIGINT or SIGTERM to the
// program or SIGKILL to its whole process group: nothing it started runs
// on, it leaves its status file, and the next run with the same input (as
// the README says) gives the tree of an uninterrupted load. The points:
// once the load is about to start; while one table's load waits (a lock
// the test holds) after the others are in, the entries without their
// descendant rows or with them.
TEST(MassimportProgram, InterruptedLoadThenTheRestartGivesTheCleanLoadsTree) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const std::string warm = inst.input("warm.ldif", people(0));
    ASSERT_EQ(inst.run("-i " + warm + " -b -a parseonly").rc, 0);
    unlink(inst.status().c_str());
    const std::string in = inst.input("people.ldif", people(3000));
    auto clean = inst.run("-i " + in + " -b");
    ASSERT_EQ(clean.rc, 0) << clean.out;
    const std::string want = treeOf(db);
    ASSERT_NE(want.find("entries: 3002 "), std::string::npos) << want;
    removeTree(db);
    if (::testing::Test::HasFatalFailure()) return;

    const std::string s = schemaOf(db);
    const std::string objectclass = ldcf_api_attr_get_info("objectclass", 0)->asi_table_name;
    struct Case {
      int sig;
      bool group;         // the signal to the program's process group
      std::string held;   // the table whose load is held; "" stops at the load's start
    } const cases[] = {
        {SIGINT, false, ""},
        {SIGTERM, false, s + ".LDAP_DESC"},
        {SIGINT, false, objectclass},
        {SIGKILL, true, ""},
        {SIGKILL, true, s + ".LDAP_DESC"},
        {SIGKILL, true, objectclass},
        {SIGTERM, false, objectclass},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.group ? " to the group" : "") + " at " +
                   (c.held.empty() ? "the start" : c.held));
      std::unique_ptr<LoadStopper> stopper;
      if (!c.held.empty()) {
        stopper = std::make_unique<LoadStopper>(db, c.held);
        ASSERT_TRUE(stopper->locked());
      }
      // The indexes stay while it loads, so that the lock stops the load
      // in its COPY.
      auto run = inst.start("-i " + in + " -b", "LOAD_INDEXING_MODE=incremental");
      ASSERT_GT(run.pid, 0);
      bool reached = false;
      if (c.held.empty()) {
        reached = wevtest::waitFor(
            [&] { return wevtest::readFile(inst.status()).find("? LOAD_FAILED\n") != std::string::npos; },
            std::chrono::seconds(120));
      } else {
        // Its load waits for the lock once the smaller tables are in.
        reached = wevtest::waitFor(
            [&] {
              auto w = db.rows("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                               "wait_event_type = 'Lock' AND query ILIKE 'COPY%'");
              return w.size() == 1 && w[0][0] != "0" &&
                     lineCount(wevtest::readFile(inst.importDir() + "massimport_status.tmp")) >= 3;
            },
            std::chrono::seconds(120));
      }
      kill(c.group ? -run.pid : run.pid, c.sig);
      auto first = Instance::wait(run);
      ASSERT_TRUE(reached) << first.out;
      EXPECT_NE(first.rc, 0) << first.out;
      if (c.sig != SIGKILL) EXPECT_EQ(first.rc, 128 + c.sig) << first.out;
      // What it started ends with it (after a SIGKILL its watcher stops
      // the script).
      std::vector<std::string> left;
      if (c.sig != SIGKILL) {
        left = inst.ownerProcesses();
      } else {
        wevtest::waitFor([&] { return (left = inst.ownerProcesses()).empty(); }, std::chrono::seconds(60));
      }
      EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
      EXPECT_NE(wevtest::readFile(inst.status()).find("? LOAD_FAILED\n"), std::string::npos);
      if (stopper) stopper->release();

      auto again = inst.run("-i " + in + " -b");
      ASSERT_EQ(again.rc, 0) << again.out;
      EXPECT_NE(again.out.find("QMZBLK035I"), std::string::npos) << again.out;
      EXPECT_FALSE(doesFileExist(inst.status().c_str()));
      EXPECT_EQ(treeOf(db), want);
      inst.expectNoDuplicates({"objectclass", "cn", "sn", "description"});
      EXPECT_TRUE(inst.ownerProcesses().empty());
      removeTree(db);
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

// A rolling run stopped after its first round: between the rounds (killed
// with its group) and in the second round's load (SIGTERM while a table's
// load is held). The next run finishes the round and goes on with the
// rest: the tree of an uninterrupted load.
TEST(MassimportProgram, InterruptedRollingRunGoesOnWithItsRounds) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const std::string warm = inst.input("warm.ldif", people(0));
    ASSERT_EQ(inst.run("-i " + warm + " -b -a parseonly").rc, 0);
    unlink(inst.status().c_str());
    const std::string in = inst.input("people.ldif", people(2998));
    auto clean = inst.run("-i " + in + " -b");
    ASSERT_EQ(clean.rc, 0) << clean.out;
    const std::string want = treeOf(db);
    removeTree(db);
    if (::testing::Test::HasFatalFailure()) return;
    const std::string objectclass = ldcf_api_attr_get_info("objectclass", 0)->asi_table_name;
    for (const bool held : {false, true}) {
      SCOPED_TRACE(held ? "SIGTERM in round two's load" : "SIGKILL to the group after round one");
      auto run = inst.start("-i " + in + " -b -k 1000", "LOAD_INDEXING_MODE=incremental");
      ASSERT_GT(run.pid, 0);
      const bool between = wevtest::waitFor(
          [&] { return wevtest::readFile(run.out).find("QMZBLK067I") != std::string::npos; }, std::chrono::seconds(120));
      std::unique_ptr<LoadStopper> stopper;
      bool waiting = true;
      if (held) {
        stopper = std::make_unique<LoadStopper>(db, objectclass);
        waiting = stopper->locked() && wevtest::waitFor(
                                           [&] {
                                             auto w = db.rows("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                                              "current_database() AND wait_event_type = 'Lock' AND "
                                                              "query ILIKE 'COPY%'");
                                             return w.size() == 1 && w[0][0] != "0";
                                           },
                                           std::chrono::seconds(120));
        kill(run.pid, SIGTERM);
      } else {
        kill(-run.pid, SIGKILL);
      }
      auto first = Instance::wait(run);
      ASSERT_TRUE(between) << first.out;
      ASSERT_TRUE(waiting) << first.out;
      EXPECT_NE(first.rc, 0) << first.out;
      std::vector<std::string> left;
      wevtest::waitFor([&] { return (left = inst.ownerProcesses()).empty(); }, std::chrono::seconds(60));
      EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
      if (stopper) stopper->release();
      const std::string status = wevtest::readFile(inst.status());
      EXPECT_NE(status.find("\nR 1000 "), std::string::npos) << status;

      auto again = inst.run("-i " + in + " -b -k 1000");
      ASSERT_EQ(again.rc, 0) << status << "\n----\n" << again.out;
      EXPECT_NE(again.out.find("QMZBLK035I"), std::string::npos) << again.out;
      EXPECT_NE(again.out.find("QMZBLK055I 3000 entries have been loaded in 3 rounds."), std::string::npos) << again.out;
      EXPECT_FALSE(doesFileExist(inst.status().c_str()));
      EXPECT_EQ(treeOf(db), want);
      inst.expectNoDuplicates({"objectclass", "cn", "sn", "description"});
      removeTree(db);
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

// A second load of the instance is refused while one runs, naming it; the
// lock goes with the run.
TEST(MassimportProgram, ASecondLoadIsRefusedWhileOneRuns) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const std::string warm = inst.input("warm.ldif", people(0));
    ASSERT_EQ(inst.run("-i " + warm + " -b -a parseonly").rc, 0);
    unlink(inst.status().c_str());
    const std::string in = inst.input("people.ldif", people(500));
    const std::string objectclass = ldcf_api_attr_get_info("objectclass", 0)->asi_table_name;
    LoadStopper stopper(db, objectclass);
    ASSERT_TRUE(stopper.locked());
    auto run = inst.start("-i " + in + " -b", "LOAD_INDEXING_MODE=incremental");
    ASSERT_TRUE(wevtest::waitFor(
        [&] {
          auto w = db.rows("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                           "wait_event_type = 'Lock' AND query ILIKE 'COPY%'");
          return w.size() == 1 && w[0][0] != "0";
        },
        std::chrono::seconds(120)));
    const std::string statusBefore = wevtest::readFile(inst.status());
    auto second = inst.run("-i " + in + " -b");
    EXPECT_EQ(second.rc, 80) << second.out;
    EXPECT_NE(second.out.find("QMZBLK014E massimport (process " + std::to_string(run.pid) + ")"), std::string::npos)
        << second.out;
    EXPECT_EQ(wevtest::readFile(inst.status()), statusBefore);
    EXPECT_TRUE(doesFileExist((inst.importDir() + db.dbname() + ".ddl").c_str()));
    stopper.release();
    auto first = Instance::wait(run);
    EXPECT_EQ(first.rc, 0) << first.out;
    EXPECT_EQ(inst.entries(), 502u);
    EXPECT_FALSE(doesFileExist(inst.status().c_str()));
  });
}

// ---- Members added to existing groups (-G) ----

// The member rows of a group, by its normalised DN.
size_t memberRows(const wevtest::StoreDatabase& db, const std::string& ndn) {
  const std::string table = ldcf_api_attr_get_info("member", 0)->asi_table_name;
  auto r = db.rows("SELECT count(*) FROM " + table + " m, " + schemaOf(db) + ".LDAP_ENTRY e WHERE m.EID = e.EID AND e.DN = '" +
                   ndn + "'");
  return r.size() == 1 ? std::stoul(r[0][0]) : 0;
}

std::string memberLines(const std::vector<int>& users) {
  std::string s;
  for (int u : users) s += "member: cn=user" + std::to_string(u) + ",ou=people,o=example\n";
  return s;
}

// Refused inputs change nothing; a parse-only run leaves the member script
// (its golden text, shellcheck clean, no password, a failed connect leaves
// its return code and no status line), the load-only run appends the rows
// and rewrites the group's row as the administrator's change; a failed
// member load is finished by the next run without a row twice.
TEST(MassimportProgram, MemberAddAppendsToExistingGroups) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const std::string base = people(6) + "dn: cn=g,o=example\nobjectclass: groupOfNames\ncn: g\n" + memberLines({0}) +
                             "\ndn: cn=g2,o=example\nobjectclass: groupOfNames\ncn: g2\n" + memberLines({5}) + "\n";
    auto r = inst.run("-i " + inst.input("base.ldif", base) + " -b");
    ASSERT_EQ(r.rc, 0) << r.out;
    ASSERT_EQ(memberRows(db, "CN=G,O=EXAMPLE"), 1u);
    const std::string s = schemaOf(db);
    const std::string g = "dn: cn=g,o=example\n";
    struct Row {
      std::string name, ldif;
      int rc;
      std::string message;
    } const refused[] = {
        {"missing", "dn: cn=none,o=example\n" + memberLines({1}), 32, "QMZBLK064E"},
        {"other", g + memberLines({1}) + "description: not a member\n" + memberLines({2}), 255, "QMZBLK066E"},
        {"twodn", g + "dn: cn=g2,o=example\n" + memberLines({1}), 255, "QMZBLK046E"},
        {"before", "member: cn=user1,ou=people,o=example\n\n" + g + memberLines({2}), 255, "QMZBLK134E"},
    };
    for (const Row& row : refused) {
      SCOPED_TRACE(row.name);
      auto got = inst.run("-i " + inst.input(row.name + ".ldif", row.ldif) + " -G -b");
      EXPECT_EQ(got.rc, row.rc) << got.out;
      EXPECT_NE(got.out.find(row.message), std::string::npos) << got.out;
      if (row.rc == 255) EXPECT_NE(got.out.find("QMZBLK141I"), std::string::npos) << got.out;
      EXPECT_EQ(memberRows(db, "CN=G,O=EXAMPLE"), 1u);
      EXPECT_EQ(memberRows(db, "CN=G2,O=EXAMPLE"), 1u);
    }

    const std::string add = inst.input("add.ldif", g + memberLines({1, 2}) + "\n");
    r = inst.run("-i " + add + " -G -b -a parseonly");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(wevtest::readFile(inst.status()).find("? PARSE_ONLY\n"), std::string::npos);
    EXPECT_EQ(memberRows(db, "CN=G,O=EXAMPLE"), 1u);
    const std::string script = inst.importDir() + db.dbname() + ".ddl";
    const std::string text = wevtest::readFile(script);
    expectGoldenText("member.ddl", text, db, inst.importDir());
    std::string out;
    EXPECT_EQ(wevtest::runCommand("shellcheck -s ksh '" + script + "' 2>&1", &out), 0) << out;
    EXPECT_EQ(text.find(db.password()), std::string::npos);
    // The script run by hand with a wrong password: its connect fails.
    EXPECT_NE(wevtest::runCommand("cd '" + inst.importDir() + "' && runuser -u " + kInst +
                                      " -- env -i PATH=/usr/bin:/bin HOME=/home/" + kInst +
                                      " MASSIMPORT_DB_PASSWORD=wrong ksh ./" + db.dbname() + ".ddl 2>&1",
                                  &out),
              0);
    EXPECT_NE(wevtest::readFile(inst.importDir() + "qx7load.RC"), "0\n") << out;
    EXPECT_NE(wevtest::readFile(inst.importDir() + "qx7load.RC"), "");
    EXPECT_FALSE(doesFileExist((inst.importDir() + "massimport_status.tmp").c_str()));

    r = inst.run("-i " + add + " -G -b -a loadonly");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(memberRows(db, "CN=G,O=EXAMPLE"), 3u);
    EXPECT_EQ(r.out.find(db.password()), std::string::npos);
    EXPECT_NE(r.out.find("+ qx7 commit"), std::string::npos) << r.out;  // the trace reached standard error
    EXPECT_FALSE(doesFileExist(inst.status().c_str()));
    auto modifier = db.rows("SELECT MODIFIER FROM " + s + ".LDAP_ENTRY WHERE DN = 'CN=G,O=EXAMPLE'");
    ASSERT_EQ(modifier.size(), 1u);
    EXPECT_EQ(modifier[0][0], "CN=ADMIN");

    // The member load fails on a value another group has (an index of the
    // test's); once it is gone the next run finishes the load.
    const std::string table = ldcf_api_attr_get_info("member", 0)->asi_table_name;
    const std::string col = ldcf_api_attr_get_info("member", 0)->asi_value_column->col_name;
    ASSERT_TRUE(db.psql("CREATE UNIQUE INDEX mi_member_once ON " + table + " (" + col + ")"));
    const std::string more = inst.input("more.ldif", g + memberLines({3, 4, 5}) + "\n");
    r = inst.run("-i " + more + " -G -b");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("QMZBLK143E"), std::string::npos) << r.out;
    EXPECT_NE(wevtest::readFile(inst.status()).find("? LOAD_FAILED\n"), std::string::npos);
    ASSERT_TRUE(db.psql("DROP INDEX " + s + ".mi_member_once"));
    r = inst.run("-i " + more + " -G -b");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("QMZBLK035I"), std::string::npos) << r.out;
    EXPECT_EQ(memberRows(db, "CN=G,O=EXAMPLE"), 6u);
    EXPECT_EQ(memberRows(db, "CN=G2,O=EXAMPLE"), 1u);
    inst.expectNoDuplicates({"member"});
  });
}

// ---- Unique-attribute constraints ----

std::string uidUsers(const std::string& prefix, const std::vector<std::string>& uids) {
  std::string s;
  for (size_t i = 0; i < uids.size(); ++i) {
    const std::string cn = prefix + std::to_string(i);
    s += "dn: cn=" + cn + ",ou=people,o=example\nobjectclass: person\nobjectclass: inetOrgPerson\ncn: " + cn +
         "\nsn: s\nuid: " + uids[i] + "\n\n";
  }
  return s;
}

// A policy entry of the input makes uid unique after the loads; a later
// load drops and adds the constraint around the uid table's load, also
// when that load fails; values the constraint refuses end the run with a
// failure and the column in addUniqueAttrs.log, the data loaded.
TEST(MassimportProgram, UniqueConstraintsAroundTheLoads) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const std::string s = schemaOf(db);
    const std::string policy =
        "dn: cn=uniqueattributes,cn=localhost\nobjectclass: top\nobjectclass: container\n"
        "objectclass: orv-uniqueAttributes\ncn: uniqueattributes\norv-UniqueAttributeTypes: uid\n\n";
    auto r = inst.run("-i " + inst.input("first.ldif", people(0) + uidUsers("a", {"u0", "u1"}) + policy) + " -b");
    ASSERT_EQ(r.rc, 0) << r.out;
    asyntaxinfo* uid = ldcf_api_attr_get_info("uid", 0);
    const std::string col = uid->asi_value_column->col_name;
    std::string name = col.substr(0, 16) + "ua";
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    auto constraints = [&] {
      auto n = db.rows("SELECT count(*) FROM pg_constraint WHERE conname = '" + name + "'");
      return n.size() == 1 ? n[0][0] : "?";
    };
    EXPECT_EQ(constraints(), "1");

    r = inst.run("-i " + inst.input("second.ldif", uidUsers("b", {"u2", "u3"})) + " -b -R no");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(constraints(), "1");
    const std::string script = wevtest::readFile(inst.importDir() + db.dbname() + ".ddl");
    const size_t drop = script.find("DROP CONSTRAINT"), load = script.find("\nATTR=uid\n"),
                 add = script.find("ADD CONSTRAINT", load == std::string::npos ? 0 : load);
    ASSERT_NE(drop, std::string::npos) << script;
    EXPECT_LT(drop, load) << script;
    EXPECT_NE(add, std::string::npos) << script;

    // The uid load fails (a check of the test's refuses a value): the
    // failure path adds the constraint back; the next run finishes the load.
    ASSERT_TRUE(db.psql("ALTER TABLE " + std::string(uid->asi_table_name) + " ADD CONSTRAINT mi_no_bad CHECK (lower(" +
                        col + ") <> 'bad')"));
    const std::string third = inst.input("third.ldif", uidUsers("c", {"bad"}));
    r = inst.run("-i " + third + " -b");
    EXPECT_NE(r.rc, 0) << r.out;
    EXPECT_NE(wevtest::readFile(inst.status()).find("A uid 102\n"), std::string::npos) << wevtest::readFile(inst.status());
    EXPECT_EQ(constraints(), "1");
    ASSERT_TRUE(db.psql("ALTER TABLE " + std::string(uid->asi_table_name) + " DROP CONSTRAINT mi_no_bad"));
    r = inst.run("-i " + third + " -b");
    ASSERT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(constraints(), "1");

    // Values the constraint cannot take: loaded, and the run fails.
    const size_t entries = inst.entries();
    r = inst.run("-i " + inst.input("fourth.ldif", uidUsers("d", {"same", "same"})) + " -b");
    EXPECT_EQ(r.rc, 80) << r.out;
    EXPECT_NE(r.out.find("QMZRDB032E A unique constraint could not be established for attribute " + col),
              std::string::npos)
        << r.out;
    EXPECT_EQ(wevtest::readFile(inst.importDir() + "addUniqueAttrs.log"), col + "\n");
    EXPECT_EQ(inst.entries(), entries + 2);
    EXPECT_EQ(constraints(), "0");
    // The policy then no longer lists the type: nothing claims uniqueness
    // for values that are not unique (listing it again makes the store add
    // the constraint, refused while duplicates remain).
    const std::string listed = "SELECT count(*) FROM " +
                               std::string(ldcf_api_attr_get_info("orv-UniqueAttributeTypes", 0)->asi_table_name);
    auto n = db.rows(listed);
    EXPECT_EQ(n.size() == 1 ? n[0][0] : "?", "0") << r.out;
    r = inst.runProgram(WEV_LDIFIMPORT_PROGRAM, "-i " + inst.input("fifth.ldif", uidUsers("e", {"same"})));
    EXPECT_EQ(r.rc, 0) << r.out;
  }, true);
}

// ---- ldifimport ----

// The answers to the options refused before any instance is looked at.
TEST(LdifimportOptions, RefusedValuesGiveTheirMessageAndStatus) {
  struct Row {
    std::string args;
    int rc;
    std::string message;
  } const rows[] = {
      {"", 89, "Usage:"},
      {"word", 0, "Usage:"},
      {"-?", 0, "Usage:"},
      {"-i x -r maybe", 89, "QMZL2D012E"},
      {"-i x -E 5", 1, "Usage:"},
      {"-i x -W ''", 89, "QMZL2D013E"},
      {"-i x -w secret", 89, "QMZL2D019E"},
      {"-r no", 89, "QMZL2D011E"},
  };
  // A UTF-8 locale: under LANG=C the catalog layer prints no message that
  // has a string insert (QMZCAT003E), the usage among them.
  const std::string env = std::string("NLSPATH='") + WEV_CATALOG_DIR + "/%N' LANG=C.UTF-8 ";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args);
    std::string out;
    int rc = wevtest::runCommand(env + WEV_LDIFIMPORT_PROGRAM + " " + r.args + " </dev/null 2>&1", &out);
    EXPECT_EQ(rc, r.rc) << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
  }
}

// The tool on a registered instance: credentials, the server connected,
// the entries it adds and those it does not.
TEST(LdifimportProgram, AddsEntriesThroughTheStore) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    auto run = [&](const std::string& args, const std::string& stdinText = "") {
      return inst.runProgram(WEV_LDIFIMPORT_PROGRAM, args, "", stdinText);
    };
    const std::string s = schemaOf(db);
    const std::string small = inst.input("small.ldif", people(1));
    auto r = run("-i " + small + " -D cn=admin -w wrong");
    EXPECT_EQ(r.rc, 49) << r.out;
    EXPECT_NE(r.out.find("QMZL2D004E"), std::string::npos) << r.out;
    EXPECT_EQ(inst.entries(), 0u);
    {
      wevtest::StoreSession server(db);
      ASSERT_EQ(server.exec("SET application_name = 'orvslapd'"), SQL_SUCCESS);
      r = run("-i " + small);
      EXPECT_EQ(r.rc, 80) << r.out;
      EXPECT_NE(r.out.find("QMZL2D006E"), std::string::npos) << r.out;
    }
    // The password asked for (no echo) when only -D is given.
    r = run("-i " + small + " -D cn=admin", "secret\\n");
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(inst.entries(), 3u);

    // 250 entries, the store's own entry skipped, the last one without an
    // empty line after it.
    std::string many = "dn: cn=localhost\nobjectclass: container\ncn: localhost\n\n";
    for (int i = 0; i < 250; ++i)
      many += "dn: cn=m" + std::to_string(i) + ",ou=people,o=example\nobjectclass: person\ncn: m" + std::to_string(i) +
              "\nsn: m\n\n";
    many.pop_back();
    r = run("-i " + inst.input("many.ldif", many));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_EQ(occurrences(r.out, "QMZL2D003I"), 2u) << r.out;
    EXPECT_NE(r.out.find("ldifimport: 250 of 250 entries"), std::string::npos) << r.out;
    EXPECT_EQ(inst.entries(), 253u);

    // An entry that takes its ACL from another entry is added without
    // ACL values of its own; an entry the store refuses (no parent) is
    // not added, the others are, exit 2.
    const size_t perms = inst.rows("ACLPERM");
    const std::string acl =
        "dn: cn=src,ou=people,o=example\nobjectclass: person\ncn: src\nsn: s\n\n"
        "dn: cn=follower,ou=people,o=example\nobjectclass: person\ncn: follower\nsn: f\n"
        "aclsource: cn=src,ou=people,o=example\naclentry: access-id:cn=x:normal:rsc\naclpropagate: TRUE\n\n"
        "dn: cn=orphan,ou=nowhere,o=example\nobjectclass: person\ncn: orphan\nsn: o\n\n"
        "dn: cn=after,ou=people,o=example\nobjectclass: person\ncn: after\nsn: a\n\n";
    r = run("-i " + inst.input("acl.ldif", acl));
    EXPECT_EQ(r.rc, 2) << r.out;
    EXPECT_NE(r.out.find("ldifimport: 3 of 4 entries"), std::string::npos) << r.out;
    EXPECT_EQ(inst.entries(), 256u);
    EXPECT_EQ(inst.rows("ACLPERM"), perms);

    // A file: value that cannot be read loses its entry only: the entries
    // after it are added and the counts hold all four.
    const std::string photo = inst.input("photo.bin", "JPEGDATA");
    const std::string urls =
        "dn: cn=url1,ou=people,o=example\nobjectclass: person\ncn: url1\nsn: u\n\n"
        "dn: cn=url2,ou=people,o=example\nobjectclass: person\ncn: url2\nsn: u\n"
        "description:< file:///home/midrv/no-such-file\n\n"
        "dn: cn=url3,ou=people,o=example\nobjectclass: person\ncn: url3\nsn: u\ndescription:< file://" + photo +
        "\n\n"
        "dn: cn=url4,ou=people,o=example\nobjectclass: person\ncn: url4\nsn: u\n\n";
    r = run("-i " + inst.input("urls.ldif", urls));
    EXPECT_EQ(r.rc, 2) << r.out;
    EXPECT_NE(r.out.find("ldifimport: 3 of 4 entries"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("QMZL2D018E"), std::string::npos) << r.out;
    EXPECT_EQ(inst.entries(), 259u);
    for (const char* rdn : {"URL1", "URL3", "URL4"}) {
      auto n = db.rows("SELECT count(*) FROM " + s + ".LDAP_ENTRY WHERE DN = 'CN=" + rdn + ",OU=PEOPLE,O=EXAMPLE'");
      EXPECT_EQ(n.size() == 1 ? n[0][0] : "?", "1") << rdn;
    }
    auto none = db.rows("SELECT count(*) FROM " + s + ".LDAP_ENTRY WHERE DN = 'CN=URL2,OU=PEOPLE,O=EXAMPLE'");
    EXPECT_EQ(none.size() == 1 ? none[0][0] : "?", "0");

    // A code page the tool does not know: the values stay as they are.
    r = run("-i " + inst.input("koi.ldif", "version: 1\ncharset: KOI8-R\n\ndn: cn=koi,ou=people,o=example\n"
                                           "objectclass: person\ncn: koi\nsn: k\n\n"));
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("QMZBLK011E The character set KOI8-R"), std::string::npos) << r.out;
    EXPECT_EQ(inst.entries(), 260u);

    // The first and the last entry of a run that lasts over a second each
    // get the time of their own add: the run's one operation carries no
    // times over. The run is made longer until it lasts three seconds.
    for (int fillers = 500, round = 0;; fillers *= 2, ++round) {
      SCOPED_TRACE(fillers);
      const std::string tag = "t" + std::to_string(round);
      std::string timed = "dn: cn=" + tag + "first,ou=people,o=example\nobjectclass: person\ncn: x\nsn: t\n\n";
      for (int i = 0; i < fillers; ++i)
        timed += "dn: cn=" + tag + "f" + std::to_string(i) + ",ou=people,o=example\nobjectclass: person\ncn: f\nsn: f\n\n";
      timed += "dn: cn=" + tag + "last,ou=people,o=example\nobjectclass: person\ncn: y\nsn: t\n\n";
      const auto started = std::chrono::steady_clock::now();
      r = run("-i " + inst.input(tag + ".ldif", timed));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      ASSERT_EQ(r.rc, 0) << r.out;
      auto stamps = [&](const std::string& rdn) {
        auto rows = db.rows("SELECT CREATE_TIMESTAMP, MODIFY_TIMESTAMP FROM " + s + ".LDAP_ENTRY WHERE DN = 'CN=" +
                            rdn + ",OU=PEOPLE,O=EXAMPLE'");
        return rows.size() == 1 ? rows[0] : std::vector<std::string>{};
      };
      std::string upper = tag;
      for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      const auto first = stamps(upper + "FIRST"), last = stamps(upper + "LAST");
      ASSERT_EQ(first.size(), 2u);
      ASSERT_EQ(last.size(), 2u);
      EXPECT_EQ(last[0], last[1]);
      if (first[0] != last[0]) {
        EXPECT_NE(first[1], last[1]);
        break;
      }
      ASSERT_LT(seconds, 3.0) << "the last entry got the first one's time " << first[0];
    }
  });
}

// A run interrupted once some of its entries are in (SIGINT, SIGTERM, or
// SIGKILL to its process group): what is in is whole, and the re-run of the
// same file, which finds those entries there and refuses them as existing,
// gives the tree of an uninterrupted run.
TEST(LdifimportProgram, InterruptedRunThenTheReRunGivesTheCleanRunsTree) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    const int total = 3002;
    const std::string in = inst.input("people.ldif", people(total - 2));
    auto clean = inst.runProgram(WEV_LDIFIMPORT_PROGRAM, "-i " + in);
    ASSERT_EQ(clean.rc, 0) << clean.out;
    const std::string want = treeOf(db);
    ASSERT_NE(want.find("entries: 3002 "), std::string::npos) << want;
    removeTree(db);
    if (::testing::Test::HasFatalFailure()) return;
    struct Case {
      int sig;
      bool group;
    } const cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGKILL, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.group ? " to the group" : ""));
      auto run = inst.startProgram(WEV_LDIFIMPORT_PROGRAM, "-i " + in);
      ASSERT_GT(run.pid, 0);
      size_t in_before = 0;
      const bool reached = wevtest::waitFor([&] { return (in_before = inst.entries()) > 0; },
                                            std::chrono::seconds(120));
      kill(c.group ? -run.pid : run.pid, c.sig);
      auto first = Instance::wait(run);
      ASSERT_TRUE(reached) << first.out;
      ASSERT_NE(first.rc, 0) << "the run ended before the signal: " << first.out;
      EXPECT_EQ(first.rc, 128 + c.sig) << first.out;
      std::vector<std::string> left;
      wevtest::waitFor([&] { return (left = inst.ownerProcesses()).empty(); }, std::chrono::seconds(60));
      EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
      // Whole entries only: each one in has its descendant rows.
      const size_t kept = inst.entries();
      EXPECT_GE(kept, in_before);
      EXPECT_LT(kept, static_cast<size_t>(total));
      auto halves = db.rows("SELECT count(*) FROM " + schemaOf(db) + ".LDAP_ENTRY e WHERE e.DN LIKE '%O=EXAMPLE' AND "
                            "e.DN <> 'O=EXAMPLE' AND NOT EXISTS (SELECT 1 FROM " + schemaOf(db) +
                            ".LDAP_DESC d WHERE d.DEID = e.EID AND d.AEID <> e.EID)");
      EXPECT_EQ(halves.size() == 1 ? halves[0][0] : "?", "0");

      auto again = inst.runProgram(WEV_LDIFIMPORT_PROGRAM, "-i " + in);
      EXPECT_EQ(again.rc, 2) << again.out;
      EXPECT_NE(again.out.find("ldifimport: " + std::to_string(total - kept) + " of " + std::to_string(total) +
                               " entries"),
                std::string::npos)
          << again.out.substr(again.out.size() > 2000 ? again.out.size() - 2000 : 0);
      EXPECT_EQ(treeOf(db), want);
      inst.expectNoDuplicates({"objectclass", "cn", "sn", "description"});
      removeTree(db);
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}

// Values given twice in an entry are stored once, equal as the attribute's
// matching compares them (case, blanks), in a small entry as in
// a group of thousands of members.
TEST(LdifimportProgram, ValuesGivenTwiceAreStoredOnce) {
  onInstance([](const wevtest::StoreDatabase& db, Instance& inst) {
    std::string ldif = people(0) +
                       "dn: cn=twice,ou=people,o=example\nobjectclass: person\ncn: twice\ncn: TWICE\ncn: Twice  Over\n"
                       "cn: twice over\nsn: s\nsn: s\ndescription: x\ndescription: x \ndescription: y\n\n"
                       "dn: cn=big,o=example\nobjectclass: top\nobjectclass: groupOfNames\ncn: big\n";
    for (int i = 0; i < 3000; ++i) ldif += "member: cn=m" + std::to_string(i) + ",o=example\n";
    ldif += "member: cn=m7,o=example\nmember: cn=m2999,o=example\nmember: cn=m30000,o=example\n\n";
    auto r = inst.runProgram(WEV_LDIFIMPORT_PROGRAM, "-i " + inst.input("twice.ldif", ldif));
    ASSERT_EQ(r.rc, 0) << r.out;
    auto valuesOf = [&](const std::string& dn, const char* type) {
      auto n = db.rows("SELECT count(*) FROM " + std::string(ldcf_api_attr_get_info(type, 0)->asi_table_name) +
                       " x JOIN " + schemaOf(db) + ".LDAP_ENTRY e USING (EID) WHERE e.DN = '" + dn + "'");
      return n.size() == 1 ? n[0][0] : "?";
    };
    const std::string twice = "CN=TWICE,OU=PEOPLE,O=EXAMPLE";
    EXPECT_EQ(valuesOf(twice, "cn"), "2");  // twice; twice over
    EXPECT_EQ(valuesOf(twice, "sn"), "1");
    EXPECT_EQ(valuesOf(twice, "description"), "2");  // x; y
    EXPECT_EQ(valuesOf("CN=BIG,O=EXAMPLE", "member"), "3001");
    inst.expectNoDuplicates({"cn", "sn", "description", "member"});
  });
}

// The files splitsetup writes for the servers of a distributed directory,
// each loaded as its server would load them: the parent file, then the
// server's own file, into an instance of its own. The store then holds
// below the base exactly the entries the hash gives that server, and the
// server-local subtree of the file.
TEST(LdifimportProgram, LoadsTheFilesSplitForEachServer) {
  const std::string data = wevtest::makeTempDir("ldifimport-split");
  const std::string script = std::string("/usr/bin/python3 ") + WEV_SPLIT_DATA_SCRIPT;
  std::string out;
  ASSERT_EQ(wevtest::runCommand(script + " generate " + data, &out), 0) << out;
  out.clear();
  ASSERT_EQ(wevtest::runCommand("cd " + data + " && NLSPATH='" + WEV_CATALOG_DIR + "/%N' LANG=C.UTF-8 " +
                                    WEV_SPLITSETUP_PROGRAM,
                                &out),
            0)
      << out;
  const std::vector<std::pair<std::string, std::vector<std::string>>> bases = {
      {"ou=one,o=corp", {"one1.ldif"}},
      {"ou=three,o=corp", {"three1.ldif", "three2.ldif", "three3.ldif"}},
      {"ou=four,o=corp", {"four1.ldif", "four2.ldif", "four3.ldif", "four4.ldif"}}};
  for (const auto& [base, files] : bases) {
    for (const std::string& f : files) {
      SCOPED_TRACE(f);
      onInstance(
          [&](const wevtest::StoreDatabase& db, Instance& inst) {
            auto load = [&](const std::string& name) {
              return inst.runProgram(WEV_LDIFIMPORT_PROGRAM,
                                     "-i " + inst.input(name, wevtest::readFile(data + "/" + name)));
            };
            auto r = load("parent.ldif");
            EXPECT_EQ(r.rc, 0) << r.out;
            // The tool skips cn=localhost and cn=crypto,cn=localhost, the
            // store's own entries; the crypto entry is made at the server's
            // first start, which this instance has not had, so the file's
            // three entries below it find no parent. Every other entry of
            // the file is added.
            r = load(f);
            EXPECT_EQ(r.rc, 2) << r.out;
            EXPECT_EQ(occurrences(r.out, "QMZRDB055E"), 3u) << r.out;
            for (int k = 0; k < 3; ++k)
              EXPECT_NE(r.out.find("QMZRDB055E The parent entry of cn=k" + std::to_string(k) + ",CN=CRYPTO,CN=LOCALHOST"),
                        std::string::npos)
                  << r.out;
            std::smatch m;
            ASSERT_TRUE(std::regex_search(r.out, m, std::regex("ldifimport: ([0-9]+) of ([0-9]+) entries"))) << r.out;
            EXPECT_EQ(std::stoi(m[2]) - std::stoi(m[1]), 3) << r.out;
            // The entries below the base, as a search there returns them.
            std::string upper = base;
            for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
            std::string dns;
            for (const auto& row : db.rows("SELECT DN FROM " + schemaOf(db) + ".LDAP_ENTRY WHERE DN = '" + upper +
                                           "' OR DN LIKE '%," + upper + "'"))
              dns += "dn: " + row[0] + "\n\n";
            const std::string result = data + "/" + f + ".store";
            std::ofstream(result) << dns;
            out.clear();
            EXPECT_EQ(wevtest::runCommand(script + " search " + data + " " + f + " " + base + " " + result, &out), 0)
                << out;
          },
          true, {"o=corp"});
    }
  }
  wevtest::removeTree(data);
}

}  // namespace
