// private_file.h - writing diagnostic output without trusting the path.
//
// Dumps may be asked for in shared directories such as /tmp, by a process
// that runs as root during a migration. writePrivateFile never follows a
// symbolic link, creates the file for its owner only (0600), and reuses an
// existing file only when it is a plain file of the same user with no other
// hard links, so that nobody can point the dump at another file.
#ifndef WEV_SCHEMA_PRIVATE_FILE_H
#define WEV_SCHEMA_PRIVATE_FILE_H

#include <string>

namespace schemafile {

// Writes content into path as described; false when nothing was written.
bool writePrivateFile(const std::string &path, const std::string &content);

} // namespace schemafile

#endif
