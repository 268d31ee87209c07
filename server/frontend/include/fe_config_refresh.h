// fe_config_refresh.h - the re-read-configuration extended operation
// (1.3.6.1.4.1.32473.1.12.28), answered by the host itself.
#ifndef WEV_HOST_FRONTEND_FE_CONFIG_REFRESH_H
#define WEV_HOST_FRONTEND_FE_CONFIG_REFRESH_H

#include <string>

#include "platform/host/include/slap_records.h"

namespace frontend {

inline constexpr char kReadConfigOid[] = "1.3.6.1.4.1.32473.1.12.28";

// The LDAP result of one request and its text.
struct ConfigRefreshAnswer {
  int rc = 0;
  std::string text;
};

// Only a relational back end's suffix list ("{iss}" with scope 1, the back
// end's configuration entry and orv-slapdSuffix) is taken up while the
// server runs: its new suffixes join the running back end. Everything else
// is refused with 53 (the server reads it at its next start).
ConfigRefreshAnswer config_refresh(const Operation* op, const char* value, size_t len, bool hasValue);

}  // namespace frontend

#endif  // WEV_HOST_FRONTEND_FE_CONFIG_REFRESH_H
