// Bind: no entry of the configuration is an identity; every bind the host
// passes here is refused.
#include "configstore/confstore_internal.h"
#include "platform/host/include/plugapi.h"

extern "C" int config_back_bind(slapi_pblock* pb) {
  constexpr unsigned long kId = 0x01010200;
  confstore::Scope<kId> scope;
  confstore::tracePb(kId, pb);
  CFS_DEBUG(kId, confstore::kLevelInfo, "entering config_back_bind...\n");
  Connection* conn = nullptr;
  Operation* op = nullptr;
  slapi_pblock_get(pb, SLAPI_CONNECTION, &conn);
  slapi_pblock_get(pb, SLAPI_OPERATION, &op);
  if (conn && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, 49, nullptr, nullptr, nullptr);
  return static_cast<int>(scope.rc = 49);
}
