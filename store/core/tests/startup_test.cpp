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
#include "store/access/include/acl_cache.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/tests/core_env.h"
#include "store/update/include/dyn_groups.h"
#include "tests/support/store_host.h"
#include "tests/support/test_util.h"

namespace {

using storetest::Backend;

void loadSchema() { storetest::loadShippedSchema(); }

// Returns the last 4000 characters of a text, or all of it when it is shorter. Failed assertions
// print the debug log through this, so the end of the log, nearest to the failing step, is what
// shows.
std::string tail(const std::string& s) { return s.size() > 4000 ? s.substr(s.size() - 4000) : s; }

// One configuration call as the host makes it.
int configCall(_Backend* be, int phase, std::vector<std::string> args = {}) {
  // Set at every call, so a test can begin with a bare Backend and go straight to whichever phase
  // it wants.
  be->be_config = rdbm_back_config32;
  return wevtest::storeConfigCall(be, phase, std::move(args));
}

// The process key data, as a key stash gives it.
void setDirKeyData(const char* sync, const char* salt) {
  // The fixture's constructor has already installed one pair when a test calls this again, so the
  // old structure is released before the global is pointed at a new one.
  freeAesKeyData(g_DirKeyData);
  // calloc leaves the fields that are not assigned below at zero.
  g_DirKeyData = static_cast<aes_key_data*>(calloc(1, sizeof(aes_key_data)));
  g_DirKeyData->cryptoSync = strdup(sync);
  g_DirKeyData->cryptoSyncLen = static_cast<int32_t>(strlen(sync));
  g_DirKeyData->cryptoSalt = strdup(salt);
  // The salt's length is fixed here while the sync value's is measured, so a salt passed in has to
  // be exactly 12 characters long, as the ones in these tests are.
  g_DirKeyData->cryptoSaltLen = 12;
}

// Counts the threads of this process: Linux keeps one directory per thread under /proc/self/task,
// and the dot entries are skipped. If the directory can't be opened the result is 0, so callers
// compare two counts instead of relying on one.
int threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

// Gives each test a database, a messages file and key data of its own, and puts the process-wide
// state back afterwards. The Backend objects are locals of the test bodies, so they are destroyed
// before this fixture's destructor runs; that is why the fixture can own the strings they point
// to.
class StartupTest : public ::testing::Test {
 protected:
  StartupTest() : db_("startup") {
    unsetenv("ODBCCONN");
    // The attribute-cache loader waits for this to say that the server runs. A 1 left over from an
    // earlier test in the same process would let the loader end at once, and the states 1 and 2
    // could not be observed.
    g_server_state = 0;
    // A new directory for each test means that messages() returns what this test caused and
    // nothing from an earlier one.
    errors_ = wevtest::makeTempDir("startmsg-");
    InitPrintMessage();
    write_g_errorFile((errors_ + "/errors.log").c_str());
    wevtest::StoreSession s(db_);
    EXPECT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS);
    // The default pair, which a first start writes into the crypto entry. Tests that need a
    // mismatch or a new key call setDirKeyData again before their next start.
    setDirKeyData("c3luYy1vbmU=", "SALT12345678");
    loadSchema();
  }
  ~StartupTest() override {
    // The messages file is detached before its directory is removed.
    write_g_errorFile(nullptr);
    wevtest::removeTree(errors_);
    ldcf_api_schema_init();
    ldcf_api_set_table_schema(nullptr);
    wevtest::removeTree("/tmp/ldap32kcont_" + db_.dbname());
    freeAesKeyData(g_DirKeyData);
    // setDirKeyData frees whatever the global points to, so a stale pointer left here would be
    // freed a second time by the next test's constructor.
    g_DirKeyData = nullptr;
    for (char* r : roots_) free(r);
  }

  // Phase 0 with the test database's settings (password stored encoded).
  void configure(Backend& be, bool withUser = true) {
    be.be()->be_first_rdbm = 1;
    // The back end gets a pointer to a copy that roots_ keeps until the fixture ends. The same DN
    // turns up later as the creator of the entries made by phase 1.
    roots_.push_back(be.be()->be_root_dn = strdup("cn=admin"));
    char* encoded = nullptr;
    // The password setting is given in its encoded form, which phase 0 decodes again. A failed
    // ASSERT in this helper leaves the helper alone, not the test that called it.
    ASSERT_EQ(_slapd_utils_encode_buffer(db_.password().c_str(), &encoded), 0);
    std::string pw = encoded;
    _slapd_utils_encode_buffer_free(&encoded);
    ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbName", db_.dbname()}), 0);
    ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbAlias", db_.alias()}), 0);
    // Leaving the user out is the one difference between the two variants; phase 1 is then
    // expected to refuse the start.
    if (withUser) ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbUserID", db_.user()}), 0);
    ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbUserPW", pw}), 0);
    // Six is what the phase 2 test later expects as both the pool's size and the number of
    // database sessions.
    ASSERT_EQ(configCall(be.be(), 0, {"orv-slapdDbConnections", "6"}), 0);
  }
  // The loader that phase 2 started sees the server running and ends.
  void letLoaderFinish(Backend& be) {
    // Must be set before the wait below, since the loader stays in its waiting state until it sees
    // the server running.
    g_server_state = 1;
    EXPECT_TRUE(wevtest::waitFor([&] {
      // The loader changes the state from its own thread, so it is read under the back end's
      // mutex; the copy is compared after the unlock so that the lock is held briefly. State 0
      // means that no loader is at work any more.
      pthread_mutex_lock(&be.be()->be_attr_cache_mutex);
      const int state = be.ri()->attr_cache_config_state;
      pthread_mutex_unlock(&be.be()->be_attr_cache_mutex);
      return state == 0;
    })) << "the loader did not end";
  }
  // The store's schema name: the first 8 characters of the user name, in upper case, so a user
  // abcdefghij would give ABCDEFGH. The queries use it without quotes, so PostgreSQL folds it to
  // lower case and still finds the schema.
  std::string upperSchema() {
    std::string s = db_.user().substr(0, 8);
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }
  // Puts the whole entry table into one string, ordered by EID, so that a single comparison
  // catches an added, missing or changed row. A row has the form eid:peid:dn:creator and a blank;
  // a row without a creator ends in a colon and the blank, as entry 10 does in the restart test.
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
  std::vector<char*> roots_;  // the back ends' DNs, which the host would own
};

TEST_F(StartupTest, SettingsOfTheSection) {
  Backend be;
  rdbminfo* ri = be.ri();
  struct Case {
    std::vector<std::string> args;
    int rc;
  };
  // Setting names are matched without regard to case, and a setting needs exactly one value: none
  // or two give 1. An unknown name is accepted with 0, so it does not stop the start.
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
  // The name of 40 characters is cut to 32 and the call still returns 0.
  EXPECT_EQ(std::string(ri->dbname), std::string(32, 'n'));
  EXPECT_STREQ(ri->dbalias, "LDAPDB");
  EXPECT_STREQ(ri->dbuserid, "dbuser");
  EXPECT_EQ(ri->use_process_id, 1);
  // A value that is neither true nor false is accepted but changes nothing. The flag is 1 from the
  // cases above, so the check that follows would notice a reset to 0.
  EXPECT_EQ(configCall(be.be(), 0, {"orv-slapdUseProcessIdPw", "maybe"}), 0);
  EXPECT_EQ(ri->use_process_id, 1);
  EXPECT_EQ(configCall(be.be(), 0, {"orv-slapdUseProcessIdPw", "False"}), 0);
  EXPECT_EQ(ri->use_process_id, 0);
  EXPECT_EQ(ri->repl_db_conns, 3);
  EXPECT_STREQ(ri->dbinstance, "inst1");
  // Of the settings given so far, the database name and the user are the ones that leave a mark
  // here; the alias, the instance and the others do not.
  EXPECT_EQ(ri->defined, unsigned(RDBM_DEFINED_DBNAME | RDBM_DEFINED_USERID));

  // The password is kept decoded in memory and traced in neither form.
  char* encoded = nullptr;
  ASSERT_EQ(_slapd_utils_encode_buffer("s3cret-pw", &encoded), 0);
  const std::string enc = encoded;
  _slapd_utils_encode_buffer_free(&encoded);
  EXPECT_EQ(configCall(be.be(), 0, {"orv-slapdDbUserPW", enc}), 0);
  EXPECT_STREQ(ri->dbuserpw, "s3cret-pw");
  // The two bits from before plus the one for the password make 7.
  EXPECT_EQ(ri->defined, 7u);
  const std::string log = logs_.debug();
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos);
  EXPECT_EQ(log.find(enc), std::string::npos);

  // The valid range is 1 to 50, both ends included. Anything outside it becomes 50 and is not
  // pulled to the nearer end: 0 and -3 give 50, not 1.
  for (auto [value, stored] : std::vector<std::pair<const char*, int>>{{"0", 50}, {"51", 50}, {"1", 1}, {"50", 50},
                                                                         {"7", 7}, {"-3", 50}}) {
    EXPECT_EQ(configCall(be.be(), 0, {"orv-slapdDbConnections", value}), 0);
    EXPECT_EQ(be.be()->be_db_connections, stored) << value;
  }
  EXPECT_EQ(configCall(be.be(), 3), 80);
  EXPECT_NE(logs_.debug().find("Error: Invalid state. 0|1|2 is expected but passed 3"), std::string::npos);

  // The parameter block is built by hand because configCall writes to the back end it is given and
  // so can't be used without one.
  slapi_pblock* pb = slapi_pblock_new();
  int phase = 0;
  slapi_pblock_set(pb, SLAPI_CONFIG_PHASE, &phase);
  EXPECT_EQ(rdbm_back_config32(pb), 1);  // no back end
  slapi_pblock_destroy(pb);
}

TEST_F(StartupTest, MissingUserGivesMessage39AndOpensNothing) {
  Backend be;
  configure(be, false);
  // The user is missed in phase 1, not in phase 0, where the settings arrive one at a time and in
  // any order.
  EXPECT_EQ(configCall(be.be(), 1), 80);
  EXPECT_NE(messages().find("QMZRDB039E"), std::string::npos) << messages();
  EXPECT_EQ(messages().find("QMZRDB040E"), std::string::npos) << messages();
  EXPECT_EQ(be.ri()->connected, 0);
  EXPECT_EQ(storetest::sessions(db_), 0);
  // The catalog holds the folded name, hence the lower case. No row means that the refused start
  // made no tables.
  EXPECT_TRUE(db_.rows("SELECT 1 FROM pg_tables WHERE tablename = 'ldap_entry'").empty());
}

TEST_F(StartupTest, FirstStartAndRestartOnTheSameDatabase) {
  const std::string schema = upperSchema();
  {
    // The inner scope ends this Backend before the restart, so the checks after it see what
    // closing leaves in the database.
    Backend be;
    configure(be);
    ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
    // Phase 1 leaves no session behind.
    EXPECT_EQ(be.ri()->connected, 0);
    EXPECT_EQ(be.ri()->nconnections, 0);
    EXPECT_EQ(storetest::sessions(db_), 0);
    // Parent -1 marks an entry without a parent; the crypto entry has EID 2, localhost, as its
    // parent. The creator is the root DN that configure set.
    EXPECT_EQ(entries(), "2:-1:CN=LOCALHOST:cn=admin 3:2:CN=CRYPTO,CN=LOCALHOST:cn=admin ");
    // The line breaks of the entry's text are turned into blanks so that the value stays on one
    // line when it is read back.
    auto text = db_.rows("SELECT replace(entrydata, E'\\n', ' ') FROM " + schema + ".ldap_entry WHERE eid = 3");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_NE(text[0][0].find("orv-slapdCryptoSync: c3luYy1vbmU="), std::string::npos) << text[0][0];
    EXPECT_NE(text[0][0].find("orv-slapdCryptoSalt: SALT12345678"), std::string::npos);
    EXPECT_EQ(db_.rows("SELECT aeid, deid FROM " + schema + ".ldap_desc ORDER BY deid, aeid").size(), 3u);
    EXPECT_EQ(db_.rows("SELECT eid FROM " + schema + ".src WHERE eid IN (2, 3) AND ownsrc = -1 AND aclsrc = -1").size(),
              2u);

    // Phase 2: the full pool (6 configured) and one loader.
    be.be()->be_caller = BE_CALLER_SERVER;
    // Taken right before phase 2, so that the loader thread accounts for the whole difference.
    const int before = threads();
    ASSERT_EQ(configCall(be.be(), 2), 0) << tail(logs_.debug());
    EXPECT_EQ(be.ri()->running, 1);
    EXPECT_EQ(be.ri()->nconnections, 6);
    EXPECT_EQ(storetest::sessions(db_), 6);
    // State 1 means that a loader is on its way and 2 that it has been asked to load again; it
    // returns to 0 when the loader ends.
    EXPECT_EQ(be.ri()->attr_cache_config_state, 1);
    EXPECT_EQ(threads(), before + 1);
    EXPECT_NE(logs_.debug().find("successfully started a new attr cache loader thread"), std::string::npos);
    // Asked again while the loader waits for the server's start: it will
    // reload, and no second loader starts.
    ASSERT_EQ(configCall(be.be(), 2), 0);
    EXPECT_EQ(be.ri()->attr_cache_config_state, 2);
    EXPECT_EQ(threads(), before + 1);
    // The loader works on this Backend, so it has to end before the scope closes and destroys the
    // object.
    letLoaderFinish(be);

    // Close rolls back what is open and disconnects every connection.
    SQLHDBC h = be.ri()->connections[3].hdbc;
    // An insert is left uncommitted on one of the pooled connections. Dropping the statement
    // handle does not end its transaction, so closing the back end has to decide the row's fate,
    // and the query for AEID 77 after the scope shows that it was rolled back.
    SQLHSTMT st = 0;
    ASSERT_TRUE(dbx_ok(DBXAllocStmt(h, &st)));
    EXPECT_TRUE(dbx_ok(DBXExecDirect(
        st, (SQLCHAR*)("INSERT INTO " + schema + ".LDAP_DESC (AEID, DEID) VALUES (77, 77)").c_str(), SQL_NTS)));
    DBXFreeStmt(st, SQL_DROP);
  }
  EXPECT_EQ(storetest::sessions(db_), 0);
  EXPECT_TRUE(db_.rows("SELECT 1 FROM " + schema + ".ldap_desc WHERE aeid = 77").empty());

  // A dynamic group the directory holds is loaded at the next start.
  const std::string text = "dn: cn=dyn,cn=localhost\nobjectclass: top\nobjectclass: groupOfURLs\ncn: dyn\n"
                           "memberURL: ldap:///cn=localhost??sub?(cn=*)\n";
  // The group is written straight into the tables, as if an earlier run had stored it. The size
  // must agree with the text, the class value is in its normalised upper case, and EID 10 leaves a
  // gap after 3 that the check of the next EID relies on.
  ASSERT_TRUE(db_.psql("INSERT INTO " + schema + ".ldap_entry (eid, peid, dn_trunc, dn, entrydata, entrysize) "
                       "VALUES (10, 2, 'CN=DYN,CN=LOCALHOST', 'CN=DYN,CN=LOCALHOST', '" + text + "', " +
                       std::to_string(text.size()) + "); INSERT INTO " + schema +
                       ".objectclass (eid, objectclass) VALUES (10, 'GROUPOFURLS')"));

  // A restart finds everything and writes nothing new.
  Backend be;
  // The key data is still the pair that the first start stored, so the crypto entry matches and
  // the start goes through.
  configure(be);
  ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
  EXPECT_EQ(entries(),
            "2:-1:CN=LOCALHOST:cn=admin 3:2:CN=CRYPTO,CN=LOCALHOST:cn=admin 10:2:CN=DYN,CN=LOCALHOST: ");
  EXPECT_NE(logs_.debug().find("cn=crypto,cn=localhost entry already exists"), std::string::npos);
  // One above the highest EID in the table, 10, and not the first free number, which would be 4.
  EXPECT_EQ(be.ri()->next_eid, 11);
  // An ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(rdbm_dyn_groups(be.be()), nullptr);
  EXPECT_EQ(rdbm_dyn_groups(be.be())->groups().size(), 1u);
}

TEST_F(StartupTest, KeyStashOfAnotherDirectoryIsRefusedAndNothingIsWritten) {
  {
    Backend be;
    configure(be);
    ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
  }
  const std::string before = entries();
  // The first pair differs from the stored one in the sync value alone, the second in the salt
  // alone, so each of the two is shown to be compared by itself.
  for (auto [sync, salt] : std::vector<std::pair<const char*, const char*>>{{"b3RoZXI=", "SALT12345678"},
                                                                           {"c3luYy1vbmU=", "OTHERSALT123"}}) {
    setDirKeyData(sync, salt);
    Backend be;
    configure(be);
    EXPECT_EQ(configCall(be.be(), 1), 80);
    EXPECT_NE(messages().find("QMZCRY007E"), std::string::npos) << messages();
    EXPECT_EQ(be.ri()->connected, 0);
    EXPECT_EQ(storetest::sessions(db_), 0);
    // The refused start must neither overwrite the stored crypto entry nor add a second one.
    EXPECT_EQ(entries(), before);
  }
}

TEST_F(StartupTest, CryptoEntryMissingFromAnExistingStoreIsAddedInThePhasesTransaction) {
  {
    Backend be;
    configure(be);
    ASSERT_EQ(configCall(be.be(), 1), 0);
  }
  // Entry 3 is removed from all three tables, so that the rows found later must have been written
  // by the next start.
  ASSERT_TRUE(db_.psql("DELETE FROM " + upperSchema() + ".ldap_entry WHERE eid = 3; DELETE FROM " + upperSchema() +
                       ".ldap_desc WHERE deid = 3; DELETE FROM " + upperSchema() + ".src WHERE eid = 3"));
  // With no stored entry to compare against, a different pair is not refused. It also proves that
  // the entry is built from the current key data and not from something kept from the first start.
  setDirKeyData("bmV3LXN5bmM=", "NEWSALT12345");
  Backend be;
  configure(be);
  ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
  auto rows = db_.rows("SELECT replace(entrydata, E'\\n', ' ') FROM " + upperSchema() + ".ldap_entry WHERE dn = 'CN=CRYPTO,CN=LOCALHOST'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0][0].find("bmV3LXN5bmM="), std::string::npos);
  // The new entry gets EID 3 again, because 2 is the highest EID left. The two rows are its own,
  // since the old ones were deleted above.
  EXPECT_EQ(db_.rows("SELECT aeid FROM " + upperSchema() + ".ldap_desc WHERE deid = 3 ORDER BY aeid").size(), 2u);
}

TEST_F(StartupTest, RunTimeUpdateSetsTheCachesAndTheDNCacheFloor) {
  Backend be;
  rdbminfo* ri = be.ri();
  // The counters start above zero so that their reset by the update can be seen.
  ri->num_entry_cache_hit = ri->num_entry_cache_miss = 7;
  ri->num_filter_cache_hit = ri->num_filter_cache_miss = 9;
  // Every value in the record has a flag beside it, and a value counts when its flag is set. The
  // zeroed start leaves all flags off.
  rdbm_update_record u = {};
  u.entry_cache_size_changed = 1;
  u.entry_cache_size = 100;
  u.filter_cache_size_changed = 1;
  u.filter_cache_size = 40;
  u.bypass_limit_changed = 1;
  u.bypass_limit = 12;
  u.acl_cache_size_changed = 1;
  // A negative size is taken as 0, and the one setting governs both the ACL cache and the owner
  // cache.
  u.acl_cache_size = -5;
  u.acl_cache_changed = 1;
  u.acl_cache_on = 0;
  char admin[] = "cn=new admin";
  u.admin_dn_changed = 1;
  u.admin_dn = admin;
  slapi_pblock* pb = slapi_pblock_new();
  slapi_pblock_set(pb, SLAPI_BACKEND, be.be());
  slapi_pblock_set(pb, SLAPI_UPDATE_CONFIG_RECORD, &u);
  EXPECT_EQ(rdbm_update_config(pb), 0);
  EXPECT_EQ(ri->ecache.max_size, 100);
  // The DN cache follows the entry cache but does not go below 150: an entry cache of 100 gives
  // 150, and the later one of 900 gives 900.
  EXPECT_EQ(ri->dncache.max_size, 150);
  EXPECT_EQ(ri->fcache.max_size, 40);
  EXPECT_EQ(ri->fcache.bypass_limit, 12);
  EXPECT_EQ(rdbm_gat(be.be())->acl_cache.max_size, 0);
  EXPECT_EQ(rdbm_gat(be.be())->owner_cache.max_size, 0);
  EXPECT_EQ(rdbm_gat(be.be())->cache_on, 0);
  EXPECT_STREQ(rdbm_gat(be.be())->admin, "cn=new admin");
  EXPECT_EQ(ri->num_entry_cache_hit + ri->num_entry_cache_miss + ri->num_filter_cache_hit +
                ri->num_filter_cache_miss,
            0);
  // The parameter block holds the address of u, so clearing and refilling the record is enough for
  // the second call. The filter cache's flag is now off, and its 40 must survive although the
  // record says 0.
  u = {};
  u.entry_cache_size_changed = 1;
  u.entry_cache_size = 900;
  EXPECT_EQ(rdbm_update_config(pb), 0);
  EXPECT_EQ(ri->dncache.max_size, 900);
  EXPECT_EQ(ri->fcache.max_size, 40);  // unchanged settings stay
  slapi_pblock_destroy(pb);

  // Reads the settings back from the live caches, so it must show the results of both updates: 900
  // from the second, 40 and 12 from the first.
  rdbm_local_settings s = {};
  EXPECT_EQ(rdbm_init_localConfig_vals(be.be(), &s), 0);
  EXPECT_EQ(s.entry_cache_size, 900);
  EXPECT_EQ(s.filter_cache_size, 40);
  EXPECT_EQ(s.filter_cache_bypass_limit, 12);
  rdbm_set_monitor_globals(be.be());
  EXPECT_EQ(*g_entry_cache_size_p, 900);
}


// A started store with its pool open (phase 1, then the pool of phase 2).
class StartedStore : public StartupTest {
 protected:
  // Phase 1 closes its sessions when it ends, so the pool is opened again here. Calling
  // initialize_db directly instead of phase 2 avoids the loader thread, which the tests would
  // otherwise have to wait for; connected is then set by hand.
  void startStore(Backend& be) {
    configure(be);
    ASSERT_EQ(configCall(be.be(), 1), 0) << tail(logs_.debug());
    ASSERT_EQ(initialize_db(be.be()), 0);
    be.ri()->connected = 1;
  }
  void sql(const std::string& text) { ASSERT_TRUE(db_.psql(text)) << text; }
};

TEST_F(StartedStore, DomainListFromTheTablesAndItsUpkeep) {
  Backend be;
  startStore(be);
  _Backend* b = be.be();
  // Finding no domain is a success with an empty list, not an error.
  EXPECT_EQ(createEJXDomainList(b), 0);  // no domain yet
  EXPECT_EQ(b->be_idmap_domains, nullptr);

  const std::string s = upperSchema();
  // The DNs are inserted in normalised form, since the tree test compares them exactly. Entry 12
  // has another class and must stay out of the list.
  sql("INSERT INTO " + s + ".ldap_entry (eid, peid, dn, dn_trunc, entrydata, entrysize) VALUES "
      "(10, 2, 'O=DOM', 'O=DOM', 'x', 1), (11, 2, 'O=TWO', 'O=TWO', 'x', 1), (12, 2, 'O=NOT', 'O=NOT', 'x', 1);"
      "INSERT INTO " + s + ".objectclass (eid, objectclass) VALUES (10, 'ORV-EJXDOMAIN'), (11, 'ORV-EJXDOMAIN'), "
      "(12, 'ORGANIZATION')");
  EXPECT_EQ(createEJXDomainList(b), 0) << tail(logs_.debug());
  int found = 0;
  auto in = [&](const char* ndn) {
    // The call's return value is its status and the answer comes through found, so the lambda
    // checks the first and hands back the second.
    EXPECT_EQ(inEJXTree(b, ndn, &found), 0);
    return found;
  };
  EXPECT_EQ(in("CN=A,O=DOM"), 1);
  EXPECT_EQ(in("O=TWO"), 1);
  EXPECT_EQ(in("O=NOT"), 0);
  EXPECT_EQ(in("CN=A,XO=DOM"), 0);  // an RDN boundary is needed
  EXPECT_EQ(in("cn=a,o=dom"), 0);   // normalised DNs compare exactly

  // Upkeep: duplicates are kept, one delete removes one copy, a missing DN
  // changes nothing; the mark says the transaction changed the list.
  be.ri()->tran_ejx_domains_changed = 0;
  EXPECT_EQ(addToEJXDomainList(b, "O=NEW", 0), 0);
  EXPECT_EQ(addToEJXDomainList(b, "O=NEW", 1), 0);
  EXPECT_EQ(be.ri()->tran_ejx_domains_changed, 1);
  EXPECT_EQ(deleteFromEJXDomainList(b, "O=NEW", 0), 0);
  EXPECT_EQ(in("CN=X,O=NEW"), 1);
  EXPECT_EQ(deleteFromEJXDomainList(b, "O=NEW", 0), 0);
  EXPECT_EQ(in("CN=X,O=NEW"), 0);
  EXPECT_EQ(deleteFromEJXDomainList(b, "O=ABSENT", 0), 0);
  int n = 0;
  for (auto* d = static_cast<EJXDomainStruct*>(b->be_idmap_domains); d; d = d->next) ++n;
  // O=DOM and O=TWO are left: both copies of O=NEW are gone and the delete of the absent DN took
  // nothing away.
  EXPECT_EQ(n, 2);

  struct Case {
    const char* text;
    int kind, domain;
  };
  // A container or an access group gets its special kind when it lies inside a known domain: the
  // same container class is EJX_CONTAINER under o=dom and EJX_ORDINARY under o=else. A domain
  // entry is recognised by its class wherever it lies, and is the one case that reports domain 1.
  const Case cases[] = {
      {"dn: cn=c,o=dom\nobjectclass: top\nobjectclass: container\n", EJX_CONTAINER, 0},
      {"dn: cn=g,o=dom\nobjectclass: top\nobjectclass: accessGroup\n", EJX_ACCESS_GROUP, 0},
      {"dn: cn=c,o=else\nobjectclass: top\nobjectclass: container\n", EJX_ORDINARY, 0},
      {"dn: o=d3\nobjectclass: top\nobjectclass: orv-ejxdomain\n", EJX_OBJECT, 1},
      {"dn: cn=u,o=dom\nobjectclass: orv-ejxUser\n", EJX_OBJECT, 0},
      {"dn: cn=p,o=dom\nobjectclass: person\n", EJX_ORDINARY, 0},
  };
  for (const Case& c : cases) {
    entry* e = str2entry(c.text, 1, 0);
    ASSERT_NE(e, nullptr) << c.text;
    // Starts at a value that no case expects, so a result left unwritten would fail the
    // comparison.
    int domain = -1;
    EXPECT_EQ(checkForEJXData(b, e, &domain), 0);
    EXPECT_EQ(e->e_classification, c.kind) << c.text << " ndn " << e->e_ndn;
    EXPECT_EQ(domain, c.domain) << c.text;
    entry_free(e);
  }
  freeEJXDomainList(b);
  EXPECT_EQ(b->be_idmap_domains, nullptr);
}

TEST_F(StartedStore, RowCountsHashEstimateAndStatistics) {
  Backend be;
  startStore(be);
  const std::string s = upperSchema();
  int exists = -1, count = -1;
  // A missing table is an answer, not a failure: the status is 0 and both outputs, which started
  // at -1, are set to 0.
  EXPECT_EQ(count_rows_in_table(be.be(), (s + ".NO_SUCH_TABLE").c_str(), &exists, &count), 0);
  EXPECT_EQ(exists, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(count_rows_in_table(be.be(), (s + ".LDAP_ENTRY").c_str(), &exists, &count), 0);
  EXPECT_EQ(exists, 1);
  // The two entries that phase 1 wrote, localhost and crypto.
  EXPECT_EQ(count, 2);
  int bytes = 0, buckets = 0, rows = 0;
  EXPECT_EQ(estimate_hash_size(be.be(), (s + ".LDAP_ENTRY").c_str(), 4096, 65536, 4, &bytes, &buckets, &rows, &exists,
                               256),
            0);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(buckets, 4096);
  EXPECT_EQ(estimate_hash_size(nullptr, "x", 4096, 65536, 4, &bytes, &buckets, &rows, &exists, 256), 80);

  struct Case {
    int rows, buckets, bytes;
  };
  // bytes = rows*16 + 256*4 + ((max(target,4096)/buckets)/4 + 1) * (8*buckets + 4) + 36
  const Case cases[] = {{0, 4096, 0 + 1024 + 1 * (8 * 4096 + 4) + 36},
                        {10000, 16384, 160000 + 1024 + 1 * (8 * 16384 + 4) + 36},
                        {70000, 65536, 1120000 + 1024 + ((77000 / 65536) / 4 + 1) * (8 * 65536 + 4) + 36},
                        {3724, 4096, 59584 + 1024 + 1 * (8 * 4096 + 4) + 36},
                        {3725, 8192, 59600 + 1024 + 1 * (8 * 8192 + 4) + 36}};
  // The expected buckets are the power of two that holds the rows plus a tenth, between 4096 and
  // 65536. 3724 rows make 4096.4, which still fits 4096, while 3725 make 4097.5 and need 8192.
  // 70000 rows make 77000, beyond the upper limit, so the buckets stay at 65536; 77000 / 65536 is
  // 1 in integer division, 1 / 4 is 0, and one block of buckets is counted.
  for (const Case& c : cases) {
    hash_size_for_rows(c.rows, 4096, 65536, 4, 256, &bytes, &buckets);
    EXPECT_EQ(buckets, c.buckets) << c.rows;
    EXPECT_EQ(bytes, c.bytes) << c.rows;
  }

  // The statistics update runs on a pooled connection and gives it back.
  EXPECT_EQ(rdbm_tune_stats(be.be()), 0);
  EXPECT_EQ(logs_.debug().find("Error - rdbm_tune_stats"), std::string::npos) << tail(logs_.debug());
  for (int i = 0; i < be.ri()->nconnections; ++i) EXPECT_EQ(be.ri()->connections[i].in_use, 0);
}

TEST_F(StartedStore, ConnectedProgramsFromTheDatabasesSnapshot) {
  Backend be;
  startStore(be);
  int apps = 0;
  // The store's own connections carry the test program's name.
  EXPECT_EQ(get_apps(be.ri(), &apps), 0) << tail(logs_.debug());
  EXPECT_EQ(apps, RDBM_APP_OTHER);
  // Both sessions stay open to the end of the test, because get_apps reports programs that are
  // connected at the time. Each takes its program name through application_name.
  wevtest::StoreSession server(db_), loader(db_);
  ASSERT_EQ(server.exec("SET application_name = 'orvslapd'"), SQL_SUCCESS);
  ASSERT_EQ(loader.exec("SET application_name = 'MassImport'"), SQL_SUCCESS);
  EXPECT_EQ(get_apps(be.ri(), &apps), 0);
  EXPECT_EQ(apps, RDBM_APP_SERVER | RDBM_APP_MASSIMPORT | RDBM_APP_OTHER);
  // The same session changes its name, so the MassImport bit must disappear as the new one
  // appears. The second word does not hinder the match.
  ASSERT_EQ(loader.exec("SET application_name = 'qx7ldif extra'"), SQL_SUCCESS);
  EXPECT_EQ(get_apps(be.ri(), &apps), 0);
  EXPECT_EQ(apps, RDBM_APP_SERVER | RDBM_APP_QX7LDIF | RDBM_APP_OTHER);

  // Trailing blanks up to the given width are ignored, but the name itself must match whole:
  // orvslapdx is not taken for orvslapd.
  EXPECT_EQ(rdbm_app_bit("ldifimport          ", 20), RDBM_APP_LDIFIMPORT);
  EXPECT_EQ(rdbm_app_bit("orvslapdx", 20), RDBM_APP_OTHER);
  // The name pointers are aimed at the structure's own buffers, which are empty, so there is no
  // database to ask and the call gives 80.
  rdbminfo none = {};
  none.dbname = none.dbname_buf;
  none.dbalias = none.dbalias_buf;
  EXPECT_EQ(get_apps(&none, &apps), 80);
}

// The poll's first-call state is the process's: each setting runs in a
// child, which exits with the number of statistics updates of 13 polls.
TEST_F(StartedStore, PollTunesByTheSetting) {
  // The fast style forks the running test, so the child inherits the store started below. The
  // threadsafe style would run the test again from its beginning in a new process.
  GTEST_FLAG_SET(death_test_style, "fast");
  Backend be;
  startStore(be);
  const char* marker = "rdbm_tune_stats: statistics updated for LDAP_DESC table";
  // A null value stands for the variable being unset, and an unknown one such as x behaves the
  // same way. The child subtracts the count it began with, because it inherits the parent's log,
  // and leaves through _exit, so that the destructors of the inherited objects do not run in it.
  for (auto [value, tunes] : std::vector<std::pair<const char*, int>>{{"yes", 3}, {"NO", 0}, {nullptr, 1}, {"x", 1}}) {
    EXPECT_EXIT(
        {
          if (value)
            setenv("LDAP_MAXCARD", value, 1);
          else
            unsetenv("LDAP_MAXCARD");
          auto count = [&] {
            std::string log = logs_.debug();
            int n = 0;
            // The search resumes one character past each hit, so repeated messages are counted one
            // by one.
            for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) ++n;
            return n;
          };
          const int before = count();
          for (int i = 0; i < 13; ++i) rdbm_poll(be.be());
          _exit(count() - before);
        },
        ::testing::ExitedWithCode(tunes), "")
        << (value ? value : "unset");
  }
}

TEST(StoreSettingsSlots, SqlTypesNamesAndFlags) {
  struct Case {
    unsigned bits;
    unsigned short length;
    short type, second;
  };
  // 99 means that the column's type was left alone. The step from 3516 to 3517 turns a value
  // column into SQL_LONGVARCHAR, yet the SYNTAX_REV case stays SQL_VARCHAR at 5000. The second
  // column gets a type in the SYNTAX_CIS and SYNTAX_CES cases alone, and without any syntax bit
  // neither column is touched.
  const Case cases[] = {{SYNTAX_CIS, 3516, SQL_VARCHAR, SQL_VARCHAR},   {SYNTAX_CES, 3517, SQL_LONGVARCHAR, SQL_VARCHAR},
                        {SYNTAX_REV, 5000, SQL_VARCHAR, 99},            {SYNTAX_BIN, 100, 0, 99},
                        {SYNTAX_INT, 11, SQL_INTEGER, 99},              {SYNTAX_BOOL, 5, SQL_INTEGER, 99},
                        {SYNTAX_UTCTIME, 30, SQL_TIMESTAMP, 99},        {0, 10, 99, 99}};
  for (const Case& c : cases) {
    dbcolumn value = {nullptr, c.length, 99}, second = {nullptr, 240, 99};
    asyntaxinfo info = {};
    info.asi_syntax = c.bits;
    info.asi_value_column = &value;
    info.asi_trunc_column = &second;
    EXPECT_EQ(rdbm_set_sql_type(&info), 0);
    EXPECT_EQ(value.col_sqltype, c.type) << c.bits << "/" << c.length;
    EXPECT_EQ(second.col_sqltype, c.second) << c.bits;
  }
  EXPECT_EQ(rdbm_set_sql_type(nullptr), 0);

  Backend be;
  rdbminfo* ri = be.ri();
  // Nothing is started in this test, so the names that a start would supply are filled in by hand.
  snprintf(ri->schema, sizeof ri->schema, "LDAPS");
  snprintf(ri->sys_tables[RDBM_SYS_ENTRY], RDBM_SYS_TABLE_LEN, "LDAPS.LDAP_ENTRY");
  EXPECT_STREQ(rdbm_set_creator_name(be.be()), "LDAPS");
  EXPECT_STREQ(rdbm_set_ldap_entry_name(be.be()), "LDAPS.LDAP_ENTRY");
  EXPECT_EQ(rdbm_set_creator_name(nullptr), nullptr);
  ri->running = 1;
  // Setting the flag remembers the value it replaces, and the restore brings back that 1.
  rdbm_set_running_flag(be.be(), 0);
  EXPECT_EQ(ri->running, 0);
  rdbm_restore_running_flag(be.be());
  EXPECT_EQ(ri->running, 1);
  rdbm_set_transaction_flag(be.be(), 1);
  EXPECT_EQ(ri->txn_flag, 1);
  int *first = nullptr, *second = nullptr;
  rdbm_set_candidates_globals(be.be(), &first, &second);
  // Addresses are compared, not values: the caller gets pointers into the back end's own counters
  // and so sees later changes without asking again.
  EXPECT_EQ(first, &ri->num_candidates[0]);
  EXPECT_EQ(second, &ri->num_candidates[1]);
  rdbm_set_monitor_globals(be.be());
  EXPECT_EQ(g_num_entry_cache_hit_p, &ri->num_entry_cache_hit);
  EXPECT_EQ(g_filter_cache_bypass_limit_p, &ri->fcache.bypass_limit);
  EXPECT_EQ(g_acl_cache_size_p, &rdbm_gat(be.be())->acl_cache.max_size);
  rdbm_set_monitor_globals(nullptr);  // does nothing
  // A null back end leaves the pointers from the previous call in place instead of clearing them.
  EXPECT_EQ(g_num_entry_cache_hit_p, &ri->num_entry_cache_hit);
}

}  // namespace
