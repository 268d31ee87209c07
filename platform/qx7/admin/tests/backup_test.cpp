/*
 * backup_test.cpp - backup, restore and monitoring on a real instance, in
 * one sandbox: a backup refused while the database is in use and for bad
 * paths; create, fill, back up, drop and restore (by the full stamp and by
 * the day) giving the rows and the settings back; a damaged image and a
 * failed restore leaving the old database whole; the application
 * snapshot with program names; table statistics and the table space
 * record on the thread's connection.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include <openssl/evp.h>

#include "platform/qx7/admin/include/qx7adm.h"
#include "platform/qx7/admin/src/osrun.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "platform/qx7/include/sqlcli.h"

using namespace qx7admtest;

namespace {

const char kUser[] = "qxinst3";
const char kPassword[] = "Backup-pw-3";

struct Cli {
  SQLHENV env = 0;
  SQLHDBC dbc = 0;
  bool ok = false;
  Cli() {
    SQLAllocEnv(&env);
    SQLAllocConnect(env, &dbc);
    ok = SQLConnect(dbc, (SQLCHAR*)"DIRDB", SQL_NTS, (SQLCHAR*)kUser, SQL_NTS, (SQLCHAR*)kPassword, SQL_NTS) ==
         SQL_SUCCESS;
  }
  ~Cli() {
    if (ok) SQLDisconnect(dbc);
    SQLFreeConnect(dbc);
    SQLFreeEnv(env);
  }
  SQLRETURN run(const std::string& text) {
    SQLHSTMT st = 0;
    SQLAllocStmt(dbc, &st);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)text.c_str(), SQL_NTS);
    SQLFreeStmt(st, SQL_DROP);
    return rc;
  }
  std::string value(const std::string& text) {
    SQLHSTMT st = 0;
    SQLAllocStmt(dbc, &st);
    std::string v = "?";
    if (SQLExecDirect(st, (SQLCHAR*)text.c_str(), SQL_NTS) == SQL_SUCCESS && SQLFetch(st) == SQL_SUCCESS) {
      char buf[256];
      SQLINTEGER ind = 0;
      SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
      v = ind == SQL_NULL_DATA ? "null" : buf;
    }
    SQLFreeStmt(st, SQL_DROP);
    return v;
  }
};

qx7_media media(const char* path) {
  qx7_media m{};
  m.media_type = 'L';
  m.sessions = 1;
  std::strncpy(m.location, path, sizeof m.location - 1);
  return m;
}

int save(const char* dir, char ts[15]) {
  sqlca ca;
  qx7_media m = media(dir);
  unsigned int size = 0;
  return qxsave("DIRDB", 1024, 0, 0, 0, nullptr, ts, 2, nullptr, &m, kUser, kPassword, nullptr, 0, nullptr, 1, &size,
                nullptr, nullptr, &ca);
}

int reload(const char* dir, const char* ts) {
  sqlca ca;
  qx7_media m = media(dir);
  int rc = qxreload("DIRDB", "DIRDB", 1024, 1, 0, 0, 3, nullptr, ts, nullptr, 2, nullptr, &m, kUser, kPassword,
                    nullptr, 0, nullptr, 1, nullptr, nullptr, nullptr, &ca);
  if (rc < 0) ADD_FAILURE() << "reload: " << rc << " " << std::string(ca.sqlerrmc, ca.sqlerrml);
  return rc;
}

int32_t sortHeap() {
  sqlca ca;
  int32_t v = 0;
  qx7_cfg_item item{52, &v};
  EXPECT_EQ(qxdbcfgget("DIRDB", 1, &item, &ca), 0);
  return v;
}

}  // namespace

TEST(Qx7Backup, BackupRestoreAndMonitoring) {
  sandbox().run([] {
    StopAtEnd stop;
    ASSERT_NO_FATAL_FAILURE(makeInstance(kUser, kPassword));
    struct passwd* pw = getpwnam(kUser);
    ASSERT_EQ(mkdir("/var/qxdata/backup", 0755), 0);
    ASSERT_EQ(chown("/var/qxdata/backup", pw->pw_uid, pw->pw_gid), 0);
    ASSERT_EQ(mkdir("/var/qxdata/rootonly", 0755), 0);
    sqlca ca;
    {
      Cli cli;
      ASSERT_TRUE(cli.ok);
      ASSERT_EQ(cli.run("CREATE TABLE QXINST3.T (ID INTEGER NOT NULL PRIMARY KEY, V VARCHAR(20))"), SQL_SUCCESS);
      for (int i = 1; i <= 100; ++i)
        ASSERT_EQ(cli.run("INSERT INTO QXINST3.T VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')"),
                  SQL_SUCCESS);
      // Statistics and the table space record on this thread's connection.
      EXPECT_EQ(qxstats("QXINST3.T", 0, nullptr, 'Y', 'R', &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
      EXPECT_EQ(cli.value("SELECT CARD FROM SYSSTAT.TABLES WHERE TABSCHEMA = 'QXINST3' AND TABNAME = 'T'"), "100");
      EXPECT_EQ(qxstats("QXINST3.NOSUCH", 0, nullptr, 'Y', 'R', &ca), -9008);
      qx7_tbs_query tq;
      EXPECT_EQ(qxtbsquery(999, &tq, 65533, &ca), -9008);
      ASSERT_EQ(cli.run("CREATE BUFFERPOOL LDAPBP SIZE 1000 PAGESIZE 32K"), SQL_SUCCESS);
      ASSERT_EQ(cli.run("CREATE TABLESPACE LDAPSPACE PAGESIZE 32K MANAGED BY SYSTEM USING ('/var/qxdata/ldapspace') "
                        "BUFFERPOOL LDAPBP"),
                SQL_SUCCESS);
      // The id the table space statement recorded.
      const std::string id = cli.value("SELECT tbspaceid FROM qx7sys.tablespaces WHERE tbspace = 'LDAPSPACE'");
      ASSERT_GT(atoi(id.c_str()), 0) << "no table space record: " << id;
      EXPECT_EQ(qxtbsquery(static_cast<uint32_t>(atoi(id.c_str())), &tq, 65533, &ca), 0)
          << std::string(ca.sqlerrmc, ca.sqlerrml);
      EXPECT_EQ(std::string(tq.name, tq.name_length), "LDAPSPACE");

      // The snapshot names this program; a backup in use is refused.
      uint32_t size = 0;
      qx7_snap_request req{};
      req.version = 1;
      req.kind = QX7_SNAP_APPL_INFO;
      std::strcpy(req.dbname, "DIRDB");
      ASSERT_EQ(qxsnapsize(1, &req, &size, &ca), 0);
      EXPECT_EQ(size, 16u + 128u * 17u);
      std::vector<char> buf(size);
      uint32_t got = 0;
      ASSERT_EQ(qxsnap(&req, buf.data(), size, &got, &ca), 0);
      uint32_t n = 0;
      std::memcpy(&n, buf.data() + 4, 4);
      ASSERT_EQ(n, 1u);
      qx7_snap_appl rec;
      std::memcpy(&rec, buf.data() + 16, sizeof rec);
      const std::string me = std::string(program_invocation_short_name).substr(0, 20);
      EXPECT_EQ(std::string(rec.appl_name, me.size()), me);
      EXPECT_EQ(qxsnap(&req, buf.data(), 16, &got, &ca), 9040);
      char ts[15];
      EXPECT_EQ(save("/var/qxdata/backup", ts), -1035);
      // A force ends this connection too: the backup may go on.
      EXPECT_EQ(qxforce(-1, nullptr, 0, &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
      EXPECT_NE(cli.run("SELECT COUNT(*) FROM QXINST3.T"), SQL_SUCCESS);
    }
    int32_t heap = 4096;
    qx7_cfg_item item{52, &heap};
    ASSERT_EQ(qxdbcfgset("DIRDB", 1, &item, &ca), 0);

    char ts[15] = {};
    EXPECT_EQ(save("/var/qxdata/none", ts), -2036);
    EXPECT_EQ(save("/var/qxdata/rootonly", ts), -2061);
    ASSERT_EQ(save("/var/qxdata/backup", ts), 0);
    ASSERT_EQ(strlen(ts), 14u);
    struct stat st;
    ASSERT_EQ(stat((std::string("/var/qxdata/backup/") + ts + "/DIRDB.dump").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, pw->pw_uid);

    // Drop, restore by the full stamp: rows and settings are back.
    ASSERT_EQ(qxdbdel("DIRDB", "", &ca), 0) << std::string(ca.sqlerrmc, ca.sqlerrml);
    ASSERT_EQ(reload("/var/qxdata/backup", ts), 0);
    EXPECT_EQ(sortHeap(), 4096);
    {
      Cli cli;
      ASSERT_TRUE(cli.ok);
      EXPECT_EQ(cli.value("SELECT COUNT(*) FROM QXINST3.T"), "100");
      EXPECT_EQ(cli.value("SELECT V FROM QXINST3.T WHERE ID = 42"), "v42");
      ASSERT_EQ(cli.run("DELETE FROM QXINST3.T WHERE ID > 50"), SQL_SUCCESS);
    }
    // Over the existing database, by the day.
    const std::string day(ts, 8);
    ASSERT_EQ(reload("/var/qxdata/backup", day.c_str()), 0);
    {
      Cli cli;
      EXPECT_EQ(cli.value("SELECT COUNT(*) FROM QXINST3.T"), "100");
      ASSERT_EQ(cli.run("DELETE FROM QXINST3.T WHERE ID > 10"), SQL_SUCCESS);
    }

    // A damaged image is refused; a dump that does not restore leaves the
    // old database whole.
    const std::string image = std::string("/var/qxdata/backup/") + ts;
    std::string info;
    ASSERT_TRUE(qx7adm::readFile(image + "/image.info", info));
    {
      std::ofstream(image + "/DIRDB.dump", std::ios::binary | std::ios::app) << "x";
    }
    qx7_media m = media("/var/qxdata/backup");
    EXPECT_EQ(qxreload("DIRDB", "DIRDB", 1024, 1, 0, 0, 3, nullptr, ts, nullptr, 2, nullptr, &m, kUser, kPassword,
                       nullptr, 0, nullptr, 1, nullptr, nullptr, nullptr, &ca),
              -9016);
    // A garbage dump with a matching checksum: pg_restore fails.
    std::ofstream(image + "/DIRDB.dump", std::ios::binary | std::ios::trunc) << "not a dump";
    // The test writes the real digest of the garbage.
    {
      std::string data = "not a dump";
      unsigned char md[32];
      unsigned int len = 0;
      EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
      static const char h[] = "0123456789abcdef";
      std::string hex;
      for (unsigned i = 0; i < len; ++i) hex += h[md[i] >> 4], hex += h[md[i] & 15];
      size_t at = info.find("sha256=");
      info = info.substr(0, at) + "sha256=" + hex + "\nsize=10\n";
      std::ofstream(image + "/image.info", std::ios::trunc) << info;
    }
    EXPECT_EQ(qxreload("DIRDB", "DIRDB", 1024, 1, 0, 0, 3, nullptr, ts, nullptr, 2, nullptr, &m, kUser, kPassword,
                       nullptr, 0, nullptr, 1, nullptr, nullptr, nullptr, &ca),
              -9017);
    {
      Cli cli;
      ASSERT_TRUE(cli.ok);
      EXPECT_EQ(cli.value("SELECT COUNT(*) FROM QXINST3.T"), "10");
    }
    EXPECT_EQ(sortHeap(), 4096);
  });
}
