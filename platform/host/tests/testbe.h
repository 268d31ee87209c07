// testbe.h - puts the in-memory test back end (testbe.cpp) on a suffix.
//
// testbe_attach loads the library with newPlugin (database type, init
// function testbe_init), makes a back-end record for the suffixes, binds
// the functions the init function registered (by slot number), runs its
// init function (-19) and links the record at the head of g_backends;
// testbe_detach undoes all of it. For tests, single-threaded set-up.
#ifndef WEV_HOST_TESTS_TESTBE_H
#define WEV_HOST_TESTS_TESTBE_H

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"

struct TestBackend {
  _Backend* be = nullptr;
  Slapi_Plugin* plugin = nullptr;
};

template <class F>
inline void testbe_bind_slot(Slapi_Plugin* p, int slot, F* field) {
  void* fn = nullptr;
  if (slapi_pblock_get(p->plg_pb, slot, &fn) == 0) *field = reinterpret_cast<F>(fn);
}

// lib: path of libtestbe.so (in CMake: $<TARGET_FILE:libtestbe>); args as
// newPlugin takes them.
inline TestBackend testbe_attach(const char* lib, std::initializer_list<const char*> suffixes,
                                 int argc = 0, char** argv = nullptr) {
  TestBackend t;
  t.plugin = newPlugin(SLAPI_PLUGIN_DATABASE, lib, "testbe_init", argc, argv);
  if (!t.plugin) return t;
  t.be = static_cast<_Backend*>(calloc(1, sizeof(_Backend)));
  for (const char* s : suffixes) charray_add(&t.be->be_suffix, strdup(s));
  t.be->be_type = strdup("test");
  t.be->be_caller = BE_CALLER_SERVER;
  t.be->be_size_limit = SLAPD_DEFAULT_SIZELIMIT;
  t.be->be_time_limit = SLAPD_DEFAULT_TIMELIMIT;
  Slapi_Plugin* p = t.plugin;
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_BIND_FN, &t.be->be_bind);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_UNBIND_FN, &t.be->be_unbind);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_SEARCH_FN, &t.be->be_search);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_COMPARE_FN, &t.be->be_compare);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_MODIFY_FN, &t.be->be_modify);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_MODRDN_FN, &t.be->be_modrdn);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_ADD_FN, &t.be->be_add);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_DELETE_FN, &t.be->be_delete);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_ABANDON_FN, &t.be->be_abandon);
  testbe_bind_slot(p, SLAPI_PLUGIN_DB_INIT_FN, &t.be->be_init);
  testbe_bind_slot(p, SLAPI_PLUGIN_CLOSE_FN, &t.be->be_close);
  testbe_bind_slot(p, SLAPI_PLUGIN_TRAN_COMMIT_FN, &t.be->be_tran_commit);
  testbe_bind_slot(p, SLAPI_PLUGIN_TRAN_ROLLBACK_FN, &t.be->be_tran_rollback);
  testbe_bind_slot(p, SLAPI_PLUGIN_TRAN_REPL_OPS_FN, &t.be->be_tran_do_repl_ops);
  insertPlugin(t.be, t.plugin);
  if (t.be->be_init) {
    slapi_set_thread_backend(t.be);
    t.be->be_init(t.be);
    slapi_set_thread_backend(nullptr);
  }
  t.be->be_next = g_backends;
  g_backends = t.be;
  return t;
}

inline void testbe_detach(TestBackend& t) {
  if (!t.be) {
    slapi_plugin_free(t.plugin);
    t.plugin = nullptr;
    return;
  }
  for (_Backend** b = &g_backends; *b; b = &(*b)->be_next)
    if (*b == t.be) {
      *b = t.be->be_next;
      break;
    }
  if (t.be->be_close) t.be->be_close(t.be);
  slapi_plugins_release(t.be, 1);  // unloads the test back end with its other plug-ins
  charray_free(t.be->be_suffix);
  free(t.be->be_type);
  free(t.be);
  t = TestBackend{};
}

// The test back end's post-operation plug-in inserted on be (from lib, the
// test back end's library); its counter of the adds and deletes it followed,
// or null when it could not be loaded.
typedef void (*TestbePostopCounts)(int* adds, int* deletes);
inline TestbePostopCounts testbe_insert_postop(const char* lib, _Backend* be) {
  Slapi_Plugin* post = newPlugin(SLAPI_PLUGIN_POSTOPERATION, lib, "testbe_postop_init", 0, nullptr);
  if (!post || insertPlugin(be, post) != 0) return nullptr;
  return reinterpret_cast<TestbePostopCounts>(dlsym(post->plg_handle, "testbe_postop_counts"));
}

// One internal operation's result block, freed on destruction.
struct TestResult {
  slapi_pblock* pb;
  explicit TestResult(slapi_pblock* p) : pb(p) {}
  ~TestResult() {
    slapi_free_search_results_internal(pb);
    slapi_pblock_destroy(pb);
  }
  int rc() const {
    int v = -1;
    EXPECT_EQ(slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_RESULT, &v), 0);
    return v;
  }
  int count() const {
    int v = -1;
    EXPECT_EQ(slapi_pblock_get(pb, SLAPI_NENTRIES, &v), 0);
    return v;
  }
  std::vector<std::string> dns() const {
    entry** es = nullptr;
    slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
    std::vector<std::string> out;
    for (entry** e = es; e && *e; ++e) out.emplace_back((*e)->e_ndn);
    return out;
  }
  entry* first() const {
    entry** es = nullptr;
    slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &es);
    return es ? es[0] : nullptr;
  }
};

// Text modifications for the internal add and modify calls.
struct TestMods {
  std::deque<std::string> types;  // stable addresses for mod_type
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<char*>> values;
  std::vector<LDAPMod> mods;
  std::vector<LDAPMod*> ptrs;
  TestMods& add(int op, const std::string& type, std::vector<std::string> vals) {
    texts.push_back(std::move(vals));
    types.push_back(type);
    LDAPMod m{};
    m.mod_op = op;
    m.mod_type = const_cast<char*>(types.back().c_str());
    mods.push_back(m);
    return *this;
  }
  LDAPMod** get() {
    values.clear();
    ptrs.clear();
    for (size_t i = 0; i < mods.size(); ++i) {
      std::vector<char*> v;
      for (auto& t : texts[i]) v.push_back(const_cast<char*>(t.c_str()));
      v.push_back(nullptr);
      values.push_back(v);
    }
    for (size_t i = 0; i < mods.size(); ++i) {
      mods[i].mod_values = values[i].data();
      ptrs.push_back(&mods[i]);
    }
    ptrs.push_back(nullptr);
    return ptrs.data();
  }
};

#endif  // WEV_HOST_TESTS_TESTBE_H
