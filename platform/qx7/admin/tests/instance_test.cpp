/*
 * instance_test.cpp - an instance's life on real PostgreSQL, in one
 * sandbox so that one instance serves every step: create and list, start
 * twice, logins refused and enrolled, a UTF-8 database with its table space
 * under the location, the manager settings and a TCP node, a database
 * catalogued at that node and reached through its alias, manager values
 * over a TCP attachment, drop while in use, force while stopped, and a
 * forced drop of the instance.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/osrun.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "platform/qx7/include/sqlcli.h"
#include "platform/qx7/src/pgbin.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

using namespace qx7admtest;

namespace {

const char kUser[] = "qxinst1";
const char kPassword[] = "S3cret-pw";

bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

std::string install(const char* rel) { return std::string(kInstall) + "/" + rel; }

void connectAndQuery(const char* alias) {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  ASSERT_EQ(SQLAllocEnv(&env), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocConnect(env, &dbc), SQL_SUCCESS);
  SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)alias, SQL_NTS, (SQLCHAR*)kUser, SQL_NTS, (SQLCHAR*)kPassword, SQL_NTS);
  EXPECT_EQ(rc, SQL_SUCCESS);
  if (rc == SQL_SUCCESS) {
    SQLHSTMT st = 0;
    ASSERT_EQ(SQLAllocStmt(dbc, &st), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE T1 (ID INTEGER NOT NULL)", SQL_NTS), SQL_SUCCESS);
    SQLFreeStmt(st, SQL_DROP);
    SQLDisconnect(dbc);
  }
  SQLFreeConnect(dbc);
  SQLFreeEnv(env);
}

}  // namespace

TEST(Qx7Instance, LifeOfAnInstance) {
  sandbox().run([] {
    StopAtEnd stop;
    ASSERT_NO_FATAL_FAILURE(makeInstall());
    addUser(kUser, kPassword);
    std::string out;
    const auto env = instanceEnv(kUser);

    // An installation without the programs: refused, nothing made.
    ASSERT_EQ(mkdir("/var/qxdata/bare", 0755), 0);
    ASSERT_EQ(mkdir("/var/qxdata/bare/qx7", 0755), 0);
    EXPECT_EQ(run({install("instance/qx7icrt"), "-w", "64", "-u", kUser, kUser},
                  {"PATH=/usr/bin:/bin", "WEV_LDAP_HOME=/var/qxdata/bare"}, &out),
              1)
        << out;
    EXPECT_NE(out.find("has no bin/qx7"), std::string::npos) << out;
    EXPECT_FALSE(exists("/home/qxinst1/qxhome"));
    out.clear();

    // Create and list.
    ASSERT_EQ(run({install("instance/qx7icrt"), "-w", "64", "-u", kUser, kUser}, {"PATH=/usr/bin:/bin"}, &out), 0)
        << out;
    out.clear();
    ASSERT_EQ(run({install("bin/qx7ilist")}, {}, &out), 0);
    EXPECT_EQ(out, "qxinst1\n");
    EXPECT_NE(run({install("instance/qx7icrt"), "-w", "64", "-u", kUser, kUser}, {}, &out), 0) << "second create";
    out.clear();
    ASSERT_EQ(run({install("bin/qx7level")}, {}, &out), 0);
    {
      // The server's version alone: digits and dots.
      const std::string head = "qx7level: QX7 database stand-in on PostgreSQL ";
      ASSERT_EQ(out.rfind(head, 0), 0u) << out;
      const std::string version = out.substr(head.size(), out.find('\n') - head.size());
      EXPECT_FALSE(version.empty()) << out;
      EXPECT_EQ(version.find_first_not_of("0123456789."), std::string::npos) << out;
    }
    EXPECT_NE(out.find("\nProduct level: \"QX7 v9.1.0\", build \""), std::string::npos) << out;
    struct stat st;
    ASSERT_EQ(stat("/home/qxinst1/qxhome/cfg/adm.pgpass", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A new instance's cluster is synced to disk.
    std::string initdbLog;
    ASSERT_TRUE(qx7adm::readFile("/home/qxinst1/qxhome/log/initdb.log", initdbLog));
    EXPECT_NE(initdbLog.find("syncing data to disk ... ok"), std::string::npos) << initdbLog;
    std::string hba;
    ASSERT_TRUE(qx7adm::readFile("/home/qxinst1/qxhome/data/pg_hba.conf", hba));
    EXPECT_EQ(hba.find("trust"), std::string::npos);
    EXPECT_EQ(hba.find("peer"), std::string::npos);

    setenv("QX7INSTANCE", kUser, 1);
    sqlca ca;
    ASSERT_EQ(qxmgron(nullptr, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
    EXPECT_EQ(qxmgron(nullptr, &ca), -1026);
    char name[9];
    EXPECT_EQ(qxcurinst(name, &ca), 0);
    EXPECT_STREQ(name, kUser);

    // Logins: a wrong password is refused; the right one enrols the role.
    EXPECT_EQ(qxjoin(kUser, kUser, "wrong", &ca), -1403);
    ASSERT_EQ(qxjoin(kUser, kUser, kPassword, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);

    // A UTF-8 database with its table space under the location.
    ASSERT_EQ(chown("/var/qxdata", getpwnam(kUser)->pw_uid, 0), 0);
    ASSERT_EQ(qxdbnew("DIRDB", nullptr, "/var/qxdata", nullptr, "UTF-8", 0, nullptr, &ca), 0)
        << std::string(ca.sqlerrmc, ca.sqlerrml);
    ASSERT_EQ(stat("/var/qxdata/qxinst1/DIRDB", &st), 0);
    EXPECT_EQ(st.st_uid, getpwnam(kUser)->pw_uid);
    EXPECT_EQ(qxdbnew("DIRDB", nullptr, "/var/qxdata", nullptr, "UTF-8", 0, nullptr, &ca), -9006);
    ASSERT_EQ(mkdir("/var/qxdata/ro", 0755), 0);
    EXPECT_EQ(qxdbnew("OTHERDB", nullptr, "/var/qxdata/ro", nullptr, "UTF-8", 0, nullptr, &ca), -1326);
    EXPECT_EQ(qxdbnew("OTHERDB", nullptr, "/var/qxdata/none", nullptr, "UTF-8", 0, nullptr, &ca), -9009);
    int32_t cp = 0;
    qx7_cfg_item item{101, &cp};
    EXPECT_EQ(qxdbcfgdef("DIRDB", 1, &item, &ca), 0);
    EXPECT_EQ(cp, 1208);
    cp = 0;
    EXPECT_EQ(qxdbcfgget("DIRDB", 1, &item, &ca), 0);
    EXPECT_EQ(cp, 1208);
    int32_t sortheap = 2048;
    qx7_cfg_item set{52, &sortheap};
    EXPECT_EQ(qxdbcfgset("DIRDB", 1, &set, &ca), 0);
    sortheap = 0;
    EXPECT_EQ(qxdbcfgget("DIRDB", 1, &set, &ca), 0);
    EXPECT_EQ(sortheap, 2048);
    EXPECT_EQ(run({install("bin/qx7empfa"), "DIRDB"}, env, &out), 0) << out;
    EXPECT_NE(run({install("bin/qx7empfa"), "NODB"}, env, &out), 0);

    // Message texts of the codes the callers log.
    {
      sqlca err;
      qxmgron(nullptr, &err);
      char text[2048];
      int len = qxmsgtext(text, sizeof text, 80, "qx7sql.mo", &err);
      EXPECT_EQ(std::string(text), "SQL1026N  The database manager is already active.  SQLSTATE=QX026\n");
      EXPECT_EQ(len, static_cast<int>(strlen(text)));
      EXPECT_EQ(qxstatetext(text, 1024, 30, "08001"), 0);
      EXPECT_STREQ(text, "SQLSTATE 08001: Connection\nexception.\n");
    }

    // TCP: a service name, QX7COMM, a node; the next start listens.
    const int port = wevtest::freeLoopbackPort();
    {
      std::ofstream svc("/etc/services", std::ios::app);
      svc << "qxinst1svcwev\t" << port << "/tcp\n";
    }
    char svcname[128] = "qxinst1svcwev";
    qx7_cfg_item svcItem{24, svcname};
    EXPECT_EQ(qxmcfgset(1, &svcItem, &ca), 0);
    std::memset(svcname, 0, sizeof svcname);
    EXPECT_EQ(qxmcfgget(1, &svcItem, &ca), 0);
    EXPECT_STREQ(svcname, "qxinst1svcwev");
    EXPECT_EQ(run({"/home/qxinst1/qxhome/adm/qx7set", "QX7COMM=TCP IP"}, env, &out), 1) << out;
    EXPECT_EQ(run({"/home/qxinst1/qxhome/adm/qx7set", "QX7COMM=TCPIP"}, env, &out), 0) << out;
    out.clear();
    EXPECT_EQ(run({"/home/qxinst1/qxhome/adm/qx7set"}, env, &out), 0) << out;
    EXPECT_EQ(out, "QX7COMM=TCPIP\n");
    // An unknown command without a session is named as such.
    out.clear();
    EXPECT_EQ(run({install("bin/qx7"), "frobnicate the database"}, env, &out), 8) << out;
    EXPECT_NE(out.find("unknown command \"frobnicate\""), std::string::npos) << out;
    out.clear();
    EXPECT_EQ(run({install("bin/qx7"), "select 1 from t"}, env, &out), 4) << out;
    EXPECT_NE(out.find("A database connection does not exist"), std::string::npos) << out;
    qx7_node node{};
    node.struct_id = QX7_NODE_STRUCT_ID;
    std::strcpy(node.nodename, "ldapqx7n");
    node.protocol = QX7_PROTOCOL_TCPIP;
    qx7_node_tcpip tcp{};
    std::strcpy(tcp.hostname, "localhost");
    std::strcpy(tcp.service_name, "qxinst1svcwev");
    EXPECT_EQ(qxnodeadd(&node, &tcp, &ca), 0);
    EXPECT_EQ(qxnodeadd(&node, &tcp, &ca), -1018);
    EXPECT_EQ(qxleave(&ca), 0);
    EXPECT_EQ(qxleave(&ca), -1427);
    ASSERT_EQ(qxmgroff(nullptr, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
    EXPECT_EQ(qxforce(-1, nullptr, 0, &ca), -1032);
    out.clear();
    ASSERT_EQ(run({"/home/qxinst1/qxhome/adm/qx7start"}, env, &out), 0) << out;

    // A normal stop with a client connected is refused and the instance
    // goes on serving; one left shutting down by someone else is not
    // taken for a running instance.
    {
      SQLHENV henv = 0;
      SQLHDBC dbc = 0, second = 0;
      SQLAllocEnv(&henv);
      SQLAllocConnect(henv, &dbc);
      SQLAllocConnect(henv, &second);
      ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)"DIRDB", SQL_NTS, (SQLCHAR*)kUser, SQL_NTS, (SQLCHAR*)kPassword, SQL_NTS),
                SQL_SUCCESS);
      out.clear();
      EXPECT_EQ(run({"/home/qxinst1/qxhome/adm/qx7stop"}, env, &out), 1) << out;
      EXPECT_NE(out.find("connected client"), std::string::npos) << out;
      EXPECT_EQ(SQLConnect(second, (SQLCHAR*)"DIRDB", SQL_NTS, (SQLCHAR*)kUser, SQL_NTS, (SQLCHAR*)kPassword, SQL_NTS),
                SQL_SUCCESS)
          << "still serving";
      SQLDisconnect(second);
      out.clear();
      EXPECT_EQ(run({"/home/qxinst1/qxhome/adm/qx7start"}, env, &out), 0) << out;
      EXPECT_NE(out.find("already active"), std::string::npos) << out;
      qx7adm::Owner o;
      ASSERT_TRUE(qx7adm::lookupOwner(kUser, o));
      ASSERT_EQ(qx7adm::runAs(o, {qx7::newestPgBinDir() + "/pg_ctl", "-D", "/home/qxinst1/qxhome/data", "-m", "smart",
                                  "-W", "stop"},
                              qx7adm::ownerEnv(o), &out, &out),
                0)
          << out;
      out.clear();
      EXPECT_EQ(run({"/home/qxinst1/qxhome/adm/qx7start"}, env, &out), 1) << out;
      EXPECT_NE(out.find("shutting down"), std::string::npos) << out;
      SQLDisconnect(dbc);
      SQLFreeConnect(dbc);
      SQLFreeConnect(second);
      SQLFreeEnv(henv);
      // The smart stop ends the server once its last session has gone.
      EXPECT_TRUE(wevtest::waitFor([] { return !exists("/home/qxinst1/qxhome/data/postmaster.pid"); }));
      out.clear();
      ASSERT_EQ(run({"/home/qxinst1/qxhome/adm/qx7start"}, env, &out), 0) << out;
    }

    out.clear();
    ASSERT_EQ(run({install("bin/qx7"), "catalog database DIRDB as LDAPQX7B at node LDAPQX7N authentication server"},
                  env, &out),
              0)
        << out;
    EXPECT_NE(run({install("bin/qx7"), "catalog", "database", "DIRDB", "as", "LDAPQX7B", "at", "node", "LDAPQX7N"},
                  env, &out),
              0);
    out.clear();
    ASSERT_EQ(run({install("bin/qx7"), "list", "database", "directory"}, env, &out), 0);
    EXPECT_EQ(out,
              "# qx7 system database directory: instance=qxinst1 entries=2\n"
              "alias=DIRDB\tdatabase=DIRDB\ttype=indirect\tpath=/var/qxdata\tnode=\tauthentication=server\tcomment=\n"
              "alias=LDAPQX7B\tdatabase=DIRDB\ttype=remote\tpath=\tnode=LDAPQX7N\tauthentication=server\tcomment=\n");
    EXPECT_EQ(qxjoin("LDAPQX7N", kUser, "wrong", &ca), -30082);
    connectAndQuery("LDAPQX7B");

    // Manager values over a TCP attachment live in the remote's own table;
    // its service name cannot be had that way.
    ASSERT_EQ(qxjoin("LDAPQX7N", kUser, kPassword, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
    int32_t heap = 0;
    qx7_cfg_item heapItem{49, &heap};
    EXPECT_EQ(qxmcfgget(1, &heapItem, &ca), 0);
    EXPECT_EQ(heap, 1024);
    heap = 3000;
    EXPECT_EQ(qxmcfgset(1, &heapItem, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
    heap = 0;
    EXPECT_EQ(qxmcfgget(1, &heapItem, &ca), 0);
    EXPECT_EQ(heap, 3000);
    EXPECT_EQ(qxmcfgget(1, &svcItem, &ca), -9011);
    EXPECT_EQ(qxmcfgset(1, &svcItem, &ca), -9011);
    EXPECT_EQ(qxleave(&ca), 0);
    heap = 0;
    EXPECT_EQ(qxmcfgget(1, &heapItem, &ca), 0);
    EXPECT_EQ(heap, 1024) << "the local manager configuration is untouched";

    // Drop while in use, then not.
    {
      SQLHENV henv = 0;
      SQLHDBC dbc = 0;
      SQLAllocEnv(&henv);
      SQLAllocConnect(henv, &dbc);
      ASSERT_EQ(SQLConnect(dbc, (SQLCHAR*)"DIRDB", SQL_NTS, (SQLCHAR*)kUser, SQL_NTS, (SQLCHAR*)kPassword, SQL_NTS),
                SQL_SUCCESS);
      EXPECT_EQ(qxdbdel("DIRDB", "", &ca), -1035);
      SQLDisconnect(dbc);
      SQLFreeConnect(dbc);
      SQLFreeEnv(henv);
    }
    // In use until the server has ended the session just closed.
    wevtest::waitFor([&] { return qxdbdel("DIRDB", "", &ca) != -1035; });
    EXPECT_EQ(ca.sqlcode, 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
    EXPECT_FALSE(exists("/var/qxdata/qxinst1"));
    out.clear();
    ASSERT_EQ(run({install("bin/qx7"), "uncatalog", "database", "LDAPQX7B"}, env, &out), 0) << out;
    out.clear();
    run({install("bin/qx7"), "list", "database", "directory"}, env, &out);
    EXPECT_EQ(out, "# qx7 system database directory: instance=qxinst1 entries=0\n");

    // A forced drop of the running instance leaves nothing.
    out.clear();
    EXPECT_NE(run({install("instance/qx7idrop"), kUser}, {}, &out), 0);
    out.clear();
    ASSERT_EQ(run({install("instance/qx7idrop"), "-f", kUser}, {}, &out), 0) << out;
    EXPECT_FALSE(exists("/home/qxinst1/qxhome"));
    out.clear();
    run({install("bin/qx7ilist")}, {}, &out);
    EXPECT_EQ(out, "");
    std::string profile;
    qx7adm::readFile("/home/qxinst1/.profile", profile);
    EXPECT_EQ(profile.find("qx7profile"), std::string::npos);
  });
}
