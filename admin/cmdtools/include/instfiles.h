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

namespace WEVInstanceUtils {
class CfgInst;
}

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

// ---- schema, configuration, log and runtime files of an instance ----
// Each prints its start message once its arguments passed and its success
// or failure message at its end. A create that fails removes what it made.
// Files are the owner's alone (primary group, 0600: the owners share a
// group, and one must not change another's instance), and everything inside the
// instance home is done with the owner's file identity. Of the schema and
// log files the configuration names, only those inside the instance home
// that are no links are removed; the others stay (message 29/68).

// The eleven shipped schema files copied into etc.
WEV_EXPORT int createSchemaFiles(const char *instance);
// The first ten include values replaced by the instance's files of types 0
// to 9 (later values stay); the additions list replaced by the instance's
// V3.modifiedschema.
WEV_EXPORT int configureSchemaFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg);
WEV_EXPORT int destroySchemaFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg);
// etc/orvslapd.conf copied from the shipped template.
WEV_EXPORT int createConfigurationFile(const char *instance);
// etc/orvslapd.conf and etc/orvslapd.conf.save; missing files are no error.
WEV_EXPORT int destroyConfigurationFile(const char *instance);
// The ten log files, empty.
WEV_EXPORT int createLogFiles(const char *instance);
// The paths of log types 0 to 8 recorded under their configuration kinds.
WEV_EXPORT int configureLogFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg);
WEV_EXPORT int destroyLogFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg);
// The pid files, the mass import status, the loader's log and
// logs/ldapimport; no message.
WEV_EXPORT int destroyRuntimeFiles(const char *instance, const char *location);

// ---- the tree, the key stash files and the database instance link ----
// (-1: the link could not be made or removed; 1: the database instance's
// owner has no home.) Inside the instance home everything is done with the
// owner's file identity; the home itself is made without following a link.

// <location>/wevslapd-<instance> with tmp, logs and etc (owner, 0700); what
// exists already stays as it is; a failure removes what the call made.
WEV_EXPORT int createInstanceDirTree(const char *instance, const char *location);
// etc and logs when empty (whole: with their contents too, as an
// instance's removal takes them), tmp, workdir and adworkdir with their
// contents, the link, the home when empty: 0, or 80 when a directory stays.
WEV_EXPORT int destroyInstanceDirTree(const char *instance, const char *location, bool whole = false);
// Both stash files, empty (owner, 0600).
WEV_EXPORT int createStashFiles(const char *instance);
// The keys of the seed into both stash files; their synchronisation value
// recorded as orv-slapdCryptoSync.
WEV_EXPORT int configureStashFiles(const char *instance, WEVInstanceUtils::CfgInst *cfg, const char *seed);
WEV_EXPORT int destroyStashFiles(const char *instance);
// <home>/qx7instance, a link to <home of the user qx7Instance>/qxhome,
// replacing whatever was there.
WEV_EXPORT int createQX7InstanceLink(const char *qx7Instance, const char *instance, const char *location);
WEV_EXPORT int destroyQX7InstanceLink(const char *instance, const char *location);

#endif
