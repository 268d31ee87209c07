// The bulk loader's start as its driver makes it: the configuration read
// with caller kind 4 binds the real store by name (the program links it),
// the final phase connects it to its database, and the parse writes load
// files with the back end the reading made.
#include <gtest/gtest.h>

#include <string>

#include "offline/massimport/tests/loader_env.h"
#include "security/include/aes_keygen.h"
#include "tests/support/crypto_kit.h"

namespace {

TEST(ConfigStore, TheReadingBindsTheStoreAndTheParseUsesIt) {
  wevtest::StoreDatabase db("micfg", true);  // a name the configuration takes
  wevtest::CryptoKitHome kit(db.instanceDir());
  {
    wevtest::StoreSession s(db);
    ASSERT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS);
  }
  const std::string dir = wevtest::makeTempDir("micfg-");
  const std::string path = dir + "/orvslapd.conf";
  mitest::writeStoreConfig(path, db);
  ASSERT_FALSE(HasFatalFailure());
  unsetenv("ODBCCONN");
  g_configFile = const_cast<char*>(path.c_str());
  init();
  // The directory's key data, as the driver reads the instance's stash.
  const std::string stash = dir + "/orvslapddir.ksf";
  ASSERT_EQ(restoreKeyStashFile(stash.c_str(), "micfg-store-seed", "MICFGSALT123"), 0);
  ASSERT_EQ(setDirKeyDataGlobal(stash.c_str()), 0);
  ASSERT_EQ(read_config32(0, 0, BE_CALLER_BULKLOAD), 0);
  _Backend* rdbm = nullptr;
  ASSERT_EQ(finish_be_init(g_backends, &rdbm), 0);
  ASSERT_NE(rdbm, nullptr);
  // The store's own entry points, found by name.
  EXPECT_NE(rdbm->be_search, nullptr);
  EXPECT_NE(rdbm->be_add, nullptr);
  EXPECT_NE(rdbm->be_repl_init, nullptr);
  EXPECT_NE(rdbm->be_tran_commit, nullptr);
  ASSERT_NE(rdbm->be_private, nullptr);

  Operation op;
  op.initialize();
  op.o_tag = OP_TAG_ADD;
  _RDBMRequest req{};
  ASSERT_EQ(FillRDBMRequest(&req, rdbm, nullptr, &op), 1);
  mitest::Options o;
  o.firstEid = 500;
  mitest::Run r = mitest::parse(
      "dn: o=example\nobjectclass: organization\no: example\n\n"
      "dn: cn=a,o=example\nobjectclass: person\ncn: a\nsn: s\nuserpassword: pw\n\n",
      o, rdbm, &req);
  EXPECT_EQ(r.rc, 0) << r.stderrText;
  EXPECT_EQ(r.nsuccess, 2) << r.stderrText;
  EXPECT_EQ(r.files["ldap_desc"], "500,500\n501,500\n501,501\n");
  EXPECT_EQ(r.files["sn"], "501,|S|,|S|,|S|\n");
  // The configured password encoding (AES by default) reached the entry.
  EXPECT_NE(r.files["ldap_entry"].find("userpassword: {"), std::string::npos) << r.files["ldap_entry"];
  give_connection_back_to_pool(rdbm_info(rdbm), req.hdbc_entry, nullptr, nullptr, 0);
  EXPECT_EQ(rdbm->be_close(rdbm), 0);
  rdbm->be_private = nullptr;
  if (!HasFailure()) wevtest::removeTree(dir);
}

}  // namespace
