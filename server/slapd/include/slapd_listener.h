/*
 * slapd_listener.h - where the LDAP listener starts and stops in orvslapd.
 *
 * The program runs its start-up (configuration, back ends, the three
 * configuration phases, start functions, audit configuration), then calls
 * the listener's start; at SIGTERM it sets g_server_state to 2 and calls
 * the listener's stop before it ends paged searches and transactions,
 * waits for the operations and closes the back ends.
 *
 * A listener library makes itself known by defining slapd_listener()
 * (the program holds a weak reference to it, so the program links and runs
 * without one) and is linked into the program whole: CMake links the target
 * `frontend` that way when it exists.
 *
 *   start: after the start functions and the audit configuration, before
 *          the process drops its privileges (step_down) and before
 *          g_server_state becomes 1; the listening sockets are made here.
 *          0, or a code that stops the start-up (the program then shuts
 *          down as at SIGTERM and exits non-zero). Not called in
 *          configuration-only mode when startInSafeMode is 0.
 *   stop:  stop accepting, end every connection (its paged searches and
 *          transactions as at a client's unbind) and wait for the
 *          operations in progress. Called once, only after a start that
 *          returned 0.
 *   ports: the port list start made (its end marked by sd -2), handed to
 *          step_down for the owner of local socket files; may be null.
 */
#ifndef WEV_HOST_SLAPD_LISTENER_H
#define WEV_HOST_SLAPD_LISTENER_H

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"

WEV_EXTERN_C_BEGIN

typedef struct SlapdListener {
  int (*start)(void);
  void (*stop)(void);
  _portList *(*ports)(void);
  int startInSafeMode; /* 1: start also in configuration-only mode */
} SlapdListener;

/* Defined by the listener library; null or absent: no listener. */
const SlapdListener *slapd_listener(void) __attribute__((weak));

WEV_EXTERN_C_END

#endif /* WEV_HOST_SLAPD_LISTENER_H */
