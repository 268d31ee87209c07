// Remote trace control: an administrator's request names one subcommand of
// the trace control tool and its arguments; the daemon runs the tool of its
// installation as a child and answers with its exit status and its output.
// Only the tool's own options reach it, and the files it writes are bare
// names placed in the instance's log directory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "admin/instance/include/instutils.h"
#include "admind/include/adm_daemon.h"
#include "client/include/ber.h"
#include "ossupport/include/ospaths.h"
#include "support/include/catmsg.h"
#include "support/include/debuglog.h"

namespace {

const char kTraceOid[] = "1.3.6.1.4.1.32473.1.12.41";

std::once_flag g_dumpNameOnce;
std::string default_trace_dump_name;

void set_default_dump_name() {
  std::call_once(g_dumpNameOnce, [] {
    WEVInstanceUtils::ServerInstanceRepository repo;
    char *path = nullptr;
    if (repo.getInstanceLogFilePath(WEVInstanceUtils::INST_LOG_TRACE, &path, g_srvInstanceName) == 0 && path)
      default_trace_dump_name = path;
    else
      PrintMessage(0, 8, 7);
    free(path);
  });
}

// The instance's log directory, "" when it cannot be told.
std::string logDirectory() {
  WEVInstanceUtils::ServerInstanceRepository repo;
  char *path = nullptr;
  std::string dir;
  if (repo.getInstanceDirPath(g_srvInstanceName, WEVInstanceUtils::INST_DIR_LOGS, &path) == 0 && path) dir = path;
  free(path);
  return dir;
}

// A file the tool is to write: a bare file name, placed in the log
// directory; "" for anything else (a path, "." or "..", an empty name).
std::string logFile(const std::string &name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return "";
  const std::string dir = logDirectory();
  return dir.empty() ? "" : dir + "/" + name;
}

// The options of the tool's "on" and "chg" subcommands: those followed by
// a value, those without one, and those with an optional number.
const char *const kValueOptions[] = {"-m", "-p", "-c", "-rc", "-e", "-r", "-this", "-crash", "-pause_mask",
                                     "-pause_attrib"};
const char *const kOnFlags[] = {"-s", "-n", "-mmio", "-t", "-debug"};
const char *const kOnSizeOptions[] = {"-l", "-i"};

template <size_t N>
bool among(const std::string &word, const char *const (&names)[N]) {
  for (const char *n : names)
    if (strcasecmp(word.c_str(), n) == 0) return true;
  return false;
}

// Checks the words of "on" (on true) or "chg" against the tool's options;
// a -f value becomes its file in the log directory. False for anything the
// tool does not know as an option or a value.
bool checkOptions(std::vector<std::string> &words, bool on) {
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string &w = words[i];
    if (among(w, kValueOptions)) {
      if (++i == words.size()) return false;
    } else if (on && strcasecmp(w.c_str(), "-f") == 0) {
      if (++i == words.size()) return false;
      words[i] = logFile(words[i]);
      if (words[i].empty()) return false;
    } else if (on && among(w, kOnFlags)) {
    } else if (on && among(w, kOnSizeOptions)) {
      if (i + 1 < words.size() && words[i + 1][0] != '-') ++i;
    } else {
      return false;
    }
  }
  return true;
}

// Runs the tool (argv[0] an absolute path) with its standard output on a
// pipe: the whole output; *status its exit status, or -3 (no pipe), -6 (no
// child). A child whose exec fails ends with 127.
std::string perform_command(const std::vector<std::string> &args, int *status) {
  PrintDebug(LDAP_DEBUG_TRACE, "perform_command: %s on Unix\n", args[0].c_str());
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "Error - perform_command: unable to create pipe\n");
    *status = -3;
    return "";
  }
  const int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid < 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "Error - perform_command: unable to create child process\n");
    close(fds[0]);
    close(fds[1]);
    if (devnull >= 0) close(devnull);
    *status = -6;
    return "";
  }
  if (pid == 0) {
    // Only async-signal-safe calls here: the daemon has threads.
    if (dup2(fds[1], 1) < 0) _exit(127);
    if (devnull >= 0) dup2(devnull, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  if (devnull >= 0) close(devnull);
  std::string output;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  int ws = 0;
  pid_t got;
  while ((got = waitpid(pid, &ws, 0)) < 0 && errno == EINTR) {
  }
  if (got != pid)
    *status = -4;
  else
    *status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  PrintDebug(LDAP_DEBUG_TRACE, "perform_command: child process is %d status %d\n", static_cast<int>(pid), *status);
  return output;
}

struct berval *create_trace_facility_response(int status, const std::string &output) {
  const char *text = output.c_str();
  switch (status) {
    case -1: text = "system error"; break;
    case -2: text = "failed to create file to get output"; break;
    case -3: text = "failed to create pipe to get output"; break;
    case -4: text = "failed to get program exit status"; break;
    case -5:
    case -6: text = "failed to start program"; break;
    default:
      if (status < 0) text = "failed to recognize the type of failure";
  }
  BerElement *ber = ber_alloc_t(1);
  if (!ber) {
    PrintDebug(LDAP_DEBUG_TRACE, "Error - create_trace_facility_response: ber_alloc_t failed\n");
    PrintMessage(0, 8, 7);
    return nullptr;
  }
  struct berval *bv = nullptr;
  int rc = ber_printf(ber, "{io}", status, text,
                      static_cast<ber_len_t>(status < 0 ? strlen(text) : output.size()));
  if (rc == -1) {
    PrintDebug(LDAP_DEBUG_TRACE, "Error - create_trace_facility_response: ber_printf rc=%d\n", rc);
  } else if ((rc = ber_flatten(ber, &bv)) != 0) {
    PrintDebug(LDAP_DEBUG_TRACE, "Error - create_trace_facility_response: ber_flatten rc=%d\n", rc);
    bv = nullptr;
  }
  ber_free(ber, 1);
  return bv;
}

}  // namespace

int tracectlExtendedOp(int option, char *arguments, struct berval **response) {
  PrintDebug(LDAP_DEBUG_TRACE, "tracectlExtendedOp: option %d arguments %s\n", option,
             arguments ? arguments : "NULL");
  const std::string args = arguments ? arguments : "";
  int count = args.rfind('-', 0) == 0 ? 1 : 0;
  for (size_t at = args.find(" -"); at != std::string::npos; at = args.find(" -", at + 1)) ++count;
  PrintDebug(LDAP_DEBUG_TRACE, "tracectlExtendedOp: %d options\n", count);
  static const char *const kSubcommands[] = {nullptr, "on", "off", "chg", "clr", "info", "dump"};
  if (option < 1 || option > 6) {
    PrintDebug(LDAP_DEBUG_TRACE, "tracectlExtendedOp: option %d is not supported\n", option);
    PrintMessage(11, 8, 27, kTraceOid, option);
    return 1;
  }
  char *install = getWEVInstallPath();
  if (!install) {
    PrintMessage(0, 8, 7);
    return 90;
  }
  std::vector<std::string> argv = {std::string(install) + "/bin/tracectl", kSubcommands[option]};
  free(install);
  const size_t first = args.find_first_not_of(' ');
  const std::string text = first == std::string::npos ? "" : args.substr(first);
  if (option == 6) {
    if (text.empty()) {
      set_default_dump_name();
      if (default_trace_dump_name.empty()) {
        PrintDebug(LDAP_DEBUG_TRACE, "Error - tracectlExtendedOp: unable to set trace dump file\n");
        return 1;
      }
      argv.push_back(default_trace_dump_name);
    } else {
      // One name, blanks and all.
      argv.push_back(logFile(text));
      if (argv.back().empty()) {
        PrintDebug(LDAP_DEBUG_TRACE, "tracectlExtendedOp: the dump file must be a file name: %s\n", text.c_str());
        return 53;
      }
    }
  } else if ((option == 1 || option == 3) && count >= 1) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
      const size_t blank = text.find(' ', at);
      const std::string w = text.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
      if (!w.empty()) words.push_back(w);
      if (blank == std::string::npos) break;
      at = blank + 1;
    }
    if (!checkOptions(words, option == 1)) {
      PrintDebug(LDAP_DEBUG_TRACE, "tracectlExtendedOp: arguments refused: %s\n", text.c_str());
      return 53;
    }
    argv.insert(argv.end(), words.begin(), words.end());
  }
  for (size_t i = 0; i < argv.size(); ++i)
    PrintDebug(LDAP_DEBUG_TRACE, "tracectlExtendedOp: argv[%d] = %s\n", static_cast<int>(i), argv[i].c_str());
  int status = 0;
  const std::string output = perform_command(argv, &status);
  PrintDebug(LDAP_DEBUG_TRACE, "tracectlExtendedOp: status %d output %s\n", status, output.c_str());
  *response = create_trace_facility_response(status, output);
  if (!*response) return 90;
  return status < 0 ? 1 : 0;
}
