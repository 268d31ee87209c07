/*
 * instance_test.cpp - the library against a real instance in the sandbox,
 * in the order the command utilities use it: the instance, its local node,
 * the databases with their configuration and 32K storage, TCP/IP access
 * with the services table and the loopback aliases, the manager's query
 * heap locally and over a TCP attachment, backup and restore of a database
 * with data, and the undo of all of it. One instance serves every step.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "dbadmin/dbadmin_int.h"
#include "dbadmin/tests/debug_capture.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "platform/qx7/include/sqlcli.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

using namespace qx7admtest;

namespace {

// Drives the library through one long scenario and checks each result against what it left behind.
// The helpers read the services table, the registry, the directory listing and the configuration
// without going through the library call under test, while Connection looks inside a database by
// CLI. The state on disk is shared by all steps, so their order matters: the port registered for
// TCP/IP serves the later remote node, and the sort heap set early is looked for again after the
// restore. The logs opened at the start are searched at the end.
const char kUser[] = "qxinst1";
// The last checks search the command, CLI and debug logs for this text, so nothing else written
// there may contain it.
const char kPassword[] = "S3cret-pw";
const char kLocation[] = "/var/qxdata/db";

using wevtest::readFile;

bool exists(const std::string& p) {
  // lstat does not follow links, so a dangling link left behind still counts as existing.
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// One CLI connection to a database of the current instance.
struct Connection {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  bool open = false;
  explicit Connection(const char* db) {
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    // The constructor cannot report a failure, so a caller has to test open before it uses the
    // connection.
    open = SQLConnect(dbc, (SQLCHAR*)db, SQL_NTS, (SQLCHAR*)kUser, SQL_NTS, (SQLCHAR*)kPassword, SQL_NTS) ==
           SQL_SUCCESS;
  }
  ~Connection() {
    // Disconnecting comes before the connection handle is freed, and that before its environment.
    // A connection that never opened skips the first step.
    if (open) SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
  }
  // The native code of the statement (0 success).
  int exec(const char* sql) {
    SQLHSTMT st = 0;
    SQLAllocStmt(dbc, &st);
    // The library's own wrapper is used here because it hands back the native code, such as -601
    // for an object that exists, where SQLExecDirect gives just a general result.
    int rc = sqlExecDirect(st, const_cast<char*>(sql));
    SQLFreeStmt(st, SQL_DROP);
    return rc;
  }
  // The first column of the first row, or "" when there is none.
  std::string value(const char* sql) {
    SQLHSTMT st = 0;
    SQLAllocStmt(dbc, &st);
    std::string v;
    // A failed statement, an empty result and a failed fetch all leave the string empty, so a
    // caller cannot tell them apart.
    if (SQLExecDirect(st, (SQLCHAR*)sql, SQL_NTS) == SQL_SUCCESS && SQLFetch(st) == SQL_SUCCESS) {
      char buf[256] = {};
      SQLLEN len = 0;
      // The buffer holds 255 characters and the terminator. A longer value gives
      // SQL_SUCCESS_WITH_INFO, not SQL_SUCCESS, and so comes back as an empty string.
      if (SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &len) == SQL_SUCCESS) v = buf;
    }
    SQLFreeStmt(st, SQL_DROP);
    return v;
  }
};

// The ports the services table lists.
std::set<int> listedPorts() {
  std::set<int> ports;
  std::istringstream in(readFile("/etc/services"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string name, port;
    if (line.empty() || line[0] == '#' || !(f >> name >> port)) continue;
    // atoi stops at the slash, so "3700/tcp" gives 3700. A port listed for both tcp and udp is
    // kept once.
    ports.insert(atoi(port.c_str()));
  }
  return ports;
}

// With 3700 and 3701 in use, a search from 3700 gives 3702. There is no upper limit, so the start
// has to lie below some free port.
int firstFreeFrom(const std::set<int>& used, int from) {
  while (used.count(from)) ++from;
  return from;
}

// The port of a service line, or 0.
int servicePort(const std::string& name) {
  std::istringstream in(readFile("/etc/services"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string n, port;
    // The whole first word must match, so a search for "qxinst1svcwev" does not stop at the
    // "qxinst1svcwevi" line. The first match wins.
    if ((f >> n >> port) && n == name) return atoi(port.c_str());
  }
  return 0;
}

std::string registry() { return readFile(std::string("/home/") + kUser + "/qxhome/cfg/registry"); }

// Runs the qx7 program directly, so the directory can be compared as text without doesNodeExist or
// its parsing. The exit code is not looked at; a failed run shows up as a text that does not
// match.
std::string listing() {
  std::string out;
  run({std::string(kInstall) + "/bin/qx7", "list", "database", "directory"}, instanceEnv(kUser), &out);
  return out;
}

// Reads database configuration values, each in its token's own width.
struct DbConfig {
  uint16_t applheap = 0, dbheap = 0, appctl = 0, locklist = 0;
  int32_t sortheap = 0, sheapthres = 0, pckcache = 0, logfil = 0;
  void read(const char* db) {
    // Tokens 51, 50, 500 and 1 are paired with 16-bit fields, the others with 32-bit ones. A
    // 32-bit value written to a 16-bit field would run over its neighbour, so a new token needs a
    // field of the right width.
    qx7_cfg_item items[] = {{51, &applheap}, {52, &sortheap}, {802, &sheapthres}, {505, &pckcache},
                            {92, &logfil},   {50, &dbheap},   {500, &appctl},     {1, &locklist}};
    sqlca ca;
    // A fatal failure here leaves read() but not the test, which goes on with the values from the
    // previous read.
    ASSERT_GE(qxdbcfgget(db, 8, items, &ca), 0);
  }
};

// The caller's variable must have the token's width: 16 bits for token 1, 32 bits for 52 and 802.
void setDbValue(const char* db, uint16_t token, void* value) {
  qx7_cfg_item item{token, value};
  sqlca ca;
  // The message field is not zero-terminated, so its text is taken by the length stored beside it.
  ASSERT_EQ(qxdbcfgset(db, 1, &item, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
}

// getQX7Level in a child running as that user: the level, or 100 + the
// result when it failed.
int levelAs(uid_t uid, gid_t gid, const char* instance) {
  pid_t pid = fork();
  if (pid == 0) {
    // The order is needed: once setuid has given up root, the process may no longer change its
    // groups. Exit code 99 marks a failed switch, apart from the codes of getQX7Level.
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0) _exit(99);
    int level = 0;
    int rc = getQX7Level(&level, instance);
    // An exit status keeps eight bits, so a result above 155 would wrap. Result 80 arrives as 180.
    _exit(rc == 0 ? level : 100 + rc);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal has no exit code and is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// The body runs as a lambda, so a failed ASSERT returns from it and skips the steps after it, the
// undo included. Steps that later ones build on therefore use ASSERT, and most others use EXPECT.
TEST(DbAdminInstance, SetUpUseAndUndo) {
  sandbox().run([] {
    // Declared first and so destroyed last, after the debug capture, also when a failed ASSERT
    // leaves the lambda early.
    StopAtEnd stop;
    // A fatal failure inside makeInstall returns from that function alone; the wrapper makes it
    // end this test too.
    ASSERT_NO_FATAL_FAILURE(makeInstall());
    addUser(kUser, kPassword);
    const passwd* pw = getpwnam(kUser);
    ASSERT_NE(pw, nullptr);
    // The ids are copied because getpwnam may reuse its static record, and it is called again
    // below for another user.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    ASSERT_EQ(mkdir("/var/qxdata/logs", 0755), 0);
    ASSERT_EQ(mkdir(kLocation, 0755), 0);
    // The instance owner needs to own this directory; a directory without this step is refused
    // further down with 50.
    ASSERT_EQ(chown(kLocation, uid, gid), 0);
    const std::string cmdLog = "/var/qxdata/logs/qx7clicmds.log", cliLog = "/var/qxdata/logs/qx7cli.log";
    // The paths are set before the first library call, as output goes to /dev/null until then and
    // the log checks below would find nothing.
    setQX7CommandLogFile(cmdLog.c_str());
    setQX7LogFile(cliLog.c_str());
    // Lives to the end of the lambda, so the texts of the steps below are still collected when the
    // last loop searches for them.
    dbadmtest::DebugCapture debug("/var/qxdata/logs/debug.log");

    // The instance: created once, found whatever the letter case, current.
    EXPECT_EQ(getQX7Instances(), nullptr);
    EXPECT_FALSE(doesQX7InstanceExist(kUser));
    ASSERT_EQ(createQX7Instance(kUser, kUser), 0) << readFile(cmdLog);
    // The same name again is refused with 80, and the existing instance stays usable for the steps
    // below.
    EXPECT_EQ(createQX7Instance(kUser, kUser), 80);
    EXPECT_NE(readFile(cmdLog).find("qx7icrt"), std::string::npos) << "the program's complaint is in the command log";
    EXPECT_TRUE(doesQX7InstanceExist("QXINST1"));
    char** list = getQX7Instances();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[0], kUser);
    EXPECT_EQ(list[1], nullptr);
    // The caller owns each string as well as the array, which ends with a null pointer. One
    // instance is listed, so one string is freed.
    free(list[0]);
    free(list);
    EXPECT_EQ(setQX7Instance("Bad;Name"), 80) << "the RDBMS cannot read such a name back";
    ASSERT_EQ(setQX7Instance(kUser), 0);
    char* current = getQX7Instance();
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(current, kUser);
    free(current);
    ASSERT_TRUE(startQX7Instance(kUser));
    EXPECT_TRUE(startQX7Instance(kUser)) << "already active";
    EXPECT_EQ(dropQX7Instance(kUser, false), 80) << "a running instance is not dropped without force";

    // Its local node; names too long for the record are refused, not cut.
    ASSERT_TRUE(catalogInstanceNode(kUser));
    EXPECT_TRUE(catalogInstanceNode(kUser)) << "-1018 counts as success";
    // A name has to fit its field together with the terminating zero: the seven characters of
    // "qxinst1" do, these nine do not.
    EXPECT_FALSE(catalogInstanceNode("qxinst1xx"));
    EXPECT_FALSE(uncatalogNodename("nonode"));
    // The result tells the causes apart: 49 for a wrong password, 80 for a node that is not
    // catalogued.
    EXPECT_EQ(attachQX7Instance(DBADMIN_INSTANCE_NODE, kUser, "wrong"), 49);
    EXPECT_EQ(attachQX7Instance("nonode", kUser, kPassword), 80);
    EXPECT_TRUE(detachQX7Instance());
    EXPECT_TRUE(detachQX7Instance()) << "no attachment";
    EXPECT_NE(readFile(cliLog).find("native retcode = -1403"), std::string::npos) << readFile(cliLog);
    int level = 0;
    ASSERT_EQ(getQX7Level(&level, kUser), 0);
    EXPECT_EQ(level, 9);
    // Not root: the owner runs the level program itself, so does a user
    // asking about a name that is nobody's; another user is refused.
    addUser("qxother", kPassword);
    const passwd* other = getpwnam("qxother");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(levelAs(uid, gid, kUser), 9);
    EXPECT_EQ(levelAs(other->pw_uid, other->pw_gid, "nouser"), 9);
    // 180 stands for result 80 from the library, so the child did switch users; a failed switch
    // would have given 99.
    EXPECT_EQ(levelAs(other->pw_uid, other->pw_gid, kUser), 100 + 80);

    // Databases.
    ASSERT_EQ(createDatabase(kUser, "DIRDB", nullptr, kUser, kPassword, kLocation, true, false), 0);
    setenv("LC_ALL", "C", 1);  // the code page of a database made without a territory
    ASSERT_EQ(createDatabase(kUser, "ldapclog", nullptr, kUser, kPassword, kLocation, false, true), 0);
    // Both lookups use a different letter case from the one given at creation, so names must match
    // without regard to case.
    EXPECT_TRUE(doesDatabaseExist(kUser, "dirdb"));
    EXPECT_TRUE(doesDatabaseExist(kUser, "LDAPCLOG"));
    EXPECT_FALSE(doesDatabaseExist(kUser, "NODB"));
    EXPECT_FALSE(doesDatabaseExist("noinst", "DIRDB"));
    EXPECT_TRUE(isDatabaseUTF8("DIRDB"));
    EXPECT_FALSE(isDatabaseUTF8("LDAPCLOG"));
    char* where = getDatabaseLocation(kUser, "dirdb");
    ASSERT_NE(where, nullptr);
    EXPECT_STREQ(where, kLocation);
    free(where);
    EXPECT_EQ(getDatabaseLocation(kUser, "NODB"), nullptr);
    EXPECT_TRUE(connectToDatabase(kUser, "DIRDB", kUser, kPassword));
    EXPECT_FALSE(connectToDatabase(kUser, "DIRDB", kUser, "wrong"));
    // This directory is not handed to the instance owner, unlike kLocation, which is what makes
    // the next call give 50.
    ASSERT_EQ(mkdir("/var/qxdata/ro", 0755), 0);
    EXPECT_EQ(createDatabase(kUser, "OTHERDB", nullptr, kUser, kPassword, "/var/qxdata/ro", true, false), 50);
    // A missing directory gives 1, as does a database name already in use two lines below; a wrong
    // password gives 49.
    EXPECT_EQ(createDatabase(kUser, "OTHERDB", nullptr, kUser, kPassword, "/var/qxdata/none", true, false), 1);
    EXPECT_EQ(createDatabase(kUser, "OTHERDB", nullptr, kUser, "wrong", kLocation, true, false), 49);
    EXPECT_EQ(createDatabase(kUser, "DIRDB", nullptr, kUser, kPassword, kLocation, true, false), 1);
    // None of the three failed attempts may leave an entry in the directory.
    EXPECT_FALSE(doesDatabaseExist(kUser, "OTHERDB"));

    // A pool left without its tablespace gets the tablespace.
    {
      Connection c("LDAPCLOG");
      ASSERT_TRUE(c.open);
      // The same statement create32kTablespace uses when its last argument is false, so that call
      // then gets -601 for the pool and has to carry on.
      EXPECT_EQ(c.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), 0);
    }
    char* cont = form32kContDir(kUser, "LDAPCLOG");
    ASSERT_NE(cont, nullptr);
    // The container name keeps the letter case passed in. The string is held until the undo, which
    // checks that the directory has gone.
    EXPECT_EQ(std::string(cont), std::string(kLocation) + "/ldap32kcont_LDAPCLOG");
    // As the pool exists already, no applications are forced off; the call goes straight on to the
    // container directory and the tablespace.
    ASSERT_TRUE(create32kTablespace(kUser, "LDAPCLOG", kUser, kPassword, false));
    struct stat st;
    ASSERT_EQ(stat(cont, &st), 0);
    // The directory holds database files, so nobody but the instance owner may enter it.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_TRUE(create32kTablespace(kUser, "LDAPCLOG", kUser, kPassword, false)) << "a second run is done";
    {
      Connection c("LDAPCLOG");
      ASSERT_TRUE(c.open);
      const std::string again = "CREATE TABLESPACE LDAPSPACE PAGESIZE 32K MANAGED BY SYSTEM USING ('" +
                                std::string(cont) + "') BUFFERPOOL LDAPBP";
      // Creating the same tablespace again shows that it is there: -601 means the name is taken,
      // while any other failure would give another code.
      EXPECT_EQ(c.exec(again.c_str()), -601) << "the tablespace was made";
      EXPECT_EQ(c.exec("CREATE TABLE T0 (ID INTEGER)"), 0);
      EXPECT_EQ(c.exec("CREATE TABLE T0 (ID INTEGER)") < 0, true);
    }
    // Fails at the first connect, before any statement is sent, so the finished storage is not
    // touched.
    EXPECT_FALSE(create32kTablespace(kUser, "LDAPCLOG", kUser, "wrong", false));

    // The configuration the directory needs, raised once; values above
    // their minimums stay.
    ASSERT_TRUE(updateDatabase(kUser, "DIRDB", kUser, kPassword, true));
    {
      Connection c("DIRDB");
      ASSERT_TRUE(c.open);
      // -601 shows that updateDatabase made the pool. It proves the name and not the size, as the
      // statement is refused whatever size it gives.
      EXPECT_EQ(c.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 1230 PAGESIZE 32K NOT EXTENDED STORAGE"), -601);
      const std::string again = "CREATE TABLESPACE LDAPSPACE PAGESIZE 32K MANAGED BY SYSTEM USING ('" +
                                std::string(kLocation) + "/ldap32kcont_DIRDB') BUFFERPOOL LDAPBP";
      EXPECT_EQ(c.exec(again.c_str()), -601) << "the directory database got its tablespace";
    }
    DbConfig cfg;
    cfg.read("DIRDB");
    // These are the values after a first run on a new database; the changes below are measured
    // against them.
    EXPECT_EQ(cfg.applheap, 2048);
    EXPECT_EQ(cfg.sortheap, 256);
    EXPECT_EQ(cfg.sheapthres, 5000);
    EXPECT_EQ(cfg.pckcache, 360);
    EXPECT_EQ(cfg.logfil, 2000);
    EXPECT_EQ(cfg.dbheap, 500);
    EXPECT_EQ(cfg.appctl, 128);
    EXPECT_EQ(cfg.locklist, 50);
    // One value is put above what the first run set and one below: locklist 100 against 50 must
    // stay, sortheap 100 against 256 must be raised again. The threshold of 6000 is expected back
    // as 6001.
    uint16_t locks = 100;
    int32_t sort = 100, thres = 6000;
    setDbValue("DIRDB", 1, &locks);
    setDbValue("DIRDB", 52, &sort);
    setDbValue("DIRDB", 802, &thres);
    ASSERT_TRUE(updateDatabase(kUser, "DIRDB", kUser, kPassword, true));
    cfg.read("DIRDB");
    EXPECT_EQ(cfg.locklist, 100);
    EXPECT_EQ(cfg.sortheap, 256);
    EXPECT_EQ(cfg.sheapthres, 6001);
    sort = 300;
    setDbValue("DIRDB", 52, &sort);
    // Sortheap 300 is above 256 and stays. The threshold stays at 6001 too, so repeated runs do
    // not push it up further.
    ASSERT_TRUE(updateDatabase(kUser, "DIRDB", kUser, kPassword, true));
    cfg.read("DIRDB");
    EXPECT_EQ(cfg.sortheap, 300);
    EXPECT_EQ(cfg.sheapthres, 6001);

    // TCP/IP services: with no configured name the instance's own pair from
    // 3700 on; removal takes them away again.
    const std::set<int> before = listedPorts();
    // The second search starts after the first result. With 3700 and 3702 taken, p1 is 3701 and p2
    // is 3703.
    const int p1 = firstFreeFrom(before, 3700), p2 = firstFreeFrom(before, p1 + 1);
    ASSERT_TRUE(regTCPIPServices(kUser));
    EXPECT_EQ(servicePort("qxinst1svcwev"), p1);
    EXPECT_EQ(servicePort("qxinst1svcwevi"), p2);
    char svc[128] = {};
    ASSERT_TRUE(queryDatabaseManagerValue(24, svc));
    EXPECT_STREQ(svc, "qxinst1svcwev");
    EXPECT_NE(registry().find("QX7COMM=TCPIP"), std::string::npos) << registry();
    ASSERT_TRUE(unregTCPIPServices(kUser));
    EXPECT_EQ(servicePort("qxinst1svcwev"), 0);
    EXPECT_EQ(servicePort("qxinst1svcwevi"), 0);
    // The search is for the bare key, so an entry left behind with any value would fail, not just
    // the TCPIP one.
    EXPECT_EQ(registry().find("QX7COMM"), std::string::npos) << registry();
    EXPECT_TRUE(unregTCPIPServices(kUser)) << "nothing listed: still true";
    // The configured name listed at a free port: only its "i" entry is added.
    const int port = wevtest::freeLoopbackPort();
    {
      // The inner block closes the stream, so the line is in the file before the library reads it.
      std::ofstream svcFile("/etc/services", std::ios::app);
      svcFile << "qxinst1svcwev\t" << port << "/tcp\n";
    }
    // Read after the new line was added. For port 40000 the expected second port is 40001, or the
    // next one not listed.
    const int p3 = firstFreeFrom(listedPorts(), port + 1);
    ASSERT_TRUE(regTCPIPServices(kUser));
    EXPECT_EQ(servicePort("qxinst1svcwev"), port);
    EXPECT_EQ(servicePort("qxinst1svcwevi"), p3);
    const std::string services = readFile("/etc/services");
    ASSERT_TRUE(regTCPIPServices(kUser)) << "a second run adds nothing";
    // The whole file is compared, so a duplicate line or a mere rewrite in another form would be
    // noticed.
    EXPECT_EQ(readFile("/etc/services"), services);

    // The multi-page program restarts the instance, which now listens on
    // the service port.
    ASSERT_TRUE(callQx7empfa(kUser, "DIRDB", kUser, kPassword)) << readFile(cmdLog);
    EXPECT_FALSE(callQx7empfa(kUser, "NODB", kUser, kPassword));

    // Loopback aliases, and the database reached through one over TCP.
    ASSERT_TRUE(addLocalLoopback(kUser, "DIRDB", kUser, kLocation, "ldapqx7b"));
    // The alias was added in lower case; the lookup ignores case but compares the whole field.
    EXPECT_TRUE(doesNodeExist(kUser, "LDAPQX7B"));
    EXPECT_FALSE(doesNodeExist(kUser, "LDAPQX7")) << "a name inside a longer alias is not the alias";
    ASSERT_TRUE(addLocalLoopback(kUser, "DIRDB", kUser, kLocation, "ldapqx7b")) << "already listed";
    EXPECT_TRUE(addLocalLoopback(kUser, "DIRDB", kUser, kLocation, "ldapqx7"))
        << "an alias that only looks like a listed one is catalogued";
    EXPECT_TRUE(doesNodeExist(kUser, "LDAPQX7"));
    // Taking away the shorter alias must leave "ldapqx7b" in place, as the connection below goes
    // through it.
    EXPECT_TRUE(removeLocalLoopback(kUser, "ldapqx7"));
    EXPECT_FALSE(doesNodeExist(kUser, "LDAPQX7"));
    EXPECT_TRUE(connectToDatabase(kUser, "LDAPQX7B", kUser, kPassword));
    ASSERT_TRUE(addLocalLoopbackChglog(kUser, "ldapclog", kUser, kLocation, "ldapclgb"));
    EXPECT_TRUE(doesNodeExist(kUser, "ldapclgb"));
    EXPECT_TRUE(removeLocalLoopbackChglog(kUser, "ldapclgb"));
    EXPECT_FALSE(doesNodeExist(kUser, "ldapclgb"));
    // This removal returns the outcome of the qx7 program, so a second call for the same alias
    // fails.
    EXPECT_FALSE(removeLocalLoopbackChglog(kUser, "ldapclgb")) << "not catalogued any more";
    const std::string dir = listing();
    EXPECT_FALSE(catalogDatabase("DIR;DB", "xa", DBADMIN_LOOPBACK_NODE, kUser, kLocation));
    // The semicolon is refused before anything is catalogued, so the listing must be the same text
    // as before the call.
    EXPECT_EQ(listing(), dir);

    // The query heap over a TCP attachment is the remote's own value; the
    // local one is raised separately, and a larger one stays.
    ASSERT_TRUE(catalogRemoteNode("localhost", std::to_string(port).c_str()));
    // A node that is already catalogued counts as success, as it does for the local node.
    EXPECT_TRUE(catalogRemoteNode("localhost", std::to_string(port).c_str()));
    // 256 characters do not fit the host name field; addNode refuses them before it sends a
    // request.
    EXPECT_FALSE(catalogRemoteNode(std::string(256, 'h').c_str(), "1"));
    // The attachment outlives this call, so the queries that follow are answered by the remote
    // node until the detach.
    ASSERT_TRUE(updateDatabaseManager(DBADMIN_REMOTE_NODE, kUser, kPassword));
    int32_t heap = 0;
    ASSERT_TRUE(queryDatabaseManagerValue(49, &heap));
    EXPECT_EQ(heap, 2048);
    char remoteSvc[128] = {};
    EXPECT_FALSE(queryDatabaseManagerValue(24, remoteSvc)) << "no service name over TCP";
    ASSERT_TRUE(detachQX7Instance());
    // Cleared so that a query which writes nothing cannot pass on the value left from the remote
    // node.
    heap = 0;
    ASSERT_TRUE(queryDatabaseManagerValue(49, &heap));
    EXPECT_EQ(heap, 1024) << "the local manager was not changed";
    ASSERT_TRUE(updateDatabaseManager(kUser, kUser, kPassword));
    ASSERT_TRUE(queryDatabaseManagerValue(49, &heap));
    EXPECT_EQ(heap, 2048);
    heap = 4096;
    ASSERT_TRUE(updateDatabaseManagerValue(49, &heap));
    ASSERT_TRUE(updateDatabaseManager(kUser, kUser, kPassword));
    // Cleared again: heap already holds 4096, and the check would otherwise prove nothing about
    // the query.
    heap = 0;
    ASSERT_TRUE(queryDatabaseManagerValue(49, &heap));
    EXPECT_EQ(heap, 4096);
    EXPECT_FALSE(updateDatabaseManager(kUser, kUser, "wrong"));
    EXPECT_EQ(catalogRemoteDatabase(kUser, "DIRDB", "remdb", kUser, kPassword, kLocation), 0);
    EXPECT_TRUE(doesNodeExist(kUser, "REMDB"));
    EXPECT_TRUE(uncatalogDatabase("remdb"));
    EXPECT_FALSE(uncatalogDatabase("remdb"));
    EXPECT_TRUE(uncatalogRemoteNode());
    EXPECT_FALSE(uncatalogRemoteNode());

    // Backup and restore of a database with data.
    ASSERT_EQ(mkdir("/var/qxdata/backup", 0750), 0);
    ASSERT_EQ(chown("/var/qxdata/backup", uid, gid), 0);
    {
      Connection c("DIRDB");
      ASSERT_TRUE(c.open);
      ASSERT_EQ(c.exec("CREATE TABLE ENTRIES (ID INTEGER NOT NULL, DN VARCHAR(100))"), 0);
      // Three rows go into the backup. Two are deleted afterwards, so a count of 3 after the
      // restore can come only from the image.
      ASSERT_EQ(c.exec("INSERT INTO ENTRIES VALUES (1, 'cn=a'), (2, 'cn=b'), (3, 'cn=c')"), 0);
    }
    char* stamp = nullptr;
    unsigned int size = 0;
    ASSERT_EQ(backupDatabase(kUser, "DIRDB", kUser, kPassword, "/var/qxdata/backup", &stamp, &size), 0);
    ASSERT_NE(stamp, nullptr);
    // Fourteen characters, the same form as the "20000101000000" passed below. The string is the
    // caller's to free and picks the image for the restore.
    EXPECT_EQ(strlen(stamp), 14u);
    EXPECT_GT(size, 0u);
    // A marker address, never read or freed, that shows whether a failed call writes to its
    // output. A backup that fails in the save sets it to null; one that fails to attach leaves it
    // as it was.
    char* none = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(backupDatabase(kUser, "DIRDB", kUser, kPassword, "/var/qxdata/nobackup", &none, nullptr), 50);
    EXPECT_EQ(none, nullptr);
    none = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(backupDatabase(kUser, "DIRDB", kUser, "wrong", "/var/qxdata/backup", &none, nullptr), 80);
    EXPECT_EQ(none, reinterpret_cast<char*>(0x1));
    {
      Connection c("DIRDB");
      ASSERT_TRUE(c.open);
      ASSERT_EQ(c.exec("DELETE FROM ENTRIES WHERE ID > 1"), 0);
      ASSERT_EQ(c.value("SELECT COUNT(*) FROM ENTRIES"), "1");
      // Another database's name: refused before anything is forced off.
      EXPECT_EQ(restoreDatabase(kUser, kUser, "DIRDB", "LDAPCLOG", kUser, kPassword, "/var/qxdata/backup", stamp),
                19);
      // The connection opened before the refused call is used again here, so it must have survived
      // that call.
      EXPECT_EQ(c.value("SELECT COUNT(*) FROM ENTRIES"), "1") << "the connection was not forced off";
    }
    // Instance and database are given in another letter case. The result is 80 and not the 19 of a
    // foreign database name, so the case difference was accepted and only the time was not found.
    EXPECT_EQ(restoreDatabase(kUser, "QXINST1", "DIRDB", "dirdb", kUser, kPassword, "/var/qxdata/backup",
                              "20000101000000"),
              80)
        << "no image of that time";
    ASSERT_EQ(restoreDatabase(kUser, "QXINST1", "DIRDB", "DIRDB", kUser, kPassword, "/var/qxdata/backup", stamp), 0);
    {
      Connection c("DIRDB");
      ASSERT_TRUE(c.open);
      EXPECT_EQ(c.value("SELECT COUNT(*) FROM ENTRIES"), "3");
      // The value of a deleted row is checked as well as the count, so its contents must have come
      // back too.
      EXPECT_EQ(c.value("SELECT DN FROM ENTRIES WHERE ID = 3"), "cn=c");
    }
    cfg.read("DIRDB");
    // 300 was set before the backup was taken.
    EXPECT_EQ(cfg.sortheap, 300) << "the settings came back with the image";
    free(stamp);

    // Undo: a database in use is dropped after a forced restart, with its
    // container; the rest is taken back in reverse.
    {
      Connection held("LDAPCLOG");
      // Stays open during the drop, so the database is in use at that moment. The destructor
      // disconnects afterwards and ignores the result, since the connection may be gone by then.
      ASSERT_TRUE(held.open);
      EXPECT_TRUE(dropDatabase(kUser, "LDAPCLOG"));
    }
    EXPECT_FALSE(doesDatabaseExist(kUser, "LDAPCLOG"));
    EXPECT_FALSE(exists(cont));
    // Freed after the check above, the last use of the path.
    free(cont);
    EXPECT_FALSE(dropDatabase(kUser, "LDAPCLOG"));
    // The alias is an entry of its own in the directory; left in place, it would break the check
    // for zero entries below.
    EXPECT_TRUE(removeLocalLoopback(kUser, "ldapqx7b"));
    EXPECT_TRUE(dropDatabase(kUser, "DIRDB"));
    EXPECT_FALSE(exists(std::string(kLocation) + "/ldap32kcont_DIRDB"));
    // The whole text is compared, so an alias forgotten in any earlier step would show up here.
    EXPECT_EQ(listing(), "# qx7 system database directory: instance=qxinst1 entries=0\n");
    EXPECT_TRUE(unregTCPIPServices(kUser));
    EXPECT_TRUE(uncatalogInstanceNode());
    // Removing a node twice is a failure, whereas stopping an instance twice, just below, is not.
    EXPECT_FALSE(uncatalogInstanceNode());
    EXPECT_TRUE(stopQX7Instance(kUser));
    EXPECT_TRUE(stopQX7Instance(kUser)) << "not started";
    EXPECT_EQ(dropQX7Instance(kUser, true), 0) << readFile(cmdLog);
    EXPECT_EQ(getQX7Instances(), nullptr);
    // Dropping the instance must also remove its directory in the owner's home, not just its entry
    // in the list.
    EXPECT_FALSE(exists(std::string("/home/") + kUser + "/qxhome"));
    // The password went through many of the calls above, and the commands the library runs and
    // their output must not carry it.
    EXPECT_EQ(readFile(cmdLog).find(kPassword), std::string::npos);
    EXPECT_EQ(readFile(cliLog).find(kPassword), std::string::npos);

    // The failures above as the debug log has them, without the password.
    for (const char* line : {
             "createQX7Instance: Will run the following command: '/opt/ORV/ldap/V6.0/qx7/instance/qx7icrt -w 64 -u "
             "qxinst1 qxinst1'.\n",
             "createQX7Instance: System() call failed with rc='",
             "setQX7Instance: getQX7Instance could not retrieve the QX7INSTANCE env.\n",
             "attachQX7Instance: qxjoin() failed with rc=-1403 and sqlca.sqlcode=-1403.\n",
             "catalogInstanceNode: a name is longer than its node directory field.\n",
             "uncatalogNodename: qxnodedel() failed with rc=",
             "createDatabase: qxdbnew() failed with rc=-1326 and sqlca.sqlcode=-1326.\n",
             "createDatabase: failed to attach to database instance node wevinode.\n",
             "getDatabaseLocation: could not find location for db=NODB\n",
             "connectToDatabase: failed to attach to database instance qxinst1.\n",
             "getQX7Level: qx7version is : 9\n",
             "doesNodeExist: Will run the following command: '/opt/ORV/ldap/V6.0/qx7/bin/qx7 list database "
             "directory'.\n",
             "catalogDatabase: refused a name that is not a plain name.\n",
             "removeLocalLoopbackChglog: System() call failed with rc='",
             "queryDatabaseManagerValue: qxmcfgget() failed with rc=-9011 and sqlca.sqlcode=-9011.\n",
             "updateDatabaseManager: failed to attach to database instance qxinst1.\n",
             "uncatalogDatabase: qxdbforget() failed with rc=",
             "BackupDatabase: qxsave failed with rc=-2036.\n",
             "backupDatabase: failed to attach to database instance qxinst1.\n",
             "BackupRestore: qxreload failed with rc=",
             "dropDatabase: qxdbdel() failed with rc=",
             "checkSQLStatus: sclca->sqlcode=-1035 buff=[",
         })
      EXPECT_TRUE(debug.has(line)) << line;
    // The capture is still active here, and text() reads the file anew, so this covers the texts
    // from the whole run up to this point.
    EXPECT_EQ(debug.text().find(kPassword), std::string::npos) << "no password in the debug log";
  });
}
