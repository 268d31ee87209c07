// xlate_internal.h - the converter binding of the code-page translation and
// the pieces the translation files share.
//
// The actual code-set conversion belongs to the text services' converter
// calls. They are reached through one table of entry points, bound once at
// start-up; until a converter is bound, opening a converter fails and every
// translated conversion returns 82 (strings of sessions that do not ask for
// translation are not affected).
#ifndef WEV_CLIENT_XLATE_INTERNAL_H
#define WEV_CLIENT_XLATE_INTERNAL_H

#include <pthread.h>

#include <cstddef>

namespace dirclient::xlate {

struct ConverterOps {
  // A converter from from-name to to-name, or null when it cannot be made.
  void *(*open)(const char *to, const char *from);
  // Converts as the text services' converter does: advances *in and *out,
  // lowers *inlen and *outspace; 0, or nonzero with errno set (ENOENT,
  // E2BIG, EINVAL, EILSEQ).
  int (*convert)(void *conv, char **in, size_t *inlen, char **out, size_t *outspace);
  void (*close)(void *conv);
  // New copy of the operating system's code-set name, or null.
  char *(*langinfo)();
};

// Binds the converter calls (null unbinds). Not thread-safe: call at
// start-up before conversions run.
void bindConverter(const ConverterOps *ops);
const ConverterOps *boundConverter();

// The process's locale lock, taken around locale queries and changes: the
// text services' lock once bound (at start-up, like the converter), else a
// lock of this library's own.
void bindLocaleMutex(pthread_mutex_t *mutex);
int lockLocale();
void unlockLocale();

// Chunked conversion with errno mapping (pieces of 2000 input bytes).
int iconvSafe(void *conv, char **in, size_t *inlen, char **out, size_t *outspace);

// Marks every cached converter for reopening (the code page changed).
void markAllForReopen();

// The local code page, or null.
const char *localCodepage();

} // namespace dirclient::xlate

#endif
