// files.cpp - the installation of a migration's results from the
// instance's tmp directory into its etc directory, and the clean-up of
// the tmp directory afterwards.
#include "admin/upgrade/up_internal.h"

#include "ossupport/include/osfiles.h"

using namespace upgrade;

// Stops at the first file that cannot be copied and leaves those already copied in toDir, so after
// a false return the directory may hold a mix of old and new files.
bool copySchCfgFiles(std::string fromDir, std::string toDir, char *owner) {
  UP_SCOPE_DETAIL(0x09);
  auto copyOne = [&](const char *name) {
    std::string src = fromDir + "/" + name, dst = toDir + "/" + name;
    if (copyFile(src.c_str(), dst.c_str(), owner, nullptr, 0600))
      return true;
    PrintMessageCmdLine(20, 1, 10, 1, 1, src.c_str(), dst.c_str());
    UP_DEBUG("copySchCfgFiles: Cannot copy file %s to %s.\n", src.c_str(), dst.c_str());
    return false;
  };
  for (const char *name : kSchemaFiles)
    if (!copyOne(name))
      return false;
  // These two are copied only if present, whereas a missing file of kSchemaFiles makes the
  // function fail.
  for (const char *name : {kConf, kModSchema})
    if (doesFileExist((fromDir + "/" + name).c_str()) && !copyOne(name))
      return false;
  UP_DEBUG("copySchCfgFiles: Copied files from %s to %s.\n", fromDir.c_str(), toDir.c_str());
  return true;
}

// Gives up at the first file it cannot delete, leaving the rest in place. The schema files are
// deleted without an existence test; the ones in the second list may be absent.
bool deleteSchCfgFiles(std::string dir) {
  UP_SCOPE_DETAIL(0x0A);
  for (const char *name : kSchemaFiles) {
    std::string path = dir + "/" + name;
    if (!deleteFile(path.c_str())) {
      PrintMessageCmdLine(20, 1, 12, 1, 1, path.c_str());
      UP_DEBUG("deleteSchCfgFiles: Cannot delete file %s.\n", path.c_str());
      return false;
    }
  }
  // Covers more names than copySchCfgFiles installs, because the working copy of the
  // configuration, kConfCopy, is also left in the directory.
  for (const char *name : {kConf, kConf32, kConfCopy, kModSchema}) {
    std::string path = dir + "/" + name;
    if (doesFileExist(path.c_str()) && !deleteFile(path.c_str())) {
      PrintMessageCmdLine(20, 1, 12, 1, 1, path.c_str());
      UP_DEBUG("deleteSchCfgFiles: Cannot delete file %s\n", path.c_str());
      return false;
    }
  }
  UP_DEBUG("deleteSchCfgFiles: Successfully deleted files from %s\n", dir.c_str());
  return true;
}
