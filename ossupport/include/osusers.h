/*
 * osusers.h - accounts, groups and the owners of files.
 *
 * The wev_ look-ups copy what they return out of the account databases, so
 * no caller ever holds a pointer into their storage; the numeric ones give
 * -99 when the account or group does not exist or cannot be looked up.
 * Strings returned are heap copies the caller frees; a member list is a
 * null-terminated heap array of heap strings. Compiles as C.
 */
#ifndef WEV_OSSUPPORT_OSUSERS_H
#define WEV_OSSUPPORT_OSUSERS_H

#include <stdbool.h>

#include "wev_export.h"

WEV_EXTERN_C_BEGIN

#define OS_ID_NOT_FOUND (-99)

/* setFileOwnersAndPermissions descriptor values that name no descriptor. */
#define OS_OWNER_BY_PATH (-9999)  /* work on the path (a final link is refused) */
#define OS_OWNER_OF_LINK (-8888)  /* owner and group of the link itself */

WEV_EXPORT int wev_getpwnam_uid(const char *user);
WEV_EXPORT int wev_getgrnam_gid(const char *group);
WEV_EXPORT char *wev_getpwnam_homedir(const char *user);
WEV_EXPORT char **wev_getgrnam_mem(const char *group);
/* A null user means the real user of the calling process. */
WEV_EXPORT int wev_get_uid(const char *user);
WEV_EXPORT int wev_get_usr_gid(const char *user);
WEV_EXPORT char *wev_get_usr_name(const char *user);
WEV_EXPORT int wev_getgrgid_gid(int gid);
WEV_EXPORT char *wev_getgrgid_name(int gid);

WEV_EXPORT bool doesUserExist(const char *user);
WEV_EXPORT bool doesGroupExist(const char *group);

/* Whether the account can be used: as root, whether su can switch to it
 * (its shell runs "exit 0"); not as root, nothing is tried. The password is
 * not examined. 0 usable, 89 a bad argument (both null, or a name with a
 * shell metacharacter), 32 no such user, 49 the account cannot be switched
 * to, 80 su could not be run. */
WEV_EXPORT int isValidUser(const char *user, const char *password);
/* Whether the password is the account's own: as root, against its shadow
 * entry; not as root, nothing can be read and the answer is 0. 0 it is, 49
 * it is not (or the entry is locked), 32 no such user, 89 a null argument. */
WEV_EXPORT int isUserPassword(const char *user, const char *password);

WEV_EXPORT char *getUserHomeDir(const char *user);
WEV_EXPORT char *getUsersPrimaryGroup(const char *user);

/* Sets owner, group and permission bits of an open file (fd), of the file a
 * path names (OS_OWNER_BY_PATH) or of a link itself (OS_OWNER_OF_LINK). */
WEV_EXPORT bool setFileOwnersAndPermissions(int fd, const char *path, const char *user,
                                            const char *group, int mode);

/* The rule for instance names and the names of their owners. */
WEV_EXPORT bool isValidName(const char *name);

/* True when the user (null: the process's real user) is a listed member of
 * the group or has it as primary group; names compare exactly. */
WEV_EXPORT bool isMemberOfGroup(const char *user, const char *group);

WEV_EXTERN_C_END

#endif
