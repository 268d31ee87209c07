/*
 * server_options.h - the settings of one configured back-end server, as the
 * configuration reader collects them before it builds the server object;
 * and the back end's root-DSE hook.
 */
#ifndef WEV_PROXY_ROUTING_SERVER_OPTIONS_H
#define WEV_PROXY_ROUTING_SERVER_OPTIONS_H

#include "platform/host/include/slap_records.h"
#include "proxy/pipeline/include/ldap_vector.h"
#include "proxy/pipeline/include/pxy_credentials.h"
#include "trace/include/traceapi.h"

class Referral;

namespace ProxyBackend {

class ServerOptions {
 public:
  ServerOptions();
  virtual ~ServerOptions();
  ServerOptions(const ServerOptions&) = delete;
  ServerOptions& operator=(const ServerOptions&) = delete;

  int poolSize = 1;
  ServerCredentials credentials;
  AutoFree<char> host;
  AutoFree<char> extraText;
  int port = 389;
  Ldap::Vector<Referral*> referrals;
  Ldap::Vector<char*> extraNames;
};

}  // namespace ProxyBackend

// The root-DSE hook: 1 while the back end has no proxy manager yet, else 0.
// The proxy adds nothing to the root DSE.
extern "C" int proxy_add_rootdse_info(_Backend* be, entry* e, char** attrs);

#endif  // WEV_PROXY_ROUTING_SERVER_OPTIONS_H
