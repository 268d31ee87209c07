/*
 * OSRegistryUtils.h - the boot-time entry of an instance's administration
 * daemon: one line of the init table /etc/inittab,
 *   wev<c>:2345:once:<install dir>/sbin/adminsvcd -I <name> > /dev/null 2>&1 #Autostart ORV LDAP Admin Daemon Instance
 * added when the instance is made and removed when it is dropped. The
 * directory server gets no entry: its form of each call answers 53.
 *
 * Results: 0 done (also when the system has no init table: nothing is
 * made then), 89 a missing or invalid name, 53 the directory server, 68
 * the instance has an entry already, 32 no entry to remove or no
 * installation directory, 1 no table object; codes of the table passed on.
 * The wrappers compile as C.
 */
#ifndef WEV_ADMIN_INSTANCE_OSREGISTRYUTILS_H
#define WEV_ADMIN_INSTANCE_OSREGISTRYUTILS_H

#include "include/wev_export.h"

#ifdef __cplusplus
#include <stdbool.h>
WEV_EXPORT int installService(const char *name, bool server);
WEV_EXPORT int removeService(const char *name, bool server);
#endif

WEV_EXTERN_C_BEGIN

WEV_EXPORT int installInstSlapdService(const char *name);
WEV_EXPORT int installInstAdminService(const char *name);
WEV_EXPORT int removeInstSlapdService(const char *name);
WEV_EXPORT int removeInstAdminService(const char *name);

WEV_EXTERN_C_END

#endif
