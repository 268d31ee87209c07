// inst_internal.h - what the sources of libinstance share.
#ifndef WEV_ADMIN_INSTANCE_INST_INTERNAL_H
#define WEV_ADMIN_INSTANCE_INST_INTERNAL_H

namespace wevinst {

// The repository's base directory: a fixed place, not the installation
// directory, so that every release finds the same registry.
inline constexpr char kRepositoryBase[] = "/opt/ORV/ldap";

inline bool missing(const char *text) { return text == nullptr || *text == '\0'; }

} // namespace wevinst

#endif
