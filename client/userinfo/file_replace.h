// file_replace.h - replacing a small file's contents safely: the bytes go
// to a fresh file in the same directory (created exclusively, never
// through a symbolic link, with the final mode), are flushed to disk, and
// the fresh file is renamed over the old one. Readers see the old file or
// the whole new one; on failure the old file is left as it was and the
// fresh one removed.
#ifndef WEV_CLIENT_USERINFO_FILE_REPLACE_H
#define WEV_CLIENT_USERINFO_FILE_REPLACE_H

#include <sys/types.h>

#include <string>

namespace dirclient {

// 0, or the system error number of the step that failed.
int replaceFile(const std::string &path, const std::string &bytes, mode_t mode);

} // namespace dirclient

#endif
