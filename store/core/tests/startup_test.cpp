// The store's configuration and start on the real database: the section's
// settings, a first start against an empty database and a restart, the
// crypto entry and a key stash that does not match it, the attribute-cache
// loader's states, the run-time settings update, the identity-mapping
// domains and the statistics helpers.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/slapd_mask.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/tests/core_env.h"

namespace {

using storetest::Backend;

const char* const kSchemaFiles[] = {"V3.system.at", "V3.system.oc", "V3.orv.at",  "V3.orv.oc",
                                    "V3.config.at", "V3.config.oc", "V3.user.at", "V3.user.oc"};

void loadSchema() {
  ASSERT_EQ(ldcf_api_schema_init(), 0);
  ldcf_api_set_table_schema(nullptr);
  for (const char* f : kSchemaFiles)
    ASSERT_EQ(ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str()), 0) << f;
  ASSERT_EQ(ldcf_api_schema_complete(), 0);
}

std::string tail(const std::string& s) { return s.size() > 4000 ? s.substr(s.size() - 4000) : s; }

// One configuration call as the host makes it: {130 be, 42, 43, -9 phase}.
int configCall(_Backend* be, int phase, std::vector<std::string> args = {}) {
  slapi_pblock* pb = slapi_pblock_new();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  slapi_pblock_set(pb, SLAPI_BACKEND, be);
  if (phase == 0) {
    slapi_pblock_set(pb, SLAPI_CONFIG_ARGC, &argc);
    slapi_pblock_set(pb, SLAPI_CONFIG_ARGV, argv.data());
  }
  slapi_pblock_set(pb, SLAPI_CONFIG_PHASE, &phase);
  int rc = rdbm_back_config32(pb);
  slapi_pblock_destroy(pb);
  return rc;
}

// The process key data, as a key stash gives it.
void setDirKeyData(const char* sync, const char* salt) {
  freeAesKeyData(g_DirKeyData);
  g_DirKeyData = static_cast<aes_key_data*>(calloc(1, sizeof(aes_key_data)));
  g_DirKeyData->cryptoSync = strdup(sync);
  g_DirKeyData->cryptoSyncLen = static_cast<int32_t>(strlen(sync));
  g_DirKeyData->cryptoSalt = strdup(salt);
  g_DirKeyData->cryptoSaltLen = 12;
}

int threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : db_("startup") {
    unsetenv("ODBCCONN");
    g_server_state = 0;
    errors_ = wevtest::makeTempDir("startmsg-");
    InitPrintMessage();
    write_g_errorFile((errors_ + "/errors.log").c_str());
    wevtest::StoreSession s(db_);
    EXPECT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS);
    setDirKeyData("c3luYy1vbmU=", "SALT12345678");
    loadSchema();
  }
  ~StartupTest() override {
    write_g_errorFile(nullptr);
    wevtest::removeTree(errors_);
    ldcf_api_schema_init();
    ldcf_api_set_table_schema(nullptr);
    wevtest::removeTree("/tmp/ldap32kcont_" + db_.dbname());
    freeAesKeyData(g_DirKeyData);
    g_DirKeyData = nullptr;
  }

  // Phase 0 with the test database's settings (password stored encoded).
  void configure(Backend& be, bool withUser = true) {
    be.be()->be_first_rdbm = 1;
    be.be()->be_root_dn = strdup("cn=admin");
    char* encoded = nullptr;
    ASSERT_EQ(_slapd_utils_encode_buffer(db_.password().c_str(), &encoded), 0);
    std::string pw = encoded;
    _slapd_utils_encode_buffer_free(&encoded);
    ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbName", db_.dbname()}), 0);
    ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbAlias", db_.alias()}), 0);
    if (withUser) ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbUserID", db_.user()}), 0);
    ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbUserPW", pw}), 0);
    ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbConnections", "6"}), 0);
  }
  // The loader that phase 2 started sees the server running and ends.
  void letLoaderFinish(Backend& be) {
    g_server_state = 1;
    for (int i = 0; i < 200; ++i) {
      pthread_mutex_lock(&be.be()->be_attr_cache_mutex);
      int state = be.ri()->attr_cache_config_state;
      pthread_mutex_unlock(&be.be()->be_attr_cache_mutex);
      if (state == 0) return;
      usleep(10000);
    }
    ADD_FAILURE() << "the loader did not end";
  }
  std::string upperSchema() {
    std::string s = db_.user().substr(0, 8);
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }
  std::string entries() {
    std::string out;
    for (auto& r : db_.rows("SELECT eid, peid, dn, creator FROM " + upperSchema() + ".ldap_entry ORDER BY eid"))
      out += r[0] + ":" + r[1] + ":" + r[2] + ":" + r[3] + " ";
    return out;
  }
  std::string messages() { return wevtest::readFile(errors_ + "/errors.log"); }

  wevtest::StoreDatabase db_;
  storetest::Logs logs_;
  std::string errors_;
};

TEST_F(StartupTest, SettingsOfTheSection) {
  Backend be;
  rdbminfo* ri = be.ri();
  struct Case {
    std::vector<std::string> args;
    int rc;
  };
  const Case cases[] = {
      {{"orv-slapdDbName", std::string(40, 'n')}, 0},
      {{"ORV-SLAPDDBALIAS", "LDAPDB"}, 0},
      {{"orv-slapdDbUserID", "dbuser"}, 0},
      {{"orv-slapdUseProcessIdPw", "TRUE"}, 0},
      {{"orv-slapdReplDBConns", "3"}, 0},
      {{"orv-slapdDbInstance", "inst1"}, 0},
      {{"orv-slapdSomethingElse", "x"}, 0},
      {{"orv-slapdDbName"}, 1},
      {{"orv-slapdDbName", "a", "b"}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(configCall(be.be(), 0, c.args), c.rc) << c.args[0];
  EXPECT_EQ(std::string(ri->dbname), std::string(32, 'n'));
  EXPECT_STREQ(ri->dbalias, "LDAPDB");
  EXPECT_STREQ(ri->dbuserid, "dbuser");
  EXPECT_EQ(ri->use_process_id, 1);
  EXPECT_EQ(configCall(be.be(), 0, {"orv-slapdUseProcessIdPw", "maybe"}), 0);
  EXPECT_EQ(ri->use_process_id, 1);
  EXPECT_EQ(configCall(be.be(), 0, {"orv-slapdUseProcessIdPw", "False"}), 0);
  EXPECT_EQ(ri->use_process_id, 0);
  EXPECT_EQ(ri->repl_db_conns, 3);
  EXPECT_STREQ(ri->dbinstance, "inst1");
  EXPECT_EQ(ri->defined, unsigned(RDBM_DEFINED_DBNAME | RDBM_DEFINED_USERID));

  // The password is kept decoded in memory and traced in neither form.
  char* encoded = nullptr;
  ASSERT_EQ(_slapd_utils_encode_buffer("s3cret-pw", &encoded), 0);
  const std::string enc = encoded;
  _slapd_utils_encode_buffer_free(&encoded);
  EXPECT_EQ(configCall(be.be(), 0, {"orv-slapdDbUserPW", enc}), 0);
  EXPECT_STREQ(ri->dbuserpw, "s3cret-pw");
  EXPECT_EQ(ri->defined, 7u);
  const std::string log = logs_.debug();
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(log.find(enc), std::string::npos);

  for (auto [value, stored] : std::vector<std::pair<const char*, int>>{{"0", 50}, {"51", 50}, {"1", 1}, {"50", 50},
                                                                         {"7", 7}, {"-3", 50}}) {
    EXPECT_EQ(configCall(be.be(), 0, {"orv-slapdDbConnections", value}), 0);
    EXPECT_EQ(be.be()->be_db_connections, stored) << value;
  }
  EXPECT_EQ(configCall(be.be(), 3), 80);
  EXPECT_NE(logs_.debug().find("Error: Invalid state. 0|1|2 is expected but passed 3"), std::string::npos);

  slapi_pblock* pb = slapi_pblock_new();
  int phase = 0;
  slapi_pblock_set(pb, SLAPI_CONFIG_PHASE, &phase);
  EXPECT_EQ(rdbm_back_config32(pb), 1);  // no back end
  slapi_pblock_destroy(pb);
}

TEST_F(StartupTest, MissingUserGivesMessage39AndOpensNothing) {
  Backend be;
  configure(be, false);
  EXPECT_EQ(configCall(be.be(), 1), 80);
  EXPECT_NE(messages().find("QMZRDB039E"), std::string::npos) << messages();
  EXPECT_EQ(messages().find("QMZRDB040E"), std::string::npos) << messages();
  EXPECT_EQ(be.ri()->connected, 0);
  EXPECT_EQ(storetest::sessions(db_), 0);
  EXPECT_TRUE(db_.rows("SELECT 1 FROM pg_tables WHERE tablename = 'ldap_entry'").empty());
}

TEST_F(StartupTest, FirstStartAndRestartOnTheSameDatabase) {
  const std::string schema = upperSchema();
  {
    Backend be;
    configure(be);
    ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
    // Phase 1 leaves no session behind.
    EXPECT_EQ(be.ri()->connected, 0);
    EXPECT_EQ(be.ri()->nconnections, 0);
    EXPECT_EQ(storetest::sessions(db_), 0);
    EXPECT_EQ(entries(), "2:-1:CN=LOCALHOST:cn=admin 3:2:CN=CRYPTO,CN=LOCALHOST:cn=admin ");
    auto text = db_.rows("SELECT replace(entrydata, E'\\n', ' ') FROM " + schema + ".ldap_entry WHERE eid = 3");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_NE(text[0][0].find("orv-slapdCryptoSync: c3luYy1vbmU="), std::string::npos) << text[0][0];
    EXPECT_NE(text[0][0].find("orv-slapdCryptoSalt: SALT12345678"), std::string::npos);
    EXPECT_EQ(db_.rows("SELECT aeid, deid FROM " + schema + ".ldap_desc ORDER BY deid, aeid").size(), 3u);
    EXPECT_EQ(db_.rows("SELECT eid FROM " + schema + ".src ORDER BY eid").size(), 2u);

    // Phase 2: the full pool (6 configured) and one loader.
    be.be()->be_caller = BE_CALLER_SERVER;
    const int before = threads();
    ASSERT_EQ(configCall(be.be(), 2), 0) << tail(logs_.debug());
    EXPECT_EQ(be.ri()->running, 1);
    EXPECT_EQ(be.ri()->nconnections, 6);
    EXPECT_EQ(storetest::sessions(db_), 6);
    EXPECT_EQ(be.ri()->attr_cache_config_state, 1);
    EXPECT_EQ(threads(), before + 1);
    EXPECT_NE(logs_.debug().find("successfully started a new attr cache loader thread"), std::string::npos);
    // Asked again while the loader waits for the server's start: it will
    // reload, and no second loader starts.
    ASSERT_EQ(configCall(be.be(), 2), 0);
    EXPECT_EQ(be.ri()->attr_cache_config_state, 2);
    EXPECT_EQ(threads(), before + 1);
    letLoaderFinish(be);

    // Close rolls back what is open and disconnects every connection.
    SQLHDBC h = be.ri()->connections[3].hdbc;
    SQLHSTMT st = 0;
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(h, &st)));
    EXPECT_TRUE(dbx_ok(DBXExecDirect(
        st, (SQLCHAR*)("INSERT INTO " + schema + ".LDAP_DESC (AEID, DEID) VALUES (77, 77)").c_str(), SQL_NTS)));
    DBXFreeStmt(st, SQL_DROP);
  }
  EXPECT_EQ(storetest::sessions(db_), 0);
  EXPECT_TRUE(db_.rows("SELECT 1 FROM " + schema + ".ldap_desc WHERE aeid = 77").empty());

  // A restart finds everything and writes nothing new.
  Backend be;
  configure(be);
  ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
  EXPECT_EQ(entries(), "2:-1:CN=LOCALHOST:cn=admin 3:2:CN=CRYPTO,CN=LOCALHOST:cn=admin ");
  EXPECT_NE(logs_.debug().find("cn=crypto,cn=localhost entry already exists"), std::string::npos);
  EXPECT_EQ(be.ri()->next_eid, 4);
}

TEST_F(StartupTest, KeyStashOfAnotherDirectoryIsRefusedAndNothingIsWritten) {
  {
    Backend be;
    configure(be);
    ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
  }
  const std::string before = entries();
  for (auto [sync, salt] : std::vector<std::pair<const char*, const char*>>{{"b3RoZXI=", "SALT12345678"},
                                                                           {"c3luYy1vbmU=", "OTHERSALT123"}}) {
    setDirKeyData(sync, salt);
    Backend be;
    configure(be);
    EXPECT_EQ(configCall(be.be(), 1), 80);
    EXPECT_NE(messages().find("QMZCRY007E"), std::string::npos) << messages();
    EXPECT_EQ(be.ri()->connected, 0);
    EXPECT_EQ(storetest::sessions(db_), 0);
    EXPECT_EQ(entries(), before);
  }
}

TEST_F(StartupTest, CryptoEntryMissingFromAnExistingStoreIsAddedInThePhasesTransaction) {
  {
    Backend be;
    configure(be);
    ASSERT_EQ(configCall(be.be(), 1), 0);
  }
  ASSERT_TRUE(db_.psql("DELETE FROM " + upperSchema() + ".ldap_entry WHERE eid = 3; DELETE FROM " + upperSchema() +
                       ".ldap_desc WHERE deid = 3; DELETE FROM " + upperSchema() + ".src WHERE eid = 3"));
  setDirKeyData("bmV3LXN5bmM=", "NEWSALT12345");
  Backend be;
  configure(be);
  ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
  auto rows = db_.rows("SELECT replace(entrydata, E'\\n', ' ') FROM " + upperSchema() + ".ldap_entry WHERE dn = 'CN=CRYPTO,CN=LOCALHOST'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0].find("bmV3LXN5bmM="), std::string::npos);
  EXPECT_EQ(db_.rows("SELECT aeid FROM " + upperSchema() + ".ldap_desc WHERE deid = 3 ORDER BY aeid").size(), 2u);
}

TEST_F(StartupTest, RunTimeUpdateSetsTheCachesAndTheDNCacheFloor) {
  Backend be;
  rdbminfo* ri = be.ri();
  ri->num_entry_cache_hit = ri->num_entry_cache_miss = 7;
  ri->num_filter_cache_hit = ri->num_filter_cache_miss = 9;
  rdbm_update_record u = {};
  u.entry_cache_size_changed = 1;
  u.entry_cache_size = 100;
  u.filter_cache_size_changed = 1;
  u.filter_cache_size = 40;
  u.bypass_limit_changed = 1;
  u.bypass_limit = 12;
  u.acl_cache_size_changed = 1;
  u.acl_cache_size = -5;
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_BACKEND, be.be());
  slapi_pblock_set(pb, SLAPI_UPDATE_CONFIG_RECORD, &u);
  EXPECT_EQ(rdbm_update_config(pb), 0);
  EXPECT_EQ(ri->ecache.max_size, 100);
  EXPECT_EQ(ri->dncache.max_size, 150);
  EXPECT_EQ(ri->fcache.max_size, 40);
  EXPECT_EQ(ri->fcache.bypass_limit, 12);
  EXPECT_EQ(ri->acl_cache_size, 0);
  EXPECT_EQ(ri->num_entry_cache_hit + ri->num_entry_cache_miss + ri->num_filter_cache_hit +
                ri->num_filter_cache_miss,
            0);
  u = {};
  u.entry_cache_size_changed = 1;
  u.entry_cache_size = 900;
  EXPECT_EQ(rdbm_update_config(pb), 0);
  EXPECT_EQ(ri->dncache.max_size, 900);
  EXPECT_EQ(ri->fcache.max_size, 40);  // unchanged settings stay
  slapi_pblock_destroy(pb);

  rdbm_local_settings s = {};
  EXPECT_EQ(rdbm_init_localConfig_vals(be.be(), &s), 0);
  EXPECT_EQ(s.entry_cache_size, 900);
  EXPECT_EQ(s.filter_cache_size, 40);
  EXPECT_EQ(s.filter_cache_bypass_limit, 12);
  rdbm_set_monitor_globals(be.be());
  EXPECT_EQ(*g_entry_cache_size_p, 900);
}

}  // namespace
