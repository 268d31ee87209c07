// sslkit_internal.h - the client library's binding to the SSL kit: the
// loader, the process-wide entry points through which every SSL call of
// the library goes, the set-text wrapper with its weak-cipher filter, the
// kit's status texts, and the socket callbacks handed to the kit.
//
// The entry points are NULL until loadSkitShared() succeeds (called by the
// SSL set-up under the SSL mutex); after that they are only read. The
// attribute identifiers and values are those of the kit's header. The kit
// verifies every server: a secure socket should be given the server's host
// name (VKT_PEER_HOST_NAME) before its handshake, else the certificate
// must carry the connected peer's IP address.
#ifndef WEV_CLIENT_SSLKIT_INTERNAL_H
#define WEV_CLIENT_SSLKIT_INTERNAL_H

#include "platform/vkt7ssl/include/vkt.h"

#include <csetjmp>
#include <sys/time.h>

extern "C" {

// Types of the kit's entry points (see the kit's header).
typedef int (*VktEnvOpenFn)(vkt_handle *env);
typedef int (*VktEnvCloseFn)(vkt_handle *env);
typedef int (*VktEnvInitFn)(vkt_handle env);
typedef int (*VktSecureSocOpenFn)(vkt_handle env, vkt_handle *soc);
typedef int (*VktSecureSocInitFn)(vkt_handle soc);
typedef int (*VktSecureSocCloseFn)(vkt_handle *soc);
typedef int (*VktSecureSocIoFn)(vkt_handle soc, char *buffer, int length, int *count);
typedef int (*VktAttributeSetBufferFn)(vkt_handle h, int id, const char *buffer, int length);
typedef int (*VktAttributeGetBufferFn)(vkt_handle h, int id, char **buffer, int *length);
typedef int (*VktAttributeSetCallbackFn)(vkt_handle h, int id, void *callbacks);
typedef int (*VktAttributeGetCertInfoFn)(vkt_handle soc, int id, vkt_cert_data_elem **elements,
                                         int *count);
typedef int (*VktAttributeSetNumericFn)(vkt_handle h, int id, int value);
typedef int (*VktAttributeGetNumericFn)(vkt_handle h, int id, int *value);
typedef int (*VktAttributeSetEnumFn)(vkt_handle h, int id, int value);
typedef int (*VktAttributeGetEnumFn)(vkt_handle h, int id, int *value);
typedef const char *(*VktStrerrorFn)(int status);
typedef int (*VktGetCertByLabelFn)(vkt_handle env, const char *label,
                                   vkt_cert_data_elem **elements, int *count);

// Name of the kit library ("libvkt7ssl.so"); tests may point it elsewhere
// before the first load.
extern const char *g_vktLibrary;
// The loaded kit (a library handle of the dynamic loader), NULL until
// loadSkitShared succeeds.
extern void *g_pLoadVKTit;

// The process-wide entry points. pVktAttributeSetBuffer is the library's
// wrapper (vktAttributeSetBufferWrapper), which filters weak cipher codes
// out of the cipher lists before calling the kit. The secure read and
// write pointers are those the BER socket readers and writers use
// (pVktSecureSocRead, pVktSecureSocWrite, declared in the BER layer); the
// loader sets them too.
extern VktEnvOpenFn pVktEnvOpen;
extern VktEnvCloseFn pVktEnvClose;
extern VktEnvInitFn pVktEnvInit;
extern VktSecureSocOpenFn pVktSecureSocOpen;
extern VktSecureSocInitFn pVktSecureSocInit;
extern VktSecureSocCloseFn pVktSecureSocClose;
extern VktAttributeSetBufferFn pVktAttributeSetBuffer;
extern VktAttributeGetBufferFn pVktAttributeGetBuffer;
extern VktAttributeSetCallbackFn pVktAttributeSetCallback;
extern VktAttributeGetCertInfoFn pVktAttributeGetCertInfo;
extern VktAttributeSetNumericFn pVktAttributeSetNumericValue;
extern VktAttributeGetNumericFn pVktAttributeGetNumericValue;
extern VktAttributeSetEnumFn pVktAttributeSetEnum;
extern VktAttributeGetEnumFn pVktAttributeGetEnum;
extern VktStrerrorFn pVktStrerror;
extern VktGetCertByLabelFn pVktGetCertByLabel;
// The kit's own vkt_attribute_set_buffer, which the wrapper calls.
extern VktAttributeSetBufferFn g_pVktKitSetBuffer;

// Loads the kit and resolves its 18 functions: 0, or 118 (the kit is
// missing or lacks a function; the next call tries again). Call under the
// SSL mutex.
int loadSkitShared(void);
// Puts "/usr/lib" in front of LD_LIBRARY_PATH unless listed: 0, or the
// environment routine's code.
int ldap_set_libpath(void);
// Unloads *slot after the symbol was not found and clears it: 118.
int clearLoadSkit(void **slot, const char *symbol);
// Copies 17 entry points into out, in this order: environment open, close,
// init; secure-socket open, init, close, read, write; set buffer (the
// wrapper), get buffer, set numeric, get numeric, set enum, get enum, set
// callback, get certificate info, certificate by label.
void getLoadPtrs(void *out[17]);
// The kit's text for a status ("VKT_WOULD_BLOCK: RC=502", "Unknown VKTit
// Error: " for codes it does not know), or "VKTit not loaded" before the
// kit is loaded; never freed. The one text of a kit status in the library.
const char *getVktError(int status);

// The set-text entry point: for VKT_V3_CIPHER_SPECS and
// VKT_TLSV10_CIPHER_SPECS removes the weak codes 00 01 02 03 04 05 06 09 62
// 64 unless LDAP_OPT_ALLOW_WEAK_CIPHER is "TRUE" (any case).
int vktAttributeSetBufferWrapper(vkt_handle h, int id, const char *value, int length);
// value without the two-character codes listed in list (a new text the
// caller frees), or NULL for a NULL or odd-length value or no memory.
char *hex_filter(const char *value, const char *list);
int weak_ciphers_are_allowed(void);

// The socket callback table, in slot order: ssl_read, ssl_write, none,
// setSocketOpts, none, none. The SSL layer installs it into every
// environment (pVktAttributeSetCallback(env, VKT_IO_CALLBACK, &...)).
extern const vkt_iocallback ldap_ssl_io_callbacks;

// The callbacks themselves (called by the kit). user_data is the
// connection's user-data text ("900" during the handshake, "901" after)
// or NULL.
int ssl_read(int fd, void *buffer, int length, char *user_data);
int ssl_write(int fd, const void *buffer, int length, char *user_data);
int setSocketOpts(int fd, int command, char *user_data);

// Time-out arithmetic of the handshake reads and writes.
int timed_out(struct timeval *start, struct timeval *remaining);
int timeval_subtract(struct timeval *result, struct timeval *x, struct timeval *y);

// The abort guard of the handshake (the SSL layer arms it around
// vkt_secure_soc_init): exchandler, installed for SIGABRT, returns to the
// calling thread's vkt_exc with the value 1.
void exchandler(int signal);
}

// Jump point of the calling thread's handshake guard.
extern thread_local sigjmp_buf vkt_exc;

#endif
