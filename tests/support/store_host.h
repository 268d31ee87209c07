/*
 * store_host.h - the relational store started as the host starts it:
 * libsqlstore.so loaded through newPlugin, a back-end record whose slots
 * are the ones the store's init function set, and the configuration
 * calls of the three phases made through the configuration slot with the
 * block the configuration reader builds ({130, 42, 43, -9}).
 *
 * Header only: the test links libplugapi (and libsrvutil), which the
 * loaded store shares with it. The store reads WEV_BUILD_LIB for the
 * library's directory.
 */
#ifndef WEV_TESTS_SUPPORT_STORE_HOST_H
#define WEV_TESTS_SUPPORT_STORE_HOST_H

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_backend.h"

namespace wevtest {

// One call of the back end's configuration slot with the block the
// configuration reader builds; phase 0 carries one attribute and its value.
inline int storeConfigCall(_Backend* be, int phase, std::vector<std::string> args = {}) {
  if (!be->be_config) return -1;
  slapi_pblock* pb = slapi_pblock_new();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  slapi_pblock_set(pb, SLAPI_BACKEND, be);
  if (phase == 0) {
    slapi_pblock_set(pb, SLAPI_CONFIG_ARGC, &argc);
    slapi_pblock_set(pb, SLAPI_CONFIG_ARGV, argv.data());
  }
  slapi_pblock_set(pb, SLAPI_CONFIG_PHASE, &phase);
  slapi_set_thread_backend(be);
  int rc = be->be_config(pb);
  slapi_pblock_destroy(pb);
  return rc;
}

class StoreHost {
 public:
  explicit StoreHost(be_callers mode = BE_CALLER_SERVER) {
    const char* dir = getenv("WEV_BUILD_LIB");
    const std::string lib = std::string(dir ? dir : ".") + "/libsqlstore.so";
    // The host keeps a back end's library for the life of the process; so
    // does the test, so that what the store keeps process-wide stays
    // reachable after the plug-in record is freed.
    nodelete_ = dlopen(lib.c_str(), RTLD_NOW | RTLD_NODELETE);
    EXPECT_NE(nodelete_, nullptr) << dlerror();
    plugin_ = newPlugin(SLAPI_PLUGIN_DATABASE, lib.c_str(), "rdbm_backend_init", 0, nullptr);
    EXPECT_NE(plugin_, nullptr) << lib;
    be_ = static_cast<_Backend*>(calloc(1, sizeof(_Backend)));
    be_->be_caller = mode;
    be_->be_type = const_cast<char*>("rdbm");
    pthread_mutex_init(&be_->be_attr_cache_mutex, nullptr);
    pthread_cond_init(&be_->be_attr_cache_cond, nullptr);
    pthread_mutex_init(&be_->be_idmap_mutex, nullptr);
    if (!plugin_) return;
    slot(SLAPI_PLUGIN_DB_CONFIG_FN, &be_->be_config);
    slot(SLAPI_PLUGIN_UPDATE_CONFIG_FN, &be_->be_update_config);
    slot(-19, &be_->be_init);
    slot(210, &be_->be_close);
    slot(SLAPI_PLUGIN_DB_BIND_FN, &be_->be_bind);
    slot(SLAPI_PLUGIN_DB_SEARCH_FN, &be_->be_search);
    slot(SLAPI_PLUGIN_DB_COMPARE_FN, &be_->be_compare);
    slot(SLAPI_PLUGIN_DB_MODIFY_FN, &be_->be_modify);
    slot(SLAPI_PLUGIN_DB_MODRDN_FN, &be_->be_modrdn);
    slot(SLAPI_PLUGIN_DB_ADD_FN, &be_->be_add);
    slot(SLAPI_PLUGIN_DB_DELETE_FN, &be_->be_delete);
    slot(-105, &be_->be_tran_commit);
    slot(-106, &be_->be_tran_rollback);
    slot(-107, &be_->be_tran_do_repl_ops);
    if (be_->be_init) EXPECT_EQ(be_->be_init(be_), 0);
  }
  ~StoreHost() {
    close();
    pthread_mutex_destroy(&be_->be_attr_cache_mutex);
    pthread_cond_destroy(&be_->be_attr_cache_cond);
    pthread_mutex_destroy(&be_->be_idmap_mutex);
    free(be_);
    if (plugin_) slapi_plugin_free(plugin_);
    if (nodelete_) dlclose(nodelete_);
  }
  StoreHost(const StoreHost&) = delete;
  StoreHost& operator=(const StoreHost&) = delete;

  _Backend* be() const { return be_; }

  // The store's replication words of the back end (tables, status rows,
  // error log, access test), bound from its slots as the host binds them
  // when a replication plug-in sits on the back end.
  void bindReplicationWords() {
    if (!plugin_) return;
    slot(-72, &be_->be_repl_init);
    slot(-73, &be_->be_repl_teardown);
    slot(-62, &be_->be_repl_insert_to_change);
    slot(-63, &be_->be_repl_insert_to_status);
    slot(-71, &be_->be_repl_get_lastChangeId);
    slot(-66, &be_->be_repl_update_to_status);
    slot(-70, &be_->be_repl_delete_from_status);
    slot(-124, &be_->be_repl_init_change_table);
    slot(-125, &be_->be_repl_drop_table);
    slot(-132, &be_->be_repl_fixup_replstatus);
    slot(-117, &be_->be_replerror_init);
    slot(-118, &be_->be_replerror_count);
    slot(-119, &be_->be_replerror_insert);
    slot(-120, &be_->be_replerror_get);
    slot(-123, &be_->be_replerror_get_IDs);
    slot(-121, &be_->be_replerror_delete_error);
    slot(-122, &be_->be_replerror_delete_agreement);
    slot(-87, &be_->be_test_authority);
    slot(-89, &be_->be_repl_check_migration_complete);
    slot(-91, &be_->be_repl_update_migration_suffix);
    slot(-92, &be_->be_repl_migrate_change_table);
    slot(-93, &be_->be_repl_migrate_status_tables);
    slot(-112, &be_->be_set_running_flag);
    slot(-113, &be_->be_restore_running_flag);
  }

  // One configuration call; phase 0 carries one attribute and its value.
  int config(int phase, std::vector<std::string> args = {}) { return storeConfigCall(be_, phase, std::move(args)); }
  // Phase 0 for each setting, then phases 1 and 2; the first non-zero code.
  int start(const std::vector<std::pair<std::string, std::string>>& settings) {
    for (const auto& [name, value] : settings)
      if (int rc = config(0, {name, value})) return rc;
    if (int rc = config(1)) return rc;
    return config(2);
  }
  // The store's close (rolls back and disconnects its pool); once.
  int close() {
    int rc = 0;
    if (be_->be_close && be_->be_private) rc = be_->be_close(be_);
    be_->be_private = nullptr;
    return rc;
  }

 private:
  template <typename F>
  void slot(int s, F* field) {
    void* v = nullptr;
    EXPECT_EQ(slapi_pblock_get(plugin_->plg_pb, s, &v), 0) << s;
    *field = reinterpret_cast<F>(v);
  }
  void* nodelete_ = nullptr;
  Slapi_Plugin* plugin_ = nullptr;
  _Backend* be_ = nullptr;
};

}  // namespace wevtest

#endif
