// The store started as the host starts it: libsqlstore.so loaded through
// newPlugin, its configuration slot called for the section's settings and
// the three phases, against an empty database and then again against the
// same database; close leaves no session behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/host/include/srv_globals.h"
#include "security/include/aes_keydata.h"
#include "security/include/slapd_mask.h"
#include "store/core/include/rdbm.h"
#include "store/core/tests/core_env.h"
#include "tests/support/store_host.h"
#include "tests/support/test_util.h"

namespace {

class HostStart : public ::testing::Test {
 protected:
  HostStart() : db_("hoststart") {
    unsetenv("ODBCCONN");
    wevtest::StoreSession s(db_);
    EXPECT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS);
    g_DirKeyData = static_cast<aes_key_data*>(calloc(1, sizeof(aes_key_data)));
    g_DirKeyData->cryptoSync = strdup("aG9zdC1zeW5j");
    g_DirKeyData->cryptoSalt = strdup("HOSTSALT1234");
    storetest::loadShippedSchema();
    char* encoded = nullptr;
    EXPECT_EQ(_slapd_utils_encode_buffer(db_.password().c_str(), &encoded), 0);
    password_ = encoded;
    _slapd_utils_encode_buffer_free(&encoded);
  }
  ~HostStart() override {
    ldcf_api_schema_init();
    wevtest::removeTree("/tmp/ldap32kcont_" + db_.dbname());
    freeAesKeyData(g_DirKeyData);
    g_DirKeyData = nullptr;
    g_server_state = 0;
  }
  int start(wevtest::StoreHost& host) {
    host.be()->be_first_rdbm = 1;
    root_ = "cn=admin";
    host.be()->be_root_dn = root_.data();
    return host.start({{"orv-slapdDbName", db_.dbname()},
                       {"orv-slapdDbAlias", db_.alias()},
                       {"orv-slapdDbUserID", db_.user()},
                       {"orv-slapdDbUserPW", password_},
                       {"orv-slapdDbConnections", "5"}});
  }
  // The attribute-cache loader sees the server running and ends.
  void waitForLoader(wevtest::StoreHost& host) {
    rdbminfo* ri = rdbm_info(host.be());
    EXPECT_TRUE(wevtest::waitFor([&] {
      pthread_mutex_lock(&host.be()->be_attr_cache_mutex);
      const int state = ri->attr_cache_config_state;
      pthread_mutex_unlock(&host.be()->be_attr_cache_mutex);
      return state == 0;
    })) << "the attribute-cache loader did not end";
  }
  std::string schema() {
    std::string s = db_.user().substr(0, 8);
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }

  wevtest::StoreDatabase db_;
  storetest::Logs logs_;
  std::string password_, root_;
};

TEST_F(HostStart, EmptyDatabaseThenRestart) {
  for (int round = 0; round < 2; ++round) {
    wevtest::StoreHost host;
    ASSERT_NE(host.be()->be_config, nullptr);
    g_server_state = 1;
    ASSERT_EQ(start(host), 0) << round << "\n" << logs_.debug().substr(logs_.debug().size() > 4000 ? logs_.debug().size() - 4000 : 0);
    EXPECT_EQ(storetest::sessions(db_), 5) << round;
    auto rows = db_.rows("SELECT eid, dn FROM " + schema() + ".ldap_entry ORDER BY eid");
    ASSERT_EQ(rows.size(), 2u) << round;
    EXPECT_EQ(rows[0][1], "CN=LOCALHOST");
    EXPECT_EQ(rows[1][1], "CN=CRYPTO,CN=LOCALHOST");
    waitForLoader(host);
    EXPECT_EQ(host.close(), 0);
    EXPECT_EQ(storetest::sessions(db_), 0) << round;
  }
  // One table per attribute type of the shipped schema, made once.
  auto tables = db_.rows("SELECT count(*) FROM pg_tables WHERE schemaname = '" +
                         std::string(db_.user().substr(0, 8)) + "'");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_GT(atoi(tables[0][0].c_str()), 50);
}

}  // namespace
