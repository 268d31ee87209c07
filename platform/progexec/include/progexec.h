/*
 * progexec.h - the program runner's task data (libprogexec): one record per
 * task that the configuration tool hands to a helper program and reads back,
 * with the command, the process ids, the start and stop times, the return
 * code and a list of name/value pairs. The JNI bridge reads and writes the
 * record's members directly, so their order and types are fixed.
 *
 * The file holds one "name: value" line per field and one "+name: value"
 * line per pair, in list order. Every byte other than NUL round-trips:
 * controls, DEL, '%' (and ':' in names) are written as %XX. A file is
 * written to a temporary file of mode 0600 beside it and renamed over it,
 * so a reader sees the old record or the new one, never a part.
 * Compiles as C.
 */
#ifndef WEV_PROGEXEC_H
#define WEV_PROGEXEC_H

#include <stdint.h>

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

typedef struct NameValuePair {
  char* name;
  char* value;
  struct NameValuePair* next;
} NameValuePair;

typedef struct ProxyData {
  char* taskCmd;
  int32_t pid;
  int32_t taskPid;
  int32_t startTime;
  int32_t stopTime;
  int32_t returnCode;
  NameValuePair* pairs;
} ProxyData;

/* A new empty record (command "", numbers 0, no pair), or NULL. */
WEV_EXPORT ProxyData* NewProxyData(void);
/* Reads the file into *r (made when *r is NULL), replacing what it held.
 * 0, or an errno value: the file's open/read error, EINVAL for a line that
 * is not of the format, ENOMEM; on an error *r is left empty. */
WEV_EXPORT int GetProxyData(const char* file, ProxyData** r);
/* Writes r to the file (temporary file, mode 0600, rename). 0 or an errno
 * value; on an error the file is unchanged. */
WEV_EXPORT int SetProxyData(const char* file, ProxyData* r);
/* Frees *r with its command and pairs and sets *r to NULL. */
WEV_EXPORT void FreeProxyData(ProxyData** r);
/* Stores a copy of the command (NULL stores ""). 0, or ENOMEM/EINVAL. */
WEV_EXPORT int SetTaskCmd(ProxyData* r, const char* command);
/* A new unlinked pair with copies of both strings (NULL becomes ""), or
 * NULL when out of memory. */
WEV_EXPORT NameValuePair* NewNameValuePair(const char* name, const char* value);

WEV_EXTERN_C_END

#endif /* WEV_PROGEXEC_H */
