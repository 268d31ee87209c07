// message_tables.h - the library's private copy of the LDAP result texts.
//
// The client library owns the exported table of this name; this copy is
// hidden (and in a namespace, so that no object file of ours can interpose
// on the client library's symbol in a process that loads both).
#ifndef CONFIG_MODEL_MESSAGE_TABLES_H
#define CONFIG_MODEL_MESSAGE_TABLES_H

#include "config/include/cfg_errors.h"

namespace ldif_private {

// 86 rows of LDAP and client-library codes, ended by {-1, nullptr}.
extern const cfgerror ldap_errlist[];

} // namespace ldif_private

#endif
