// kit_keydb_test.cpp - the kit's environment before any connection: key
// databases made by the openssl command, stash files and their modes, the
// attribute rules, FIPS refusal and the status texts.
#include "platform/vkt7ssl/tests/kit_fixture.h"

#include "tests/support/test_pki.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

using kittest::Env;
using kittest::kit;

class KitKeyDb : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    pki_ = new wevtest::TestPki;
    ASSERT_TRUE(pki_->ok()) << pki_->error();
    kdb_ = pki_->dir() + "/client.kdb";
    ASSERT_TRUE(pki_->makeKeyDatabase(
        kdb_, "s3cret",
        {{"client", pki_->clientCert(), pki_->clientKey()}, {"Test CA", pki_->caCert(), ""}}));
  }
  static void TearDownTestSuite() { delete pki_; }

  static wevtest::TestPki *pki_;
  static std::string kdb_;
};
wevtest::TestPki *KitKeyDb::pki_;
std::string KitKeyDb::kdb_;

TEST_F(KitKeyDb, OpensWithPasswordAndNamesEntriesByFriendlyName) {
  Env env;
  ASSERT_EQ(env.set(VKT_KEYRING_FILE, kdb_), 0);
  ASSERT_EQ(env.set(VKT_KEYRING_PW, "s3cret"), 0);
  ASSERT_EQ(env.init(), 0);
  EXPECT_EQ(env.get(VKT_KEYRING_FILE), kdb_);
  for (const char *label : {"client", "Test CA"}) {
    vkt_cert_data_elem *e = nullptr;
    int n = 0;
    ASSERT_EQ(kit().vkt_get_cert_by_label(env.h, label, &e, &n), 0) << label;
    std::string cn, lab;
    for (int i = 0; i < n; ++i) {
      if (e[i].cert_data_id == VKT_CERT_COMMON_NAME)
        cn = e[i].cert_data_p;
      if (e[i].cert_data_id == VKT_CERT_LABEL)
        lab = e[i].cert_data_p;
    }
    EXPECT_EQ(lab, label);
    EXPECT_EQ(cn, std::string(label) == "client" ? "client" : "Test CA");
  }
  vkt_cert_data_elem *e = nullptr;
  int n = 0;
  EXPECT_EQ(kit().vkt_get_cert_by_label(env.h, "nobody", &e, &n), VKT_KEY_LABEL_NOT_FOUND);
  // The password can be set but never read back.
  char *p = nullptr;
  EXPECT_EQ(kit().vkt_attribute_get_buffer(env.h, VKT_KEYRING_PW, &p, &n),
            VKT_ERROR_PERMISSION_DENIED);
  // Settings freeze at initialisation.
  EXPECT_EQ(env.set(VKT_KEYRING_FILE, "/other"), VKT_INVALID_STATE);
  EXPECT_EQ(env.init(), VKT_INVALID_STATE);
}

TEST_F(KitKeyDb, RefusesBadFilesAndPasswords) {
  std::string garbage = pki_->dir() + "/garbage.kdb";
  std::ofstream(garbage) << "not a key database";
  struct Case {
    std::string file, password;
    int status;
  } cases[] = {
      {kdb_, "wrong", VKT_ERROR_BAD_KEYFILE_PASSWORD},
      {pki_->dir() + "/missing.kdb", "s3cret", VKT_KEYRING_OPEN_ERROR},
      {garbage, "s3cret", VKT_KEYFILE_INVALID_FORMAT},
      {kdb_, "", VKT_NO_KEYFILE_PASSWORD}, // no password and no stash
      {"", "s3cret", VKT_KEYRING_OPEN_ERROR},
  };
  for (const Case &c : cases) {
    Env env;
    if (!c.file.empty())
      env.set(VKT_KEYRING_FILE, c.file);
    if (!c.password.empty())
      env.set(VKT_KEYRING_PW, c.password);
    EXPECT_EQ(env.init(), c.status) << c.file << " / " << c.password;
    // A failed initialisation leaves the environment unusable for sockets.
    vkt_handle s = nullptr;
    EXPECT_EQ(kit().vkt_secure_soc_open(env.h, &s), VKT_INVALID_STATE);
  }
}

TEST_F(KitKeyDb, StashFileMustBeTheOwnersAlone) {
  std::string stash = pki_->dir() + "/client.sth";
  struct Case {
    mode_t mode;
    const char *content;
    int status;
  } cases[] = {
      {0600, "s3cret", 0},
      {0400, "s3cret\n", 0}, // a trailing newline is not part of the password
      {0640, "s3cret", VKT_ERROR_PERMISSION_DENIED},
      {0604, "s3cret", VKT_ERROR_PERMISSION_DENIED},
      {0600, "wrong", VKT_ERROR_BAD_KEYFILE_PASSWORD},
      {0600, "", VKT_NO_KEYFILE_PASSWORD},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(wevtest::TestPki::writeStash(stash, c.content, c.mode));
    Env env;
    env.set(VKT_KEYRING_FILE, kdb_);
    env.set(VKT_KEYRING_STASH_FILE, stash);
    EXPECT_EQ(env.init(), c.status) << std::oct << c.mode << " " << c.content;
  }
  // A symbolic link to a good stash is refused too, and a missing stash
  // is reported as such.
  ASSERT_TRUE(wevtest::TestPki::writeStash(stash, "s3cret", 0600));
  std::string link = pki_->dir() + "/link.sth";
  ASSERT_EQ(symlink(stash.c_str(), link.c_str()), 0);
  for (auto [file, status] : {std::pair{link, VKT_ERROR_PERMISSION_DENIED},
                              std::pair{pki_->dir() + "/none.sth", VKT_KEYRING_OPEN_ERROR}}) {
    Env env;
    env.set(VKT_KEYRING_FILE, kdb_);
    env.set(VKT_KEYRING_STASH_FILE, file);
    EXPECT_EQ(env.init(), status) << file;
  }
}

TEST_F(KitKeyDb, AttributeRules) {
  Env env;
  // Cipher lists: codes of modern families are kept (once, in order),
  // codes without a modern equivalent dropped, malformed lists refused.
  struct Cipher {
    const char *list;
    int status;
    const char *kept;
  } ciphers[] = {
      {"352F0A", 0, "352F"}, {"9C9D0A", 0, "2F35"}, {"CC", 0, "CC"},
      {"0A", VKT_ERROR_BAD_V3_CIPHER, nullptr},    {"0001020304050609", VKT_ERROR_BAD_V3_CIPHER, nullptr},
      {"", VKT_ERROR_BAD_V3_CIPHER, nullptr},      {"352", VKT_ERROR_BAD_V3_CIPHER, nullptr},
      {"35zz", VKT_ERROR_BAD_V3_CIPHER, nullptr},
  };
  for (const Cipher &c : ciphers) {
    EXPECT_EQ(env.set(VKT_V3_CIPHER_SPECS, c.list), c.status) << c.list;
    if (c.kept) {
      EXPECT_EQ(env.get(VKT_V3_CIPHER_SPECS), c.kept) << c.list;
    }
  }
  // Enumerations: only their own values; the legacy protocol switches are
  // accepted and recorded.
  EXPECT_EQ(env.setEnum(VKT_PROTOCOL_TLSV1, VKT_PROTOCOL_TLSV1_ON), 0);
  int v = 0;
  EXPECT_EQ(kit().vkt_attribute_get_enum(env.h, VKT_PROTOCOL_TLSV1, &v), 0);
  EXPECT_EQ(v, VKT_PROTOCOL_TLSV1_ON);
  EXPECT_EQ(kit().vkt_attribute_get_enum(env.h, VKT_PROTOCOL_SSLV3, &v), 0);
  EXPECT_EQ(v, VKT_PROTOCOL_SSLV3_OFF);
  EXPECT_EQ(env.setEnum(VKT_PROTOCOL_SSLV3, VKT_PROTOCOL_TLSV1_ON), VKT_ATTRIBUTE_INVALID_ENUMERATION);
  EXPECT_EQ(env.setEnum(999, 1), VKT_ATTRIBUTE_INVALID_ID);
  EXPECT_EQ(env.setEnum(VKT_STRICTCHECK_CBCPADBYTES, VKT_FALSE), 0);
  // Session time-out: 0..86400.
  EXPECT_EQ(kit().vkt_attribute_set_numeric_value(env.h, VKT_V3_SESSION_TIMEOUT, 86400), 0);
  EXPECT_EQ(kit().vkt_attribute_set_numeric_value(env.h, VKT_V3_SESSION_TIMEOUT, 86401),
            VKT_ATTRIBUTE_INVALID_NUMERIC_VALUE);
  EXPECT_EQ(kit().vkt_attribute_set_numeric_value(env.h, VKT_V3_SESSION_TIMEOUT, -1),
            VKT_ATTRIBUTE_INVALID_NUMERIC_VALUE);
  EXPECT_EQ(kit().vkt_attribute_get_numeric_value(env.h, VKT_V3_SESSION_TIMEOUT, &v), 0);
  EXPECT_EQ(v, 86400);
  // Handles of the wrong kind or none.
  EXPECT_EQ(kit().vkt_attribute_set_numeric_value(env.h, VKT_FD, 3), VKT_ATTRIBUTE_INVALID_ID);
  EXPECT_EQ(kit().vkt_attribute_set_buffer(nullptr, VKT_KEYRING_FILE, "x", 0), VKT_INVALID_HANDLE);
  int junk[8] = {};
  EXPECT_EQ(kit().vkt_environment_init(junk), VKT_INVALID_HANDLE);
  EXPECT_EQ(env.set(VKT_USER_DATA, "900"), VKT_ATTRIBUTE_INVALID_ID); // a socket's
  // Both modern protocols switched off leaves nothing to speak.
  env.set(VKT_KEYRING_FILE, kdb_);
  env.set(VKT_KEYRING_PW, "s3cret");
  env.setEnum(VKT_PROTOCOL_TLSV12, VKT_PROTOCOL_TLSV12_OFF);
  env.setEnum(VKT_PROTOCOL_TLSV13, VKT_PROTOCOL_TLSV13_OFF);
  EXPECT_EQ(env.init(), VKT_ERROR_BAD_SEC_TYPE_COMBINATION);
}

TEST_F(KitKeyDb, FipsRefusalIsReportedAndTheApprovedSubsetStillWorks) {
  Env env;
  env.set(VKT_KEYRING_FILE, kdb_);
  env.set(VKT_KEYRING_PW, "s3cret");
  ASSERT_EQ(env.setEnum(VKT_BASE_CRYPTO_LIBRARY, VKT_BASE_CRYPTO_KRX), 0);
  ASSERT_EQ(env.setEnum(VKT_FIPS_MODE_PROCESSING, VKT_FIPS_MODE_PROCESSING_ON), 0);
  int rc = env.init();
  if (rc == 0) {
    // A machine with a FIPS provider grants FIPS processing: nothing to refuse.
    EXPECT_EQ(env.get(VKT_FIPS_STATUS_TEXT), "");
    return;
  }
  EXPECT_EQ(rc, VKT_FIPS_MODE_NOT_AVAILABLE);
  EXPECT_NE(env.get(VKT_FIPS_STATUS_TEXT).find("FIPS processing refused"), std::string::npos);
  // The caller's fall-back: FIPS processing off, the SSL-level FIPS rules on.
  EXPECT_EQ(env.setEnum(VKT_FIPS_MODE_PROCESSING, VKT_FIPS_MODE_PROCESSING_OFF), 0);
  EXPECT_EQ(env.setEnum(VKT_SSL_FIPS_MODE_PROCESSING, VKT_SSL_FIPS_MODE_PROCESSING_ON), 0);
  EXPECT_EQ(env.init(), 0);
  EXPECT_EQ(env.get(VKT_FIPS_STATUS_TEXT), "");
}

TEST(KitStatus, TextsNameTheCode) {
  EXPECT_STREQ(kit().vkt_strerror(VKT_WOULD_BLOCK), "VKT_WOULD_BLOCK: RC=502");
  EXPECT_STREQ(kit().vkt_strerror(VKT_ERROR_BAD_CERT), "VKT_ERROR_BAD_CERT: RC=414");
  EXPECT_STREQ(kit().vkt_strerror(VKT_ATTRIBUTE_INVALID_NUMERIC_VALUE),
               "VKT_ATTRIBUTE_INVALID_NUMERIC_VALUE: RC=705");
  EXPECT_STREQ(kit().vkt_strerror(999), "Unknown VKTit Error: ");
}

} // namespace
