// instfiles.h - the files of an instance as the instance tools make and
// remove them (libcmdtools): the file utilities that print their failure,
// the choice of the instance a tool works on, the default schema files.
//
// Results are LDAP codes: 0, 1 the shipped directory is not known, 32 the
// instance is not registered, 50 a file operation failed, 80 other
// failure, 89 a missing argument, 90 no memory, 94 no instance.
#ifndef WEV_ADMIN_CMDTOOLS_INSTFILES_H
#define WEV_ADMIN_CMDTOOLS_INSTFILES_H

#include "include/wev_export.h"

// ---- file utilities: each prints its failure (catalog 29) ----

// Equal once every white-space character is left out (the first 1024
// characters of each); false for a null line.
WEV_EXPORT bool compareLines(const char *line1, const char *line2);
WEV_EXPORT bool deleteFilePrint(const char *path);
// Removes an empty directory.
WEV_EXPORT bool deleteDirectoryPrint(const char *path);
WEV_EXPORT bool copyFilePrint(const char *source, const char *target, const char *owner, const char *group,
                              unsigned long mode);
WEV_EXPORT bool createFilePrint(const char *path, const char *owner, char *group, unsigned long mode);
// An existing directory succeeds unchanged, anything else there fails
// silently; a missing one is made.
WEV_EXPORT bool createDirectoryPrint(const char *path, const char *owner, char *group, unsigned long mode);
// The first count paths (null and missing ones skipped): 0, or 50 when one
// could not be removed (the others still are).
WEV_EXPORT int deleteFiles(char **paths, int count);
// The directories of a null-ended list, each only when empty: 0 or 50.
WEV_EXPORT int deleteDirectories(char **paths);
// <installation>/etc/SchemaV6.0/<file of the type 0 to 10>, a new string.
WEV_EXPORT int getDefaultSchemaFilePath(int schemaType, char **path);

// The instance named by WEV_LDAP_INSTANCE, else the only registered one: a
// new string in *name (null on failure); 94 no instance, 80 several.
WEV_EXPORT int getInstanceName(char **name);

#endif
