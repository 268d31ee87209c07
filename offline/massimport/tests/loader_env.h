// loader_env.h - the bulk loader's parse phase against the real store:
// one database of the test process on the shared PostgreSQL cluster, the
// shipped schema, the relational back end made by the offline runtime's
// new_backend (which binds the store's entry points by name) and
// configured through its configuration slot, and one parse run per call
// in an import directory of its own.
#ifndef WEV_OFFLINE_MASSIMPORT_TESTS_LOADER_ENV_H
#define WEV_OFFLINE_MASSIMPORT_TESTS_LOADER_ENV_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/include/ldap_xlate.h"
#include "offline/include/hostrt.h"
#include "offline/massimport/include/massimport.h"
#include "config/tests/config_writer.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/slapd_mask.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"
#include "tests/support/read_file.h"
#include "tests/support/store_fixture.h"
#include "tests/support/store_host.h"
#include "tests/support/test_util.h"

namespace mitest {

inline const char kSuffix[] = "o=example";
inline const char kAdmin[] = "cn=admin";

// What the store of the test process is started on: by default a database
// of its own and made-up key data; a test may name a database and the
// directory's key stash (set before the first parse).
struct StoreSetup {
  const wevtest::StoreDatabase* db = nullptr;
  std::string keyStash;
  bool debugLog = true;  // the store's and the loader's debug lines to a file
};
inline StoreSetup& storeSetup() {
  static StoreSetup s;
  return s;
}

// The store of the test process, made once.
class Store {
 public:
  static Store& get() {
    static Store* s = new Store();
    return *s;
  }
  _Backend* be() const { return be_; }
  rdbminfo* ri() const { return rdbm_info(be_); }
  _RDBMRequest* req() { return &req_; }
  const wevtest::StoreDatabase& db() const { return *dbp_; }
  // Closes the store (its pool gives every session back); once.
  void close() {
    if (be_ && be_->be_close && be_->be_private) be_->be_close(be_);
    if (be_) be_->be_private = nullptr;
    ok_ = false;
  }
  bool ok() const { return ok_; }
  const std::string& why() const { return why_; }
  std::string debugLog() const { return wevtest::readFile(logs_ + "/debug.log"); }

 private:
  Store() {
    dbp_ = storeSetup().db;
    if (!dbp_) {
      db_ = std::make_unique<wevtest::StoreDatabase>("massimport");
      dbp_ = db_.get();
      wevtest::StoreSession s(*db_);
      s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE");
    }
    unsetenv("ODBCCONN");
    logs_ = wevtest::makeTempDir("milogs-");
    write_g_cliErrorFile((logs_ + "/cli.log").c_str());
    if (storeSetup().debugLog) {
      setDebugFileName((logs_ + "/debug.log").c_str());
      write_ldap_debug(LDAP_DEBUG_ANY);
    }
    init();
#ifdef WEV_TEST_TISDIR
    setenv("TISDIR", WEV_TEST_TISDIR, 1);  // the code-set tables of the build
#endif
    if (!storeSetup().keyStash.empty()) {
      if (setDirKeyDataGlobal(storeSetup().keyStash.c_str()) != 0) { fail("key stash"); return; }
    } else {
      g_DirKeyData = static_cast<aes_key_data*>(calloc(1, sizeof(aes_key_data)));
      g_DirKeyData->cryptoSync = strdup("bWktc3luYw==");
      g_DirKeyData->cryptoSalt = strdup("MISALT123456");
    }
    static const char* const files[] = {"V3.system.at", "V3.system.oc", "V3.orv.at",  "V3.orv.oc",
                                        "V3.config.at", "V3.config.oc", "V3.user.at", "V3.user.oc"};
    ldcf_api_schema_init();
    ldcf_api_set_table_schema(nullptr);
    for (const char* f : files)
      if (ldcf_api_schema_parse((std::string(WEV_SCHEMA_DIR) + "/" + f).c_str()) != 0) { fail("schema file"); return; }
    if (ldcf_api_schema_complete() != 0) { fail("schema"); return; }
    svrthread_key_init();
    // Bound by name: the store's entry points are found in the process.
    be_ = new_backend("rdbm", 0, BE_CALLER_BULKLOAD);
    if (!be_ || !be_->be_config || !be_->be_search || !be_->be_add || !be_private()) { fail("new_backend"); return; }
    be_->be_root_dn = strdup(kAdmin);
    char* suffixes[] = {const_cast<char*>(kSuffix), const_cast<char*>("cn=localhost"), nullptr};
    be_->be_suffix = charray_dup(suffixes);
    char* encoded = nullptr;
    _slapd_utils_encode_buffer(dbp_->password().c_str(), &encoded);
    const std::pair<std::string, std::string> settings[] = {{"orv-slapdDbName", dbp_->dbname()},
                                                            {"orv-slapdDbAlias", dbp_->alias()},
                                                            {"orv-slapdDbUserID", dbp_->user()},
                                                            {"orv-slapdDbUserPW", encoded},
                                                            {"orv-slapdDbConnections", "3"}};
    _slapd_utils_encode_buffer_free(&encoded);
    slapi_set_thread_backend(be_);
    for (const auto& [name, value] : settings)
      if (wevtest::storeConfigCall(be_, 0, {name, value}) != 0) { fail("phase 0"); return; }
    if (wevtest::storeConfigCall(be_, 1) != 0) { fail("phase 1"); return; }
    if (wevtest::storeConfigCall(be_, 2) != 0) { fail("phase 2"); return; }
    op_ = new Operation();
    op_->initialize();
    op_->o_tag = OP_TAG_ADD;
    // One pooled connection for the loader's own statements and look-ups.
    if (FillRDBMRequest(&req_, be_, nullptr, op_) != 1) { fail("request"); return; }
    ok_ = req_.hdbc_entry != nullptr;
  }
  void fail(const char* why) { why_ = why; }
  bool be_private() const { return be_->be_private != nullptr; }

  std::unique_ptr<wevtest::StoreDatabase> db_;
  const wevtest::StoreDatabase* dbp_ = nullptr;
  std::string logs_;
  _Backend* be_ = nullptr;
  Operation* op_ = nullptr;
  _RDBMRequest req_{};
  bool ok_ = false;
  std::string why_;
};

// A server configuration file whose relational back end (suffix
// o=example) is the test's database; `config` and `rdbm` add attributes to
// the configuration entry and to the back end's entry.
inline void writeStoreConfig(const std::string& path, const wevtest::StoreDatabase& db,
                             const hostrttest::Attrs& config = {}, const hostrttest::Attrs& rdbm = {}) {
  const std::string s = WEV_SCHEMA_DIR;
  char* encoded = nullptr;
  ASSERT_EQ(_slapd_utils_encode_buffer(db.password().c_str(), &encoded), 0);
  const std::string pw = encoded;
  _slapd_utils_encode_buffer_free(&encoded);
  hostrttest::ConfigWriter w(path);
  hostrttest::Attrs top = {{"objectclass", {"top", "orv-slapdTop"}},
                           {"cn", {"Configuration"}},
                           {"orv-slapdAdminDN", {"cn=admin"}},
                           {"orv-slapdAdminPW", {"secret"}},
                           {"orv-slapdServerBackend", {"RDBM"}}};
  top.insert(top.end(), config.begin(), config.end());
  w.add("cn=Configuration", top);
  w.add("cn=Front End, cn=Configuration", {{"objectclass", {"top", "orv-slapdFrontEnd"}}, {"cn", {"Front End"}}});
  w.add("cn=Schemas, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"Schemas"}}});
  w.add("cn=ORV Directory, cn=Schemas, cn=Configuration",
        {{"objectclass", {"top", "orv-slapdSchemaConfig"}},
         {"cn", {"ORV Directory"}},
         {"orv-slapdSchemaCheck", {"V3_lenient"}},
         {"orv-slapdIncludeSchema",
          {s + "/V3.config.at", s + "/V3.config.oc", s + "/V3.orv.at", s + "/V3.orv.oc", s + "/V3.system.at",
           s + "/V3.system.oc", s + "/V3.user.at", s + "/V3.user.oc"}}});
  w.add("cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
        {{"objectclass", {"top", "container"}}, {"cn", {"LDCF Backends"}}});
  w.add("cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
        {{"objectclass", {"top", "orv-slapdLdcfBackend"}}, {"cn", {"SchemaDB"}}, {"orv-slapdSuffix", {"cn=schema"}}});
  // The configuration back end, which the LDIF import configures too.
  w.add("cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
        {{"objectclass", {"top", "container"}}, {"cn", {"Config Backends"}}});
  w.add("cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
        {{"objectclass", {"top", "orv-slapdConfigBackend"}},
         {"cn", {"ConfigDB"}},
         {"orv-slapdSuffix", {"cn=configuration"}}});
  w.add("cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
        {{"objectclass", {"top", "container"}}, {"cn", {"RDBM Backends"}}});
  hostrttest::Attrs be = {{"objectclass", {"top", "orv-slapdRdbmBackend"}},
                          {"cn", {"Directory"}},
                          {"orv-slapdSuffix", {"o=example"}},
                          {"orv-slapdDbName", {db.dbname()}},
                          {"orv-slapdDbAlias", {db.alias()}},
                          {"orv-slapdDbUserID", {db.user()}},
                          {"orv-slapdDbUserPW", {pw}},
                          {"orv-slapdDbConnections", {"3"}}};
  be.insert(be.end(), rdbm.begin(), rdbm.end());
  w.add("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration", be);
}

struct Options {
  int schemaCheck = 0;
  int maxErrors = 1;
  int processAcl = 1;
  int langTags = 1;
  std::string timestamps;  // the -t file's text; empty: none
  long firstEid = 0;       // 0: as the store has it
  std::string ldifPath;    // the input as a file (ldif is then not used)
  bool readFiles = true;   // the load files' texts into Run.files
  std::string opOut;       // the -o file's path; empty: none
  int nestedGroups = 1;    // 0: WEV_MASSIMPORT_NESTEDGROUP=no
};

struct Run {
  int rc = -99;
  int lines = 0;
  int ndn = 0, nattempt = 0, nsuccess = 0, nerror = 0;
  std::string dir;     // the import directory
  std::string stderrText;
  std::map<std::string, std::string> files;  // load file name -> text
};

inline std::vector<std::string> listDir(const std::string& dir) {
  std::string out;
  wevtest::runCommand("ls -1 '" + dir + "'", &out);
  std::vector<std::string> names;
  size_t at = 0;
  while (at < out.size()) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    if (nl > at) names.push_back(out.substr(at, nl - at));
    at = nl + 1;
  }
  return names;
}

// One parse of ldif in a fresh load directory, on the test process's
// store, or on the back end and request given.
inline Run parse(const std::string& ldif, const Options& o = {}, _Backend* be = nullptr,
                 _RDBMRequest* req = nullptr) {
  Run r;
  if (!be) {
    Store& s = Store::get();
    if (!s.ok()) {
      ADD_FAILURE() << "the store did not start: " << s.why() << "\n" << s.debugLog().substr(0, 20000);
      return r;
    }
    be = s.be();
    req = s.req();
  }
  const std::string base = wevtest::makeTempDir("miload-");
  const std::string input = o.ldifPath.empty() ? base + "/input.ldif" : o.ldifPath;
  if (o.ldifPath.empty()) {
    FILE* in = fopen(input.c_str(), "w");
    fwrite(ldif.data(), 1, ldif.size(), in);
    fclose(in);
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  bulk_info* b = bulk_info_new();
  b->instance = strdup("root");
  snprintf(b->load_dir, sizeof b->load_dir, "%s/", base.c_str());
  snprintf(b->import_dir, sizeof b->import_dir, "%sldapimport/", b->load_dir);
  snprintf(b->ldif_path, sizeof b->ldif_path, "%s", input.c_str());
  b->schema_check = o.schemaCheck;
  b->nested_groups = static_cast<unsigned char>(o.nestedGroups);
  b->max_errors = o.maxErrors;
  b->process_acl = o.processAcl;
  b->lang_tags = o.langTags;
  b->be = be;
  b->req = req;
  b->hdbc = req->hdbc_entry->hdbc;
  b->ldif_fp = fopen(input.c_str(), "r");
  if (!o.timestamps.empty()) {
    const std::string t = base + "/stamps";
    FILE* fp = fopen(t.c_str(), "w");
    fwrite(o.timestamps.data(), 1, o.timestamps.size(), fp);
    fclose(fp);
    b->op_at_in_fp = fopen(t.c_str(), "r");
  }
  if (!o.opOut.empty()) {
    b->op_at_out_fp = fopen(o.opOut.c_str(), "w");
    b->op_at_out_name = strdup(o.opOut.c_str());
  }
  if (o.firstEid) rdbm_info(be)->next_eid = static_cast<int32_t>(o.firstEid);
  EXPECT_EQ(create_tmp_directory(b->load_dir, b->instance), 0);
  // What an input's charset line set stays for the process: each run of
  // the test starts from the defaults.
  charset = nullptr;
  is_DBCS = 0;
  xlatUTF8ToDB = 0;
  chrdel[0] = '|';
  ldap_set_iconv_local_codepage("UTF-8");
  batch_mode = 1;
  write_ldap_syslog(11);
  char lineBuffer[4096] = "";
  testing::internal::CaptureStderr();
  r.rc = do_parse(b, &r.lines, 1, lineBuffer, 1);
  EXPECT_EQ(close_handles(b), 0);
  r.stderrText = testing::internal::GetCapturedStderr();
  r.ndn = b->ndn;
  r.nattempt = b->nattempt;
  r.nsuccess = b->nsuccess;
  r.nerror = b->nerror;
  r.dir = b->import_dir;
  free(b->op_at_out_name);
  bulk_info_free(b);
  if (cwd[0] && chdir(cwd) != 0) ADD_FAILURE() << "chdir back";
  for (const std::string& name : listDir(r.dir)) r.files[name] = o.readFiles ? wevtest::readFile(r.dir + name) : "";
  return r;
}

}  // namespace mitest

#endif
