// startup.cpp - the first steps of every tool (language, text-services
// directory, message search path, locale), its usage and version texts,
// the process limits, the debug level of its -d option, the redirection
// of standard error, and the two dialogue routines.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/cmd_trace.h"
#include "ossupport/include/osenv.h"
#include "ossupport/include/osfiles.h"
#include "ossupport/include/ospaths.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"
#include "support/include/strfmt.h"
#include "textsvc/include/ldap_charconv.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const char *const CMDTOOLS_PRODUCT_BANNER = "wevldap Directory, 6.0";

namespace {

// One usage text: its catalog and its one or two messages (0: none).
struct Usage {
  int catalog;
  int first;
  int second;
};

const Usage kUsages[] = {
    {17, 1, 2},  // instcreate
    {20, 1, 2},  // instance migration
    {0, 2, 0},   // orvslapd
    {11, 1, 0},  // adminsvcd
    {9, 1, 0},   // dbsave
    {10, 1, 0},  // dbreload
    {27, 1, 0},  // ldifimport
    {8, 1, 2},   // qx7ldif
    {6, 1, 160}, // massimport
    {18, 1, 0},  // instdrop
    {31, 1, 0},  // database optimisation
    {12, 1, 2},  // changelogon
    {23, 1, 0},  // changelogoff
    {13, 1, 2},  // dbattach
    {24, 1, 0},  // dbdetach
    {15, 1, 0},  // suffixadd
    {26, 1, 0},  // suffixdrop
    {14, 1, 0},  // schemaattach
    {25, 1, 0},  // schemadetach
    {19, 1, 0},  // instlist
    {21, 1, 0},  // hostset
    {22, 1, 0},  // portset
    {16, 1, 19}, // adminpwset
    {33, 1, 0},  // stashgen
};

// The longest password the prompt takes; a longer line is refused whole.
constexpr int kMaxPassword = 255;

// The terminal settings to put back should an interrupt end the process
// while the echo is off.
struct termios gSavedTerminal;
volatile sig_atomic_t gEchoOff = 0;

void restoreOnInterrupt(int sig) {
  if (gEchoOff) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  signal(sig, SIG_DFL);
  raise(sig);
}

} // namespace

extern "C" {

void initCommandLineUtility(void) {
  char *lang = getEnvVar("LANG");
  if (lang == nullptr)
    putEnvVar("LANG", "en_US");
  free(lang);
  setTISDir();
  setNLSPath();
  initLocaleMutex();
  pthread_mutex_lock(&set_locale_mutex);
  setlocale(LC_ALL, "");
  pthread_mutex_unlock(&set_locale_mutex);
  InitPrintMessage();
}

int setTISDir(void) {
  char *current = getEnvVar("TISDIR");
  if (current != nullptr) {
    free(current);
    return 0;
  }
  char *install = getWEVInstallPath();
  if (install == nullptr) {
    CT_DEBUG("setTISDir: Unable to locate WEV install directory.\n");
    return 1;
  }
  const int rc = putEnvVar("TISDIR", install);
  CT_DEBUG("setTISDir: Set TIDDIR=%s rc=%d\n", install, rc);
  free(install);
  return rc;
}

int setNLSPath(void) {
  char *current = getEnvVar("NLSPATH");
  char *install = getWEVInstallPath();
  if (install == nullptr) {
    CT_DEBUG("setNLSPath: Unable to locate WEV install directory.\n");
    free(current);
    return 1;
  }
  char *element = nullptr;
  if (wev_asprintf(&element, "%s%s%s%s%s%s%s%s", install, "/", "nls", "/", "msg", "/", "%L", "/%N") < 0)
    element = nullptr;
  free(install);
  if (element == nullptr) {
    free(current);
    return 90;
  }
  if (current != nullptr && strstr(current, element) != nullptr) {
    free(current);
    free(element);
    return 0;
  }
  char *value = nullptr;
  int rc = 0;
  if (current == nullptr) {
    value = element;
    element = nullptr;
  } else if (wev_asprintf(&value, "%s:%s", element, current) < 0) {
    value = nullptr;
  }
  rc = value != nullptr ? putEnvVar("NLSPATH", value) : 90;
  CT_DEBUG("setNLSPath: Set NLSPATH=%s rc=%d\n", value ? value : "", rc);
  free(value);
  free(element);
  free(current);
  return rc;
}

const char *getProgramName(const char *path) {
  if (path == nullptr) return nullptr;
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

void printUsage(int usage, int force, const char *programPath) {
  if (programPath == nullptr) {
    CT_DEBUG("printUsage: Passed in NULL for the prog_name\n");
    return;
  }
  if (usage < 0 || usage >= static_cast<int>(sizeof kUsages / sizeof kUsages[0])) {
    CT_DEBUG("printUsage: Passed in an enumeration value that was not recognized.\n");
    return;
  }
  const char *name = getProgramName(programPath);
  const int catalog = kUsages[usage].catalog;
  PrintMessageCmdLine(catalog, 1, kUsages[usage].first, force, 0, name);
  if (kUsages[usage].second != 0)
    PrintMessageCmdLine(catalog, 1, kUsages[usage].second, force, 0);
}

void printVersionInfo(const char *programPath, int toLogFile, const char *buildDate,
                      const char *buildTime) {
  const char *name = programPath ? getProgramName(programPath) : "";
  const char *date = buildDate ? buildDate : "";
  const char *time = buildTime ? buildTime : "";
  PrintMessageCmdLine(29, 1, 57, 1, toLogFile, name, CMDTOOLS_PRODUCT_BANNER, date, time);
}

void printProcessInfo(void) {
  struct rlimit limit;
  // The messages take ints; an unlimited value shows as -1.
  if (getrlimit(RLIMIT_CORE, &limit) == 0) {
    int soft = static_cast<int>(limit.rlim_cur), hard = static_cast<int>(limit.rlim_max);
    PrintMessageCmdLine(29, 1, 113, 1, 1, soft, hard);
  }
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0) {
    int soft = static_cast<int>(limit.rlim_cur), hard = static_cast<int>(limit.rlim_max);
    PrintMessageCmdLine(29, 1, 114, 1, 1, soft, hard);
  }
  if (getrlimit(RLIMIT_DATA, &limit) == 0) {
    int soft = static_cast<int>(limit.rlim_cur), hard = static_cast<int>(limit.rlim_max);
    PrintMessageCmdLine(29, 1, 115, 1, 1, soft, hard);
  }
}

void setDebugFromString(const char *level) {
  unsigned long n = level ? strtoul(level, nullptr, 10) : 0;
  if (n == 0 && level != nullptr) n = strtoul(level, nullptr, 16);
  write_ldap_debug(static_cast<int>(static_cast<unsigned>(n) | 0xC8110000u));
  ldtr_init();
}

FILE *redirectStderr(const char *path) {
  if (path == nullptr) {
    CT_DEBUG("redirectStderr: Passed a null pointer.");
    return nullptr;
  }
  const bool root = geteuid() == 0;
  struct stat st;
  // A root caller takes no link at the path, dangling or not: whoever
  // planted it would choose the file root appends to.
  if (root && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    PrintMessageCmdLine(29, 1, 61, 1, 0, path);
    return nullptr;
  }
  if (!doesFileExist(path)) {
    if (!canAccessFile(path)) {
      PrintMessageCmdLine(29, 1, 61, 1, 0, path);
      return nullptr;
    }
    if (!createFile(path, nullptr, nullptr, 0600)) {
      PrintMessageCmdLine(29, 1, 60, 1, 0, path);
      return nullptr;
    }
  } else if (isDirectory(path)) {
    PrintMessageCmdLine(29, 1, 58, 1, 0, path);
    return nullptr;
  } else if (!canWriteToFile(path)) {
    PrintMessageCmdLine(29, 1, 59, 1, 0, path);
    return nullptr;
  }
  const int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC | (root ? O_NOFOLLOW : 0));
  fflush(stderr);
  if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) {
    if (fd >= 0) close(fd);
    PrintMessageCmdLine(29, 1, 61, 1, 0, path);
    return nullptr;
  }
  close(fd);
  setDebugFileName("stderr");
  return stderr;
}

bool askQuestion(int catalog, int msgnum, const char *yesAnswer, const char *noAnswer) {
  if (yesAnswer == nullptr || noAnswer == nullptr) return false;
  const char *text = getmessage(msgnum, catalog, 1);
  char answer[1024];
  for (;;) {
    fputs(text ? text : "", stdout);
    fflush(stdout);
    if (fgets(answer, sizeof answer, stdin) == nullptr) {
      // The end of the input answers no: a tool never goes on unasked.
      fputc('\n', stdout);
      fflush(stdout);
      return false;
    }
    answer[strcspn(answer, "\n")] = '\0';
    fputc('\n', stdout);
    fflush(stdout);
    if (strlen(answer) == strlen(noAnswer) && strcasecmp(answer, noAnswer) == 0) return false;
    if (strlen(answer) == strlen(yesAnswer) && strcasecmp(answer, yesAnswer) == 0) return true;
  }
}

char *getPwdWithoutDisplaying(int msgnum, int catalog) {
  struct termios saved;
  bool echoOff = false;
  struct sigaction previous;
  if (tcgetattr(STDIN_FILENO, &saved) == 0) {
    gSavedTerminal = saved;
    struct sigaction onInterrupt;
    memset(&onInterrupt, 0, sizeof onInterrupt);
    onInterrupt.sa_handler = restoreOnInterrupt;
    sigemptyset(&onInterrupt.sa_mask);
    sigaction(SIGINT, &onInterrupt, &previous);
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    gEchoOff = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) {
      const int err = errno;
      tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      PrintMessageCmdLine(29, 1, 64, 1, 0);
      exit(err);
    }
    echoOff = true;
  }
  const char *prompt = getmessage(msgnum, catalog, 1);
  fputs(prompt ? prompt : "", stdout);
  fflush(stdout);

  char text[kMaxPassword + 1];
  int length = 0;
  bool tooLong = false;
  for (;;) {
    const int c = getchar();
    if (c == EOF || c == '\n') break;
    if (c == 3) {
      if (echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
      exit(0);
    }
    if (length == kMaxPassword) {
      // Never a cut password: the rest of the line goes unread by anyone.
      tooLong = true;
      continue;
    }
    text[length++] = static_cast<char>(c);
  }
  text[length] = '\0';
  if (echoOff) {
    if (tcsetattr(STDIN_FILENO, TCSANOW, &saved) != 0) PrintMessageCmdLine(29, 1, 65, 1, 0);
    gEchoOff = 0;
    sigaction(SIGINT, &previous, nullptr);
  }
  fputc('\n', stdout);
  fflush(stdout);
  char *out = tooLong ? nullptr : strdup(text);
  explicit_bzero(text, sizeof text);
  return out;
}

} // extern "C"
