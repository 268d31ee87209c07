// slapd_store_fixture.h - orvslapd with the relational store on a database
// of the test's own on the shared PostgreSQL cluster: the database instance
// the server logs on to over TCP, the store's buffer pool, the directory's
// key data and the store's entry of the sample configuration.
#ifndef WEV_HOST_SLAPD_TESTS_SLAPD_STORE_FIXTURE_H
#define WEV_HOST_SLAPD_TESTS_SLAPD_STORE_FIXTURE_H

#include <chrono>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/slapd_fixture.h"
#include "security/include/aes_keygen.h"
#include "security/include/slapd_mask.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_util.h"

namespace slapdtest {

// The server clamps the pool to at least 5.
inline const int kConnections = 6;
// The sessions of a running server: the store's pool and the first of the
// replication tables' pool (it grows on demand).
inline const int kServerSessions = kConnections + 1;

// A client command, the exit status it must give and texts its output
// must and must not hold.
struct CommandStep {
  std::string command;
  int status;
  std::vector<std::string> present, absent;
};

inline void runSteps(const std::vector<CommandStep>& steps) {
  for (const CommandStep& st : steps) {
    std::string out;
    EXPECT_EQ(wevtest::runCommand(st.command, &out), st.status) << st.command << "\n" << out;
    for (const std::string& p : st.present) EXPECT_TRUE(contains(out, p)) << st.command << "\n" << out;
    for (const std::string& a : st.absent) EXPECT_FALSE(contains(out, a)) << st.command << "\n" << out;
  }
}

class SlapdStoreFixture : public SlapdFixture {
 protected:
  SlapdStoreFixture() : db_("slapd", true), kit_(db_.instanceDir()) { ownerDirs.push_back(db_.instanceDir()); }

  void SetUp() override {
    SlapdFixture::SetUp();
    // The shared cluster's socket folder is root's; the server, which is
    // the instance owner before it connects, reaches the cluster over TCP,
    // its administrative connection with a password.
    const auto& c = db_.cluster();
    std::ofstream(db_.instanceDir() + "/home/qxhome/run/instance.state")
        << "port=" << c.port << "\nsocket=127.0.0.1\npid=" << c.pid << "\n";
    const std::string adm = db_.shareAdminPassword();
    ASSERT_FALSE(adm.empty());
    std::ofstream(db_.instanceDir() + "/home/qxhome/cfg/adm.pgpass") << "*:*:*:qx7adm:" << adm << "\n";
    wevtest::StoreSession s(db_);
    ASSERT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS);
    // The directory's key data, which the store's crypto entry must match.
    ASSERT_EQ(restoreKeyStashFile((home + "/etc/orvslapddir.ksf").c_str(), "slapd-store-seed", "STORESALT123"), 0);
    char* encoded = nullptr;
    ASSERT_EQ(_slapd_utils_encode_buffer(db_.password().c_str(), &encoded), 0);
    password_ = encoded;
    _slapd_utils_encode_buffer_free(&encoded);
  }
  void TearDown() override {
    wevtest::removeTree("/tmp/ldap32kcont_" + db_.dbname());
    SlapdFixture::TearDown();
  }

  // The store's entry of the sample configuration: its plug-in lines (the
  // store and the replication plug-in, with its configuration and
  // lost-and-found log entries) and its database, which it logs on to as
  // user.
  Variation storeConfig(const std::string& user) const {
    Variation v;
    v.replace = {{kRdbmDn,
                  {{"orv-slapdPlugin",
                    {"database libsqlstore.so rdbm_backend_init", "replication libreplica.so replInit"}},
                   {"orv-slapdDbName", {db_.dbname()}}}}};
    v.extra = {{"cn=Replication, cn=Configuration",
                {{"objectclass", {"top", "orv-slapdConfigEntry", "orv-slapdReplicationConfiguration"}},
                 {"cn", {"Replication"}}}},
               {"cn=Replication, cn=Log Management, cn=Configuration",
                {{"objectclass", {"top", "orv-slapdConfigEntry", "orv-slapdLogConfig"}},
                 {"cn", {"Replication"}},
                 {"orv-slapdLog", {dir + "/lostandfound.log"}}}}};
    v.add = {{kRdbmDn,
              {{"orv-slapdDbAlias", {db_.alias()}},
               {"orv-slapdDbUserID", {user}},
               {"orv-slapdDbUserPW", {password_}},
               {"orv-slapdDbConnections", {std::to_string(kConnections)}}}}};
    return v;
  }

  // The database sessions of the server (the test's psql not counted).
  int sessions() const {
    auto rows = db_.rows("SELECT count(*) FROM pg_stat_activity WHERE datname = '" + db_.dbname() +
                         "' AND pid <> pg_backend_pid() AND application_name <> 'qx7adm'");
    return rows.empty() ? -1 : atoi(rows[0][0].c_str());
  }
  // The sessions once they settled (a closed session's backend ends a
  // moment after the client went).
  int sessionsSettledAt(int expected) const {
    int n = -1;
    wevtest::waitFor([&] { return (n = sessions()) == expected; });
    return n;
  }

  std::string storeSchema() const {
    std::string s = db_.user().substr(0, 8);
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }

  wevtest::StoreDatabase db_;
  // The crypto kit in the database instance's installation directory, where
  // the server finds it too.
  wevtest::CryptoKitHome kit_;
  std::string password_;
};

}  // namespace slapdtest

#endif  // WEV_HOST_SLAPD_TESTS_SLAPD_STORE_FIXTURE_H
