// The change-log plug-in's writers, guards and start-up on back-end
// records of the test's own, with the host's change-log write replaced by
// a recorder (the store's side runs in changelog_wire_test).
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/include/srvutil.h"
#include "plugins/changelog/changelog.h"

namespace {

// What the host's change-log add answers: each call takes the next code
// of the script (the last one repeats); an empty script passes through.
std::vector<int> g_script;
size_t g_next = 0;
std::vector<std::string> g_numbers;  // the change numbers the writer tried

}  // namespace

extern "C" int slapi_add_to_changelog(entry* e, const char* suffix, const char* number, Operation* op) {
  if (g_script.empty()) {
    using Fn = int (*)(entry*, const char*, const char*, Operation*);
    static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "slapi_add_to_changelog"));
    return real ? real(e, suffix, number, op) : 80;
  }
  g_numbers.push_back(number ? number : "");
  int rc = g_script[g_next < g_script.size() ? g_next : g_script.size() - 1];
  ++g_next;
  return rc;
}

namespace {

template <typename F>
SlapiFunc fn(F f) {
  return reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(f));
}

// A back end as the host makes it, with a change-writer table.
struct FakeBackend {
  _Backend be{};
  ReplInfoCB repl{};
  FakeBackend() {
    be.be_replInfoCB = &repl;
    pthread_mutex_init(&be.be_cl_mutex, nullptr);
  }
  ~FakeBackend() {
    pthread_mutex_destroy(&be.be_cl_mutex);
    if (be.be_pb) slapi_pblock_destroy(be.be_pb);
  }
};

// The writers each fake back end had before the plug-in: they count
// their calls per back end.
std::vector<_Backend*> g_keptCalls;
std::vector<char> g_keptWhich;  // which of the two writers each call reached
int keptAdd(_Backend* be, Connection*, Operation*, const char*, entry*) {
  g_keptCalls.push_back(be);
  g_keptWhich.push_back('a');
  return 0;
}
int otherKeptAdd(_Backend* be, Connection*, Operation*, const char*, entry*) {
  g_keptCalls.push_back(be);
  g_keptWhich.push_back('b');
  return 0;
}

class ChangeLogWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    changelog::resetForTests();
    g_script.clear();
    g_next = 0;
    g_numbers.clear();
    g_keptCalls.clear();
    g_keptWhich.clear();
    slapi_pblock* pb = slapi_pblock_new();
    int argc = 1;
    char* argv[] = {const_cast<char*>("cn=changelog"), nullptr};
    slapi_pblock_set(pb, SLAPI_PLUGIN_ARGC, &argc);
    slapi_pblock_set(pb, SLAPI_PLUGIN_ARGV, argv);
    ASSERT_EQ(CLInit(pb), 0);
    void* start = nullptr;
    EXPECT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_START_FN, &start), 0);
    EXPECT_EQ(start, reinterpret_cast<void*>(CLStartFn));
    slapi_pblock_destroy(pb);
    // The change-log back end's block as the configuration reader leaves it.
    cl_.be.be_pb = slapi_pblock_new();
    int zero = 0;
    slapi_pblock_set(cl_.be.be_pb, SLAPI_CL_INFO, nullptr);
    slapi_pblock_set(cl_.be.be_pb, SLAPI_CL_MAX_ENTRIES, &zero);
    slapi_pblock_set(cl_.be.be_pb, SLAPI_CL_MAX_AGE, &zero);
    ASSERT_EQ(slapi_register_changelog_suffix("cn=changelog", &cl_.be), 0);
  }
  void TearDown() override {
    slapi_register_changelog_suffix("cn=changelog", nullptr);
    changelog::resetForTests();
    g_script.clear();
  }

  int start(FakeBackend& b) {
    slapi_pblock* pb = slapi_pblock_new();
    slapi_pblock_set(pb, SLAPI_BACKEND, &b.be);
    int rc = CLStartFn(pb);
    slapi_pblock_destroy(pb);
    return rc;
  }

  // clInfo as the change-log back end's first start makes it, without a
  // store behind it.
  void haveClInfo(int next) {
    changelog::clInfo = new cl_info;
    changelog::clInfo->putBackend(&cl_.be);
    changelog::clInfo->putChNumber(next);
  }

  static int add(FakeBackend& b, entry* e) {
    auto w = reinterpret_cast<int (*)(_Backend*, Connection*, Operation*, const char*, entry*)>(
        reinterpret_cast<void*>(b.repl.addAddChangeEntry));
    return w(&b.be, nullptr, nullptr, e ? e->e_ndn : "CN=X", e);
  }

  FakeBackend cl_;
};

entry* makeEntry(const char* dn, int selector) {
  entry* e = slapi_entry_alloc();
  e->e_dn = strdup(dn);
  e->e_ndn = slapi_dn_normalize_v3(dn);
  e->e_changelog_selector = selector;
  return e;
}

// Each back end's writer passes the change on to the writer that back end
// had, never to another's; a back end that had none gets 0; a second start
// of a back end keeps what the first start kept.
TEST_F(ChangeLogWriters, EachBackEndCallsItsOwnDisplacedWriter) {
  FakeBackend a, b, none;
  a.repl.addAddChangeEntry = fn(keptAdd);
  b.repl.addAddChangeEntry = fn(otherKeptAdd);
  for (FakeBackend* f : {&a, &b, &none}) ASSERT_EQ(start(*f), 0);
  ASSERT_EQ(start(a), 0);
  for (FakeBackend* f : {&a, &b, &none})
    EXPECT_EQ(f->repl.addAddChangeEntry, fn(CL_AddAddChangeEntry));
  // Before the change-log back end started (no clInfo): passed on only.
  entry* e = makeEntry("cn=x,o=a", 0);
  EXPECT_EQ(add(a, e), 0);
  EXPECT_EQ(add(b, e), 0);
  EXPECT_EQ(add(none, e), 0);
  EXPECT_EQ(g_keptCalls, (std::vector<_Backend*>{&a.be, &b.be}));
  EXPECT_EQ(g_keptWhich, (std::vector<char>{'a', 'b'}));
  EXPECT_TRUE(g_numbers.empty());
  entry_free(e);
}

// The selector: 1 (and the 0 nothing sets) takes a number and writes;
// any other value reaches only the kept writer and takes no number.
TEST_F(ChangeLogWriters, SelectorOtherThanOneReachesOnlyTheKeptWriter) {
  FakeBackend a;
  a.repl.addAddChangeEntry = fn(keptAdd);
  ASSERT_EQ(start(a), 0);
  haveClInfo(5);
  g_script = {0};
  struct Case {
    int selector;
    bool logged;
  } cases[] = {{1, true}, {0, true}, {2, false}, {-1, false}};
  long expected = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    g_numbers.clear();
    g_keptCalls.clear();
    entry* e = makeEntry("cn=x,o=a", c.selector);
    EXPECT_EQ(add(a, e), 0);
    entry_free(e);
    EXPECT_EQ(g_keptCalls.size(), 1u);
    if (c.logged) ++expected;
    EXPECT_EQ(g_numbers.size(), c.logged ? 1u : 0u);
    EXPECT_EQ(changelog::clInfo->getChNumberl(), expected);
  }
}

// A number taken (68) is skipped for the next one; endless 68 fails the
// writer with 68 after the bound, the kept writer not called and the
// count untouched.
TEST_F(ChangeLogWriters, TakenNumbersAreSkippedAndEndlessRefusalIsBounded) {
  FakeBackend a;
  a.repl.addAddChangeEntry = fn(keptAdd);
  ASSERT_EQ(start(a), 0);
  haveClInfo(7);
  entry* e = makeEntry("cn=x,o=a", 1);
  g_script = {68, 0};
  EXPECT_EQ(add(a, e), 0);
  EXPECT_EQ(g_numbers, (std::vector<std::string>{"7", "8"}));
  EXPECT_EQ(changelog::clInfo->getChNumberl(), 9);
  EXPECT_EQ(g_keptCalls.size(), 1u);
  EXPECT_EQ(changelog::clInfo->getNumEntries(), 1);

  g_script = {68};
  g_next = 0;
  g_numbers.clear();
  g_keptCalls.clear();
  EXPECT_EQ(add(a, e), 68);
  EXPECT_EQ(g_numbers.size(), static_cast<size_t>(CL_RETRY_ATTEMPTS));
  EXPECT_EQ(g_numbers.front(), "9");
  EXPECT_TRUE(g_keptCalls.empty());
  EXPECT_EQ(changelog::clInfo->getNumEntries(), 1);
  // Other refusals end the writer at once.
  g_script = {53};
  g_numbers.clear();
  EXPECT_EQ(add(a, e), 53);
  EXPECT_EQ(g_numbers.size(), 1u);
  EXPECT_TRUE(g_keptCalls.empty());
  entry_free(e);
}

// The guards of the change-log back end: the root entry is neither
// added, deleted, renamed nor made a replication context (compared in its
// normal form, as the stores pass DNs); everything else passes.
TEST_F(ChangeLogWriters, GuardsProtectTheRootEntryOnly) {
  using DnWriter = int (*)(_Backend*, Connection*, Operation*, const char*, entry*);
  struct Case {
    const char* dn;
    int rc;
  } cases[] = {{"cn=changelog", 92}, {"CN=CHANGELOG", 92}, {"cn = ChangeLog", 92},
               {"changenumber=1,cn=changelog", 0}, {"cn=changelog,o=x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dn);
    for (DnWriter w : {ST_AddAddChangeEntry, ST_AddDeleteChangeEntry})
      EXPECT_EQ(w(nullptr, nullptr, nullptr, c.dn, nullptr), c.rc);
    EXPECT_EQ(ST_AddModRdnChangeEntry(nullptr, nullptr, nullptr, c.dn, 1, "cn=x", nullptr, nullptr, nullptr), c.rc);
    EXPECT_EQ(ST_AddAddChangeEntryNoCheck(nullptr, nullptr, nullptr, c.dn, nullptr), 0);
  }
  struct ModCase {
    const char* what;
    int op;
    const char* type;
    const char* value;
    const char* dn;
    int rc;
  } mods[] = {
      {"add", LDAP_MOD_ADD, "objectclass", "orv-replicationContext", "CN=CHANGELOG", 92},
      {"replace, other case", LDAP_MOD_REPLACE, "objectClass", "ORV-REPLICATIONCONTEXT", "CN=CHANGELOG", 92},
      {"binary values", LDAP_MOD_ADD | LDAP_MOD_BVALUES, "objectclass", "orv-replicationContext", "CN=CHANGELOG", 92},
      {"delete", LDAP_MOD_DELETE, "objectclass", "orv-replicationContext", "CN=CHANGELOG", 0},
      {"another class", LDAP_MOD_ADD, "objectclass", "container", "CN=CHANGELOG", 0},
      {"another attribute", LDAP_MOD_ADD, "description", "orv-replicationContext", "CN=CHANGELOG", 0},
      {"a change entry", LDAP_MOD_ADD, "objectclass", "orv-replicationContext", "CHANGENUMBER=1,CN=CHANGELOG", 0},
  };
  for (const ModCase& m : mods) {
    SCOPED_TRACE(m.what);
    char* values[] = {const_cast<char*>("top"), const_cast<char*>(m.value), nullptr};
    berval b0{3, const_cast<char*>("top")}, b1{static_cast<ber_len_t>(strlen(m.value)), const_cast<char*>(m.value)};
    berval* bvalues[] = {&b0, &b1, nullptr};
    LDAPMod mod{};
    mod.mod_op = m.op;
    mod.mod_type = const_cast<char*>(m.type);
    if (m.op & LDAP_MOD_BVALUES)
      mod.mod_bvalues = bvalues;
    else
      mod.mod_values = values;
    EXPECT_EQ(ST_AddModifyChangeEntry(nullptr, nullptr, nullptr, m.dn, &mod, nullptr), m.rc);
  }
  EXPECT_EQ(ST_AddModifyChangeEntry(nullptr, nullptr, nullptr, "CN=CHANGELOG", nullptr, nullptr), 0);
}

// The change-log back end's start puts the guards in its table and the
// cleanup only with a positive age; a start without its block fails.
TEST_F(ChangeLogWriters, StartRegistersTheCleanupOnlyForAPositiveAge) {
  struct Case {
    int age;
    bool cleanup;
  } cases[] = {{24, true}, {0, false}, {-3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    slapi_pblock_set(cl_.be.be_pb, SLAPI_CL_MAX_AGE, const_cast<int*>(&c.age));
    FakeBackend a;
    ASSERT_EQ(start(a), 0);
    void* fn = reinterpret_cast<void*>(1);
    ASSERT_EQ(slapi_pblock_get(cl_.be.be_pb, SLAPI_CL_CLEANUP_FN, &fn), 0);
    EXPECT_EQ(fn, c.cleanup ? reinterpret_cast<void*>(CLCleanup) : nullptr);
  }
  // The first start of the change-log back end takes negative limits as
  // 0 (it fails after that here: there is no store behind it).
  const int negative = -4;
  slapi_pblock_set(cl_.be.be_pb, SLAPI_CL_MAX_ENTRIES, const_cast<int*>(&negative));
  slapi_pblock_set(cl_.be.be_pb, SLAPI_CL_MAX_AGE, const_cast<int*>(&negative));
  EXPECT_EQ(start(cl_), 1);
  ASSERT_NE(changelog::clInfo, nullptr);
  EXPECT_EQ(changelog::clInfo->getMaxEntries(), 0);
  EXPECT_EQ(changelog::clInfo->getMaxAge(), 0);
  delete changelog::clInfo;
  changelog::clInfo = nullptr;
  // A later start of the change-log back end (clInfo exists): the guards.
  haveClInfo(1);
  slapi_pblock_set(cl_.be.be_pb, SLAPI_CL_INFO, changelog::clInfo);
  ASSERT_EQ(start(cl_), 0);
  EXPECT_EQ(cl_.repl.addAddChangeEntry, fn(ST_AddAddChangeEntry));
  EXPECT_EQ(cl_.repl.addDeleteChangeEntry, fn(ST_AddDeleteChangeEntry));
  EXPECT_EQ(cl_.repl.addModifyChangeEntry, fn(ST_AddModifyChangeEntry));
  EXPECT_EQ(cl_.repl.addModRdnChangeEntry, fn(ST_AddModRdnChangeEntry));
  // No change-log back end for the suffix.
  slapi_register_changelog_suffix("cn=changelog", nullptr);
  FakeBackend b;
  EXPECT_EQ(start(b), -1);
  // fixChangetable knows two kinds only and touches nothing for others.
  EXPECT_EQ(fixChangetable(2, 5), 1);
  EXPECT_EQ(fixChangetable(-1, 5), 1);
  EXPECT_EQ(changelog::clInfo->getBeginChNum(), 1);
}

TEST(ChangeLogInit, NeedsTheSuffix) {
  changelog::resetForTests();
  slapi_pblock* pb = slapi_pblock_new();
  EXPECT_EQ(CLInit(pb), -1);  // no arguments at all
  int argc = 0;
  char* argv[] = {nullptr};
  slapi_pblock_set(pb, SLAPI_PLUGIN_ARGC, &argc);
  slapi_pblock_set(pb, SLAPI_PLUGIN_ARGV, argv);
  EXPECT_EQ(CLInit(pb), -1);
  slapi_pblock_destroy(pb);
  EXPECT_EQ(changelog::suffix(), nullptr);
}

}  // namespace
