// server_options.cpp - a back-end server's settings and the root-DSE hook.
#include "proxy/routing/include/server_options.h"

#include <stdlib.h>

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/srv_mods.h"
#include "proxy/pipeline/pxy_trace.h"

namespace ProxyBackend {

ServerOptions::ServerOptions() : host(nullptr, free), extraText(nullptr, free), referrals(25, 25), extraNames(25, 25) {}

ServerOptions::~ServerOptions() {
  referrals.clear();
  extraNames.clear();
}

}  // namespace ProxyBackend

extern "C" int proxy_add_rootdse_info(_Backend* be, entry* e, char** attrs) {
  ldtr_function_local<0x61010100, 33, 0x1000> scope(nullptr);
  if (trcEventsOn(0x1000))
    ldtr_formater_local(scope.traceId(), ProxyBackend::trace::kDataWord, scope.object)("be=0x%p,e=0x%p,attrs=0x%p", static_cast<void*>(be),
                                                                  static_cast<void*>(e), static_cast<void*>(attrs));
  if (!e || !be || !be->be_private) return static_cast<int>(scope.rc = 1);
  // Nothing of the proxy is shown in the root DSE, asked for or not.
  (void)slapi_dse_attr_selected("proxiedcontexts", attrs);
  return static_cast<int>(scope.rc = 0);
}
