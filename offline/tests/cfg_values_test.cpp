// The value utilities of the reader: the tokenizer, the name tables, the
// reduction of suffix lists, environment settings, and the DN-suffix test
// of the back-end binding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "offline/include/hostrt.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "ossupport/include/ospaths.h"
#include "support/include/catmsg.h"
#include "tests/support/test_util.h"

namespace {

// Calls the value utilities with fixed inputs and compares return codes, output strings and the
// process-wide settings they change. Small helpers turn C results into vectors of strings: tokens
// gives the parser a writable copy of the line and copies the words out before that buffer goes
// away, and reduce does the same for a suffix list. Strings and lists handed out by the utilities
// are freed by the tests. The log and client-library cases work in temporary folders and put the
// globals they set back to null before they end.
std::vector<std::string> tokens(std::string line) {
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  char* argv[FP_MAX_ARGS + 1];
  int argc = -1;
  fp_parse_line(buf.data(), &argc, argv);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(argv[i]);
  if (argc < FP_MAX_ARGS) {
    EXPECT_EQ(argv[argc], nullptr);
  }
  return out;
}

TEST(ParseLine, QuotesGroupWordsAndAreRemoved) {
  using V = std::vector<std::string>;
  EXPECT_EQ(tokens("database libx.so initFn"), (V{"database", "libx.so", "initFn"}));
  EXPECT_EQ(tokens("a \"b c\" d"), (V{"a", "b c", "d"}));
  EXPECT_EQ(tokens("\t lead  \t trail \t"), (V{"lead", "trail"}));
  // Quotes inside a word do not end it: the blank between them is kept and the pieces join, so x,
  // y z and w come out as the one word "xy zw".
  EXPECT_EQ(tokens("x\"y z\"w"), (V{"xy zw"}));
  EXPECT_EQ(tokens("\"\" one"), (V{"", "one"}));
  EXPECT_EQ(tokens(""), V{});
}

TEST(ParseLine, A1001stTokenLeavesNoTerminator) {
  std::string line;
  // Each round adds one word and a blank, 2002 characters in all. Cutting the last two further
  // down leaves exactly 1000 words.
  for (int i = 0; i < 1001; ++i) line += "t ";
  EXPECT_EQ(tokens(line).size(), 1001u);
  line.resize(line.size() - 2);
  EXPECT_EQ(tokens(line).size(), 1000u);  // 1000 words and the terminator
}

TEST(Names, PasswordEncodingsAndMessageClasses) {
  // The names match in either case. The last pair shows that an unknown name is no error: the call
  // still returns 0 and gives 5, the code of aes256.
  const std::pair<const char*, int> cases[] = {{"aes256", 5}, {"AES192", 6}, {"aes128", 7},
                                               {"Crypt", 4},  {"md5", 3},    {"sha", 2},
                                               {"NONE", 1},   {"rot13", 5}};
  for (const auto& [name, code] : cases) {
    // No expected code is 0, so a call that leaves the result unwritten fails the comparison.
    int got = 0;
    EXPECT_EQ(convertPWEncryptionMethod(name, &got), 0);
    EXPECT_EQ(got, code) << name;
  }
  // The three levels add one bit at a time: 9 is binary 1001, 11 is 1011 and 15 is 1111.
  rewriteConfigSysLogLevel("low");
  EXPECT_EQ(read_ldap_syslog(), 9u);
  writeConfigSysLogLevel("Medium");
  EXPECT_EQ(read_ldap_syslog(), 11u);
  writeConfigSysLogLevel("high");
  EXPECT_EQ(read_ldap_syslog(), 15u);
}

// Adds the DNs in the given order and returns what is left, list head first. The DN strings are
// freed in a pass of their own while the nodes are still there to walk; free_name_context_list
// comes last.
std::vector<std::string> reduce(std::vector<const char*> dns) {
  nameContext_list* list = nullptr;
  for (const char* d : dns) EXPECT_EQ(add_to_namecontext_list(&list, strdup(d)), 0) << d;
  std::vector<std::string> out;
  for (nameContext_list* e = list; e; e = e->next) out.push_back(e->dn);
  for (nameContext_list* e = list; e; e = e->next) free(e->dn);
  free_name_context_list(list);
  return out;
}

TEST(NamingContexts, NestedAndRepeatedSuffixesReduce) {
  using V = std::vector<std::string>;
  EXPECT_EQ(reduce({"o=b", "ou=x,o=b"}), V{"o=b"});
  // o=b takes the place of ou=x,o=b, and ou=y,o=b is then dropped because the suffix above it is
  // already listed.
  EXPECT_EQ(reduce({"ou=x,o=b", "o=b", "ou=y,o=b"}), V{"o=b"});
  EXPECT_EQ(reduce({"ou=x,o=b", "ou=y,o=b", "o=b"}), V{"o=b"});  // two replaced, one kept
  // Unrelated suffixes are both kept, with the newer one at the head.
  EXPECT_EQ(reduce({"o=a", "o=b"}), (V{"o=b", "o=a"}));
  EXPECT_EQ(reduce({"o=a", "o=a"}), V{"o=a"});
  EXPECT_EQ(reduce({"xo=a", "o=a"}), (V{"o=a", "xo=a"}));  // not below: no comma
  nameContext_list* list = nullptr;
  EXPECT_EQ(add_to_namecontext_list(&list, strdup("")), 21);
  EXPECT_EQ(list, nullptr);
}

TEST(Suffixes, TheConfigurationBackEndKeepsOnlyItsOwn) {
  _Backend config{};
  char type[] = "config";
  config.be_type = type;
  char a[] = "cn=configuration", b[] = "o=x";
  char* values[] = {a, b, nullptr};
  // o=x is passed over without an error: the call returns 0 and only the first value reaches
  // be_suffix, in upper case.
  EXPECT_EQ(processSuffixList(values, &config), 0);
  ASSERT_NE(config.be_suffix, nullptr);
  EXPECT_STREQ(config.be_suffix[0], "CN=CONFIGURATION");
  EXPECT_EQ(config.be_suffix[1], nullptr);
  // be_suffix is released string by string and then as an array; be_suffix_configured is a
  // separate list with its own release.
  free(config.be_suffix[0]);
  free(config.be_suffix);
  charray_free(config.be_suffix_configured);

  _Backend other{};
  char rdbm[] = "rdbm";
  other.be_type = rdbm;
  char c[] = "ou=b, o=a", d[] = "o=a", e[] = "o=z";
  char* more[] = {c, d, e, nullptr};
  // O=A replaces the nested OU=B,O=A, and O=Z then goes in front, which gives the order O=Z, O=A.
  EXPECT_EQ(processSuffixList(more, &other), 0);
  std::vector<std::string> got;
  for (char** s = other.be_suffix; s && *s; ++s) got.push_back(*s);
  EXPECT_EQ(got, (std::vector<std::string>{"O=Z", "O=A"}));
  EXPECT_EQ(addToSuffixList(nullptr, nullptr), 80);
  for (char** s = other.be_suffix; s && *s; ++s) free(*s);
  free(other.be_suffix);
  charray_free(other.be_suffix_configured);
}

TEST(Environment, AssignmentsAreUpperCasedWhole) {
  // The name is upper-cased along with the value, so the variable has to be looked up as
  // WEV_HOSTRT_X.
  EXPECT_EQ(setEnvVariable("wev_hostrt_x=/some/Path"), 0);
  EXPECT_STREQ(getenv("WEV_HOSTRT_X"), "/SOME/PATH");
  char* up = nullptr;
  EXPECT_EQ(dupAndUpperCase(&up, "realm.example"), 0);
  EXPECT_STREQ(up, "REALM.EXAMPLE");
  free(up);
}

TEST(ConfigDn, ConversionForms) {
  char* out = nullptr;
  EXPECT_EQ(getConfigFileDN(nullptr, &out, NORMALIZE_NONE), 80);
  EXPECT_EQ(getConfigFileDN("cn=A, o=B", &out, NORMALIZE_NONE), 0);
  EXPECT_STREQ(out, "cn=A, o=B");
  free(out);
  // The light form upper-cases the DN and drops the blank after the comma, while NORMALIZE_NONE
  // above returns the text as it was given.
  EXPECT_EQ(getConfigFileDN("cn=A, o=B", &out, NORMALIZE_LIGHT), 0);
  EXPECT_STREQ(out, "CN=A,O=B");
  free(out);
  EXPECT_EQ(getConfigFileDN("no dn", &out, NORMALIZE_LIGHT), 34);
  EXPECT_EQ(getConfigFileDN("cn=a", &out, static_cast<normalization_type>(7)), 80);
}

// A result of 0 means that dn lies at or below suffix, and 1 that it does not. Case and a blank
// after the comma make no difference. xo=abc ends with the text o=abc but has no comma before it,
// so it gives 1.
TEST(DnSuffix, WholeRdnsOnly) {
  const struct {
    const char* dn;
    const char* suffix;
    int rc;
  } cases[] = {{"cn=x,o=abc", "o=abc", 0}, {"O=ABC", "o=abc", 0},  {"o=ab", "o=abc", 1},
               {"cn=x, o=abc", "o=abc", 0}, {"xo=abc", "o=abc", 1}, {"cn=x,o=abd", "o=abc", 1}};
  for (const auto& c : cases) EXPECT_EQ(CheckDnSuffix(c.dn, c.suffix), c.rc) << c.dn;
}

TEST(Referrals, AllAreAddedAndCounted) {
  List<Referral*> list(0);
  int count = 0;
  EXPECT_EQ(addReferral(list, "ldap://a.example:389/o=x", &count, false), 0);
  // A refused URL is neither added nor counted, so three calls leave a count of 2.
  EXPECT_NE(addReferral(list, "not a url", &count, false), 0);
  EXPECT_EQ(addReferral(list, "ldap://b.example/", &count, false), 0);
  EXPECT_EQ(count, 2);
  ASSERT_EQ(list.countEntries(), 2u);
  EXPECT_STREQ(list.m_first->m_item->url, "ldap://a.example:389/o=x");
  list.clear(true);
}

}  // namespace

namespace {

// As the super-user a log file is made only where others cannot have put
// the folder: a world-writable folder is refused.
TEST(LogPaths, NewFilesOnlyInFoldersOthersCannotWrite) {
  // The folder rule under test applies to the super-user, so the test stops at once under another
  // user.
  ASSERT_EQ(geteuid(), 0u);
  std::string dir = wevtest::makeTempDir("hostrt-logs");
  std::string safe = dir + "/own", open = dir + "/open";
  ASSERT_EQ(mkdir(safe.c_str(), 0750), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  // mkdir's mode is reduced by the umask, so chmod is needed to make the folder really
  // world-writable.
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string made = safe + "/tools.log", refused = open + "/tools.log";
  EXPECT_EQ(processErrorLogPath(made.c_str(), FILE_TYPE_TOOLS_LOG), 0);
  struct stat st;
  ASSERT_EQ(stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_STREQ(read_g_toolsLogFile(), made.c_str());
  // A refusal returns 50, creates no file and leaves the stored log path as it was.
  EXPECT_EQ(processErrorLogPath(refused.c_str(), FILE_TYPE_TOOLS_LOG), 50);
  EXPECT_NE(access(refused.c_str(), F_OK), 0);
  EXPECT_STREQ(read_g_toolsLogFile(), made.c_str());  // unchanged
  // A file that is there already is used as it is.
  std::ofstream(refused).flush();
  EXPECT_EQ(processErrorLogPath(refused.c_str(), FILE_TYPE_TOOLS_LOG), 0);
  write_g_toolsLogFile(nullptr);
  wevtest::removeTree(dir);
}

}  // namespace

namespace {

// testLocation is given nothing that belongs to the test, so the temporary folder reaches it
// through this global.
std::string g_location;
char* testLocation(const char*, int* rc) {
  *rc = 0;
  return strdup(g_location.c_str());
}

// The database client library comes from the instance's link when root
// alone can change it there; otherwise from the installation (absent here).
TEST(ClientLibrary, TheInstancesLibraryIsLoadedOnlyWhenOnlyRootCanChangeIt) {
  char inst[] = "hostrtinst";
  g_srvInstanceName = inst;
  setInstanceLookup(nullptr);
  EXPECT_EQ(loadQx7SharedLibrary(), 80);  // no repository: the location is unknown

  g_location = wevtest::makeTempDir("hostrt-qx7");
  InstanceLookup lookup{nullptr, testLocation};
  setInstanceLookup(&lookup);
  std::string libDir = g_location + "/wevslapd-hostrtinst/qx7instance/lib";
  ASSERT_EQ(wevtest::runCommand("mkdir -p " + libDir + " && cp " WEV_TESTBE_PATH " " + libDir +
                                "/libqx7.so && chmod 0755 " + libDir + "/libqx7.so"),
            0);
  EXPECT_EQ(loadQx7SharedLibrary(), 0);
  // Group write permission means that others than root could change the library, so the instance's
  // copy is no longer taken.
  ASSERT_EQ(chmod((libDir + "/libqx7.so").c_str(), 0775), 0);
  char* install = getQX7InstallPath();
  bool installed = install && access((std::string(install) + "/lib/libqx7.so").c_str(), F_OK) == 0;
  free(install);
  // A host with the client library installed may load that one instead, so 32 is expected only
  // where it is absent.
  if (!installed) {
    EXPECT_EQ(loadQx7SharedLibrary(), 32);
  }
  // The lookup and the instance name are locals of this test, so the globals must let go of them
  // before it returns.
  setInstanceLookup(nullptr);
  g_srvInstanceName = nullptr;
  wevtest::removeTree(g_location);
}

}  // namespace
