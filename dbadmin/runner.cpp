/*
 * runner.cpp - running the RDBMS programs (see dbadmin_int.h).
 *
 * A program is started with fork and execve from an argument vector, so no
 * value reaches a shell. One that needs the instance owner's environment
 * runs as the owner (a root caller drops to the owner's groups and user id
 * in the child first) with a fixed environment made here, rather than
 * sourcing the owner's own profile script as root. Listings come back
 * through a pipe, so no file in /tmp is written and read back. The
 * command log is opened for appending without following a link.
 */
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "dbadmin/dbadmin_int.h"
#include "ossupport/include/osmetachars.h"
#include "ossupport/include/ospaths.h"
#include "ossupport/include/osusers.h"

namespace dbadm {

bool programValueOk(const char* value) {
  if (!value || !*value || *value == '-' || checkForMetaChars(value)) return false;
  for (const char* p = value; *p; ++p)
    if (std::isspace(static_cast<unsigned char>(*p)) || std::iscntrl(static_cast<unsigned char>(*p))) return false;
  return true;
}

std::string installPath() {
  char* p = getQX7InstallPath();
  std::string s = p ? p : "";
  free(p);
  return s;
}

std::string homeOf(const char* user) {
  if (!user) return "";
  char* h = getUserHomeDir(user);
  std::string s = h ? h : "";
  free(h);
  return s;
}

std::string commandText(const std::vector<std::string>& argv) {
  std::string s;
  for (const auto& a : argv) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    if (nl > from) lines.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return lines;
}

namespace {

struct Account {
  bool found = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name, home;
};

Account account(const char* user) {
  Account a;
  struct passwd pw, *res = nullptr;
  std::vector<char> buf(16384);
  if (getpwnam_r(user, &pw, buf.data(), buf.size(), &res) == 0 && res) {
    a.found = true;
    a.uid = pw.pw_uid;
    a.gid = pw.pw_gid;
    a.name = pw.pw_name;
    a.home = pw.pw_dir ? pw.pw_dir : "";
  }
  return a;
}

std::vector<std::string> environmentFor(const Account* owner) {
  std::vector<std::string> env = {"LANG=C", "LC_ALL=C"};
  if (const char* h = getenv("WEV_LDAP_HOME"); h && *h) env.push_back(std::string("WEV_LDAP_HOME=") + h);
  if (owner) {
    const std::string install = installPath();
    env.push_back("QX7INSTANCE=" + owner->name);
    env.push_back("HOME=" + owner->home);
    env.push_back("USER=" + owner->name);
    env.push_back("LOGNAME=" + owner->name);
    env.push_back("PATH=" + (install.empty() ? std::string() : install + "/bin:") + "/usr/bin:/bin");
  } else {
    env.push_back("PATH=/usr/bin:/bin");
    if (const char* i = getenv("QX7INSTANCE"); i && *i) env.push_back(std::string("QX7INSTANCE=") + i);
  }
  return env;
}

int openCommandLog() {
  int fd = open(getQX7CommandLogFile(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

}  // namespace

int runProgram(unsigned long traceId, const char* op, const Program& p) {
  ldtr_formater_local fmt(traceId, kDebugWord, nullptr);
  if (p.argv.empty() || p.argv[0].empty() || p.argv[0][0] != '/') {
    if (trcEventsOn(0x4000000)) fmt.debug(kDebugLevel, "%s: the program path is not absolute.\n", op);
    return -1;
  }
  Account owner;
  if (p.owner) {
    owner = account(p.owner);
    if (!owner.found) {
      if (trcEventsOn(0x4000000)) fmt.debug(kDebugLevel, "%s: user %s does not exist.\n", op, p.owner);
      return -1;
    }
  }
  const std::string line = commandText(p.argv);
  if (trcEventsOn(0x4000000)) fmt.debug(kDebugLevel, "%s: Will run the following command: '%s'.\n", op, line.c_str());

  const std::vector<std::string> env = environmentFor(p.owner ? &owner : nullptr);
  std::vector<char*> argvp, envp;
  for (const auto& a : p.argv) argvp.push_back(const_cast<char*>(a.c_str()));
  argvp.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const bool drop = p.owner && geteuid() == 0 && owner.uid != 0;
  // The owner's groups are read before the fork: in the child of a threaded
  // caller only plain system calls are safe (a lock held by another thread
  // at the fork, the allocator's or the name service's, stays taken there).
  std::vector<gid_t> groups;
  if (drop) {
    int n = 32;
    for (;;) {
      groups.resize(static_cast<size_t>(n));
      int want = n;
      if (getgrouplist(owner.name.c_str(), owner.gid, groups.data(), &want) >= 0) {
        groups.resize(static_cast<size_t>(want));
        break;
      }
      n = want > n ? want : n * 2;
    }
  }

  int log = openCommandLog();
  int pipefd[2] = {-1, -1};
  if (log < 0 || (p.output && pipe2(pipefd, O_CLOEXEC) != 0)) {
    if (log >= 0) close(log);
    return -1;
  }
  pid_t pid = fork();
  if (pid == 0) {
    int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, 0);
    dup2(p.output ? pipefd[1] : log, 1);
    dup2(log, 2);
    if (chdir("/tmp") != 0) _exit(127);
    if (drop && (setgroups(groups.size(), groups.data()) != 0 || setgid(owner.gid) != 0 ||
                 setuid(owner.uid) != 0))
      _exit(127);
    execve(argvp[0], argvp.data(), envp.data());
    _exit(127);
  }
  close(log);
  if (p.output) close(pipefd[1]);
  if (pid < 0) {
    if (p.output) close(pipefd[0]);
    return -1;
  }
  if (p.output) {
    char buf[4096];
    for (;;) {
      ssize_t n = read(pipefd[0], buf, sizeof buf);
      if (n > 0) p.output->append(buf, static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) break;
    }
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  const int rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (rc != 0 && p.failureText && trcEventsOn(0x4000000)) fmt.debug(kDebugLevel, p.failureText, op, rc);
  return rc;
}

bool startAndAttach(unsigned long traceId, const char* op, const char* node, const char* user,
                    const char* password) {
  ldtr_formater_local fmt(traceId, kDebugWord, nullptr);
  if (!startQX7Instance(node)) {
    if (trcEventsOn(0x4000000)) fmt.debug(kDebugLevel, "%s: failed to start database instance %s.\n", op, node);
    return false;
  }
  if (attachQX7Instance(node, user, password) != 0) {
    if (trcEventsOn(0x4000000))
      fmt.debug(kDebugLevel, "%s: failed to attach to database instance %s.\n", op, node);
    return false;
  }
  return true;
}

}  // namespace dbadm
