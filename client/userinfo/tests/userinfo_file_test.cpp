// The user-information file through the public calls: values set, read
// back and removed; other users' records kept in their place; files of
// either record width read and written back in the four-byte form; damaged
// files, files others may read, links and files of other users refused
// without a change; the protected password; the default file in the home
// directory.
#include "client/include/ldap_userinfo.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string me() { return getpwuid(getuid())->pw_name; }

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const std::string &path, const std::string &bytes, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

std::string value4(const std::string &v) {
  std::string s = "\x01";
  for (int i = 3; i >= 0; --i)
    s += static_cast<char>(v.size() >> (8 * i));
  return s + v;
}
std::string value8(const std::string &v) { return "\x01" + std::string(4, '\0') + value4(v).substr(1); }
const std::string kAbsent(1, '\0');

// A record: name, then e-network domain, default DN, password.
std::string record(const std::string &name, const std::string &domain, const std::string &dn,
                   const std::string &pw) {
  return std::string(1, static_cast<char>(name.size())) + name + domain + dn + pw;
}

struct UserInfoFile : ::testing::Test {
  std::string dir = wevtest::makeTempDir("wev-userinfo");
  std::string path = dir + "/ldap_user_info";
  const char *file = path.c_str();
  ~UserInfoFile() override { wevtest::removeTree(dir); }

  std::string dn() {
    char *v = nullptr;
    int rc = ldap_default_dn_get(&v, file);
    std::string s = rc == 0 ? v : "rc=" + std::to_string(rc);
    std::free(v);
    return s;
  }
  std::string domain() {
    char *v = nullptr;
    int rc = ldap_enetwork_domain_get(&v, file);
    std::string s = rc == 0 ? v : "rc=" + std::to_string(rc);
    std::free(v);
    return s;
  }
  std::string password(const char *phrase) {
    char *v = nullptr;
    unsigned len = 0;
    int rc = ldap_password_get(phrase, &v, &len, file);
    std::string s = rc == 0 ? std::string(v, len) : "rc=" + std::to_string(rc);
    if (rc == 0) {
      EXPECT_EQ('\0', v[len]);
    }
    std::free(v);
    return s;
  }
};

TEST_F(UserInfoFile, ValuesRoundTripAndRemove) {
  EXPECT_EQ("rc=32", dn());
  EXPECT_EQ("rc=32", domain());
  EXPECT_EQ("rc=32", password("phrase"));
  EXPECT_NE(0, access(file, F_OK)); // getters make no file

  ASSERT_EQ(0, ldap_default_dn_set("cn=me,o=acme", file));
  struct stat st;
  ASSERT_EQ(0, stat(file, &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, ldap_enetwork_domain_set("corp", file));
  ASSERT_EQ(0, ldap_password_set("phrase", "secret", 6, file));
  EXPECT_EQ("cn=me,o=acme", dn());
  EXPECT_EQ("corp", domain());
  EXPECT_EQ("secret", password("phrase"));
  // The layout: one record, the domain first, the password protected.
  std::string bytes = slurp(path);
  std::string head = record(me(), value4("corp"), value4("cn=me,o=acme"), "");
  ASSERT_GT(bytes.size(), head.size() + 5 + 44);
  EXPECT_EQ(head, bytes.substr(0, head.size()));
  EXPECT_EQ(std::string::npos, bytes.find("secret"));

  // An empty value is a value.
  ASSERT_EQ(0, ldap_default_dn_set("", file));
  EXPECT_EQ("", dn());
  EXPECT_EQ("corp", domain());
  // Removing values; the last one takes the record with it.
  ASSERT_EQ(0, ldap_default_dn_set(nullptr, file));
  EXPECT_EQ("rc=32", dn());
  ASSERT_EQ(0, ldap_password_set(nullptr, nullptr, 0, file));
  EXPECT_EQ("rc=32", password("phrase"));
  ASSERT_EQ(0, ldap_enetwork_domain_set(nullptr, file));
  EXPECT_EQ("", slurp(path));

  // Bad arguments.
  EXPECT_EQ(89, ldap_default_dn_get(nullptr, file));
  EXPECT_EQ(89, ldap_password_set(nullptr, "pw", 2, file));
  char *pw = reinterpret_cast<char *>(1);
  unsigned len = 7;
  EXPECT_EQ(89, ldap_password_get(nullptr, &pw, &len, file));
  EXPECT_EQ(nullptr, pw);
  EXPECT_EQ(0u, len);
  EXPECT_EQ(89, ldap_password_get("p", nullptr, &len, file));
  EXPECT_EQ(89, ldap_default_dn_set(std::string(70000, 'x').c_str(), file));
  EXPECT_EQ("", slurp(path));
}

TEST_F(UserInfoFile, OtherUsersRecordsStayInPlace) {
  std::string alice = record("alice", kAbsent, value4("cn=alice"), kAbsent);
  std::string bob = record("bob", value4("bobnet"), kAbsent, value4("blob"));
  std::string mine = record(me(), value4("old"), kAbsent, kAbsent);
  spit(path, alice + mine + bob);
  EXPECT_EQ("old", domain());
  ASSERT_EQ(0, ldap_default_dn_set("cn=me", file));
  EXPECT_EQ(alice + record(me(), value4("old"), value4("cn=me"), kAbsent) + bob, slurp(path));
  // Removing my values leaves the others alone.
  ASSERT_EQ(0, ldap_default_dn_set(nullptr, file));
  ASSERT_EQ(0, ldap_enetwork_domain_set(nullptr, file));
  EXPECT_EQ(alice + bob, slurp(path));
  // A new record goes at the end.
  ASSERT_EQ(0, ldap_enetwork_domain_set("new", file));
  EXPECT_EQ(alice + bob + record(me(), value4("new"), kAbsent, kAbsent), slurp(path));
}

TEST_F(UserInfoFile, ReadsEitherWidthAndWritesFourBytes) {
  spit(path, record("alice", value8("anet"), kAbsent, kAbsent) +
                 record(me(), value8("example"), value8("cn=me"), kAbsent));
  EXPECT_EQ("cn=me", dn());
  EXPECT_EQ("example", domain());
  ASSERT_EQ(0, ldap_password_set("pp", "pw", 2, file));
  FILE *f = std::fopen(file, "rb");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(1, is_32bit_UserInfoFile(f));
  std::fclose(f);
  std::string bytes = slurp(path);
  std::string expectStart = record("alice", value4("anet"), kAbsent, kAbsent) +
                            record(me(), value4("example"), value4("cn=me"), "");
  EXPECT_EQ(expectStart, bytes.substr(0, expectStart.size()));
  EXPECT_EQ("cn=me", dn());
  EXPECT_EQ("pw", password("pp"));
}

TEST_F(UserInfoFile, DamagedFilesChangeNothing) {
  std::string whole = record(me(), kAbsent, value4("cn=me"), value4(std::string(60, 'p')));
  std::string cut = whole.substr(0, whole.size() - 10); // inside the password
  spit(path, cut);
  EXPECT_EQ("rc=21", dn());
  EXPECT_EQ("rc=21", domain());
  EXPECT_EQ("rc=21", password("x"));
  EXPECT_EQ(21, ldap_default_dn_set("cn=other", file));
  EXPECT_EQ(21, ldap_password_set("x", "y", 1, file));
  EXPECT_EQ(cut, slurp(path));
}

TEST_F(UserInfoFile, RefusesFilesOthersMayReadOrWrite) {
  std::string bytes = record(me(), kAbsent, value4("cn=me"), kAbsent);
  for (mode_t mode : {0644, 0640, 0604, 0620, 0660}) {
    spit(path, bytes, mode);
    EXPECT_EQ("rc=50", dn()) << std::oct << mode;
    EXPECT_EQ(50, ldap_default_dn_set("cn=x", file)) << std::oct << mode;
    EXPECT_EQ(bytes, slurp(path));
    struct stat st;
    stat(file, &st);
    EXPECT_EQ(mode, st.st_mode & 0777); // left as it was
  }
  for (mode_t mode : {0600, 0400}) {
    spit(path, bytes, mode);
    EXPECT_EQ("cn=me", dn()) << std::oct << mode;
  }
}

TEST_F(UserInfoFile, RefusesLinksAndFilesOfOtherUsers) {
  std::string bytes = record(me(), kAbsent, value4("cn=me"), kAbsent);
  // A link, to a private file of the user or to none at all.
  std::string target = dir + "/elsewhere";
  spit(target, bytes);
  ASSERT_EQ(0, symlink(target.c_str(), file));
  EXPECT_EQ("rc=50", dn());
  EXPECT_EQ(50, ldap_default_dn_set("cn=x", file));
  EXPECT_EQ(bytes, slurp(target));
  struct stat st;
  ASSERT_EQ(0, lstat(file, &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode)); // not replaced either
  unlink(file);
  ASSERT_EQ(0, symlink((dir + "/none").c_str(), file));
  EXPECT_EQ(50, ldap_default_dn_set("cn=x", file));
  EXPECT_NE(0, access((dir + "/none").c_str(), F_OK));
  unlink(file);
  // A private file that another user owns.
  spit(path, bytes);
  ASSERT_EQ(0, chown(file, getuid() + 1, static_cast<gid_t>(-1))) << "needs root";
  EXPECT_EQ("rc=50", dn());
  EXPECT_EQ(50, ldap_password_set("x", "y", 1, file));
  EXPECT_EQ(bytes, slurp(path));
  ASSERT_EQ(0, chown(file, getuid(), static_cast<gid_t>(-1)));
  EXPECT_EQ("cn=me", dn());
}

TEST_F(UserInfoFile, PasswordProtection) {
  const std::string pw("pa\0ss\xff", 6); // any bytes
  ASSERT_EQ(0, ldap_password_set("right phrase", pw.data(), static_cast<unsigned>(pw.size()), file));
  EXPECT_EQ(pw, password("right phrase"));
  // A wrong pass phrase gives the same decoy every time, and no error.
  std::string decoy = password("wrong phrase");
  EXPECT_NE(pw, decoy);
  EXPECT_EQ(decoy, password("wrong phrase"));
  EXPECT_FALSE(decoy.empty());
  for (char c : decoy)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << decoy;
  // Another blob of the same password: another decoy, the same password.
  ASSERT_EQ(0, ldap_password_set("right phrase", pw.data(), static_cast<unsigned>(pw.size()), file));
  EXPECT_EQ(pw, password("right phrase"));
  ASSERT_EQ(0, ldap_password_set("p", "", 0, file));
  EXPECT_EQ("", password("p"));
}

TEST(UserInfoHome, DefaultFileIsInTheHomeDirectory) {
  const char *home = getpwuid(getuid())->pw_dir;
  wevtest::Sandbox box;
  box.empty = {home};
  box.run([&] {
    ASSERT_EQ(0, ldap_default_dn_set("cn=home", nullptr));
    std::string path = std::string(home) + "/ldap_user_info";
    struct stat st;
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    char *dn = nullptr;
    ASSERT_EQ(0, ldap_default_dn_get(&dn, nullptr));
    EXPECT_STREQ("cn=home", dn);
    std::free(dn);
    ASSERT_EQ(0, ldap_default_dn_get(&dn, path.c_str()));
    EXPECT_STREQ("cn=home", dn);
    std::free(dn);
  });
}

} // namespace
