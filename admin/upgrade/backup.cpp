// backup.cpp - the checks of a backup directory, the release it records,
// the release numbering, and the completion of a new instance's etc
// directory.
#include "admin/upgrade/up_internal.h"

#include "admin/confadmin/include/cfgadmin.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/ospaths.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace upgrade {

bool isPlainFile(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isThereNotPlain(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

std::string baseSchemaDir(const std::string &release) {
  char *dir = getWEVBaseSchemaDirPath(release.c_str());
  if (!dir)
    return "";
  std::string out = dir;
  free(dir);
  return out;
}

} // namespace upgrade

using namespace upgrade;

namespace {

// Present, reachable and a regular file: a link or a device in a backup
// is treated as missing.
bool backupFileThere(const std::string &path) {
  return doesFileExist(path.c_str()) && canAccessFile(path.c_str()) && isPlainFile(path);
}

// The number of the first line of a configuration file's text that no
// configuration file holds (control characters, or neither a comment, a
// continuation nor "name: value"), 0 when there is none. The configuration
// reader passes over such lines, so a file cut off with other data after
// it would be migrated as if it were whole.
int firstDamagedLine(const std::string &text) {
  int number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    for (unsigned char c : line)
      if ((c < 0x20 && c != '\t') || c == 0x7f)
        return number;
    if (line.empty() || line[0] == '#' || line[0] == ' ')
      continue;
    size_t nameEnd = 0;
    while (nameEnd < line.size() &&
           (isalnum(static_cast<unsigned char>(line[nameEnd])) || strchr("-;._", line[nameEnd])))
      ++nameEnd;
    if (nameEnd == 0 || nameEnd >= line.size() || line[nameEnd] != ':')
      return number;
  }
  return 0;
}

// Whether the backup's configuration file can be read and looks whole;
// false after message 52 or 53 with the reason.
bool configurationReadable(const std::string &file) {
  if (!doesFileExist(file.c_str())) {
    PrintMessageCmdLine(20, 1, 53, 1, 1, file.c_str(), strerror(ENOENT));
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    PrintMessageCmdLine(20, 1, 53, 1, 1, file.c_str(), strerror(errno));
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    PrintMessageCmdLine(20, 1, 53, 1, 1, file.c_str(), strerror(EIO));
    return false;
  }
  if (const int line = firstDamagedLine(text)) {
    PrintMessageCmdLine(20, 1, 52, 1, 1, file.c_str(), line);
    return false;
  }
  return true;
}

bool acceptedRelease(const char *r) {
  return !strcmp(r, "3.2.2") || !strcmp(r, "4.1") || !strcmp(r, "5.1") || !strcmp(r, "5.2");
}

} // namespace

int getVersionEnum(char *version) {
  UP_SCOPE_DETAIL(0x06);
  static const char *const releases[] = {"3.2.2", "4.1", "5.1", "5.2", "6.0"};
  for (int i = 0; i < 5; ++i)
    if (!strcmp(version, releases[i]))
      return upScope.rc = i;
  UP_DEBUG("getVersionEnum: Unable to get version enumeration for %s\n.", version);
  return upScope.rc = VERSION_UNKNOWN;
}

extern "C" int validateMigVersion(const char *backedDir, char **versionNumber) {
  UP_SCOPE_PLAIN(0x02);
  if (!backedDir) {
    UP_DEBUG("validateMigVersion: NULL pointed passed for backedDir\n");
    return upScope.rc = 89;
  }
  if (!versionNumber) {
    UP_DEBUG("validateMigVersion: NULL pointed passed for versionNumber\n");
    return upScope.rc = 89;
  }
  std::string etc = std::string(backedDir) + "/etc";
  std::string file = etc + "/" + kConf32;
  if (!doesFileExist(file.c_str()))
    file = etc + "/" + kConf;
  if (doesFileExist(file.c_str()) && !isPlainFile(file)) {
    UP_DEBUG("validateMigVersion: %s is not a regular file.\n", file.c_str());
    PrintMessageCmdLine(20, 1, 53, 1, 1, file.c_str(), "it is not a regular file");
    return upScope.rc = 89;
  }
  if (!configurationReadable(file))
    return upScope.rc = 89;
  int rc;
  {
    WEVConfigAdmin::CfgAdmin cfg(const_cast<char *>(file.c_str()), nullptr);
    rc = cfg.cfg_GetSlapdVersion(versionNumber);
  }
  if (rc == 16) {
    free(*versionNumber);
    *versionNumber = strdup("3.2.2");
  } else if (rc != 0) {
    UP_DEBUG("validateMigVersion: Unable to get version information from config file.  "
             "cfg_GetSlapdVersion returned: %d\n",
             rc);
    const std::string why = "its entries cannot be read (code " + std::to_string(rc) + ")";
    PrintMessageCmdLine(20, 1, 53, 1, 1, file.c_str(), why.c_str());
    return upScope.rc = rc;
  }
  if (acceptedRelease(*versionNumber)) {
    PrintMessageCmdLine(20, 1, 35, 0, 1, backedDir, *versionNumber);
    return upScope.rc = 0;
  }
  PrintMessageCmdLine(20, 1, 19, 1, 1, backedDir, *versionNumber);
  return upScope.rc = 92;
}

extern "C" bool verifyBackupDir(const char *backedDir, char **missingFile, bool printMessages) {
  UP_SCOPE_PLAIN(0x05);
  if (!backedDir || !missingFile) {
    UP_DEBUG("verifyBackupDir: NULL pointer passed in\n");
    return false;
  }
  std::string etc = std::string(backedDir) + "/etc";
  static const char *const required[] = {"V3.orv.at",    "V3.orv.oc",    "V3.user.at", "V3.user.oc",
                                         "V3.system.at", "V3.system.oc", kModSchema};
  for (const char *name : required) {
    std::string path = etc + "/" + name;
    if (!backupFileThere(path)) {
      if (printMessages)
        PrintMessageCmdLine(20, 1, 20, 1, 1, name, etc.c_str());
      UP_DEBUG("verifyBackupDir: Cannot locate file %s in directory %s.\n", name, backedDir);
      *missingFile = strdup(path.c_str());
      return false;
    }
  }
  std::string conf = etc + "/" + kConf;
  if (!backupFileThere(conf) && !backupFileThere(etc + "/" + kConf32)) {
    if (printMessages)
      PrintMessageCmdLine(20, 1, 20, 1, 1, "configuration file", backedDir);
    UP_DEBUG("verifyBackupDir: Cannot locate a configuration file in the directory %s.\n", backedDir);
    *missingFile = strdup(conf.c_str());
    return false;
  }
  UP_DEBUG("verifyBackupDir: Verified backup directory %s.\n", backedDir);
  return true;
}

bool checkDestDir(std::string etcDir, char *instanceName) {
  UP_SCOPE_DETAIL(0x04);
  if (!instanceName) {
    UP_DEBUG("checkDestDir: NULL pointer given for instanceName\n");
    return false;
  }
  for (const char *name : {"V3.config.oc", "V3.config.at"}) {
    std::string path = etcDir + "/" + name;
    if (!doesFileExist(path.c_str())) {
      UP_DEBUG("checkDestDir: Could not find %s.\n", path.c_str());
      return false;
    }
  }
  for (const char *name : {"V3.user.oc", "V3.user.at", "V3.orv.oc", "V3.orv.at", "V3.system.oc",
                           "V3.system.at", kConf}) {
    std::string path = etcDir + "/" + name;
    if (doesFileExist(path.c_str()))
      continue;
    UP_DEBUG("checkDestDir: Could not find %s.\n", path.c_str());
    if (!createFile(path.c_str(), instanceName, nullptr, 0600)) {
      UP_DEBUG("checkDestDir: Could not create %s.\n", path.c_str());
      return false;
    }
  }
  return true;
}
