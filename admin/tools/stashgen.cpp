// stashgen - regenerates a directory key stash file from the encryption
// seed and the salt the directory key was made with, as "orvslapddir.ksf"
// in a given directory. It works on a location, not on a named instance.
//
// The key data is derived into a file of its own beside the target and
// renamed into place, so a failed derivation keeps the old key. The new file
// is readable by its owner only and belongs to the owner of the location,
// the account whose server reads it.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/tools/frame/toolframe.h"
#include "ossupport/include/osfiles.h"
#include "security/include/aes_keygen.h"
#include "support/include/catmsg.h"
#include "trace/include/traceapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kKeyStashName[] = "orvslapddir.ksf";

char *g_saltValue = nullptr;      // -s
char *g_encryptionSeed = nullptr; // -e or the prompt
char *g_createLocation = nullptr; // -l
std::string g_keyStashFile;

const toolframe::Tool kTool{23, "stashgen", __DATE__, __TIME__};

int stashOption(int c, const char *arg) {
  switch (c) {
  case 's':
    return toolframe::copyOption(&g_saltValue, arg);
  case 'e':
    return toolframe::copySecret(&g_encryptionSeed, arg);
  case 'l':
    return toolframe::copyOption(&g_createLocation, arg);
  default:
    return toolframe::kNotShared;
  }
}

int parseCommandArguments(int argc, char **argv) {
  ldtr_function_local<0x45110200, 33, 0x1000> scope;
  return scope.rc = toolframe::parseOptions(argc, argv, kTool, ":b:d:e:l:nqs:v?", "bdnqv", stashOption);
}

int validateArguments() {
  ldtr_function_local<0x45110400, 33, 0x1000> scope;
  if (g_saltValue == nullptr) {
    PrintMessageCmdLine(33, 1, 2, 1, 0);
    return scope.rc = 89;
  }
  if (g_createLocation == nullptr) {
    PrintMessageCmdLine(33, 1, 3, 1, 0);
    return scope.rc = 89;
  }
  if (!doesFileExist(g_createLocation) || !canAccessFile(g_createLocation) || !isDirectory(g_createLocation)) {
    PrintMessageCmdLine(33, 1, 4, 1, 0, g_createLocation);
    return scope.rc = 50;
  }
  if (g_encryptionSeed == nullptr) {
    if (g_noPromptMode) {
      PrintMessageCmdLine(33, 1, 5, 1, 0);
      return scope.rc = 89;
    }
    // A line too long for the prompt reader comes back null: refused as a
    // bad seed, never cut to what fits.
    g_encryptionSeed = getPwdWithoutDisplaying(6, 33);
    if (g_encryptionSeed == nullptr) {
      PrintMessageCmdLine(33, 1, 7, 1, 0);
      return scope.rc = 89;
    }
  }
  if (validateCryptoString(g_encryptionSeed, 0) != 0) {
    PrintMessageCmdLine(33, 1, 7, 1, 0);
    return scope.rc = 89;
  }
  if (validateCryptoString(g_saltValue, 1) != 0) {
    PrintMessageCmdLine(33, 1, 8, 1, 0);
    return scope.rc = 89;
  }
  g_keyStashFile = g_createLocation;
  const char last = g_keyStashFile.back();
  if (last != '/' && last != '\\') g_keyStashFile += '/';
  g_keyStashFile += kKeyStashName;
  return scope.rc = 0;
}

int printSummary() {
  ldtr_function_local<0x45010300, 33, 0x1000> scope;
  toolframe::printSummaryHeader();
  PrintMessageCmdLine(33, 1, 9, 0, 0, g_keyStashFile.c_str());
  return scope.rc = toolframe::confirm();
}

// A new empty file beside the target, whose name the derivation writes
// to; "" when no file can be made in the location.
std::string reserveNewFile() {
  std::string name = g_keyStashFile + ".XXXXXX";
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return "";
  close(fd);
  return name;
}

// Gives the new file to the owner of the location (when root made it),
// readable by that owner alone. The location is the owner's to change, so
// only a regular file of ours with no other name, opened without following
// links, is handed over.
int giveToLocationOwner(const std::string &name) {
  struct stat location;
  if (stat(g_createLocation, &location) != 0) return 50;
  const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 50;
  int rc = 0;
  struct stat file;
  if (fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_nlink != 1 || file.st_uid != geteuid()) rc = 50;
  if (rc == 0 && (file.st_uid != location.st_uid || file.st_gid != location.st_gid) &&
      fchown(fd, location.st_uid, location.st_gid) != 0)
    rc = 50;
  if (rc == 0 && fchmod(fd, S_IRUSR | S_IWUSR) != 0) rc = 50;
  close(fd);
  return rc;
}

// The key data derived into a new file that replaces the old one only when
// it is complete and handed over: a failure keeps the old key.
int createKeyStash() {
  PrintMessageCmdLine(33, 1, 11, 0, 1, g_keyStashFile.c_str());
  int rc = 0;
  const std::string fresh = reserveNewFile();
  if (fresh.empty()) {
    PrintMessage(33, 8, 10, g_keyStashFile.c_str());
    rc = 50;
  }
  if (rc == 0) rc = restoreKeyStashFile(fresh.c_str(), g_encryptionSeed, g_saltValue);
  if (rc == 0) rc = giveToLocationOwner(fresh);
  if (rc == 0 && rename(fresh.c_str(), g_keyStashFile.c_str()) != 0) rc = 50;
  if (rc == 0) {
    PrintMessageCmdLine(33, 1, 12, 0, 1, g_keyStashFile.c_str());
    return 0;
  }
  if (!fresh.empty()) unlink(fresh.c_str());
  PrintMessageCmdLine(33, 1, 13, 1, 1, g_keyStashFile.c_str());
  return rc;
}

} // namespace

int main(int argc, char **argv) {
  ldtr_function_local<0x45010100, 33, 0x1000> scope;
  initCommandLineUtility();
  int rc = parseCommandArguments(argc, argv);
  if (rc == 0) rc = validateArguments();
  if (rc == 0) rc = printSummary();
  if (rc == 0) rc = createKeyStash();
  toolframe::wipeSecret(&g_encryptionSeed);
  scope.rc = toolframe::endRun(
      rc, [] { PrintMessageCmdLine(33, 1, 14, 1, 1); }, [] { PrintMessageCmdLine(33, 1, 15, 1, 1); });
  return static_cast<int>(scope.rc);
}
