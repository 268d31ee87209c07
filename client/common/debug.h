// debug.h - the client library's one door to the process debug output.
//
// Every debug line of the library goes through these calls, which test the
// debug mask for the level's category first, so callers build no text when
// the category is off. Levels are 0xC8NN0000 with NN the category.
#ifndef WEV_CLIENT_COMMON_DEBUG_H
#define WEV_CLIENT_COMMON_DEBUG_H

#include <cstdarg>

namespace dirclient {

constexpr unsigned kLevelTrace = 0xC8010000u;  // general lines
constexpr unsigned kLevelConn = 0xC8040000u;   // connections and SSL
constexpr unsigned kLevelXlate = 0xC8050000u;  // code-page translation
constexpr unsigned kLevelBer = 0xC8060000u;    // BER
constexpr unsigned kLevelError = 0xC8110000u;  // errors

// Whether lines of the level's category are shown now.
bool debugOn(unsigned level);
void debugLine(unsigned level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Hex dump of a buffer, shown when the level's category is on.
void debugDump(unsigned level, const void *data, unsigned length, const char *title);
// Starts the process debug output (reads its settings once).
void debugStart();
// The process-wide debug mask, read and set.
unsigned debugMask();
void setDebugMask(unsigned mask);

} // namespace dirclient

#define CL_DEBUG(level, ...)                                                                       \
  do {                                                                                             \
    if (::dirclient::debugOn(level))                                                               \
      ::dirclient::debugLine(level, __VA_ARGS__);                                                  \
  } while (0)

#endif

namespace dirclient {

// Environment access of the library, serialised with the process's other
// environment users: a new copy of the value (caller frees) or null for an
// unset or empty variable.
char *envCopy(const char *name);
// Puts value in front of the separator-delimited list in the variable,
// unless it is listed already: 0, 89 bad argument, 90 no memory.
int envPrepend(const char *name, char separator, const char *value);

} // namespace dirclient
