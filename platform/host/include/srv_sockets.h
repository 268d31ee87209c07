/*
 * srv_sockets.h - listening sockets of a port list, the secure sockets of
 * client connections over the SSL kit, and a daemon's shutdown signals.
 *
 * The kit is loaded by name (libvkt7ssl.so unless given) once a key
 * database is configured; each connection's secure socket is its c_ssl,
 * and its reads and writes are serialised by the connection's c_io_mutex
 * (a reader thread and a writer thread share it).
 */
#ifndef WEV_HOST_SRV_SOCKETS_H
#define WEV_HOST_SRV_SOCKETS_H

#include <stddef.h>
#include <sys/types.h>

#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "platform/host/include/srv_globals.h"

WEV_EXTERN_C_BEGIN

/* Listening, non-blocking sockets: cfg->port (plain; 0 a free port, -1
 * none), cfg->securePort when cfg->securityMode includes SSL (flags bit
 * 1), and the local socket at localSocket when given (flags bit 0; a
 * stale socket file there is replaced, never another kind of file). TCP
 * sockets listen on bindAddress ("127.0.0.1" when null, "0.0.0.0" for
 * all). *list is a new array ended by an entry with sd -2; the ports
 * chosen are written into the entries. 0, or the errno of the failing
 * call (the sockets made are closed). */
WEV_EXPORT int srv_make_port_list(_portList **list, const SocketConfig *cfg, const char *bindAddress,
                                  const char *localSocket);
/* Closes the listeners of list, removes its local socket files, frees it. */
WEV_EXPORT void srv_free_port_list(_portList *list);

/* Loads the kit (kitPath, or libvkt7ssl.so) and opens the server
 * environment with cfg's key database, password, label and client
 * authentication. 0 (also when already open), EINVAL without a key
 * database, ENOENT kit not found, EPROTO the kit refused the settings. */
WEV_EXPORT int srv_tls_start(const SocketConfig *cfg, const char *kitPath);
WEV_EXPORT void srv_tls_stop(void);
/* The server side of the handshake on conn's socket: mode 1 at accept on
 * an SSL port, 2 after a StartTLS response. The whole handshake must end
 * within g_srv_tls_handshake_seconds. 0 secured (c_ssl set), else
 * non-zero. */
WEV_EXPORT int InitSecSocket(Connection *conn, int mode);
/* Ends conn's secure channel; c_ssl becomes null. */
WEV_EXPORT void SecSocClose(Connection *conn);
WEV_EXPORT extern int g_srv_tls_handshake_seconds; /* 10 */

/* Non-blocking transfer on conn's socket, through its secure channel when
 * it has one: bytes moved, 0 at the end of the stream (receive), -1 with
 * errno (EAGAIN: not now). */
WEV_EXPORT ssize_t srv_conn_recv(Connection *conn, char *buf, size_t len);
WEV_EXPORT ssize_t srv_conn_send(Connection *conn, const char *buf, size_t len);

/* Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (call it before
 * any other thread starts, so that all inherit the mask) and starts a
 * thread that waits for them and hands each to the program's exported
 * set_shutdown(int signal). 0, or ENOSYS when the program exports no
 * set_shutdown, or the errno of the thread start. */
WEV_EXPORT int srv_watch_shutdown_signals(void);

WEV_EXTERN_C_END

#endif /* WEV_HOST_SRV_SOCKETS_H */
