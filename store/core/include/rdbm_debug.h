/*
 * rdbm_debug.h - the store's debug lines.
 *
 * Lines go to the process's debug log at the store's levels; the SQL call
 * timing lines and the dumps of texts have levels of their own so that
 * they can be switched on alone.
 */
#ifndef WEV_STORE_CORE_RDBM_DEBUG_H
#define WEV_STORE_CORE_RDBM_DEBUG_H

#include "support/include/debuglog.h"

enum : unsigned {
  RDBM_LEVEL_TRACE = 0xC8010000u,   // information
  RDBM_LEVEL_TIMING = 0xC80E0000u,  // SQL call timing (mask 0x1000)
  RDBM_LEVEL_DUMP = 0xC80F0000u,    // dumps of texts and values (mask 0x2000)
  RDBM_LEVEL_ERROR = 0xC8110000u,
};

// Whether the debug mask shows dumps of texts and values.
inline bool rdbm_dump_on() { return (read_ldap_debug() & LDAP_DEBUG_RDBM) != 0; }

#define RDBM_DEBUG(level, ...) PrintDebug((level), __VA_ARGS__)

#endif
