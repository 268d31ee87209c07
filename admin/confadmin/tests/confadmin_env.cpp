// confadmin_env.cpp - every test of the class runs under a UTF-8 locale
// with the crypto kit installed (AES key data), and with the debug log at
// full level in a file of its own; after the tests the log must hold none
// of the passwords the tests wrote.
#include "admin/confadmin/tests/confadmin_env.h"

#include <clocale>
#include <cstdlib>
#include <fstream>

#include "security/include/aes_keygen.h"
#include "support/include/debuglog.h"
#include "tests/support/crypto_kit.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"
#include "trace/include/trcbuf.h"

namespace catest {

namespace {

// Sets up the process-wide test surroundings and gives the tests a real configuration file to work
// on. The registered environment opens the debug log before the first test and searches it for
// passwords after the last one; the log's path is shared through this variable so that tests can
// read the log too. ConfigFile builds its file by adding entries through the cfg_ interface, and
// its reads and writes each open a handle, do one operation and unbind. Nothing is cached between
// calls, so a read sees what the class under test has left in the file.
std::string gDebugFile;

class ConfAdminEnvironment : public ::testing::Environment {
 public:
  // Runs once for the run, not per test. The log file is named before the level is raised, so the
  // debug lines the tests cause go to that file.
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr) << "no C.UTF-8 locale";
    kit_ = std::make_unique<wevtest::CryptoKitHome>();
    dir_ = wevtest::makeTempDir("confadmin-debug");
    gDebugFile = dir_ + "/debug.log";
    setDebugFileName(gDebugFile.c_str());
    write_ldap_debug(0xFFFF);
    trcEvents |= 0x4000000;
  }
  // Undoes SetUp. Output goes back to stderr before the log is read and its directory removed, and
  // the crypto kit goes last.
  void TearDown() override {
    // Clears just the bit SetUp set; other trace bits keep their state.
    trcEvents &= ~0x4000000u;
    write_ldap_debug(0);
    setDebugFileName("stderr");
    const std::string text = wevtest::readFile(gDebugFile);
    // EXPECT rather than ASSERT: one password found does not stop the search for the others or the
    // clean-up below.
    for (const char* secret : {kAdminSecret, kDbSecret, kClogSecret})
      EXPECT_EQ(text.find(secret), std::string::npos) << "the debug log shows a password";
    wevtest::removeTree(dir_);
    kit_.reset();
  }

 private:
  std::unique_ptr<wevtest::CryptoKitHome> kit_;
  std::string dir_;
};

// Registered during static initialisation, before main runs the tests. GoogleTest owns the object
// and deletes it, so it must not be deleted here.
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new ConfAdminEnvironment);


}  // namespace

// Reads the whole file on each call. SetUp names the file once and nothing here empties it between
// tests, so lines from earlier tests of the same process are in the text as well.
std::string debugText() { return wevtest::readFile(gDebugFile); }

// A constructor cannot use ASSERT, which returns from the function, so a failed derivation is
// recorded as a test failure and the test body still runs.
KeyData::KeyData() {
  if (genTmpKeyDataVal("confadmin-test-seed", "abcdefghijkl", &data_) != 0 || !data_)
    ADD_FAILURE() << "cannot derive AES key data";
}

KeyData::~KeyData() { freeAesKeyData(data_); }

// Parents stand before their children, because ConfigFile adds the entries in this order. Tests
// rely on single values, such as the suffix o=Example and the two included schema files, so a
// change here can change their results.
Entries sampleEntries() {
  return {
      {"cn=Configuration",
       {{"objectclass", {"top", "orv-slapdTop"}},
        {"cn", {"Configuration"}},
        {"orv-slapdAdminDN", {"cn=root"}},
        {"orv-slapdAdminPW", {"FirstAdminPw"}},
        {"orv-slapdPort", {"389"}},
        {"orv-slapdServerBackend", {"rdbm"}},
        {"orv-slapdVersion", {"6.0"}},
        {"orv-slapdTraceMessageLog", {"/logs/trace.log"}}}},
      {"cn=SSL, cn=Configuration",
       {{"objectclass", {"top", "orv-slapdSsl"}},
        {"cn", {"SSL"}},
        {"orv-slapdSecurity", {"none"}},
        {"orv-slapdSecurePort", {"636"}}}},
      {"cn=Admin, cn=Configuration",
       {{"objectclass", {"top", "orv-slapdAdmin"}},
        {"cn", {"Admin"}},
        {"orv-slapdPort", {"3538"}},
        {"orv-slapdSecurePort", {"3539"}}}},
      {"cn=Front End, cn=Configuration",
       {{"objectclass", {"top", "orv-slapdFrontEnd"}}, {"cn", {"Front End"}}, {"orv-slapdSetenv", {"ACLCACHE=YES"}}}},
      {"cn=PwdPolicy Admin, cn=Configuration",
       {{"objectclass", {"top", "container"}},
        {"cn", {"PwdPolicy Admin"}},
        {"orv-slapdConfigPwdPolicyOn", {"true"}},
        {"pwdMinLength", {"8"}},
        {"passwordMinAlphaChars", {"2"}},
        {"passwordMinOtherChars", {"1"}},
        {"passwordMaxRepeatedChars", {"3"}},
        {"passwordMinDiffChars", {"4"}}}},
      {"cn=Schemas, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"Schemas"}}}},
      {kSchemas,
       {{"objectclass", {"top", "container"}},
        {"cn", {"ORV Directory"}},
        {"orv-slapdSchemaCheck", {"V3_lenient"}},
        {"orv-slapdIncludeSchema", {"/schema/V3.system.at", "/schema/V3.system.oc"}},
        {"orv-slapdSchemaAdditions", {"/schema/V3.modifiedschema"}}}},
      {"cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
       {{"objectclass", {"top", "container"}}, {"cn", {"LDCF Backends"}}}},
      {kSchemaDb,
       {{"objectclass", {"top", "container"}}, {"cn", {"SchemaDB"}}, {"orv-slapdSuffix", {"cn=schema"}}}},
      {"cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
       {{"objectclass", {"top", "container"}}, {"cn", {"RDBM Backends"}}}},
      {kRdbm,
       {{"objectclass", {"top", "orv-slapdRdbmBackend"}},
        {"cn", {"Directory"}},
        {"orv-slapdPlugin", {"database libsqlstore.so rdbm_backend_init", "audit libaudit.so audit_init"}},
        {"orv-slapdSuffix", {"o=Example"}}}},
      {"cn=Log Management, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"Log Management"}}}},
      {"cn=ORVSLAPD, cn=Log Management, cn=Configuration", {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"ORVSLAPD"}}, {"orv-slapdLog", {"/logs/slapd.log"}}}},
      {"cn=Audit, cn=Log Management, cn=Configuration", {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"Audit"}}, {"orv-slapdLog", {"/logs/audit.log"}}}},
      {"cn=QX7CLI, cn=Log Management, cn=Configuration", {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"QX7CLI"}}, {"orv-slapdLog", {"/logs/cli.log"}}}},
      {"cn=MassImport, cn=Log Management, cn=Configuration",
       {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"MassImport"}}, {"orv-slapdLog", {"/logs/bulkload.log"}}}},
      {"cn=Admin, cn=Log Management, cn=Configuration", {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"Admin"}}, {"orv-slapdLog", {"/logs/adm.log"}}}},
      {"cn=Admin Audit, cn=Log Management, cn=Configuration",
       {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"Admin Audit"}}, {"orv-slapdLog", {"/logs/admaudit.log"}}}},
      {"cn=Tools, cn=Log Management, cn=Configuration", {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"Tools"}}, {"orv-slapdLog", {"/logs/tools.log"}}}},
      {"cn=Replication, cn=Log Management, cn=Configuration",
       {{"objectclass", {"top", "orv-slapdLogConfig"}}, {"cn", {"Replication"}}, {"orv-slapdLog", {"/logs/repl.log"}}}},
  };
}

// The key data is borrowed: it must outlive this object, and it is set before the body because
// every add opens a handle with it.
ConfigFile::ConfigFile(const Entries& entries, aes_key_data* keyData) : keyData_(keyData) {
  dir_ = wevtest::makeTempDir("confadmin");
  path_ = dir_ + "/orvslapd.conf";
  // Creates the empty file first, so that the handle of the first add has a file to bind to.
  std::ofstream(path_).flush();
  for (const auto& [dn, attrs] : entries) EXPECT_EQ(add(dn, attrs), 0) << "adding " << dn;
}

ConfigFile::~ConfigFile() { wevtest::removeTree(dir_); }

std::string ConfigFile::text() const { return wevtest::readFile(path_); }

// Returns a bound handle that the caller must release with cfg_unbind. A failed bind is recorded
// as a test failure, but the handle is returned all the same.
CFG* ConfigFile::open(bool stored) const {
  CFG* h = cfg_init();
  // The options go in before the bind, so the handle already has its path, key data and password
  // form when it binds.
  cfg_set_option(h, CFG_OPT_CONFIG_FILE, path_.c_str());
  if (keyData_) cfg_set_option(h, CFG_OPT_KEY_DATA, keyData_);
  // The option's value travels as a pointer, so the flag 1 is cast to one.
  if (stored) cfg_set_option(h, CFG_OPT_STORED_PASSWORDS, reinterpret_cast<void*>(1));
  EXPECT_EQ(cfg_bind_s(h, nullptr, nullptr, 128), 0) << "bind to " << path_;
  return h;
}

// Builds the null-terminated pointer arrays of the LDAP C interface over the caller's strings
// without copying them, so attrs must stay unchanged until cfg_add_s returns. Three attributes
// give a list of four pointers; the values top and container give an array of three.
int ConfigFile::add(const std::string& dn, const Attrs& attrs) const {
  // Sized up front: the list keeps addresses of these elements, and growing the vector later would
  // leave them dangling.
  std::vector<LDAPMod> mods(attrs.size());
  std::vector<std::vector<char*>> vals(attrs.size());
  std::vector<LDAPMod*> list;
  for (size_t i = 0; i < attrs.size(); ++i) {
    for (const std::string& v : attrs[i].second) vals[i].push_back(const_cast<char*>(v.c_str()));
    // The terminator goes in before data() is taken, since a push_back may move the array.
    vals[i].push_back(nullptr);
    mods[i].mod_op = LDAP_MOD_ADD;
    mods[i].mod_type = const_cast<char*>(attrs[i].first.c_str());
    mods[i].mod_values = vals[i].data();
    list.push_back(&mods[i]);
  }
  list.push_back(nullptr);
  CFG* h = open(false);
  const int rc = cfg_add_s(h, dn.c_str(), list.data());
  cfg_unbind(h);
  return rc;
}

// An empty values vector leaves only the terminator in the array. In LDAP a replace without values
// removes the attribute, and tests use this to take a whole list away.
int ConfigFile::replace(const std::string& dn, const std::string& attr, const std::vector<std::string>& values) const {
  std::vector<char*> vals;
  for (const std::string& v : values) vals.push_back(const_cast<char*>(v.c_str()));
  vals.push_back(nullptr);
  LDAPMod mod{};
  mod.mod_op = LDAP_MOD_REPLACE;
  mod.mod_type = const_cast<char*>(attr.c_str());
  mod.mod_values = vals.data();
  LDAPMod* list[] = {&mod, nullptr};
  CFG* h = open(false);
  const int rc = cfg_modify_s(h, dn.c_str(), list);
  cfg_unbind(h);
  return rc;
}

// Tells three outcomes apart: the values found, an empty vector when the entry lacks the
// attribute, and one string such as rc=32 when the search failed. A failure therefore cannot pass
// for a missing attribute in a comparison.
std::vector<std::string> ConfigFile::values(const std::string& dn, const std::string& attr, bool stored) const {
  CFG* h = open(stored);
  CFGMessage* res = nullptr;
  char* attrs[] = {const_cast<char*>(attr.c_str()), nullptr};
  const int rc = cfg_search_s(h, dn.c_str(), CFG_SCOPE_BASE, "objectclass=*", attrs, 0, &res);
  std::vector<std::string> out;
  if (rc != 0) {
    out.push_back("rc=" + std::to_string(rc));
  } else if (CFGMessage* e = cfg_first_entry(h, res)) {
    if (char** v = cfg_get_values(h, e, attr.c_str())) {
      for (char** p = v; *p; ++p) out.push_back(*p);
      cfg_value_free(v);
    }
  }
  // Freed whatever the search returned, as a result may be set next to an error code.
  if (res) cfg_msgfree(res);
  cfg_unbind(h);
  return out;
}

// Keeps attributes and values in the order the handle delivers them, so comparing two results
// compares order too. A failed search gives the same empty vector as an entry without attributes.
std::vector<std::pair<std::string, std::vector<std::string>>> ConfigFile::entry(const std::string& dn) const {
  CFG* h = open(false);
  CFGMessage* res = nullptr;
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  if (cfg_search_s(h, dn.c_str(), CFG_SCOPE_BASE, "objectclass=*", nullptr, 0, &res) == 0) {
    if (CFGMessage* e = cfg_first_entry(h, res)) {
      void* cursor = nullptr;
      // The walk goes on from the cursor and not from the name, so each name can be freed once it
      // is copied.
      for (char* a = cfg_first_attribute(h, e, &cursor); a; a = cfg_next_attribute(h, e, cursor)) {
        std::vector<std::string> vs;
        if (char** v = cfg_get_values(h, e, a)) {
          for (char** p = v; *p; ++p) vs.push_back(*p);
          cfg_value_free(v);
        }
        out.emplace_back(a, vs);
        cfg_memfree(a);
      }
      if (cursor) cfg_ber_free(cursor);
    }
  }
  if (res) cfg_msgfree(res);
  cfg_unbind(h);
  return out;
}

// Any search error counts as absence, not just a missing entry.
bool ConfigFile::exists(const std::string& dn) const {
  CFG* h = open(false);
  CFGMessage* res = nullptr;
  const int rc = cfg_search_s(h, dn.c_str(), CFG_SCOPE_BASE, "objectclass=*", nullptr, 0, &res);
  if (res) cfg_msgfree(res);
  cfg_unbind(h);
  return rc == 0;
}

// Strings first, then the array that holds them. The walk ends at the first null pointer and does
// not consult count, so the list must be null-terminated.
OutList::~OutList() {
  if (!p) return;
  for (char** s = p; *s; ++s) free(*s);
  free(p);
}

std::vector<std::string> OutList::strs() const {
  std::vector<std::string> out;
  if (p)
    for (char** s = p; *s; ++s) out.push_back(*s);
  return out;
}

}  // namespace catest
