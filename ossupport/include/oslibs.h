/*
 * oslibs.h - opening shared libraries and finding their symbols.
 *
 * A library is opened into a handle record that only unloadSharedLib
 * releases. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSLIBS_H
#define WEV_OSSUPPORT_OSLIBS_H

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

typedef struct SharedLibHandle {
  void *handle; /* the dynamic loader's handle of the library */
} SharedLibHandle;

/* Open flags used when a caller passes 0: resolve every symbol at once and
 * make the library's symbols available to libraries opened later
 * (RTLD_NOW | RTLD_GLOBAL). Change it before loading, not while loading. */
WEV_EXPORT extern unsigned int defFlags;

/* Null on failure (null path, no memory, the loader refused). */
WEV_EXPORT SharedLibHandle *loadSharedLib(const char *path, int flags);
/* 0 closed and released; 80 for a null handle. */
WEV_EXPORT int unloadSharedLib(SharedLibHandle *handle);
/* The symbol's address; null when it is not defined or an argument is null. */
WEV_EXPORT void *getSymAddress(SharedLibHandle *handle, const char *name);

WEV_EXTERN_C_END

#endif
