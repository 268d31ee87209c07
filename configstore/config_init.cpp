// Start-up of the back end (the file's path, after one level of symbolic
// link, and its save file) and the bracket around every operation: the
// mutex and a handle bound to the file for the operation.
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "configstore/confstore_internal.h"
#include "platform/host/include/srv_misc.h"
#include "support/include/strfmt.h"

namespace {

constexpr size_t kPathBuffer = 1024;
constexpr size_t kLinkMax = 1014;

void freeInfo(configinfo* ci) {
  if (!ci) return;
  if (ci->handle) cfg_unbind(ci->handle);
  pthread_mutex_destroy(&ci->configMutex);
  free(ci->configFile);
  free(ci->saveFile);
  free(ci);
}

// The blocks this library made: be_private holds the host's record until
// the initialisation succeeds, and the two must not be taken for each other.
std::mutex g_blocksMutex;
std::vector<const configinfo*> g_blocks;

}  // namespace

configinfo* confstore::infoOf(const _Backend* be) {
  if (!be || !be->be_private) return nullptr;
  std::lock_guard<std::mutex> hold(g_blocksMutex);
  for (const configinfo* b : g_blocks)
    if (b == be->be_private) return static_cast<configinfo*>(be->be_private);
  return nullptr;
}

void confstore::forgetInfo(const configinfo* ci) {
  std::lock_guard<std::mutex> hold(g_blocksMutex);
  for (auto i = g_blocks.begin(); i != g_blocks.end(); ++i)
    if (*i == ci) {
      g_blocks.erase(i);
      return;
    }
}

extern "C" int config_back_init(_Backend* be) {
  constexpr unsigned long kId = 0x01010600;
  confstore::Scope<kId> scope;
  auto* start = be ? static_cast<configstart*>(be->be_private) : nullptr;
  if (!start || !start->configFile) {
    CFS_DEBUG(kId, confstore::kLevelStartup, "config_back_init: Readlink error rc= %d\n", -1);
    return static_cast<int>(scope.rc = 80);
  }
  const char* path = start->configFile;
  auto* ci = static_cast<configinfo*>(calloc(1, sizeof(configinfo)));
  if (!ci) return static_cast<int>(scope.rc = 90);
  pthread_mutex_init(&ci->configMutex, nullptr);
  char* buf = static_cast<char*>(calloc(1, kPathBuffer));
  if (!buf) {
    freeInfo(ci);
    return static_cast<int>(scope.rc = 90);
  }
  auto fail = [&](int rc) {
    free(buf);
    freeInfo(ci);
    return static_cast<int>(scope.rc = rc);
  };
  ssize_t n = readlink(path, buf, kLinkMax);
  int err = errno;
  CFS_DEBUG(kId, confstore::kLevelStartup, "Readlink rc: %i\nPath:%s\n", static_cast<int>(n), buf);
  if (n < 0 && err == EINVAL) {
    CFS_DEBUG(kId, confstore::kLevelStartup, "File not a link.\n");
    if (wev_strlcpy(buf, path, kPathBuffer) >= kPathBuffer) {
      CFS_DEBUG(kId, confstore::kLevelStartup, "wevstr error near %s:%d\n", "config_init", __LINE__);
      return fail(1);
    }
    n = static_cast<ssize_t>(strlen(buf));
  } else if (n >= static_cast<ssize_t>(kLinkMax)) {
    // The target may have been cut: a cut path names another file.
    CFS_DEBUG(kId, confstore::kLevelStartup, "wevstr error near %s:%d\n", "config_init", __LINE__);
    return fail(1);
  } else if (n > 0 && buf[0] != '/') {
    // A relative target is relative to the link's folder, not to ours.
    const char* slash = strrchr(path, '/');
    if (slash) {
      size_t dirLen = static_cast<size_t>(slash - path) + 1;
      if (dirLen + static_cast<size_t>(n) >= kPathBuffer) {
        CFS_DEBUG(kId, confstore::kLevelStartup, "wevstr error near %s:%d\n", "config_init", __LINE__);
        return fail(1);
      }
      memmove(buf + dirLen, buf, static_cast<size_t>(n) + 1);
      memcpy(buf, path, dirLen);
      n = static_cast<ssize_t>(strlen(buf));
    }
  }
  if (n < 1) {
    CFS_DEBUG(kId, confstore::kLevelStartup, "config_back_init: Readlink error rc= %d\n", static_cast<int>(n));
    return fail(80);
  }
  size_t saveSize = static_cast<size_t>(n) + 6;
  char* save = static_cast<char*>(malloc(saveSize));
  if (!save) return fail(90);
  if (wev_strlcpy(save, buf, saveSize) >= saveSize || wev_strlcat(save, ".save", saveSize) >= saveSize) {
    CFS_DEBUG(kId, confstore::kLevelStartup, "wevstr error near %s:%d\n", "config_init", __LINE__);
    free(save);
    return fail(1);
  }
  CFS_DEBUG(kId, confstore::kLevelStartup, "Save file name: %s\n", save);
  ci->configFile = buf;
  ci->saveFile = save;
  ci->keyData = start->keyData;
  try {
    std::lock_guard<std::mutex> hold(g_blocksMutex);
    g_blocks.push_back(ci);
  } catch (const std::bad_alloc&) {
    ci->configFile = ci->saveFile = nullptr;
    free(save);
    return fail(90);
  }
  // The start-up record is the host's own (static): left as it is.
  be->be_private = ci;
  return static_cast<int>(scope.rc = initIconvHandle());
}

extern "C" int init_cfg_ld(Connection* conn, configinfo* ci) {
  constexpr unsigned long kId = 0x01010300;
  confstore::Scope<kId> scope;
  if (!conn || !ci || pthread_mutex_lock(&ci->configMutex) != 0) {
    CFS_DEBUG(kId, confstore::kLevelInfo, "Could not lock configMutex\n");
    return static_cast<int>(scope.rc = 80);
  }
  if (conn->c_cfg_handle) return static_cast<int>(scope.rc = 0);
  if (ci->handle && !ci->handleStale) {
    conn->c_cfg_handle = ci->handle;
    return static_cast<int>(scope.rc = 0);
  }
  CFS_DEBUG(kId, confstore::kLevelStartup, "Initing configuration handle \n");
  CFG* h = cfg_init();
  conn->c_cfg_handle = h;
  if (!h) {
    CFS_DEBUG(kId, confstore::kLevelStartup, "unable to init ! \n");
    return static_cast<int>(scope.rc = 90);
  }
  if (ci->configFile) {
    CFS_DEBUG(kId, confstore::kLevelStartup, "Setting cfg file name to %s\n", ci->configFile);
    cfg_set_option(h, CFG_OPT_CONFIG_FILE, ci->configFile);
  }
  if (ci->saveFile) {
    CFS_DEBUG(kId, confstore::kLevelStartup, "Setting cfg file name to %s\n", ci->saveFile);
    cfg_set_option(h, CFG_OPT_BACKUP_FILE, ci->saveFile);
  }
  if (ci->keyData) {
    CFS_DEBUG(kId, confstore::kLevelStartup, "Setting in-memory config key stash file\n");
    cfg_set_option(h, CFG_OPT_KEY_DATA, ci->keyData);
  }
  // Values go to clients: passwords only ever in their stored form.
  cfg_set_option(h, CFG_OPT_STORED_PASSWORDS, reinterpret_cast<void*>(1));
  CFS_DEBUG(kId, confstore::kLevelStartup, "Binding to configuration \n");
  int rc = cfg_bind_s(h, nullptr, nullptr, 128);
  if (rc != 0) {
    fprintf(stderr, "Binding to config failed! rc = %d \n", rc);
    fprintf(stderr, "Turn on tracectl for detail errors\n");
    CFS_DEBUG(kId, confstore::kLevelStartup, "unable to bind! \n");
    cfg_set_option(h, CFG_OPT_HANDLE_FLAG2, reinterpret_cast<void*>(1));
    cfg_set_option(h, CFG_OPT_SHOW_SOURCE, reinterpret_cast<void*>(1));
    if (trcEventsOn(confstore::kDebugEvents)) {
      const char* dump = cfg_dump_exception(h);
      CFS_DEBUG(kId, confstore::kLevelStartup, "%s\n", dump ? dump : "");
      char* name = nullptr;
      cfg_get_option(h, CFG_OPT_CONFIG_FILE, &name);
      CFS_DEBUG(kId, confstore::kLevelStartup, "Error using filename : %s\n", name ? name : "");
      free(name);
    }
    return static_cast<int>(scope.rc = 1);
  }
  // Kept for the next operations; a stale one was given back at its
  // release.
  if (!ci->handle) {
    ci->handle = h;
    ci->handleStale = 0;
  }
  return static_cast<int>(scope.rc = 0);
}

extern "C" void config_end(configinfo* ci) {
  constexpr unsigned long kId = 0x01010800;
  confstore::Scope<kId> scope;
  if (!ci || pthread_mutex_unlock(&ci->configMutex) != 0)
    CFS_DEBUG(kId, confstore::kLevelInfo, "Could not unlock config mutex\n");
}

extern "C" void config_release_handle(Connection* conn) {
  if (!conn || !conn->c_cfg_handle) return;
  auto* h = static_cast<CFG*>(conn->c_cfg_handle);
  conn->c_cfg_handle = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_blocksMutex);
    for (const configinfo* b : g_blocks) {
      auto* ci = const_cast<configinfo*>(b);
      if (ci->handle != h) continue;
      if (!ci->handleStale) return;  // kept for the next operation
      ci->handle = nullptr;
      ci->handleStale = 0;
      break;
    }
  }
  cfg_unbind(h);
}

extern "C" void config_handle_failed(configinfo* ci) {
  if (ci && ci->handle) ci->handleStale = 1;
}
