/*
 * osfiles.h - questions about a path and whole-file operations.
 *
 * Predicates answer false for a null path. Owner and group are account
 * names or null (null owner: the process's real user; null group: the
 * owner's primary group). Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSFILES_H
#define WEV_OSSUPPORT_OSFILES_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

/* False only when the path cannot be examined for lack of permission; a
 * missing file in a reachable directory counts as accessible. */
WEV_EXPORT bool canAccessFile(const char *path);
WEV_EXPORT bool doesFileExist(const char *path);
WEV_EXPORT bool isDirectory(const char *path);
WEV_EXPORT bool isFile(const char *path);

/* Whether the process may write to the file; for a missing file, whether it
 * may create it in its directory. Never creates anything. */
WEV_EXPORT bool canWriteToFile(const char *path);

/* Copies source to destination byte for byte. A destination that does not
 * exist is created with owner, group and mode; an existing one keeps its
 * own. False when anything fails, a short or failed write included. */
WEV_EXPORT bool copyFile(const char *source, const char *destination, const char *owner,
                         const char *group, int mode);

/* Replaces whatever file is at path by a new empty file with the given
 * owner, group and mode. */
WEV_EXPORT bool createFile(const char *path, const char *owner, const char *group, int mode);

WEV_EXPORT bool deleteFile(const char *path);

/* Truncates the file to length 0 under an exclusive lock, creating a
 * missing file with mode 0600. */
WEV_EXPORT bool clearFile(const char *path);

/* 0 usable, 19 a directory, 32 missing, 50 cannot be reached, 89 null. */
WEV_EXPORT int checkFilePerms(const char *path);

/* The names of the file's owner and group (heap copies the caller frees)
 * and its whole mode word. */
WEV_EXPORT bool getFileOwnersAndPermissions(const char *path, char **owner, char **group,
                                            int *mode);

WEV_EXTERN_C_END

#endif
