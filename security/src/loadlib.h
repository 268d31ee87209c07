// loadlib.h - this library's private copies of the dynamic-loading
// routines (the exported ones belong to the client library). A handle is a
// one-word record holding the system loader's handle.
#ifndef SECURITY_SRC_LOADLIB_H
#define SECURITY_SRC_LOADLIB_H

extern "C" {
// Default loader flags: bind every symbol now, make them global.
extern int defFlags;
void *ldapLoadLib(const char *file, int flags);
int ldapUnloadLib(void *handle);
void *ldapGetSymAddress(void *handle, const char *name);
}

#endif
