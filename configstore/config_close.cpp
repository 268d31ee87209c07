// Close: the mutex and the block go; be_private is left empty, so that a
// further close or operation finds no block (17, 80).
#include <cstdlib>

#include "configstore/confstore_internal.h"

extern "C" int config_back_close(_Backend* be) {
  constexpr unsigned long kId = 0x01010400;
  confstore::Scope<kId> scope;
  CFS_DEBUG(kId, confstore::kLevelInfo, "calling config_close...\n");
  if (!be) {
    CFS_DEBUG(kId, confstore::kLevelClose, "config_close> An invalid Backend (NULL) is encountered\n");
    return static_cast<int>(scope.rc = 17);
  }
  configinfo* ci = confstore::infoOf(be);
  if (!ci) {
    CFS_DEBUG(kId, confstore::kLevelClose,
              "config_close> The Backend private pointer has not been initialized\n");
    return static_cast<int>(scope.rc = 17);
  }
  confstore::forgetInfo(ci);
  if (ci->handle) cfg_unbind(ci->handle);
  pthread_mutex_destroy(&ci->configMutex);
  free(ci->configFile);
  free(ci->saveFile);
  free(ci);
  be->be_private = nullptr;
  return static_cast<int>(scope.rc = 0);
}
