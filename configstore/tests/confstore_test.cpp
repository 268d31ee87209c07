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
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "platform/pwtools/include/pwtools.h"
#include "platform/host/include/host_operation.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

// Spelled with the blanks used in kConfig: values() ignores letter case when it compares DNs but
// does not normalise them, so a form without the blanks would not be found.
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
    "orv-slapdCryptoSync: c3luYy12YWx1ZQ==\n"
    "orv-slapdCryptoSalt: SALTSALT1234\n"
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
  // Both result callbacks add to this, so the helpers can require exactly one final result per
  // operation, whichever sender the back end chose.
  int finals = 0;  // final results, of either sender
  // Starts at -1, which no expected result uses, so an operation that sent nothing is not mistaken
  // for success.
  int rc = -1;
  std::string text;
  // Set by onSearchResult alone. It stays -1 when a search is refused through the plain result
  // sender, and the requester test relies on that.
  int count = -1;
  std::map<std::string, std::map<std::string, std::vector<std::string>>> entries;  // by DN as sent
  // One element per entry sent. The map above would merge two entries with the same DN, while this
  // list shows the repetition.
  std::vector<std::string> order;
};

// prepare() stores the address of a local Sent in the connection, so a callback may run only while
// the helper that owns it is still active.
Sent& sentOf(Connection* c) { return *static_cast<Sent*>(c->c_sender_data); }

// A null text is recorded as "<null>", so a test that expects "" also checks that the back end
// passed an empty string and not a null pointer.
int onResult(Connection* c, Operation*, int rc, const char*, const char* text, char**) {
  ++sentOf(c).finals;
  sentOf(c).rc = rc;
  sentOf(c).text = text ? text : "<null>";
  return 0;
}

// The text is left alone here, so Sent::text stays empty after a search that ended through this
// sender.
int onSearchResult(Connection* c, Operation*, int rc, const char*, const char*, int n) {
  ++sentOf(c).finals;
  sentOf(c).rc = rc;
  sentOf(c).count = n;
  return 0;
}

// Keeps what a client would get: the requested attributes only.
int onEntry(_Backend*, Connection* c, Operation*, entry* e, char** attrs, int attrsonly, char**, int, int) {
  // Indexing creates the map element at once, so an entry sent without any selected attribute
  // still appears under its DN.
  auto& out = sentOf(c).entries[e->e_dn];
  sentOf(c).order.push_back(e->e_dn);
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    // The attribute selection is applied here, on the receiving side, so attributes the back end
    // hands over beyond the requested ones do not count as seen by the client.
    if (!slapi_dse_attr_selected(a->a_type, attrs)) continue;
    auto& vals = out[a->a_type];
    // With attrsonly the type has already been created by the line above and keeps an empty value
    // list. Values are copied by length, so an embedded NUL does not cut them short.
    for (berval** v = a->a_vals; !attrsonly && v && *v; ++v) vals.emplace_back((*v)->bv_val, (*v)->bv_len);
  }
  return 0;
}

template <class F>
void bindSlot(Slapi_Plugin* p, int slot, F* field) {
  // The field is written only when the lookup succeeds. The back-end record comes from calloc, so
  // a slot that could not be read stays null there.
  void* fn = nullptr;
  if (slapi_pblock_get(p->plg_pb, slot, &fn) == 0) *field = reinterpret_cast<F>(fn);
}

std::string lower(std::string s) {
  // The cast matters because tolower is undefined for negative values other than EOF, and char may
  // be signed.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

using Attrs = std::vector<std::pair<const char*, const char*>>;

// Fixture that plays the host: it writes kConfig to a fresh directory, loads the library through
// newPlugin, copies the registered functions into a back-end record and starts it. The helpers
// then build one parameter block per operation and check what holds for every call, so a test
// compares just the code and the data. A test may rewrite the file between calls, since the back
// end loads a changed file again.
class ConfStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = wevtest::makeTempDir("confstore");
    path_ = dir_ + "/orvslapd.conf";
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before the back end reads it.
    std::ofstream(path_) << kConfig;
    // Runs config_backend_init, which fills the plug-in's parameter block; the bindSlot calls
    // below have nothing to copy before that.
    plugin_ = newPlugin(SLAPI_PLUGIN_DATABASE, WEV_CONFSTORE_PATH, "config_backend_init", 0, nullptr);
    ASSERT_NE(plugin_, nullptr);
    // Zeroed memory, so function slots that are not bound below are null and TearDown can test
    // them.
    be_ = static_cast<_Backend*>(calloc(1, sizeof(_Backend)));
    // The suffix is in the normalised form and is a heap copy, because TearDown releases it with
    // charray_free.
    charray_add(&be_->be_suffix, strdup("CN=CONFIGURATION"));
    be_->be_type = strdup("config");
    bindSlot(plugin_, SLAPI_PLUGIN_DB_BIND_FN, &be_->be_bind);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_UNBIND_FN, &be_->be_unbind);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_SEARCH_FN, &be_->be_search);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_DELETE_FN, &be_->be_delete);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_ADD_FN, &be_->be_add);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_MODIFY_FN, &be_->be_modify);
    bindSlot(plugin_, SLAPI_PLUGIN_DB_INIT_FN, &be_->be_init);
    bindSlot(plugin_, SLAPI_PLUGIN_CLOSE_FN, &be_->be_close);
    insertPlugin(be_, plugin_);
    // The record points into path_ without copying it, so path_ must not be changed while the
    // record is in use. The null key data is one of the values the back end accepts.
    start_ = {const_cast<char*>(path_.c_str()), nullptr};
    be_->be_private = &start_;
    ASSERT_NE(be_->be_init, nullptr);
    // A successful start replaces be_private with the back end's own block. info() is valid only
    // from here on.
    ASSERT_EQ(be_->be_init(be_), 0);
    // Linking the record into the host's list lets an internal search be routed to it. This comes
    // last, so a back end that failed to start is not reachable.
    be_->be_next = g_backends;
    g_backends = be_;
  }
  void TearDown() override {
    // Walks the links rather than the records, so unlinking works the same at the head and further
    // down. GoogleTest runs TearDown even after a fatal failure in SetUp, when the record may not
    // be in the list at all.
    for (_Backend** b = &g_backends; *b; b = &(*b)->be_next)
      if (*b == be_) {
        *b = be_->be_next;
        break;
      }
    // The close function belongs to the plug-in, so it is called while the plug-in is still held,
    // and before the record that leads to the private block is freed.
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
  // The DNs of these requesters are in the normalised form an operation carries, upper case and
  // without blanks after the commas.
  static Requester root() { return {CONN_USER_PRIMARY_ADMIN, "CN=ADMIN", 0}; }
  // The DN equals the normalised orv-slapdAdminDN of Member1 in kConfig. That match is what makes
  // cn=Member1 this requester's own entry in the visibility and password tests.
  static Requester member1() { return {CONN_USER_ADMIN_GROUP, "CN=FIRST ADMIN,O=EXAMPLE", 0}; }
  static Requester user() { return {0x1, "CN=SOMEONE,O=EXAMPLE", 0}; }

  // Connects the three callbacks with the caller's Sent and gives the operation its identity. It
  // must run before the parameter block is used, since the callbacks reach their Sent through the
  // connection.
  void prepare(Connection& conn, Operation& op, Sent& sent, const Requester& who) {
    conn.c_sender_data = &sent;
    conn.c_send_ldap_result = onResult;
    conn.c_send_ldap_search_result = onSearchResult;
    conn.c_send_search_entry = onEntry;
    op.o_user_type = who.flags;
    op.o_internal = who.internal;
    // The operation gets a heap copy, not a pointer to the string literal in the Requester.
    op.o_dn = who.dn ? strdup(who.dn) : nullptr;
  }

  // Runs one search and returns what was sent. base is normalised first as the host would do,
  // scope is 0 for the entry itself and 2 for the subtree, and an empty attrs asks for all
  // attributes.
  Sent search(const Requester& who, const char* base, int scope, const char* filterText = "(objectclass=*)",
              std::vector<const char*> attrs = {}) {
    Connection conn;
    Operation op;
    Sent sent;
    prepare(conn, op, sent, who);
    char* ndn = slapi_dn_normalize_v3(base);
    filter* f = slapi_str2filter_search(filterText);
    EXPECT_NE(f, nullptr) << filterText;
    // The list needs a terminating null. After this line an empty request has size 1, so the
    // size() > 1 test below passes a null list for it instead of a list without names.
    attrs.push_back(nullptr);
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, be_);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    // If the DN cannot be normalised, the text is passed as it was given, so the back end still
    // gets a target to judge.
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn ? ndn : const_cast<char*>(base));
    // Integers are handed over by address, so scope, like zero below, must stay alive until
    // be_search has returned.
    slapi_pblock_set(pb, SLAPI_SEARCH_SCOPE, &scope);
    slapi_pblock_set(pb, SLAPI_SEARCH_FILTER, f);
    slapi_pblock_set(pb, SLAPI_SEARCH_STRFILTER, const_cast<char*>(filterText));
    slapi_pblock_set(pb, SLAPI_SEARCH_ATTRS, attrs.size() > 1 ? const_cast<char**>(attrs.data()) : nullptr);
    int zero = 0;
    slapi_pblock_set(pb, SLAPI_SEARCH_ATTRSONLY, &zero);
    int rc = be_->be_search(pb);
    // Checked for every search: the return value and the code sent to the client agree, one final
    // result goes out, and the connection's handle slot is empty again. An early return in the
    // back end that forgets one of these fails here, whatever the test was about.
    EXPECT_EQ(rc, sent.rc) << "the code returned is the code sent";
    EXPECT_EQ(sent.finals, 1) << "one final result";
    EXPECT_EQ(conn.c_cfg_handle, nullptr) << "no handle outlives the operation";
    slapi_pblock_destroy(pb);
    filter_free(f);
    free(ndn);
    return sent;
  }

  // Deletes target and returns the code, with the same three checks as search(). What was sent
  // besides the code is dropped, because a delete has no entries to show.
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

  // An add of the entry dn with attrs, as the host hands it over.
  int add(const Requester& who, const char* dn, const Attrs& attrs) {
    Connection conn;
    Operation op;
    Sent sent;
    prepare(conn, op, sent, who);
    entry* e = slapi_entry_alloc();
    slapi_entry_set_dn(e, dn);
    for (const auto& [type, value] : attrs) {
      // The value is not copied: the berval points at the caller's literal. Each call merges one
      // value, so a type listed twice, such as objectclass, ends up as one attribute with two
      // values.
      berval bv{static_cast<ber_len_t>(strlen(value)), const_cast<char*>(value)};
      berval* one[] = {&bv, nullptr};
      attr_merge(e, type, one, 0, 0, nullptr);
    }
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, be_);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_ADD_ENTRY, e);
    int rc = be_->be_add(pb);
    EXPECT_EQ(rc, sent.rc);
    EXPECT_EQ(sent.finals, 1);
    EXPECT_EQ(conn.c_cfg_handle, nullptr);
    slapi_pblock_destroy(pb);
    // The entry still belongs to the caller after the add, so it is freed here, once the parameter
    // block that points to it is gone.
    entry_free(e);
    return rc;
  }

  // One modification in plain form. Empty values mean that no value list is passed, which asks a
  // delete to remove the whole attribute.
  struct Mod {
    int op;
    const char* type;
    std::vector<const char*> values;
  };
  // A modify as the front end hands it over (a chain with berval values);
  // the text sent in *text.
  int modify(const Requester& who, const char* dn, const std::vector<Mod>& mods, std::string* text = nullptr) {
    Connection conn;
    Operation op;
    Sent sent;
    prepare(conn, op, sent, who);
    LDAPMod* head = nullptr;
    // tail points at the link to fill next, so the chain keeps the order of mods. The order
    // counts, because findMod returns the first modification that names a type.
    LDAPMod** tail = &head;
    for (const Mod& m : mods) {
      auto* mod = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
      // Tests give the bare operation; the flag added here tells readers such as modValue to take
      // the values as bervals.
      mod->mod_op = m.op | LDAP_MOD_BVALUES;
      // The list is built from calloc and strdup memory because the back end takes it over and
      // frees it.
      mod->mod_type = strdup(m.type);
      // Without values mod_bvalues stays null, which is how "delete the attribute" and "replace
      // with nothing" reach the back end.
      if (!m.values.empty()) {
        // One slot more than there are values; calloc leaves it null, and it ends the list.
        mod->mod_bvalues = static_cast<berval**>(calloc(m.values.size() + 1, sizeof(berval*)));
        for (size_t i = 0; i < m.values.size(); ++i) {
          mod->mod_bvalues[i] = static_cast<berval*>(calloc(1, sizeof(berval)));
          mod->mod_bvalues[i]->bv_val = strdup(m.values[i]);
          mod->mod_bvalues[i]->bv_len = static_cast<ber_len_t>(strlen(m.values[i]));
        }
      }
      *tail = mod;
      tail = &mod->mod_next;
    }
    char* ndn = slapi_dn_normalize_v3(dn);
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, be_);
    slapi_pblock_set(pb, SLAPI_CONNECTION, &conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn ? ndn : const_cast<char*>(dn));
    slapi_pblock_set(pb, SLAPI_MODIFY_MODS, head);
    int rc = be_->be_modify(pb);
    EXPECT_EQ(rc, sent.rc);
    EXPECT_EQ(sent.finals, 1);
    EXPECT_EQ(conn.c_cfg_handle, nullptr);
    // Seeded with a non-null pointer, so the null checked below must have come from the parameter
    // block and not from the initial value.
    LDAPMod* left = reinterpret_cast<LDAPMod*>(1);
    slapi_pblock_get(pb, SLAPI_MODIFY_MODS, &left);
    EXPECT_EQ(left, nullptr) << "the back end frees the list";
    // Copied out after the call, so a caller can reuse one string: success overwrites the text of
    // an earlier refusal.
    if (text) *text = sent.text;
    slapi_pblock_destroy(pb);
    free(ndn);
    return rc;
  }

  std::string file() const { return wevtest::readFile(path_); }

  // Lower-cased and sorted, so a comparison depends neither on the spelling in the file nor on the
  // order of sending. Built from order, so an entry sent twice appears twice.
  static std::vector<std::string> dnsOf(const Sent& s) {
    std::vector<std::string> out;
    for (const auto& d : s.order) out.push_back(lower(d));
    std::sort(out.begin(), out.end());
    return out;
  }
  // Null when the entry or the attribute was not sent, which the tests use for "hidden". The
  // pointer leads into s, so it must not be used after s is gone.
  static const std::vector<std::string>* values(const Sent& s, const std::string& dn, const char* type) {
    for (const auto& [d, attrs] : s.entries)
      if (lower(d) == lower(dn))
        for (const auto& [t, v] : attrs)
          if (lower(t) == lower(type)) return &v;
    return nullptr;
  }

  std::string dir_, path_;
  // A member rather than a local of SetUp, because be_private points at it until be_init has put
  // the private block there.
  configstart start_{};
  Slapi_Plugin* plugin_ = nullptr;
  _Backend* be_ = nullptr;
};

// Checks the registration through two ways: the plug-in's own parameter block, and the fields
// SetUp filled from it.
TEST_F(ConfStoreTest, RegistersItsEntryPointsAndManageDsaIt) {
  void* fn = nullptr;
  ASSERT_EQ(slapi_pblock_get(plugin_->plg_pb, SLAPI_PLUGIN_DB_SEARCH_FN, &fn), 0);
  EXPECT_EQ(fn, reinterpret_cast<void*>(config_back_search));
  EXPECT_EQ(reinterpret_cast<void*>(be_->be_bind), reinterpret_cast<void*>(config_back_bind));
  EXPECT_EQ(reinterpret_cast<void*>(be_->be_delete), reinterpret_cast<void*>(config_back_delete));
  EXPECT_EQ(reinterpret_cast<void*>(be_->be_close), reinterpret_cast<void*>(config_back_close));
  // Seeded non-null for the same reason as in modify(): null afterwards shows that the compare
  // slot was read and is empty.
  fn = reinterpret_cast<void*>(1);
  slapi_pblock_get(plugin_->plg_pb, SLAPI_PLUGIN_DB_COMPARE_FN, &fn);
  EXPECT_EQ(fn, nullptr) << "compare is not served";
  // The identifier is that of the ManageDsaIT control. A mask of -1 has all bits set, so the
  // control is registered for every operation.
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
  // The target has no directory part, so it resolves properly only against the folder that holds
  // the link.
  ASSERT_EQ(symlink("real.conf", (dir + "/relative.conf").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (dir + "/absolute.conf").c_str()), 0);
  ASSERT_EQ(symlink("relative.conf", (dir + "/twice.conf").c_str()), 0);
  // An existing file whose path is 1024 characters long.
  std::string longPath = dir;
  // Each round adds 11 characters and stops once the length is at least 1012, which leaves room
  // for a slash and at least one character. Short directory names keep every component below the
  // file system's limit, so the total length is what gets tested.
  while (longPath.size() + 12 < 1024) {
    longPath += "/d123456789";
    ASSERT_EQ(mkdir(longPath.c_str(), 0700), 0);
  }
  // Fills up to exactly 1024: from a length of 1012 this adds the slash and 11 letters, from 1022
  // the slash and one letter. The file then really exists, so the expected code 1 is about the
  // length and not about a missing path.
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
    // A fresh record per case, so a failed start cannot affect the next one.
    _Backend be{};
    // The key data is a marker that is compared but not dereferenced; it must come out of the
    // private block unchanged.
    configstart start{const_cast<char*>(c.path.c_str()), reinterpret_cast<void*>(0x1234)};
    be.be_private = &start;
    // From another working directory, so a relative target read from there
    // would miss.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/"), 0);
    int rc = config_back_init(&be);
    // The directory is restored before any result is checked, so a failed expectation does not
    // leave the process in the root directory.
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, c.rc);
    if (c.rc != 0) {
      // This matters for closing: be_private still holds the host's record, and the close below
      // must recognise that it is not a configinfo and leave it alone.
      EXPECT_EQ(be.be_private, &start) << "a failed start keeps the host's record";
      EXPECT_EQ(config_back_close(&be), 17) << "no private block of ours";
      continue;
    }
    auto* ci = static_cast<configinfo*>(be.be_private);
    EXPECT_EQ(std::string(ci->configFile), c.configFile);
    EXPECT_EQ(std::string(ci->saveFile), c.configFile + ".save");
    EXPECT_EQ(ci->keyData, reinterpret_cast<void*>(0x1234));
    // The private block may hold a different path after following a link, but the host's text must
    // not be overwritten with it.
    EXPECT_EQ(std::string(start.configFile), c.path) << "the host's record is left as it was";
    EXPECT_EQ(config_back_close(&be), 0);
    EXPECT_EQ(be.be_private, nullptr);
    // The first close cleared be_private, so the second finds no block and frees nothing twice.
    EXPECT_EQ(config_back_close(&be), 17) << "closed once";
  }
  EXPECT_EQ(config_back_close(nullptr), 17);
  wevtest::removeTree(dir);
}

// The three requesters cover both sides of the requester test, since a bind must be refused with
// 49 whoever is asking.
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
    // The test itself holds configMutex here. Unbind sees the empty handle slot and returns 0
    // first; if it tried the lock it would hang or answer 80.
    EXPECT_EQ(be_->be_unbind(pb), 0);
    pthread_mutex_unlock(&info()->configMutex);
    // One that holds a handle gives it back.
    ASSERT_EQ(init_cfg_ld(&conn, info()), 0);
    // Releases the mutex but leaves the handle on the connection. That is the state unbind exists
    // for, and it needs the mutex free to give the handle back.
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
  // The size and content differ from what SetUp wrote, and no operation has loaded the file yet,
  // so the search must parse this text.
  std::ofstream(path_) << "garbage\n";
  // The back end reports the load failure on standard error, so the capture has to surround the
  // search.
  testing::internal::CaptureStderr();
  Sent s = search(root(), "cn=Configuration", 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.rc, 1);
  EXPECT_NE(err.find("Binding to config failed! rc = "), std::string::npos) << err;
  EXPECT_NE(err.find("Turn on tracectl for detail errors\n"), std::string::npos) << err;
  // A delete passes through the same loading step and fails with the same code. That it returns at
  // all shows that the failed search gave the mutex back.
  EXPECT_EQ(remove(root(), "cn=Other Log, cn=Log Management, cn=Configuration"), 1);
  std::ofstream(path_) << kConfig;
  // Success after the file is repaired shows that the failure was not remembered in the kept
  // handle.
  EXPECT_EQ(search(root(), "cn=Configuration", 0).rc, 0);
}

// The requester test is an allow-list; a refused requester never has the
// file read (a broken file still answers 50).
TEST_F(ConfStoreTest, OnlyAdministratorsAndTheHostGetIn) {
  // The refused cases differ in why they fail: no flags, another group's flags, or the group flag
  // together with a low bit that marks an ordinary user. 50 is the search refusal from
  // has_search_authority.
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
    // One entry for a base search that is allowed. A refusal goes out through the plain result
    // sender, so the count keeps its initial -1.
    EXPECT_EQ(s.count, c.rc == 0 ? 1 : -1);
    // The code is 32 on both sides for different reasons: a refused requester gets it from
    // check_delete_authority, an allowed one because the entry does not exist.
    EXPECT_EQ(remove(c.who, "cn=Nothing, cn=Configuration"), c.rc == 0 ? 32 : 32);
  }
  // With a file that cannot be parsed, the order of the steps becomes visible: the user still gets
  // the refusals, while root gets past the requester test and meets the load error 1.
  std::ofstream(path_) << "garbage\n";
  EXPECT_EQ(search(user(), "cn=Configuration", 0).rc, 50);
  EXPECT_EQ(remove(user(), "cn=Front End, cn=Configuration"), 32);
  EXPECT_EQ(search(root(), "cn=Configuration", 0).rc, 1);
}

TEST_F(ConfStoreTest, RootSeesEverythingPasswordsInStoredFormOnly) {
  Sent s = search(root(), "cn=Configuration", 2);
  ASSERT_EQ(s.rc, 0);
  // kConfig holds 17 entries, and the subtree search from the top includes the base itself.
  EXPECT_EQ(s.count, 17);
  EXPECT_EQ(s.order.size(), 17u);
  const auto* adminPw = values(s, "cn=Configuration", "orv-slapdAdminPW");
  const auto* dbPw = values(s, "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration",
                            "orv-slapdDbUserPW");
  // Fatal, because the pointers are dereferenced below.
  ASSERT_TRUE(adminPw && dbPw);
  ASSERT_EQ(adminPw->size(), 1u);
  for (const auto* v : {adminPw, dbPw}) {
    // Both clear texts, RootSecret1 and DbSecret1, contain this piece, so one search covers both.
    // The next line then requires a non-empty value that begins with a mark of a stored form, so
    // an emptied password would not pass either.
    EXPECT_EQ((*v)[0].find("Secret1"), std::string::npos) << (*v)[0];
    EXPECT_TRUE(!(*v)[0].empty() && ((*v)[0][0] == '{' || (*v)[0][0] == '>')) << (*v)[0];
  }
  EXPECT_TRUE(values(s, "cn=Configuration", "orv-slapdAdminDN"));
  EXPECT_TRUE(values(s, "cn=Configuration", "orv-slapdAdminGroupEnabled"));
  EXPECT_TRUE(values(s, "cn=Member2, cn=AdminGroup, cn=Configuration", "orv-slapdAdminPW"));
  // Root does see the check value and the salt; the same two attributes are hidden from a member
  // in the next test, so the hiding depends on the requester.
  EXPECT_TRUE(values(s, "cn=Configuration", "orv-slapdCryptoSync"));
  EXPECT_TRUE(values(s, "cn=Configuration", "orv-slapdCryptoSalt"));
  // No value of any operation is a clear password.
  for (const auto& [dn, attrs] : s.entries)
    for (const auto& [t, vals] : attrs)
      for (const auto& v : vals) EXPECT_EQ(v.find("Secret"), std::string::npos) << dn << " " << t;
}

// Compares the member's view with root's on the same file. Hiding works on three levels:
// attributes of cn=Configuration, passwords of other members, and entries that have nothing left
// to show.
TEST_F(ConfStoreTest, MembersSeeNoOtherCredentials) {
  Sent base = search(member1(), "cn=Configuration", 0);
  ASSERT_EQ(base.rc, 0);
  EXPECT_EQ(base.count, 1);
  for (const char* hidden : {"orv-slapdAdminDN", "orv-slapdAdminPW", "orv-slapdAdminGroupEnabled"})
    EXPECT_FALSE(values(base, "cn=Configuration", hidden)) << hidden;
  // An ordinary setting of the same entry stays visible, so the entry was filtered and not
  // dropped.
  EXPECT_TRUE(values(base, "cn=Configuration", "orv-slapdPort"));

  Sent group = search(member1(), "cn=AdminGroup, cn=Configuration", 2);
  ASSERT_EQ(group.rc, 0);
  // The group entry and its two members.
  EXPECT_EQ(group.count, 3);
  EXPECT_TRUE(values(group, kMember1, "orv-slapdAdminPW")) << "the member's own password";
  EXPECT_FALSE(values(group, "cn=Member2, cn=AdminGroup, cn=Configuration", "orv-slapdAdminPW"));
  // Only the password of the other member is hidden; its administrator DN can be read.
  EXPECT_TRUE(values(group, "cn=Member2, cn=AdminGroup, cn=Configuration", "orv-slapdAdminDN"));

  // Asked for the password only: the other member's entry is emptied, and
  // neither sent nor counted.
  Sent pw = search(member1(), "cn=AdminGroup, cn=Configuration", 2, "(objectclass=*)", {"orv-slapdAdminPW"});
  ASSERT_EQ(pw.rc, 0);
  // The group entry has no password at all and is still sent, without attributes. Member2 is
  // dropped because hiding took away what was asked for. So "nothing matched the request" and
  // "emptied by hiding" are treated differently.
  EXPECT_EQ(dnsOf(pw), (std::vector<std::string>{"cn=admingroup, cn=configuration", lower(kMember1)}));
  EXPECT_EQ(pw.count, 2);
  EXPECT_TRUE(values(pw, kMember1, "orv-slapdAdminPW"));

  // Nor the server's credentials or the key data's check value and salt;
  // an entry asked for those only is not sent.
  const char* rdbm = "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
  Sent all = search(member1(), "cn=Configuration", 2);
  ASSERT_EQ(all.rc, 0);
  // Still 17: each entry has other attributes left, so hiding values does not remove an entry from
  // an unrestricted search.
  EXPECT_EQ(all.count, 17);
  for (const char* hidden : {"orv-slapdCryptoSync", "orv-slapdCryptoSalt"})
    EXPECT_FALSE(values(all, "cn=Configuration", hidden)) << hidden;
  EXPECT_FALSE(values(all, rdbm, "orv-slapdDbUserPW"));
  EXPECT_TRUE(values(all, rdbm, "orv-slapdDbName"));
  Sent asked = search(member1(), "cn=Configuration", 2, "(objectclass=*)",
                      {"orv-slapdDbUserPW", "orv-slapdCryptoSalt"});
  ASSERT_EQ(asked.rc, 0);
  // 17 less the two entries that hold one of these attributes, cn=Configuration with the salt and
  // the relational back end's entry with the database password. The loop below checks that these
  // are the two missing.
  EXPECT_EQ(asked.count, 15);
  for (const std::string& dn : dnsOf(asked)) {
    EXPECT_NE(dn, lower(rdbm));
    EXPECT_NE(dn, "cn=configuration");
  }
  // Nor can a filter on them pick the entries out.
  EXPECT_EQ(search(member1(), "cn=Configuration", 2, "(orv-slapdCryptoSalt=SALT*)").count, 0);

  // The host's own requests get the member's view, no member's password,
  // and keep the server's credentials.
  Sent internal = search({0, nullptr, 1}, "cn=AdminGroup, cn=Configuration", 2);
  EXPECT_EQ(internal.count, 3);
  EXPECT_FALSE(values(internal, kMember1, "orv-slapdAdminPW"));
  // The temporary result lives until the end of the whole expression, so the pointer from values()
  // may be tested here but not kept.
  EXPECT_TRUE(values(search({0, nullptr, 1}, rdbm, 0), rdbm, "orv-slapdDbUserPW"));
}

// The client's filter is applied whole, by the host's evaluation.
TEST_F(ConfStoreTest, TheWholeFilterSelects) {
  // The cases cover and, or, not, substrings, ordering and DN equality in other letter case. A
  // filter reduced to one of its parts would select too many entries: without the negation,
  // (cn=*Audit) also matches Admin Audit.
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
  // Run as root, so that hiding plays no part and a missing entry can only be due to the filter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    Sent s = search(root(), "cn=Configuration", 2, c.filter);
    EXPECT_EQ(s.rc, 0);
    std::vector<std::string> want = c.dns;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dnsOf(s), want);
    // The count sent to the client must agree with the entries sent; for the filter without a
    // match it is 0 with result 0, not an error.
    EXPECT_EQ(s.count, static_cast<int>(want.size()));
  }
}

TEST_F(ConfStoreTest, AMissingBaseIs32) {
  Sent s = search(root(), "cn=Nowhere, cn=Configuration", 2);
  // Unlike a filter that selects nothing, a base that does not exist is an error (no such object),
  // and no entry is sent before it.
  EXPECT_EQ(s.rc, 32);
  EXPECT_TRUE(s.order.empty());
}

// The host's own internal search reaches the back end through routing.
TEST_F(ConfStoreTest, AnInternalSearchFindsItsEntry) {
  // An array and not a pointer to a literal, because the attribute list is made of writable char
  // pointers.
  char a[] = "orv-slapdDbConnections";
  char* attrs[] = {a, nullptr};
  // No back end is named in the call; the host finds it by the DN through the list that SetUp
  // linked it into.
  slapi_pblock* pb =
      slapi_search_internal("cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration", 0,
                            "(objectclass=*)", nullptr, attrs, 0);
  ASSERT_NE(pb, nullptr);
  // Both start at values the checks below reject, so a result that was not filled in is noticed.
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
  // The entries go first: they are reached through the block, which the next call destroys.
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
}

// A member entry's administrator DN, read from the file (normalised), or
// null: no such entry, no orv-slapdAdminDN, no handle.
TEST_F(ConfStoreTest, AMembersAdministratorDnComesFromTheFile) {
  Connection conn;
  // Puts the file's handle on the connection and leaves configMutex held; getAdminGroupMemberDn
  // needs the handle and does not fetch one itself.
  ASSERT_EQ(init_cfg_ld(&conn, info()), 0);
  char* dn = getAdminGroupMemberDn(&conn, kMember1);
  ASSERT_NE(dn, nullptr);
  // The file has "cn=First Admin, o=Example"; the result went through the conversion and
  // replace_DN, which gave upper case without the blank.
  EXPECT_STREQ(dn, "CN=FIRST ADMIN,O=EXAMPLE");
  free(dn);
  // This entry exists but has no orv-slapdAdminDN, while the next one does not exist; both give
  // null, so a caller cannot tell them apart.
  EXPECT_EQ(getAdminGroupMemberDn(&conn, "cn=AdminGroup, cn=Configuration"), nullptr);
  EXPECT_EQ(getAdminGroupMemberDn(&conn, "cn=Member9, cn=AdminGroup, cn=Configuration"), nullptr);
  EXPECT_EQ(getAdminGroupMemberDn(&conn, nullptr), nullptr);
  // The handle is given back before the mutex is released, because the back end's handle may be
  // used only with configMutex held.
  config_release_handle(&conn);
  config_end(info());
  EXPECT_EQ(getAdminGroupMemberDn(&conn, kMember1), nullptr) << "no handle";
}

TEST_F(ConfStoreTest, DeleteRules) {
  // The DN occurs twice in the table in different spelling and spacing, to show that the
  // protection of this entry works on the normalised form.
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
    // The codes tell the rules apart: 32 for a refused requester or a missing entry, 50 for what a
    // member may not delete, 53 for the entry the back end protects even from root, 66 for an
    // entry that still has children.
    EXPECT_EQ(remove(c.who, c.target.c_str()), c.rc);
    EXPECT_EQ(wevtest::readFile(path_), before) << "a refused delete leaves the file as it was";
  }
  // Successes: the save file is the file before the change.
  EXPECT_EQ(remove(root(), "cn=Member2, cn=AdminGroup, cn=Configuration"), 0);
  // The save file is compared with the text read before the refusals, none of which changed the
  // file.
  EXPECT_EQ(wevtest::readFile(path_ + ".save"), before);
  std::string afterFirst = wevtest::readFile(path_);
  EXPECT_EQ(afterFirst.find("Member2"), std::string::npos);
  EXPECT_EQ(remove(member1(), "cn=Other Log, cn=Log Management, cn=Configuration"), 0);
  // The save file is replaced at each write: it now holds the state after the first deletion, not
  // the original file. Only one step can be taken back from it.
  EXPECT_EQ(wevtest::readFile(path_ + ".save"), afterFirst);
  // The deleted entry is looked up through the back end too, so the served data agrees with the
  // file.
  EXPECT_EQ(search(root(), "cn=Other Log, cn=Log Management, cn=Configuration", 0).rc, 32);
}

}  // namespace

namespace {

// Not in kConfig, so the add tests can create it; its parent, the group entry, exists.
const char kMember3[] = "cn=Member3, cn=AdminGroup, cn=Configuration";
const char kRdbm[] = "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
// Meant to be appended to kConfig. That text ends with an empty line, so this one can begin
// directly with its dn line.
const char kSupplier[] =
    "dn: cn=Supplier, cn=Configuration\n"
    "objectclass: top\n"
    "objectclass: orv-slapdSupplier\n"
    "cn: Supplier\n"
    "orv-slapdMasterDN: cn=Supplier, o=Example\n"
    "orv-slapdMasterPW: SupplierSecret1\n"
    "\n";

// A member entry of the administration group with the given identities.
Attrs memberAttrs(const char* cn, const char* adminDn, const char* krb = nullptr,
                                 const char* digest = nullptr, const char* pw = "MemberSecret9") {
  // A null argument leaves its attribute out instead of adding an empty value. That is how the
  // tests build a member without a DN; the password is there unless null is passed for it.
  Attrs a = {{"objectclass", "top"},
                            {"objectclass", "orv-slapdConfigEntry"},
                            {"objectclass", "orv-slapdAdminGroupMember"},
                            {"cn", cn}};
  if (adminDn) a.push_back({"orv-slapdAdminDN", adminDn});
  if (krb) a.push_back({"orv-slapdKrbAdminDN", krb});
  if (digest) a.push_back({"orv-slapdDigestAdminUser", digest});
  if (pw) a.push_back({"orv-slapdAdminPW", pw});
  return a;
}

// Gives the same spelling as the DN constants, so names made here can be mixed with them.
std::string memberDn(const char* cn) { return std::string("cn=") + cn + ", cn=AdminGroup, cn=Configuration"; }

}  // namespace

// The add's checks in their order, each refusal leaving the file as it
// was: existence before the parent and the schema, replication contexts,
// the identity rules of members, the reserved entries, code settings.
TEST_F(ConfStoreTest, AddRefusalsLeaveTheFile) {
  // Appended before the first operation, so the supplier's DN is among the identities the checks
  // compare with.
  std::ofstream(path_, std::ios::app) << kSupplier;
  // 68 has two meanings here: the entry exists already, or its identity is held by root, another
  // member or a supplier under some spelling. " CN = admin " and "cn=admin" are one DN once
  // normalised.
  struct Case {
    const char* what;
    Requester who;
    std::string dn;
    Attrs attrs;
    int rc;
  } cases[] = {
      {"an existing entry", root(), "cn=Front End, cn=Configuration",
       {{"objectclass", "top"}, {"cn", "Front End"}}, 68},
      {"a missing parent", root(), "cn=X, cn=Nowhere, cn=Configuration", {{"objectclass", "top"}, {"cn", "X"}}, 32},
      {"a replication context", root(), "cn=Ctx, cn=Configuration",
       {{"objectclass", "top"}, {"objectclass", "orv-replicationContext"}, {"cn", "Ctx"}}, 92},
      {"a user", user(), "cn=New, cn=Configuration", {{"objectclass", "top"}, {"cn", "New"}}, 32},
      {"the root administrator's DN in another form", root(), kMember3, memberAttrs("Member3", " CN = admin "), 68},
      {"another member's DN in another form", root(), kMember3, memberAttrs("Member3", "cn=first admin,o=example"),
       68},
      {"a supplier's DN", root(), kMember3, memberAttrs("Member3", "cn=supplier,o=example"), 68},
      {"a Kerberos identity without its prefix", root(), kMember3,
       memberAttrs("Member3", "cn=third,o=example", "alice@EXAMPLE.COM"), 80},
      {"a member without its class", root(), kMember3,
       {{"objectclass", "top"}, {"objectclass", "orv-slapdAdminGroupMember"}, {"orv-slapdAdminDN", "cn=t,o=e"}}, 65},
      {"a member without a DN", root(), kMember3, memberAttrs("Member3", nullptr), 65},
      {"a member adding a member", member1(), kMember3, memberAttrs("Member3", "cn=third,o=example"), 50},
      {"a member adding a plug-in line", member1(), "cn=Plug, cn=Configuration",
       {{"objectclass", "top"}, {"cn", "Plug"}, {"orv-slapdPlugin", "preoperation libx.so x_init"}}, 50},
      {"a member adding an environment", member1(), "cn=Env, cn=Configuration",
       {{"objectclass", "top"}, {"cn", "Env"}, {"orv-slapdSetenv", "LD_PRELOAD=/tmp/x.so"}}, 50},
      {"a supplier with a member's DN", root(), "cn=Supplier2, cn=Configuration",
       {{"objectclass", "top"}, {"objectclass", "orv-slapdSupplier"}, {"orv-slapdMasterDN", "CN=First Admin,o=Example"}},
       68},
      {"no attributes", root(), "cn=Empty, cn=Configuration", {}, 65},
      {"a referral without an LDAP URL", root(), "cn=Ref, cn=Configuration",
       {{"objectclass", "top"}, {"objectclass", "referral"}, {"cn", "Ref"}, {"ref", "somewhere else"}}, 65},
  };
  // Read after the supplier was appended. One copy serves all cases because none of them may
  // change the file.
  const std::string before = file();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(add(c.who, c.dn.c_str(), c.attrs), c.rc);
    EXPECT_EQ(file(), before);
  }
}

TEST_F(ConfStoreTest, AddIdentitiesAndReservedEntries) {
  // One Kerberos name in its two prefixes and letter cases is one identity;
  // DIGEST-MD5 names differing in case are two.
  ASSERT_EQ(add(root(), kMember3, memberAttrs("Member3", "cn=third,o=example", "orv-kn=Alice@EXAMPLE.COM", "Alice")), 0);
  // The value is stored as it was given; folding the prefix and the letter case is part of the
  // comparison only.
  EXPECT_NE(file().find("orv-slapdKrbAdminDN: orv-kn=Alice@EXAMPLE.COM"), std::string::npos) << file();
  // Clashes with Member3: the other prefix and lower-case letters still give the same Kerberos
  // identity. Member4 is therefore not created, and the next add can use its DN.
  EXPECT_EQ(add(root(), memberDn("Member4").c_str(),
                memberAttrs("Member4", "cn=fourth,o=example", "orv-kerberosName=alice@example.com")),
            68);
  // "alice" against Member3's "Alice": the Digest names differ in case, so this add succeeds.
  EXPECT_EQ(add(root(), memberDn("Member4").c_str(), memberAttrs("Member4", "cn=fourth,o=example", nullptr, "alice")),
            0);
  // Exactly Member3's name, so this one is refused although the DNs of entry and administrator are
  // new.
  EXPECT_EQ(add(root(), memberDn("Member5").c_str(), memberAttrs("Member5", "cn=fifth,o=example", nullptr, "Alice")),
            68);
  // The audit entry is the root administrator's to add.
  const char* audit = "cn=Audit, cn=Log Management, cn=Configuration";
  // kConfig already has this entry, and while it exists an add would end with 68 before the rule
  // about who may add it could be seen.
  ASSERT_EQ(remove(root(), audit), 0);
  Attrs auditAttrs = {{"objectclass", "top"}, {"objectclass", "container"}, {"cn", "Audit"}};
  // The member tries first, while the entry is missing; after root's add the same call would fail
  // for another reason.
  EXPECT_EQ(add(member1(), audit, auditAttrs), 50);
  EXPECT_EQ(add(root(), audit, auditAttrs), 0);
  // A member adds ordinary entries; the root administrator code lines.
  EXPECT_EQ(add(member1(), "cn=New, cn=Configuration", {{"objectclass", "top"}, {"cn", "New"}}), 0);
  // The same kind of entry that AddRefusalsLeaveTheFile sees refused with 50 when a member adds
  // it.
  EXPECT_EQ(add(root(), "cn=Plug, cn=Configuration",
                {{"objectclass", "top"}, {"cn", "Plug"}, {"orv-slapdPlugin", "preoperation libx.so x_init"}}),
            0);
  // The added entry is there for a search, its parent's save file kept.
  Sent s = search(root(), "cn=New, cn=Configuration", 0);
  EXPECT_EQ(s.count, 1);
}

// What members, the root administrator and a master server may change.
TEST_F(ConfStoreTest, ModifyRules) {
  // The supplier is needed by the cases that compare administrator DNs with orv-slapdMasterDN in
  // both directions.
  std::ofstream(path_, std::ios::app) << kSupplier;
  const std::string member2 = "cn=Member2, cn=AdminGroup, cn=Configuration";
  // The cases run in this order on one file, and accepted changes stay. The member's Kerberos
  // clash needs root's identity from the case before it, and the deletion of the Digest user needs
  // the case that added it.
  struct Case {
    const char* what;
    Requester who;
    std::string dn;
    std::vector<Mod> mods;
    int rc;
  } cases[] = {
      {"a member's own password", member1(), kMember1, {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"NewSecret1"}}}, 0},
      {"its own password in two modifications", member1(), kMember1,
       {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"NewSecret1"}}, {LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"NewSecret2"}}},
       50},
      {"another member's password", member1(), member2, {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"NewSecret1"}}}, 50},
      {"its own DN", member1(), kMember1, {{LDAP_MOD_REPLACE, "orv-slapdAdminDN", {"cn=x,o=example"}}}, 50},
      {"the root administrator's password", member1(), "cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"x1234567"}}}, 50},
      {"the root administrator's DN", member1(), "cn=Configuration", {{LDAP_MOD_DELETE, "orv-slapdAdminDN", {}}}, 50},
      {"the group switch", member1(), "cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdAdminGroupEnabled", {"false"}}}, 50},
      {"another setting of cn=Configuration", member1(), "cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdPort", {"1389"}}}, 0},
      {"the group entry", member1(), "cn=AdminGroup, cn=Configuration",
       {{LDAP_MOD_ADD, "description", {"x"}}}, 50},
      {"the audit entry", member1(), "cn=Audit, cn=Log Management, cn=Configuration",
       {{LDAP_MOD_ADD, "description", {"x"}}}, 50},
      {"a plug-in line", member1(), kRdbm, {{LDAP_MOD_ADD, "orv-slapdPlugin", {"preoperation libx.so x"}}}, 50},
      {"an environment", member1(), "cn=Front End, cn=Configuration",
       {{LDAP_MOD_ADD, "orv-slapdSetenv", {"LD_PRELOAD=/tmp/x.so"}}}, 50},
      {"a plug-in line by root", root(), kRdbm, {{LDAP_MOD_ADD, "orv-slapdPlugin", {"preoperation libx.so x"}}}, 0},
      {"a member's DN set to root's", root(), member2, {{LDAP_MOD_REPLACE, "orv-slapdAdminDN", {"cn=ADMIN"}}}, 68},
      {"a member's DN set to another member's", root(), member2,
       {{LDAP_MOD_REPLACE, "orv-slapdAdminDN", {"cn=first admin, o=example"}}}, 68},
      {"a member's DN set to its present value", root(), member2,
       {{LDAP_MOD_REPLACE, "orv-slapdAdminDN", {"CN=Second Admin,o=Example"}}}, 0},
      {"root's DN set to its present value", root(), "cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdAdminDN", {"CN=Admin"}}}, 0},
      {"root's DN set to a supplier's", root(), "cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdAdminDN", {"cn=supplier,o=example"}}}, 68},
      {"a supplier DN set to root's", root(), "cn=Supplier, cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdMasterDN", {"CN=Admin"}}}, 68},
      {"a supplier DN without a value", root(), "cn=Supplier, cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdMasterDN", {}}}, 80},
      {"the Kerberos identity by a member", member1(), "cn=Kerberos, cn=Configuration",
       {{LDAP_MOD_ADD, "orv-slapdKrbAdminDN", {"orv-kn=root@EXAMPLE.COM"}}}, 50},
      {"the Kerberos identity in a wrong form", root(), "cn=Kerberos, cn=Configuration",
       {{LDAP_MOD_ADD, "orv-slapdKrbAdminDN", {"root@EXAMPLE.COM"}}}, 80},
      {"the Kerberos identity", root(), "cn=Kerberos, cn=Configuration",
       {{LDAP_MOD_ADD, "orv-slapdKrbAdminDN", {"orv-kn=root@EXAMPLE.COM"}}}, 0},
      {"a member's Kerberos identity set to root's", root(), member2,
       {{LDAP_MOD_ADD, "orv-slapdKrbAdminDN", {"orv-kerberosName=ROOT@example.com"}}}, 68},
      {"the Digest user by a member", member1(), "cn=Digest, cn=Configuration",
       {{LDAP_MOD_ADD, "orv-slapdDigestAdminUser", {"root"}}}, 50},
      {"the Digest user", root(), "cn=Digest, cn=Configuration",
       {{LDAP_MOD_ADD, "orv-slapdDigestAdminUser", {"root"}}}, 0},
      {"its deletion by a member", member1(), "cn=Digest, cn=Configuration",
       {{LDAP_MOD_DELETE, "orv-slapdDigestAdminUser", {}}}, 50},
      {"its deletion", root(), "cn=Digest, cn=Configuration", {{LDAP_MOD_DELETE, "orv-slapdDigestAdminUser", {}}}, 0},
      {"a missing entry", root(), "cn=Nothing, cn=Configuration", {{LDAP_MOD_ADD, "description", {"x"}}}, 32},
      {"a value to delete that is not there", root(), "cn=Front End, cn=Configuration",
       {{LDAP_MOD_DELETE, "description", {"x"}}}, 16},
      {"a user", user(), "cn=Front End, cn=Configuration", {{LDAP_MOD_ADD, "description", {"x"}}}, 50},
      {"a user on a missing entry", user(), "cn=Nothing, cn=Configuration", {{LDAP_MOD_ADD, "description", {"x"}}},
       50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read again for every case, because accepted cases change the file for the following ones.
    const std::string before = file();
    EXPECT_EQ(modify(c.who, c.dn.c_str(), c.mods), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(file(), before) << "a refusal leaves the file as it was";
    } else {
      // Holds for the "present value" cases too: the new text names the same DN but is spelled
      // differently, for example CN=Admin for cn=admin, so the file changes without an identity
      // clash.
      EXPECT_NE(file(), before);
      // The copy is taken before the write, so after a success it equals the text read at the
      // start of this case.
      EXPECT_EQ(wevtest::readFile(path_ + ".save"), before) << "the previous file is the save file";
    }
  }
}

// A master server (no administrator) adds suffixes to the relational back
// end's entry and does nothing else.
TEST_F(ConfStoreTest, AMasterServerAddsSuffixesOnly) {
  // A minimal entry for the host's list of master servers, zeroed so that it has no successor. Its
  // DN is a literal that is read, not changed.
  _MasterSrvInfo master{};
  master.dn = const_cast<char*>("cn=Master, o=Example");
  _MasterSrvInfo* saved = g_masterSrvInfoList;
  g_masterSrvInfoList = &master;
  // The flags are those of an ordinary user, so just the DN, matched in normalised form with the
  // list, sets this requester apart. The case "no master server" uses the same flags with another
  // DN.
  const Requester server{0x1, "CN=MASTER,O=EXAMPLE", 0};
  struct Case {
    const char* what;
    Requester who;
    std::string dn;
    std::vector<Mod> mods;
    int rc;
  } cases[] = {
      {"a replace", server, kRdbm, {{LDAP_MOD_REPLACE, "orv-slapdSuffix", {"o=One"}}}, 50},
      {"a further attribute", server, kRdbm,
       {{LDAP_MOD_ADD, "orv-slapdSuffix", {"o=One"}}, {LDAP_MOD_ADD, "description", {"x"}}}, 50},
      {"another entry", server, "cn=Front End, cn=Configuration", {{LDAP_MOD_ADD, "orv-slapdSuffix", {"o=One"}}}, 50},
      {"no master server", user(), kRdbm, {{LDAP_MOD_ADD, "orv-slapdSuffix", {"o=One"}}}, 50},
      {"two suffixes in two records", server, kRdbm,
       {{LDAP_MOD_ADD, "orv-slapdSuffix", {"o=One"}}, {LDAP_MOD_ADD, "orv-slapdSuffix", {"o=Two"}}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = file();
    EXPECT_EQ(modify(c.who, c.dn.c_str(), c.mods), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(file(), before);
    }
  }
  // The checks in the loop are not fatal, so this line is reached and the global does not keep
  // pointing at a local of this test.
  g_masterSrvInfoList = saved;
  // The two records reached the file as one attribute with both values.
  Sent s = search(root(), kRdbm, 0);
  const auto* suffixes = values(s, kRdbm, "orv-slapdSuffix");
  ASSERT_NE(suffixes, nullptr);
  // The suffix from kConfig stays in front, and the added values follow in the order of the
  // modifications.
  EXPECT_EQ(*suffixes, (std::vector<std::string>{"o=Example", "o=One", "o=Two"}));
}

// Listening addresses of the server entry must be this host's; the text
// names the address.
TEST_F(ConfStoreTest, ListeningAddressesAreThisHosts) {
  std::string text;
  // The address belongs to a block reserved for documentation, so no host should have it; the
  // loopback address in the next accepted change is one a host normally does have.
  EXPECT_EQ(modify(root(), "cn=Configuration", {{LDAP_MOD_ADD, "orv-slapdIpAddress", {"192.0.2.1"}}}, &text), 19);
  EXPECT_EQ(text, "IP address 192.0.2.1 is not defined for this system.");
  EXPECT_EQ(modify(root(), "cn=Configuration", {{LDAP_MOD_ADD, "orv-slapdIpAddress", {"127.0.0.1"}}}, &text), 0);
  // The success text is empty, not "<null>", so the refusal's message was replaced by an empty
  // string.
  EXPECT_EQ(text, "");
  // A delete without values removes the attribute as a whole, which leaves the entry without an
  // address for the next step.
  EXPECT_EQ(modify(root(), "cn=Configuration", {{LDAP_MOD_DELETE, "orv-slapdIpAddress", {}}}), 0);
  EXPECT_EQ(file().find("orv-slapdIpAddress"), std::string::npos);
  // An address the entry already holds does not refuse other changes.
  {
    std::string text = file();
    // Replacing zero characters inserts the line in front of an attribute of cn=Configuration, so
    // it becomes part of that entry. Writing the file directly gets past the address check of a
    // modify.
    text.replace(text.find("orv-slapdAdminGroupEnabled"), 0, "orv-slapdIpAddress: 192.0.2.1\n");
    std::ofstream(path_) << text;
  }
  // Accepted with the foreign address still in the entry, because only addresses named by the
  // request are checked.
  EXPECT_EQ(modify(root(), "cn=Configuration", {{LDAP_MOD_ADD, "orv-slapdServerId", {"0123"}}}), 0);
  // The same address the entry already holds is refused once the request itself sets it.
  EXPECT_EQ(modify(root(), "cn=Configuration", {{LDAP_MOD_REPLACE, "orv-slapdIpAddress", {"192.0.2.1"}}}), 19);
  // Entries other than the server's are not looked at.
  EXPECT_EQ(modify(root(), "cn=Front End, cn=Configuration", {{LDAP_MOD_ADD, "orv-slapdIpAddress", {"192.0.2.1"}}}),
            0);
}

// Another log may not write to the audit log's file, by whatever path
// names it.
TEST_F(ConfStoreTest, AnotherLogMayNotUseTheAuditFile) {
  // An ordinary log entry next to the audit entry; it is the one whose log path is varied.
  const char* other = "cn=Other Log, cn=Log Management, cn=Configuration";
  const char* audit = "cn=Audit, cn=Log Management, cn=Configuration";
  // No file in the audit entry: the default one.
  EXPECT_EQ(modify(root(), other, {{LDAP_MOD_ADD, "orv-slapdLog", {"/var/wevldap/V6.0/audit.log"}}}), 53);
  const std::string logs = dir_ + "/logs";
  ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((logs + "/sub").c_str(), 0700), 0);
  // The file has to exist, so that a link or a path with ".." can be resolved to it.
  std::ofstream(logs + "/audit.log").flush();
  ASSERT_EQ(symlink((logs + "/audit.log").c_str(), (dir_ + "/link.log").c_str()), 0);
  // From here on the audit entry names a file of its own, which replaces the default path in the
  // comparison. The object class comes in the same request as the attribute.
  EXPECT_EQ(modify(root(), audit,
                   {{LDAP_MOD_ADD, "objectclass", {"orv-auditConfig"}},
                    {LDAP_MOD_ADD, "orv-slapdLog", {(logs + "/audit.log").c_str()}}}),
            0)
      << "the audit entry's own file is not checked";
  // The first three paths lead to the audit file directly, through a link and through a parent
  // step. The last shows that another file in the same directory is accepted.
  struct Case {
    std::string path;
    int rc;
  } cases[] = {
      {logs + "/audit.log", 53},
      {dir_ + "/link.log", 53},
      {logs + "/sub/../audit.log", 53},
      {logs + "/AUDIT.LOG", 53},  // no such file: compared by name, case ignored
      {logs + "/other.log", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A refused replace leaves the entry unchanged, so the cases do not depend on one another.
    EXPECT_EQ(modify(root(), other, {{LDAP_MOD_REPLACE, "orv-slapdLog", {c.path.c_str()}}}), c.rc);
  }
  // Neither the entry nor the place in the request matters: this is not a log entry, and the log
  // path stands in the second modification.
  EXPECT_EQ(modify(member1(), "cn=Front End, cn=Configuration",
                   {{LDAP_MOD_ADD, "description", {"x"}}, {LDAP_MOD_ADD, "orv-slapdLog", {(dir_ + "/link.log").c_str()}}}),
            53);
}

// With the administrator password policy on, new administrator and
// supplier passwords must pass it; off, they are not checked. A password
// the root administrator sets ends the identity's lock.
TEST_F(ConfStoreTest, ThePasswordPolicy) {
  // The policy entry starts switched off. Its limits, at least 8 characters and a lock after one
  // failure, are the numbers the cases below are built on.
  std::ofstream(path_, std::ios::app) << kSupplier
                                      << "dn: cn=PwdPolicy Admin, cn=Configuration\nobjectclass: top\n"
                                         "objectclass: orv-slapdPwdPolicyAdmin\ncn: PwdPolicy Admin\n"
                                         "orv-slapdConfigPwdPolicyOn: false\npwdMinLength: 8\n"
                                         "pwdLockout: true\npwdMaxFailure: 1\n\n";
  char* saved = g_configFile;
  // The global lends out the text owned by path_, and the old value is put back at the end of the
  // test.
  g_configFile = const_cast<char*>(path_.c_str());
  const char* policy = "cn=PwdPolicy Admin, cn=Configuration";
  // Five characters are below the minimum of 8 but accepted, because the policy is still off.
  EXPECT_EQ(modify(root(), "cn=Configuration", {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"short"}}}), 0);
  // A member may not switch the policy; the refusal leaves it off, so the following change by root
  // is what turns it on.
  EXPECT_EQ(modify(member1(), policy, {{LDAP_MOD_REPLACE, "orv-slapdConfigPwdPolicyOn", {"true"}}}), 50);
  ASSERT_EQ(modify(root(), policy, {{LDAP_MOD_REPLACE, "orv-slapdConfigPwdPolicyOn", {"true"}}}), 0);
  // The lengths sit around the minimum of 8: "short" has 5 and "abc" 3, both refused with 19, and
  // "longer12" has exactly 8 and passes. The last case has a password of valid length, so its 32
  // comes from the entry not being a supplier.
  struct Case {
    const char* what;
    Requester who;
    std::string dn;
    std::vector<Mod> mods;
    int rc;
  } cases[] = {
      {"root's too short", root(), "cn=Configuration", {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"short"}}}, 19},
      {"root's long enough", root(), "cn=Configuration", {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"longer12"}}}, 0},
      {"a member's own too short", member1(), kMember1, {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"abc"}}}, 19},
      {"a supplier's too short", root(), "cn=Supplier, cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdMasterPW", {"abc"}}}, 19},
      {"a supplier password of no supplier", root(), "cn=Front End, cn=Configuration",
       {{LDAP_MOD_REPLACE, "orv-slapdMasterPW", {"abcdefgh"}}}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = file();
    EXPECT_EQ(modify(c.who, c.dn.c_str(), c.mods), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(file(), before);
    }
  }
  // An add is checked like a modify. The refused one creates nothing, so the same DN can be used
  // again with a password of exactly 8 characters.
  EXPECT_EQ(add(root(), kMember3, memberAttrs("Member3", "cn=third,o=example", nullptr, nullptr, "abc")), 19);
  EXPECT_EQ(add(root(), kMember3, memberAttrs("Member3", "cn=third,o=example", nullptr, nullptr, "abcdefgh")), 0);
  // A locked member is unlocked by the new password.
  ASSERT_EQ(pwdAdminRecordFailure("cn=Second Admin, o=Example"), 0);
  int locked = 0;
  ASSERT_EQ(pwdIsAdminAccountLocked(&locked, findAdminPWDPAttrib("cn=Second Admin, o=Example")), 0);
  // Fatal, since the unlocking below would prove nothing if one recorded failure had not locked
  // the identity under pwdMaxFailure 1.
  ASSERT_EQ(locked, 1);
  EXPECT_EQ(modify(root(), "cn=Member2, cn=AdminGroup, cn=Configuration",
                   {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"abcdefgh"}}}),
            0);
  // The state is looked up again instead of reusing the earlier pointer, because the modify may
  // have changed the identity's record.
  EXPECT_EQ(pwdIsAdminAccountLocked(&locked, findAdminPWDPAttrib("cn=Second Admin, o=Example")), 0);
  EXPECT_EQ(locked, 0);
  // An identity with nothing left to reset ("go on" from the policy) is
  // no failure of the change, with lockout off too.
  ASSERT_EQ(modify(root(), policy, {{LDAP_MOD_REPLACE, "pwdLockout", {"false"}}}), 0);
  // The lock was already ended by the change above, so this one has nothing to reset and must
  // still answer 0.
  EXPECT_EQ(modify(root(), "cn=Member2, cn=AdminGroup, cn=Configuration",
                   {{LDAP_MOD_REPLACE, "orv-slapdAdminPW", {"abcdefgh2"}}}),
            0);
  g_configFile = saved;
}

// A successful change keeps the file's mode.
TEST_F(ConfStoreTest, AChangeKeepsTheFilesMode) {
  // Narrower than the mode a new file usually gets, so a rewrite that creates a new file without
  // carrying the mode over would show.
  ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
  ASSERT_EQ(modify(root(), "cn=Front End, cn=Configuration", {{LDAP_MOD_ADD, "description", {"x"}}}), 0);
  // Both ways of writing are tried, a modify and an add, before the mode is read once.
  ASSERT_EQ(add(root(), "cn=New, cn=Configuration", {{"objectclass", "top"}, {"cn", "New"}}), 0);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode and keeps the permission bits together with
  // set-id and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The back end keeps its handle from one operation to the next; an update
// that fails after the loaded tree took the change (here the save file
// cannot be written) must not leave that change visible or written later.
TEST_F(ConfStoreTest, AFailedWriteLeavesNoChangeBehind) {
  const char* fe = "cn=Front End, cn=Configuration";
  ASSERT_EQ(search(root(), fe, 0).rc, 0);  // the kept handle holds the file
  const std::string before = file();
  // A directory under the save file's name makes it impossible to write the copy, while the
  // configuration file itself stays writable.
  ASSERT_EQ(mkdir((path_ + ".save").c_str(), 0700), 0);
  // Only failure is required; the exact code is not part of what is tested here.
  EXPECT_NE(modify(root(), fe, {{LDAP_MOD_ADD, "description", {"lost"}}}), 0);
  // With the obstacle gone the next update can succeed. rmdir accepts just an empty directory, so
  // nothing was written into it either.
  ASSERT_EQ(rmdir((path_ + ".save").c_str()), 0);
  EXPECT_EQ(file(), before);
  Sent s = search(root(), fe, 0);
  // Null shows that the search read the file again: the tree changed by the failed modify would
  // still have the description.
  EXPECT_EQ(values(s, fe, "description"), nullptr) << "the failed change is not served";
  ASSERT_EQ(modify(root(), fe, {{LDAP_MOD_ADD, "description", {"kept"}}}), 0);
  // A successful update writes out the loaded tree, so a change left over from the failure would
  // reach the file at this point, next to the new value.
  EXPECT_EQ(file().find("lost"), std::string::npos) << file();
  EXPECT_NE(file().find("description: kept"), std::string::npos);
}
