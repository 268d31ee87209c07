// The configuration back end as the host drives it: registered through
// newPlugin, initialised with the host's start-up record, and called with
// parameter blocks whose connection collects what is sent.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "configstore/include/confstore.h"
#include "offline/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/host_operation.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

const char kMember1[] = "cn=Member1, cn=AdminGroup, cn=Configuration";

// Clear passwords in the file: the access API encodes them on load, so a
// search can only ever see their stored forms.
const char kConfig[] =
    "dn: cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdTop\n"
    "cn: Configuration\n"
    "orv-slapdAdminDN: cn=admin\n"
    "orv-slapdAdminPW: RootSecret1\n"
    "orv-slapdAdminGroupEnabled: true\n"
    "orv-slapdPort: 389\n"
    "\n"
    "dn: cn=Front End, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdFrontEnd\n"
    "cn: Front End\n"
    "orv-slapdEntryCacheSize: 25000\n"
    "\n"
    "dn: cn=AdminGroup, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: AdminGroup\n"
    "\n"
    "dn: cn=Member1, cn=AdminGroup, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdAdminGroupMember\n"
    "cn: Member1\n"
    "orv-slapdAdminDN: cn=First Admin, o=Example\n"
    "orv-slapdAdminPW: MemberSecret1\n"
    "\n"
    "dn: cn=Member2, cn=AdminGroup, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdAdminGroupMember\n"
    "cn: Member2\n"
    "orv-slapdAdminDN: cn=Second Admin, o=Example\n"
    "orv-slapdAdminPW: MemberSecret2\n"
    "\n"
    "dn: cn=Kerberos, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdKerberos\n"
    "cn: Kerberos\n"
    "\n"
    "dn: cn=Digest, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdDigest\n"
    "cn: Digest\n"
    "\n"
    "dn: cn=Log Management, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: Log Management\n"
    "\n"
    "dn: cn=Audit, cn=Log Management, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: Audit\n"
    "\n"
    "dn: cn=Admin Audit, cn=Log Management, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: Admin Audit\n"
    "\n"
    "dn: cn=Other Log, cn=Log Management, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: Other Log\n"
    "\n"
    "dn: cn=Schemas, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: Schemas\n"
    "\n"
    "dn: cn=ORV Directory, cn=Schemas, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: ORV Directory\n"
    "\n"
    "dn: cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: Config Backends\n"
    "\n"
    "dn: cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdConfigBackend\n"
    "cn: ConfigDB\n"
    "orv-slapdSuffix: cn=configuration\n"
    "\n"
    "dn: cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: container\n"
    "cn: RDBM Backends\n"
    "\n"
    "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdRdbmBackend\n"
    "cn: Directory\n"
    "orv-slapdSuffix: o=Example\n"
    "orv-slapdDbName: ldapdb\n"
    "orv-slapdDbUserPW: DbSecret1\n"
    "orv-slapdDbConnections: 15\n"
    "\n";

// What the back end sent on one operation.
struct Sent {
  int finals = 0;  // final results, of either sender
  int rc = -1;
  int count = -1;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> entries;  // by DN as sent
  std::vector<std::string> order;
};

Sent& sentOf(Connection* c) { return *static_cast<Sent*>(c->c_sender_data); }

int onResult(Connection* c, Operation*, int rc, const char*, const char*, char**) {
  ++sentOf(c).finals;
  sentOf(c).rc = rc;
  return 0;
}

int onSearchResult(Connection* c, Operation*, int rc, const char*, const char*, int n) {
  ++sentOf(c).finals;
  sentOf(c).rc = rc;
  sentOf(c).count = n;
  return 0;
}

// Keeps what a client would get: the requested attributes only.
int onEntry(_Backend*, Connection* c, Operation*, entry* e, char** attrs, int attrsonly, char**, int, int) {
  auto& out = sentOf(c).entries[e->e_dn];
  sentOf(c).order.push_back(e->e_dn);
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    if (!slapi_dse_attr_selected(a->a_type, attrs)) continue;
    auto& vals = out[a->a_type];
    for (berval** v = a->a_vals; !attrsonly && v && *v; ++v) vals.emplace_back((*v)->bv_val, (*v)->bv_len);
  }
  return 0;
}

template <class F>
void bindSlot(Slapi_Plugin* p, int slot, F* field) {
  void* fn = nullptr;
  if (slapi_pblock_get(p->plg_pb, slot, &fn) == 0) *field = reinterpret_cast<F>(fn);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

class ConfStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = wevtest::makeTempDir("confstore");
    path_ = dir_ + "/orvslapd.conf";
    std::ofstream(path_) << kConfig;
    plugin_ = newPlugin(SLAPI_PLUGIN_DATABASE, WEV_CONFSTORE_PATH, "config_backend_init", 0, nullptr);
    ASSERT_NE(plugin_, nullptr);
    be_ = static_cast<_Backend*>(calloc(1, sizeof(_Backend)));
    charray_add(&be_->be_suffix, strdup("CN=CONFIGURATION"));
    be_->be_type = strdup("config");
    bindSlot(plugin_, SLAPI_PLUGIN_DB_BIND_FN, &be_->be_bind);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_UNBIND_FN, &be_->be_unbind);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_SEARCH_FN, &be_->be_search);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_DELETE_FN, &be_->be_delete);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_INIT_FN, &be_->be_init);
    bindSlot(plugin_, SLAPI_PLUGIN_CLOSE_FN, &be_->be_close);
    insertPlugin(be_, plugin_);
    start_ = {const_cast<char*>(path_.c_str()), nullptr};
    be_->be_private = &start_;
    ASSERT_NE(be_->be_init, nullptr);
    ASSERT_EQ(be_->be_init(be_), 0);
    be_->be_next = g_backends;
    g_backends = be_;
  }
  void TearDown() override {
    for (_Backend** b = &g_backends; *b; b = &(*b)->be_next)
      if (*b == be_) {
        *b = be_->be_next;
        break;
      }
    if (be_ && be_->be_close) be_->be_close(be_);
    if (be_) slapi_plugins_release(be_, 1);
    if (be_) {
      charray_free(be_->be_suffix);
      free(be_->be_type);
      free(be_);
    }
    wevtest::removeTree(dir_);
  }

  configinfo* info() { return static_cast<configinfo*>(be_->be_private); }

  // One operation's records: the requester by its flags and bound DN.
  struct Requester {
    int flags;
    const char* dn;
    int internal;
  };
  static Requester root() { return {CONN_USER_PRIMARY_ADMIN, "CN=ADMIN", 0}; }
  static Requester member1() { return {CONN_USER_ADMIN_GROUP, "CN=FIRST ADMIN,O=EXAMPLE", 0}; }
  static Requester user() { return {0x1, "CN=SOMEONE,O=EXAMPLE", 0}; }

  void prepare(Connection& conn, Operation& op, Sent& sent, const Requester& who) {
    conn.c_sender_data = &sent;
    conn.c_send_ldap_result = onResult;
    conn.c_send_ldap_search_result = onSearchResult;
    conn.c_send_search_entry = onEntry;
    op.o_user_type = who.flags;
    op.o_internal = who.internal;
    op.o_dn = who.dn ? strdup(who.dn) : nullptr;
  }

  Sent search(const Requester& who, const char* base, int scope, const char* filterText = "(objectclass=*)",
              std::vector<const char*> attrs = {}) {
    Connection conn;
    Operation op;
    Sent sent;
    prepare(conn, op, sent, who);
    char* ndn = slapi_dn_normalize_v3(base);
    filter* f = slapi_str2filter_search(filterText);
    EXPECT_NE(f, nullptr) << filterText;
    attrs.push_back(nullptr);
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, be_);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn ? ndn : const_cast<char*>(base));
    slapi_pblock_set(pb, SLAPI_SEARCH_SCOPE, &scope);
    slapi_pblock_set(pb, SLAPI_SEARCH_FILTER, f);
    slapi_pblock_set(pb, SLAPI_SEARCH_STRFILTER, const_cast<char*>(filterText));
    slapi_pblock_set(pb, SLAPI_SEARCH_ATTRS, attrs.size() > 1 ? const_cast<char**>(attrs.data()) : nullptr);
    int zero = 0;
    slapi_pblock_set(pb, SLAPI_SEARCH_ATTRSONLY, &zero);
    int rc = be_->be_search(pb);
    EXPECT_EQ(rc, sent.rc) << "the code returned is the code sent";
    EXPECT_EQ(sent.finals, 1) << "one final result";
    EXPECT_EQ(conn.c_cfg_handle, nullptr) << "no handle outlives the operation";
    slapi_pblock_destroy(pb);
    filter_free(f);
    free(ndn);
    return sent;
  }

  int remove(const Requester& who, const char* target) {
    Connection conn;
    Operation op;
    Sent sent;
    prepare(conn, op, sent, who);
    char* ndn = slapi_dn_normalize_v3(target);
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, be_);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn);
    int rc = be_->be_delete(pb);
    EXPECT_EQ(rc, sent.rc);
    EXPECT_EQ(sent.finals, 1);
    EXPECT_EQ(conn.c_cfg_handle, nullptr);
    slapi_pblock_destroy(pb);
    free(ndn);
    return rc;
  }

  static std::vector<std::string> dnsOf(const Sent& s) {
    std::vector<std::string> out;
    for (const auto& d : s.order) out.push_back(lower(d));
    std::sort(out.begin(), out.end());
    return out;
  }
  static const std::vector<std::string>* values(const Sent& s, const std::string& dn, const char* type) {
    for (const auto& [d, attrs] : s.entries)
      if (lower(d) == lower(dn))
        for (const auto& [t, v] : attrs)
          if (lower(t) == lower(type)) return &v;
    return nullptr;
  }

  std::string dir_, path_;
  configstart start_{};
  Slapi_Plugin* plugin_ = nullptr;
  _Backend* be_ = nullptr;
};

TEST_F(ConfStoreTest, RegistersItsEntryPointsAndManageDsaIt) {
  void* fn = nullptr;
  ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, SLAPI_PLUGIN_DB_SEARCH_FN, &fn), 0);
  EXPECT_EQ(fn, reinterpret_cast<void*>(config_back_search));
  EXPECT_EQ(reinterpret_cast<void*>(be_->be_bind), reinterpret_cast<void*>(config_back_bind));
  EXPECT_EQ(reinterpret_cast<void*>(be_->be_delete), reinterpret_cast<void*>(config_back_delete));
  EXPECT_EQ(reinterpret_cast<void*>(be_->be_close), reinterpret_cast<void*>(config_back_close));
  fn = reinterpret_cast<void*>(1);
  slapi_pblock_get(plugin_->plg_pb, SLAPI_PLUGIN_DB_COMPARE_FN, &fn);
  EXPECT_EQ(fn, nullptr) << "compare is not served";
  EXPECT_EQ(slapi_get_supported_control_mask("2.16.840.1.113730.3.4.2"), -1);
  EXPECT_EQ(std::string(info()->configFile), path_);
  EXPECT_EQ(std::string(info()->saveFile), path_ + ".save");
}

// The file's path after one level of link: relative targets are read from
// the link's folder (not the working directory); too long or missing paths
// fail; the start-up record stays the host's.
TEST(ConfStoreStartup, LinksPathsAndFailures) {
  std::string dir = wevtest::makeTempDir("confstore-start");
  std::string file = dir + "/real.conf";
  std::ofstream(file) << kConfig;
  ASSERT_EQ(symlink("real.conf", (dir + "/relative.conf").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (dir + "/absolute.conf").c_str()), 0);
  ASSERT_EQ(symlink("relative.conf", (dir + "/twice.conf").c_str()), 0);
  // An existing file whose path is 1024 characters long.
  std::string longPath = dir;
  while (longPath.size() + 12 < 1024) {
    longPath += "/d123456789";
    ASSERT_EQ(mkdir(longPath.c_str(), 0700), 0);
  }
  longPath += "/" + std::string(1023 - longPath.size(), 'f');
  std::ofstream(longPath) << kConfig;
  struct Case {
    std::string path;
    int rc;
    std::string configFile;
  } cases[] = {
      {file, 0, file},
      {dir + "/relative.conf", 0, dir + "/real.conf"},
      {dir + "/absolute.conf", 0, file},
      {dir + "/twice.conf", 0, dir + "/relative.conf"},  // only the first level
      {dir + "/missing.conf", 80, ""},
      {longPath, 1, ""},
  };
  ASSERT_EQ(longPath.size(), 1024u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    _Backend be{};
    configstart start{const_cast<char*>(c.path.c_str()), reinterpret_cast<void*>(0x1234)};
    be.be_private = &start;
    // From another working directory, so a relative target read from there
    // would miss.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    int rc = config_back_init(&be);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(be.be_private, &start) << "a failed start keeps the host's record";
      EXPECT_EQ(config_back_close(&be), 17) << "no private block of ours";
      continue;
    }
    auto* ci = static_cast<configinfo*>(be.be_private);
    EXPECT_EQ(std::string(ci->configFile), c.configFile);
    EXPECT_EQ(std::string(ci->saveFile), c.configFile + ".save");
    EXPECT_EQ(ci->keyData, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(std::string(start.configFile), c.path) << "the host's record is left as it was";
    EXPECT_EQ(config_back_close(&be), 0);
    EXPECT_EQ(be.be_private, nullptr);
    EXPECT_EQ(config_back_close(&be), 17) << "closed once";
  }
  EXPECT_EQ(config_back_close(nullptr), 17);
  wevtest::removeTree(dir);
}

TEST_F(ConfStoreTest, BindIsAlwaysRefusedUnbindAndClose) {
  for (const Requester& who : {root(), member1(), user()}) {
    Connection conn;
    Operation op;
    Sent sent;
    prepare(conn, op, sent, who);
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, be_);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    EXPECT_EQ(be_->be_bind(pb), 49);
    EXPECT_EQ(sent.rc, 49);
    EXPECT_EQ(sent.finals, 1);
    // Unbind of a connection that never held a handle takes no lock.
    ASSERT_EQ(pthread_mutex_lock(&info()->configMutex), 0);
    EXPECT_EQ(be_->be_unbind(pb), 0);
    pthread_mutex_unlock(&info()->configMutex);
    // One that holds a handle gives it back.
    ASSERT_EQ(init_cfg_ld(&conn, info()), 0);
    config_end(info());
    EXPECT_NE(conn.c_cfg_handle, nullptr);
    EXPECT_EQ(be_->be_unbind(pb), 0);
    EXPECT_EQ(conn.c_cfg_handle, nullptr);
    slapi_pblock_destroy(pb);
  }
}

// A file that does not load fails that operation with 1 (and frees mutex
// and handle); the next operation loads the file again.
TEST_F(ConfStoreTest, AnUnparsableFileFailsOneOperation) {
  std::ofstream(path_) << "garbage\n";
  testing::internal::CaptureStderr();
  Sent s = search(root(), "cn=Configuration", 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.rc, 1);
  EXPECT_NE(err.find("Binding to config failed! rc = "), std::string::npos) << err;
  EXPECT_NE(err.find("Turn on tracectl for detail errors\n"), std::string::npos) << err;
  EXPECT_EQ(remove(root(), "cn=Other Log, cn=Log Management, cn=Configuration"), 1);
  std::ofstream(path_) << kConfig;
  EXPECT_EQ(search(root(), "cn=Configuration", 0).rc, 0);
}

// The requester test is an allow-list; a refused requester never has the
// file read (a broken file still answers 50).
TEST_F(ConfStoreTest, OnlyAdministratorsAndTheHostGetIn) {
  struct Case {
    const char* what;
    Requester who;
    int rc;
  } cases[] = {
      {"anonymous", {CONN_USER_NEW, nullptr, 0}, 50},
      {"no flags at all", {0, nullptr, 0}, 50},
      {"a user", user(), 50},
      {"a global group member (36)", {CONN_USER_GLOBAL_ADMIN_GROUP, "CN=G", 0}, 50},
      {"a user with the group bit", {0x15, "CN=G", 0}, 50},
      {"the root administrator", root(), 0},
      {"the root administrator with more bits (44)", {44, "CN=ADMIN", 0}, 0},
      {"an administration-group member", member1(), 0},
      {"the host's internal request", {0, nullptr, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sent s = search(c.who, "cn=Configuration", 0);
    EXPECT_EQ(s.rc, c.rc);
    EXPECT_EQ(s.count, c.rc == 0 ? 1 : -1);
    EXPECT_EQ(remove(c.who, "cn=Nothing, cn=Configuration"), c.rc == 0 ? 32 : 32);
  }
  std::ofstream(path_) << "garbage\n";
  EXPECT_EQ(search(user(), "cn=Configuration", 0).rc, 50);
  EXPECT_EQ(remove(user(), "cn=Front End, cn=Configuration"), 32);
  EXPECT_EQ(search(root(), "cn=Configuration", 0).rc, 1);
}

TEST_F(ConfStoreTest, RootSeesEverythingPasswordsInStoredFormOnly) {
  Sent s = search(root(), "cn=Configuration", 2);
  ASSERT_EQ(s.rc, 0);
  EXPECT_EQ(s.count, 17);
  EXPECT_EQ(s.order.size(), 17u);
  const auto* adminPw = values(s, "cn=Configuration", "orv-slapdAdminPW");
  const auto* dbPw = values(s, "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
                            "orv-slapdDbUserPW");
  ASSERT_TRUE(adminPw && dbPw);
  ASSERT_EQ(adminPw->size(), 1u);
  for (const auto* v : {adminPw, dbPw}) {
    EXPECT_EQ((*v)[0].find("Secret1"), std::string::npos) << (*v)[0];
    EXPECT_TRUE(!(*v)[0].empty() && ((*v)[0][0] == '{' || (*v)[0][0] == '>')) << (*v)[0];
  }
  EXPECT_TRUE(values(s, "cn=Configuration", "orv-slapdAdminDN"));
  EXPECT_TRUE(values(s, "cn=Configuration", "orv-slapdAdminGroupEnabled"));
  EXPECT_TRUE(values(s, "cn=Member2, cn=AdminGroup, cn=Configuration", "orv-slapdAdminPW"));
  // No value of any operation is a clear password.
  for (const auto& [dn, attrs] : s.entries)
    for (const auto& [t, vals] : attrs)
      for (const auto& v : vals) EXPECT_EQ(v.find("Secret"), std::string::npos) << dn << " " << t;
}

TEST_F(ConfStoreTest, MembersSeeNoOtherCredentials) {
  Sent base = search(member1(), "cn=Configuration", 0);
  ASSERT_EQ(base.rc, 0);
  EXPECT_EQ(base.count, 1);
  for (const char* hidden : {"orv-slapdAdminDN", "orv-slapdAdminPW", "orv-slapdAdminGroupEnabled"})
    EXPECT_FALSE(values(base, "cn=Configuration", hidden)) << hidden;
  EXPECT_TRUE(values(base, "cn=Configuration", "orv-slapdPort"));

  Sent group = search(member1(), "cn=AdminGroup, cn=Configuration", 2);
  ASSERT_EQ(group.rc, 0);
  EXPECT_EQ(group.count, 3);
  EXPECT_TRUE(values(group, kMember1, "orv-slapdAdminPW")) << "the member's own password";
  EXPECT_FALSE(values(group, "cn=Member2, cn=AdminGroup, cn=Configuration", "orv-slapdAdminPW"));
  EXPECT_TRUE(values(group, "cn=Member2, cn=AdminGroup, cn=Configuration", "orv-slapdAdminDN"));

  // Asked for the password only: the other member's entry is emptied, and
  // neither sent nor counted.
  Sent pw = search(member1(), "cn=AdminGroup, cn=Configuration", 2, "(objectclass=*)", {"orv-slapdAdminPW"});
  ASSERT_EQ(pw.rc, 0);
  EXPECT_EQ(dnsOf(pw), (std::vector<std::string>{"cn=admingroup, cn=configuration", lower(kMember1)}));
  EXPECT_EQ(pw.count, 2);
  EXPECT_TRUE(values(pw, kMember1, "orv-slapdAdminPW"));

  // The host's own requests get the member's view, no member's password.
  Sent internal = search({0, nullptr, 1}, "cn=AdminGroup, cn=Configuration", 2);
  EXPECT_EQ(internal.count, 3);
  EXPECT_FALSE(values(internal, kMember1, "orv-slapdAdminPW"));
}

// The client's filter is applied whole, by the host's evaluation.
TEST_F(ConfStoreTest, TheWholeFilterSelects) {
  struct Case {
    const char* filter;
    std::vector<std::string> dns;
  } cases[] = {
      {"(&(objectclass=orv-slapdAdminGroupMember)(cn=Member1))", {lower(kMember1)}},
      {"(|(cn=Member2)(cn=Front End))",
       {"cn=front end, cn=configuration", "cn=member2, cn=admingroup, cn=configuration"}},
      {"(cn=Mem*)", {lower(kMember1), "cn=member2, cn=admingroup, cn=configuration"}},
      {"(&(cn=*Audit)(!(cn=Admin*)))", {"cn=audit, cn=log management, cn=configuration"}},
      {"(orv-slapdEntryCacheSize>=20000)", {"cn=front end, cn=configuration"}},
      {"(orv-slapdAdminDN=cn=second admin, o=example)", {"cn=member2, cn=admingroup, cn=configuration"}},
      {"(cn=nothing)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    Sent s = search(root(), "cn=Configuration", 2, c.filter);
    EXPECT_EQ(s.rc, 0);
    std::vector<std::string> want = c.dns;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dnsOf(s), want);
    EXPECT_EQ(s.count, static_cast<int>(want.size()));
  }
}

TEST_F(ConfStoreTest, AMissingBaseIs32) {
  Sent s = search(root(), "cn=Nowhere, cn=Configuration", 2);
  EXPECT_EQ(s.rc, 32);
  EXPECT_TRUE(s.order.empty());
}

// The host's own internal search reaches the back end through routing.
TEST_F(ConfStoreTest, AnInternalSearchFindsItsEntry) {
  char a[] = "orv-slapdDbConnections";
  char* attrs[] = {a, nullptr};
  slapi_pblock* pb =
      slapi_search_internal("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration", 0,
                            "(objectclass=*)", nullptr, attrs, 0);
  ASSERT_NE(pb, nullptr);
  int rc = -1, n = -1;
  entry** es = nullptr;
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_get(pb, SLAPI_NENTRIES, &n);
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(n, 1);
  ASSERT_TRUE(es && es[0]);
  attr* v = attr_find(es[0], "orv-slapdDbConnections", 0, nullptr);
  ASSERT_TRUE(v && v->a_vals && v->a_vals[0]);
  EXPECT_STREQ(v->a_vals[0]->bv_val, "15");
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
}

// A member entry's administrator DN, read from the file (normalised), or
// null: no such entry, no orv-slapdAdminDN, no handle.
TEST_F(ConfStoreTest, AMembersAdministratorDnComesFromTheFile) {
  Connection conn;
  ASSERT_EQ(init_cfg_ld(&conn, info()), 0);
  char* dn = getAdminGroupMemberDn(&conn, kMember1);
  ASSERT_NE(dn, nullptr);
  EXPECT_STREQ(dn, "CN=FIRST ADMIN,O=EXAMPLE");
  free(dn);
  EXPECT_EQ(getAdminGroupMemberDn(&conn, "cn=AdminGroup, cn=Configuration"), nullptr);
  EXPECT_EQ(getAdminGroupMemberDn(&conn, "cn=Member9, cn=AdminGroup, cn=Configuration"), nullptr);
  EXPECT_EQ(getAdminGroupMemberDn(&conn, nullptr), nullptr);
  config_release_handle(&conn);
  config_end(info());
  EXPECT_EQ(getAdminGroupMemberDn(&conn, kMember1), nullptr) << "no handle";
}

TEST_F(ConfStoreTest, DeleteRules) {
  const std::string configDb = "cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
  struct Case {
    const char* what;
    Requester who;
    std::string target;
    int rc;
  } cases[] = {
      {"a user", user(), "cn=Other Log, cn=Log Management, cn=Configuration", 32},
      {"the back end's own entry", root(), configDb, 53},
      {"the back end's own entry in other case", root(), "CN=CONFIGDB,CN=CONFIG BACKENDS,CN=ORV DIRECTORY,"
                                                          "cn=schemas,cn=configuration", 53},
      {"a member deleting a member", member1(), "cn=Member2, cn=AdminGroup, cn=Configuration", 50},
      {"a member deleting itself", member1(), kMember1, 50},
      {"a member deleting Kerberos", member1(), "cn=Kerberos, cn=Configuration", 50},
      {"a member deleting Digest", member1(), "cn=Digest, cn=Configuration", 50},
      {"a member deleting the audit entry", member1(), "cn=Audit, cn=Log Management, cn=Configuration", 50},
      {"a member deleting the admin audit entry", member1(), "cn=Admin Audit, cn=Log Management, cn=Configuration",
       50},
      {"the root deleting a non-leaf", root(), "cn=AdminGroup, cn=Configuration", 66},
      {"a missing entry", root(), "cn=Missing, cn=Configuration", 32},
  };
  const std::string before = wevtest::readFile(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(remove(c.who, c.target.c_str()), c.rc);
    EXPECT_EQ(wevtest::readFile(path_), before) << "a refused delete leaves the file as it was";
  }
  // Successes: the save file is the file before the change.
  EXPECT_EQ(remove(root(), "cn=Member2, cn=AdminGroup, cn=Configuration"), 0);
  EXPECT_EQ(wevtest::readFile(path_ + ".save"), before);
  std::string afterFirst = wevtest::readFile(path_);
  EXPECT_EQ(afterFirst.find("Member2"), std::string::npos);
  EXPECT_EQ(remove(member1(), "cn=Other Log, cn=Log Management, cn=Configuration"), 0);
  EXPECT_EQ(wevtest::readFile(path_ + ".save"), afterFirst);
  EXPECT_EQ(search(root(), "cn=Other Log, cn=Log Management, cn=Configuration", 0).rc, 32);
}

}  // namespace
