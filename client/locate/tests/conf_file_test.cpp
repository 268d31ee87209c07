// The server-information cache file: what is saved reads back, the
// defaults of short lines, bad lines and expired files spoil the file, and
// the file is replaced safely (new directories, no symbolic link followed,
// mode 0644, unrepresentable entries refused with the old file kept).
#include "client/locate/locate_internal.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

using namespace dirclient::locate;

namespace {

using wevtest::readFile;

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the test's next call reads it. Text already there is replaced, not added to.
void spit(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

// gtest builds a new fixture for each test, so no test sees another's files. `path` is built from
// `dir` and must stay declared after it. Nothing exists at `path` until a test saves or writes
// there.
struct CacheFile : ::testing::Test {
  std::string dir = wevtest::makeTempDir("wev-conf");
  std::string path = dir + "/servers.conf";
  ~CacheFile() override { wevtest::removeTree(dir); }
};

// The caller owns the entry and usually hands it to a list, which freeList then releases. Numbers
// and texts not set here keep what newEntry gave them.
LDAPServerEntry *server(const char *host) {
  LDAPServerEntry *e = newEntry();
  setText(&e->service, "ldap");
  setText(&e->domain, "example.com");
  setText(&e->host, host);
  return e;
}

TEST_F(CacheFile, SavedListReadsBack) {
  ServerList list;
  LDAPServerEntry *a = server("ds1.example.com");
  a->priority = 1, a->weight = 2, a->port = 1389, a->replica = 1, a->sec_flag = 2;
  // A quote and backslashes are what the quoted columns must escape: the inner quote gets a
  // backslash before it and each backslash is doubled. Unescaped, the suffix would end at its own
  // quote when read back.
  setText(&a->suffix, "o=a\"b");
  setText(&a->vendor, "back\\slash \\x");
  appendEntry(list, a);
  appendEntry(list, server("ds2.example.com"));
  ASSERT_EQ(0, ldap_server_conf_save(path.c_str(), 0, list.head));
  std::string text = readFile(path);
  EXPECT_NE(std::string::npos, text.find("UTC). A value of 0 indicates that the file will not "
                                         "expire.\n0\n"));
  // The columns are service, domain, host, priority, weight, port, replica and sec_flag, then
  // suffix, vendor and info in quotes. The unset info is written as an empty pair of quotes and
  // must read back as null.
  EXPECT_NE(std::string::npos,
            text.find("ldap example.com ds1.example.com 1 2 1389 1 2 \"o=a\\\"b\" "
                      "\"back\\\\slash \\\\x\" \"\"\n"));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 0777);

  LocateState s;
  ASSERT_EQ(0, readConfFile(s, path.c_str()));
  ASSERT_NE(nullptr, s.cache.head);
  const LDAPServerEntry *r = s.cache.head;
  EXPECT_STREQ("ds1.example.com", r->host);
  EXPECT_EQ(1, r->priority);
  EXPECT_EQ(2, r->weight);
  EXPECT_EQ(1389, r->port);
  EXPECT_EQ(1, r->replica);
  EXPECT_EQ(2, r->sec_flag);
  EXPECT_STREQ("o=a\"b", r->suffix);
  EXPECT_STREQ("back\\slash \\x", r->vendor);
  EXPECT_EQ(nullptr, r->info);
  ASSERT_NE(nullptr, r->next);
  EXPECT_STREQ("ds2.example.com", r->next->host);
  EXPECT_EQ(nullptr, r->next->next);
  freeList(s.cache);
  freeList(list);

  // A lifetime puts the expiration that far ahead.
  ASSERT_EQ(0, ldap_server_conf_save(path.c_str(), 100, nullptr));
  // "expire.\n" is 8 characters long, so its position plus 8 is the first digit of the expiration;
  // stoul stops at the line end after it.
  unsigned long expires = std::stoul(readFile(path).substr(readFile(path).find("expire.\n") + 8));
  // The clock is read again after the save, so the two times may differ by a tick or more on a
  // slow machine.
  EXPECT_NEAR(double(std::time(nullptr) + 100), double(expires), 5);
}

TEST_F(CacheFile, LinesAndTheirDefaults) {
  long past = static_cast<long>(std::time(nullptr)) - 1;
  long future = static_cast<long>(std::time(nullptr)) + 1000;
  // The first line that is neither blank nor a comment is the expiration; entries follow. One bad
  // line costs the whole file: "ldap d h2 10 x" comes after a good entry, yet 0 entries are left.
  struct {
    const char *what;
    std::string text;
    int rc;
    int entries;
  } cases[] = {
      {"three words", "# c\n\n0\n  ldap example.com h\n", 0, 1},
      {"not yet expired", std::to_string(future) + "\nldap d h\n", 0, 1},
      {"no number counts as 0", "never\nldap d h\n", 0, 1},
      {"expired a second ago", std::to_string(past) + "\nldap d h\n", kConfError, 0},
      {"number with a letter", "0\nldap d h\nldap d h2 10 x\n", kConfError, 0},
      {"missing host", "0\nldap d\n", kConfError, 0},
      {"text without quotes", "0\nldap d h 1 2 3 4 5 suffix\n", kConfError, 0},
      {"unclosed quote", "0\nldap d h 1 2 3 4 5 \"o=a\n", kConfError, 0},
      {"port beyond 16 bits", "0\nldap d h 1 2 70000\n", kConfError, 0},
      {"line too long", "0\nldap d h 1 2 3 4 5 \"" + std::string(1100, 'x') + "\"\n", kConfError, 0},
      {"text after info", "0\nldap d h 1 2 3 4 5 \"\" \"v\" \"i\" more\n", 0, 1},
  };
  for (auto &c : cases) {
    spit(path, c.text);
    LocateState s;
    EXPECT_EQ(c.rc, readConfFile(s, path.c_str())) << c.what;
    int n = 0;
    for (LDAPServerEntry *e = s.cache.head; e; e = e->next)
      ++n;
    EXPECT_EQ(c.entries, n) << c.what;
    freeList(s.cache);
  }
  spit(path, "0\nldap example.com h\n");
  LocateState s;
  ASSERT_EQ(0, readConfFile(s, path.c_str()));
  const LDAPServerEntry *e = s.cache.head;
  EXPECT_EQ(389, e->port);
  EXPECT_EQ(0, e->priority + e->weight + e->replica + e->sec_flag);
  EXPECT_EQ(nullptr, e->suffix);
  freeList(s.cache);
  EXPECT_EQ(kConfError, readConfFile(s, (dir + "/missing").c_str()));
}

TEST_F(CacheFile, ReplacedSafely) {
  ServerList list;
  appendEntry(list, server("ds1.example.com"));

  // Missing directories are made.
  std::string deep = dir + "/x/y/servers.conf";
  ASSERT_EQ(0, ldap_server_conf_save(deep.c_str(), 0, list.head));
  struct stat st;
  ASSERT_EQ(0, stat((dir + "/x/y").c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);

  // A symbolic link at the path is replaced, not written through.
  std::string target = dir + "/target";
  spit(target, "keep\n");
  // symlink fails if the path exists, so this has to run before anything is saved at `path`; the
  // save above went to `deep`.
  ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
  ASSERT_EQ(0, ldap_server_conf_save(path.c_str(), 0, list.head));
  EXPECT_EQ("keep\n", readFile(target));
  // lstat looks at the path itself. stat would follow a link that was still there and report the
  // regular file behind it, so the check would prove nothing.
  ASSERT_EQ(0, lstat(path.c_str(), &st));
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // An entry the file cannot hold changes nothing.
  std::string before = readFile(path);
  setText(&list.head->vendor, "two\nlines");
  EXPECT_EQ(kParamError, ldap_server_conf_save(path.c_str(), 0, list.head));
  // With the vendor cleared, the host alone can cause the second refusal. Hosts are written
  // without quotes, so "a host" would read back as two columns.
  setText(&list.head->vendor, nullptr);
  setText(&list.head->host, "a host");
  EXPECT_EQ(kParamError, ldap_server_conf_save(path.c_str(), 0, list.head));
  EXPECT_EQ(before, readFile(path));

  // A directory that cannot be written: the old file stays.
  setText(&list.head->host, "ds9.example.com");
  // Root is not held back by the directory's mode bits, so the save would not fail for it.
  if (geteuid() != 0) {
    ASSERT_EQ(0, chmod(dir.c_str(), 0500));
    EXPECT_EQ(kLocalError, ldap_server_conf_save(path.c_str(), 0, list.head));
    // Write permission has to come back before the fixture's destructor removes the files in this
    // directory.
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(before, readFile(path));
  }
  // `path` is a regular file by now, so no directory can be made in its place.
  EXPECT_EQ(kLocalError, ldap_server_conf_save((path + "/under-a-file/x").c_str(), 0, list.head));
  freeList(list);
  // No stray temporary files are left beside it.
  std::string out;
  // -A lists dot files too, so a hidden temporary file would show. `x` is left from the deep save
  // and `target` from the link step.
  wevtest::runCommand("ls -A '" + dir + "'", &out);
  EXPECT_EQ("servers.conf\ntarget\nx\n", out);
}

} // namespace

namespace {

TEST_F(CacheFile, LocationFromTheFileAlone) {
  const char *domains[] = {"example.com", nullptr};
  LDAPLocateRequest req{};
  req.source = LDAP_LOCATE_CONF_FILE;
  req.config_path = path.c_str();
  req.domain_list = domains;
  req.enetwork_domain = "";
  // Neither null nor usable: the null check after the failed search passes only if the call itself
  // cleared the pointer.
  LDAPServerEntry *list = reinterpret_cast<LDAPServerEntry *>(1);
  EXPECT_EQ(kParamError, ldap_server_locate(&req, nullptr));
  EXPECT_EQ(kParamError, ldap_server_locate(nullptr, &list));

  // No file, and a file without servers: nothing found, no DNS asked.
  EXPECT_EQ(kConfError, ldap_server_locate(&req, &list));
  EXPECT_EQ(nullptr, list);
  spit(path, "0\n");
  EXPECT_EQ(kNoServers, ldap_server_locate(&req, &list));

  // Equal priorities and zero weights make redistributeLoad keep the file's order without drawing,
  // so the exact strings below can be expected. The last column selects: 1 is plain, 2 is secure,
  // 0 goes into both. h4 drops out by its domain. A written port of 0 stays 0, while a missing
  // port column becomes 389.
  spit(path, "0\n"
             "ldap example.com h1 0 0 389 0 1\n"
             "ldap example.com h2 0 0 636 0 2\n"
             "ldap example.com h3 0 0 0 0 0\n"
             "ldap example.org h4 0 0 389 0 1\n");
  char *plain = auto_server_locate(&req, 0);
  ASSERT_NE(nullptr, plain);
  EXPECT_STREQ("h1:389 h3", plain); // no port: the host alone
  std::free(plain);
  char *secure = auto_server_locate(&req, 1);
  ASSERT_NE(nullptr, secure);
  EXPECT_STREQ("h2:636 h3", secure);
  std::free(secure);
  ASSERT_EQ(0, ldap_server_locate(&req, &list));
  ASSERT_NE(nullptr, list);
  EXPECT_STREQ("ldap", list->service);
  ldap_server_free_list_internal(&list);
  EXPECT_EQ(nullptr, list);
}

} // namespace
