// sec_util_misc.cpp - the library search path, the cipher-spec
// fix-up and the terminal password prompt.
#include "security/include/sec_lib.h"
#include "security/src/sec_deps.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {

int secLevel = 0;
int pMaxCiphers = 0;

namespace {
// The environment keeps a pointer to this entry, so it lives as long as the
// process. setDefLibpath must not run in two threads at once.
char gLibPathEntry[2049];
constexpr const char *kLibDir = "/usr/lib";
} // namespace

void setDefLibpath(void) {
  char *cur = secutil::getenvCopy("LD_LIBRARY_PATH");
  std::string entry = "LD_LIBRARY_PATH=";
  if (!cur) {
    entry += kLibDir;
  } else {
    std::string value = cur;
    free(cur);
    for (size_t start = 0;;) {
      size_t end = value.find(':', start);
      if (value.substr(start, end == std::string::npos ? std::string::npos : end - start) == kLibDir)
        return; // already named
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    entry += value + ":" + kLibDir;
  }
  if (entry.size() >= sizeof gLibPathEntry)
    return; // does not fit: the environment stays as it is
  memcpy(gLibPathEntry, entry.c_str(), entry.size() + 1);
  putenv(gLibPathEntry);
}

void fixupCipherSpecs(char *specs) {
  if (!specs || !*specs)
    return;
  char *a = strstr(specs, "0A");
  if (!a)
    return;
  char *nine = strstr(specs, "09");
  if (!nine || nine > a)
    return;
  size_t len = strlen(specs);
  if (len > 62)
    return; // the rewritten text would not fit its 65-byte work string
  char work[65] = {};
  size_t before = static_cast<size_t>(nine - specs);
  memcpy(work, specs, before);
  memcpy(work + before, "0A", 2);
  memcpy(work + before + 2, nine, len - before);
  memcpy(specs, work, len + 3);
}

char *getPassword(void) {
  struct termios saved {};
  bool echoOff = false;
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
      fputs("Internal error setting terminal attribute.\n", stderr);
      exit(errno);
    }
    echoOff = true;
  }
  fputs("Enter password ==> ", stdout);
  fflush(stdout);
  char line[255] = {};
  if (!fgets(line, sizeof line, stdin))
    line[0] = '\0';
  // Only a line end is removed: a line longer than the buffer keeps all
  // the characters that were read.
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n')
    line[n - 1] = '\0';
  if (echoOff && tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0)
    fputs("Unable to reset the display.\n", stderr);
  fputs("\n", stdout);
  char *copy = strdup(line);
  explicit_bzero(line, sizeof line);
  return copy;
}

} // extern "C"
