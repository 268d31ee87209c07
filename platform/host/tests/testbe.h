// testbe.h - puts the in-memory test back end (testbe.cpp) on a suffix.
//
// testbe_attach loads the library with newPlugin (database type, init
// function testbe_init), makes a back-end record for the suffixes, binds
// the functions the init function registered (by slot number), runs its
// init function (-19) and links the record at the head of g_backends;
// testbe_detach undoes all of it. For tests, single-threaded set-up.
#ifndef WEV_HOST_TESTS_TESTBE_H
#define WEV_HOST_TESTS_TESTBE_H

#include <stdlib.h>
#include <string.h>

#include <initializer_list>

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

// lib: path of libtestbe.so; args as newPlugin takes them.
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

#endif  // WEV_HOST_TESTS_TESTBE_H
