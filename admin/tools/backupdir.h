// backupdir.h - the backup directory of dbsave and dbreload: the -k value
// and the path of the backup information file in it.
#ifndef WEV_ADMIN_TOOLS_BACKUPDIR_H
#define WEV_ADMIN_TOOLS_BACKUPDIR_H

namespace backupdir {

// The -k value into *dir, resolved to an absolute path when it can be: 0,
// 90 no memory, or 1 when it is no existing directory (the tool prints its
// own message and answers 89).
int read(const char *arg, char **dir);

// A new string (free) with the path of "dbsave.dat" in dir; null without
// memory.
char *infoFile(const char *dir);

} // namespace backupdir

#endif
