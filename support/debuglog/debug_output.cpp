// debug_output.cpp - the debug mask, the level table and debug lines.
//
// A line is written when the mask bits of its level's category meet the
// process-wide mask; the test is one table load and an AND, with no lock,
// so disabled debug calls cost next to nothing. Enabled lines are written
// and flushed whole under debug_mutex, so lines of different threads never
// interleave and the log survives a crash.
#include "support/include/debuglog.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <type_traits>

#include "support/debuglog/debug_internal.h"

unsigned int ldap_debug = 0;
unsigned int levelmap[LDAP_DEBUG_LEVELS] = {0x0001, 0x0002, 0x0004, 0x0008, 0x0009, 0x0010, 0x0020,
                                            0x0040, 0x0080, 0x0100, 0x0200, 0x0400, 0x0800, 0x1000,
                                            0x2000, 0x4000, 0x8000, 0x9000, 0xFFFF};
int timeFlag = 1;
FILE *debug_fp = nullptr;
char *debug_file_string = nullptr;
pthread_mutex_t debug_mutex = PTHREAD_MUTEX_INITIALIZER;
int ldap_debug_envar_used = 0;
int configfile_read = 0;

namespace {

// Mask bits a level is shown under. Levels outside the 19 categories (the
// trace API passes 0xC8190000 and others) are shown under any low bit.
inline unsigned int levelBits(unsigned int level) {
  unsigned int index = (level + 0x37FF0000u) >> 16;
  return index < LDAP_DEBUG_LEVELS ? levelmap[index] : LDAP_DEBUG_ANY;
}

// On platforms where va_list is a pointer, callers may pass a null list to
// mean "no arguments"; elsewhere the list can never be null.
template <typename T> inline bool isNullList(T list) {
  if constexpr (std::is_pointer_v<T>)
    return list == nullptr;
  else
    return false;
}

void writeLine(const char *format, va_list args, bool noArgs) {
  pthread_mutex_lock(&debug_mutex);
  int tid = ldap_get_thread_id();
  FILE *out = debuglog::currentStream();
  // Short formats ("\n", "%s") continue a line begun by an earlier call.
  if (strnlen(format, 6) > 5) {
    if (timeFlag) {
      char stamp[16];
      getTimeStamp(stamp);
      fprintf(out, "%s T%d ", stamp, tid);
    } else {
      fprintf(out, "T%d ", tid);
    }
  }
  if (noArgs)
    fputs(format, out); // without arguments no conversion may be read
  else
    vfprintf(out, format, args);
  fflush(out);
  pthread_mutex_unlock(&debug_mutex);
}

pthread_once_t startupOnce = PTHREAD_ONCE_INIT;

// Runs once per process. debug_mutex is statically initialised and may
// already be in use (dumps and file switches work before InitDebug), so it
// is not initialised again here.
void startup() {
  if (char *file = ldap_getenv("LDAP_DEBUG_FILE")) {
    pthread_mutex_lock(&debug_mutex);
    debuglog::closeDebugFile();
    debuglog::openDebugFile(file);
    pthread_mutex_unlock(&debug_mutex);
  }
  if (char *mask = ldap_getenv("LDAP_DEBUG")) {
    if (SetDebugFromString(mask) == 0)
      ldap_debug_envar_used = 1;
    else
      __atomic_store_n(&ldap_debug, 0u, __ATOMIC_RELAXED);
    free(mask);
  }
}

} // namespace

namespace debuglog {

FILE *currentStream() { return debug_file_string && debug_fp ? debug_fp : stderr; }

void closeDebugFile() {
  if (debug_file_string) {
    if (debug_fp)
      fclose(debug_fp);
    free(debug_file_string);
  }
  debug_fp = nullptr;
  debug_file_string = nullptr;
}

int openDebugFile(char *ownedName) {
  // Debug text may hold directory data: no access for others, a file we
  // create belongs to our user alone, and a link in its place is refused.
  int fd = open(ownedName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  FILE *fp = fd >= 0 ? fdopen(fd, "a") : nullptr;
  if (!fp) {
    int err = errno ? errno : EINVAL;
    if (fd >= 0)
      close(fd);
    free(ownedName);
    return err;
  }
  debug_file_string = ownedName;
  debug_fp = fp;
  return 0;
}

} // namespace debuglog

void InitDebug(void) {
  pthread_once(&startupOnce, startup);
  if (char *t = ldap_getenv("LDAP_DEBUG_TIME")) {
    if (strcmp(t, "FALSE") == 0)
      timeFlag = 0;
    free(t);
  }
}

void PrintDebug(unsigned int level, const char *format, ...) {
  if ((levelBits(level) & __atomic_load_n(&ldap_debug, __ATOMIC_RELAXED)) == 0 || !format)
    return;
  va_list args;
  va_start(args, format);
  writeLine(format, args, false);
  va_end(args);
}

void PrintDebugVa(unsigned int level, const char *format, va_list args) {
  if ((levelBits(level) & __atomic_load_n(&ldap_debug, __ATOMIC_RELAXED)) == 0 || !format)
    return;
  writeLine(format, args, isNullList(args));
}

unsigned int read_ldap_debug(void) { return __atomic_load_n(&ldap_debug, __ATOMIC_RELAXED); }

// The mask changes while other threads print: read and written whole.
void write_ldap_debug(int mask) { __atomic_store_n(&ldap_debug, static_cast<unsigned int>(mask), __ATOMIC_RELAXED); }

int write_ldap_debug_ptr(const int *mask) {
  if (mask)
    __atomic_store_n(&ldap_debug, static_cast<unsigned int>(*mask), __ATOMIC_RELAXED);
  return static_cast<int>(__atomic_load_n(&ldap_debug, __ATOMIC_RELAXED));
}

int SetDebugFromString(const char *text) {
  if (!text || !*text)
    return -1;
  const char *p = text;
  if (*p == '-')
    ++p;
  else if (p[0] == '0' && p[1] == 'x')
    p += 2;
  for (; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p)))
      return -1;
  // Read as a decimal number from the start, as atoi does ("-1" sets all
  // bits, "0x12" reads as 0).
  __atomic_store_n(&ldap_debug, static_cast<unsigned int>(static_cast<int>(strtol(text, nullptr, 10))), __ATOMIC_RELAXED);
  return 0;
}

int ldap_debug_envarused(void) { return ldap_debug_envar_used; }

const char *getDebugFileName(void) { return debug_file_string; }

int setDebugFileName(const char *name) {
  pthread_mutex_lock(&debug_mutex);
  debuglog::closeDebugFile();
  int rc = 0;
  if (!name || !*name) {
    rc = EINVAL;
  } else if (strcmp(name, "stderr") != 0) {
    char *copy = strdup(name);
    rc = copy ? debuglog::openDebugFile(copy) : ENOMEM;
  }
  pthread_mutex_unlock(&debug_mutex);
  return rc;
}

void ldap_debug_file_close(void) { debuglog::closeDebugFile(); }

void getTimeStamp(char *buf) {
  if (!buf)
    return;
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  snprintf(buf, 15, "%.3d:%.2d:%.2d:%.2d", tm.tm_yday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int ldap_get_thread_id(void) { return static_cast<int>(gettid()); }
