/*
 * osdirs.h - directories, symbolic links and file-system space.
 *
 * Some operations exist so that callers can be written once for systems
 * with drive letters and short names; here they answer with the plain path
 * or with nothing. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSDIRS_H
#define WEV_OSSUPPORT_OSDIRS_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

WEV_EXPORT char *getTempDir(void);         /* "/tmp" */
WEV_EXPORT char *getLocalDrives(void);     /* always null */
WEV_EXPORT char *getSystemDrive(void);     /* "/" */
WEV_EXPORT char *getShortname(const char *path);
WEV_EXPORT char *getCurrentWorkingDirectory(void);

/* Makes one directory (parents are not made) with owner, group and mode. */
WEV_EXPORT bool createDirectory(const char *path, const char *owner, const char *group, int mode);
/* Removes an empty directory. */
WEV_EXPORT bool deleteDirectory(const char *path);
/* Removes a directory with everything below it, never following a link;
 * a link given as the path is removed itself. */
WEV_EXPORT bool deleteDirForcefully(const char *path);
/* Removes directory `name` of directory `parent` with everything below it,
 * only when that directory belongs to user `owner`: parent is taken as the
 * system resolves it now, then reached and the tree removed without
 * following any link, so a link put on the way later leads nowhere. For a
 * privileged caller removing a tree that a user controls. */
WEV_EXPORT bool deleteOwnedDirTree(const char *parent, const char *name, unsigned int owner);

/* 0 made or removed, -1 the system refused, 89 a null argument. */
WEV_EXPORT int createSymLink(const char *target, const char *link);
WEV_EXPORT int removeSymLink(const char *path);

/* Whether the file system holding path has at least `required` MiB free for
 * unprivileged users. */
WEV_EXPORT bool isEnoughDriveSpace(int required, const char *path);

/* Cuts the last component off *path in place: 0 done, 1 null address. */
WEV_EXPORT int trimLastDirectory(char **path);

WEV_EXTERN_C_END

#endif
