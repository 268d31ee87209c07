// sasl_pblock.h - what the client SASL mechanisms share: reading the
// bind's arguments from the parameter block, keeping the server's final
// credentials in it (freed with the block), and the debug door.
#ifndef WEV_CLIENT_SASL_SASL_PBLOCK_H
#define WEV_CLIENT_SASL_SASL_PBLOCK_H

#include "client/include/ldap_bind.h"
#include "client/include/ldap_plugin.h"

namespace csasl {

struct BindArgs {
  LDAP *ld = nullptr;
  const char *dn = nullptr;
  const char *mechanism = nullptr;
  const struct berval *password = nullptr;
  LDAPControl **serverControls = nullptr;
  LDAPControl **clientControls = nullptr;
};

// The keys in the library's order; 0 or the failing read's code.
int read_bind_args(LDAPPluginPBlock *pb, BindArgs *args);

// Hands the server's final credentials to the block, which frees them
// when it goes (ownership passes even on failure): 0 or the store's code.
int keep_server_creds(LDAPPluginPBlock *pb, struct berval *creds);

}  // namespace csasl

#endif
