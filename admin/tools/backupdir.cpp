// backupdir.cpp - the backup directory of dbsave and dbreload.
#include "admin/tools/backupdir.h"

#include "admin/tools/frame/toolframe.h"
#include "ossupport/include/osfiles.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace backupdir {

int read(const char *arg, char **dir) {
  if (toolframe::copyOption(dir, arg) != 0) return 90;
  char resolved[PATH_MAX];
  // When realpath fails, *dir keeps the value as typed and the check below judges that.
  if (realpath(arg, resolved) != nullptr && toolframe::copyOption(dir, resolved) != 0) return 90;
  return doesFileExist(*dir) && isDirectory(*dir) ? 0 : 1;
}

char *infoFile(const char *dir) {
  std::string path(dir);
  // The empty test must come first, because back() on an empty string is undefined. A separator
  // already there is not doubled.
  if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
  path += "dbsave.dat";
  return strdup(path.c_str());
}

} // namespace backupdir
