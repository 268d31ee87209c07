/*
 * frontend.h - the LDAP listener and front end of the server host.
 *
 * The server program fills the settings (or keeps the defaults), makes the
 * port list from the socket configuration and starts the front end on it:
 *
 *   _portList* ports = nullptr;
 *   InitPortList(&ports, &gSocketConfig);   // listening sockets
 *   SocketStart(ports, 1);                  // I/O thread and workers run
 *   ...                                     // until shutdown
 *   SocketStop();                           // connections end, operations
 *                                           // finish, sockets close
 *
 * Every request is decoded with the client library's BER codec and handed
 * to the back end of its target's suffix (g_backends) through libplugapi;
 * the connection's senders write the answers to the socket. Each
 * connection runs its operations one after another in the order received
 * (abandon is acted on at once); connections run side by side on the
 * worker threads.
 */
#ifndef WEV_HOST_FRONTEND_H
#define WEV_HOST_FRONTEND_H

#include <stddef.h>

#include "platform/host/include/slap_records.h"
#include "platform/host/include/srv_globals.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FrontendSettings {
  const char *bindAddress;      /* address of the TCP listeners ("127.0.0.1" default; "0.0.0.0" all) */
  const char *localSocket;      /* path of the local (AF_UNIX) listener, or null */
  int workers;                  /* worker threads (8) */
  size_t maxPduBytes;           /* largest request accepted (1 MiB); a larger one closes the connection */
  int maxConnections;           /* open client connections (4096, and adminReserve more); more are closed at once */
  int maxQueuedPerConnection;   /* requests waiting per connection before it is no longer read (16) */
  int writeTimeoutSeconds;      /* a client that takes no output this long is closed; also each TLS handshake's deadline (30) */
  int idleTimeoutSeconds;       /* a connection without requests this long is closed (0: never) */
  int pagedIdleSeconds;         /* a paged search not continued this long is ended (300) */
  int pagedLimit;               /* open paged searches per connection (defPagedResultsLimit, 3) */
  int allowNonAdminPaging;      /* defAllowNonAdminBindOnPaging (0) */
  int sortKeyLimit;             /* defSortKeyLimit (3) */
  int allowNonAdminSort;        /* defAllowNonAdminBindOnSort (0) */
  const char *adminDn;          /* the primary administrator, checked by the host */
  const char *adminPassword;
  /* The SSL kit (loaded by name, "libvkt7ssl.so" when null). TLS is on
   * when the socket configuration names a key database (keyRingFile,
   * keyRingPassword, certLabel, clientAuth): ldaps on the secure port
   * (securityMode SSL, SSLONLY or SSLTLS) and StartTLS on the plain
   * port. */
  const char *sslKitPath;
  /* Open paged searches of the whole server (0: half the workers, at
   * least 1). Each may hold one of a back end's pooled database
   * connections between its pages, so the program keeps this below the
   * pool's size. Past it a new paged search gets busy (51). */
  int pagedTotalLimit;
  size_t maxQueuedBytesPerConnection; /* decoded requests waiting per connection (4 MiB) */
  size_t maxQueuedBytesTotal;   /* ... in the whole server (256 MiB); past either reading waits */
  int maxNamesPerRequest;       /* attribute names of one request (4096); more: 11 */
  int maxValuesPerRequest;      /* attribute values of one request (100000); more: 11 */
  int tlsThreads;               /* not used: handshakes run on the I/O thread, holding no thread */
  int stopTimeoutSeconds;       /* SocketStop waits this long for operations in progress (30) */
  int failedBindDelayMs;        /* first delay after a failed administrator bind (250), doubling */
  int failedBindDelayMaxMs;     /* ... up to this (8000) */
  /* Answers waiting for a client that does not take them (1 MiB): past
   * this its next request waits; a client that takes nothing for the
   * write timeout is closed. No thread waits for a client. */
  size_t maxOutputBytesPerConnection;
  /* Connections from one client address (0: a quarter of maxConnections);
   * past it the idlest anonymous one of that address is closed for the
   * new one, or, with none, the new one is refused. The local socket is
   * not counted. */
  int maxConnectionsPerAddress;
  /* Open connections past which each new one closes the idlest anonymous
   * connection (orv-slapdAnonReapingThreshold; 0: 15/16 of maxConnections). */
  int anonReapingThreshold;
  /* Connections past maxConnections kept for the administrator (16): one
   * not bound as an administrator after its first request, or silent for
   * the write timeout, is closed. */
  int adminReserve;
} FrontendSettings;

/* The settings SocketStart uses; defaults as above. */
WEV_EXPORT extern FrontendSettings g_frontendSettings;

/* Makes listening sockets: cfg->port (plain, 0: a free port; -1 none),
 * cfg->securePort when cfg->securityMode includes SSL (ldaps; 0 a free
 * port) and the local socket of the settings. *list is a new array ended
 * by an entry with sd -2; the chosen port numbers are written back into
 * the entries. 0, or the errno of the failing socket call (the sockets
 * made are closed). */
WEV_EXPORT int InitPortList(_portList **list, SocketConfig *cfg);
/* Starts the front end on list (taken over). threads: 1 to start the I/O
 * thread and the workers. 0, 1 already running, or an errno. */
WEV_EXPORT int SocketStart(_portList *list, int threads);
/* Ends every connection (paged searches and unbinds as at a client's
 * unbind), waits for the operations in progress and closes the listeners.
 * Safe to call when not running. */
WEV_EXPORT void SocketStop(void);
/* The port of the first listener of a kind (flags bit 1 SSL), 0 none. */
WEV_EXPORT int SocketPort(int ssl);

/* Counters for tests and monitoring. */
typedef struct FrontendStats {
  long connectionsAccepted;
  long connectionsOpen;
  long connectionsRefused;      /* over maxConnections, or over the share of an address */
  long connectionsReaped;       /* idle anonymous connections closed to make room */
  long pdusTooLarge;
  long pdusMalformed;
  long operations;
  long writeTimeouts;
} FrontendStats;
WEV_EXPORT void SocketStats(FrontendStats *out);

#ifdef __cplusplus
}
#endif

#endif /* WEV_HOST_FRONTEND_H */
