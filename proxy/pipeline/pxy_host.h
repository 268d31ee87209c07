// pxy_host.h - what the proxy's own threads read of the host's state.
#ifndef WEV_PROXY_PIPELINE_PXY_HOST_H
#define WEV_PROXY_PIPELINE_PXY_HOST_H

#include "platform/host/include/srv_globals.h"

namespace ProxyBackend {

// The proxy's threads run while the server is starting or running (state 0
// or 1) and safe mode is off; both are read afresh on every call, as the
// host sets them from other threads.
inline bool hostLetsProxyRun() {
  return __atomic_load_n(&g_server_state, __ATOMIC_ACQUIRE) <= 1 &&
         __atomic_load_n(&g_safe_mode, __ATOMIC_ACQUIRE) == 0;
}

}  // namespace ProxyBackend

#endif  // WEV_PROXY_PIPELINE_PXY_HOST_H
