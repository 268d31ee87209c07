/*
 * catmsg_internal.h - what the message library's files share: the log
 * counts, the time stamp of log lines and whole-file locks.
 */
#ifndef WEV_SUPPORT_CATMSG_CATMSG_INTERNAL_H
#define WEV_SUPPORT_CATMSG_CATMSG_INTERNAL_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/catmsg/arg_types.h"

#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

#define CATMSG_DEBUG(level, ...)                                                                  \
  do {                                                                                            \
    if (read_ldap_debug()) PrintDebug(level, __VA_ARGS__);                                        \
  } while (0)

namespace catmsg {

constexpr unsigned kError = 0xC8110000u;
constexpr unsigned kTrace = 0xC8080000u;
constexpr unsigned kGeneral = 0xC8010000u;
constexpr unsigned kLogClass = 8; // clearing a log needs it enabled

void count_error_log();
void count_cli_log();

// Arguments fetched by their learned types, in argument-number order.
struct Prepared {
  uint64_t args[kMaxArgs] = {};
};

enum class Fetch { Ok, Failed };

// Fetches t.count arguments as they are.
Fetch process_args(const ArgTypes &t, va_list args, Prepared *out);

// Writes the local date and time ("%x %X ").
void write_stamp(FILE *f);

// An exclusive lock over the whole file, waited for; false on an error
// other than an interruption.
bool lock_file(int fd);
void unlock_file(int fd);

} // namespace catmsg

#endif
