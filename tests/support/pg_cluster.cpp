/*
 * pg_cluster.cpp - starting, sharing and stopping the private PostgreSQL
 * cluster of a test run (see pg_cluster.h).
 */
#include "tests/support/pg_cluster.h"

#include "platform/qx7/src/pgbin.h"

#include "tests/support/test_util.h"

#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace wevtest {

namespace {


struct Account {
  bool drop = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string name, home;
};

// PostgreSQL will not run as root: root hands the cluster to "postgres".
bool clusterAccount(Account& a, std::string& error) {
  if (geteuid() != 0) return true;
  struct passwd* pw = getpwnam("postgres");
  if (!pw) {
    error = "running as root and there is no postgres account";
    return false;
  }
  a.drop = true;
  a.uid = pw->pw_uid;
  a.gid = pw->pw_gid;
  a.name = pw->pw_name;
  a.home = pw->pw_dir ? pw->pw_dir : "/";
  return true;
}

// Runs argv (as the account when it drops), output to `log` or captured.
int run(const Account& a, const std::vector<std::string>& argv, const std::string& log, std::string* out) {
  int pipefd[2] = {-1, -1};
  // Close-on-exec: a program another thread starts meanwhile must not keep
  // this pipe open (the read below waits for every writer to end).
  if (out && pipe2(pipefd, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (out) {
      dup2(pipefd[1], 1);
      close(pipefd[0]);
      close(pipefd[1]);
    } else if (!log.empty()) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
      }
    }
    int nul = open("/dev/null", O_RDONLY);
    if (nul >= 0) dup2(nul, 0);
    if (a.drop) {
      if (setgid(a.gid) != 0 || initgroups(a.name.c_str(), a.gid) != 0 || setuid(a.uid) != 0) _exit(126);
      setenv("HOME", a.home.c_str(), 1);
      setenv("USER", a.name.c_str(), 1);
    }
    setenv("LC_ALL", "C", 1);
    unsetenv("PGDATA");
    std::vector<char*> args;
    for (const std::string& s : argv) args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  if (out) {
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string randomSecret() {
  std::random_device rd;
  std::string s;
  const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 24; ++i) s += hex[rd() % 16];
  return s;
}

std::mutex gSharedMutex;
PgClusterFacts* gOwn = nullptr;  // a cluster this process started for itself

void stopOwn() {
  if (gOwn) PgCluster::stop(*gOwn);
}

// A cluster of this process's own ends with it also when the process is
// killed or aborts (no exit handler runs): a guard outside the process's
// tree (a time-out kills that tree) waits for a pipe only this process
// writes to, and at its end shuts the postmaster down and removes the
// directory. After a normal exit the cluster is gone already and the
// guard finds nothing of it.
void guardOwn(const PgClusterFacts& f) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const std::string pid = std::to_string(f.pid);
  const char* script =
      "while read -r _; do :; done\n"
      "running() { case \"$(tr '\\0' ' ' < /proc/$1/cmdline 2>/dev/null)\" in *\"$2\"*) return 0;; esac; return 1; }\n"
      "if running \"$1\" \"$2\"; then\n"
      "  kill -QUIT \"$1\"\n"
      "  i=0; while running \"$1\" \"$2\" && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
      "  running \"$1\" \"$2\" && kill -KILL \"$1\"\n"
      "fi\n"
      "rm -rf \"$3\"\n";
  pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return;
  }
  if (child == 0) {
    // System calls only up to the exec: the test process may have threads.
    setsid();
    if (fork() != 0) _exit(0);
    dup2(fds[0], 0);
    int nul = open("/dev/null", O_WRONLY);
    if (nul >= 0) {
      dup2(nul, 1);
      dup2(nul, 2);
    }
    execl("/bin/sh", "sh", "-c", script, "wev-pg-guard", pid.c_str(), f.dataDir.c_str(), f.baseDir.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[0]);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // fds[1] stays open for the life of the process: its end is the signal.
}

}  // namespace

bool PgCluster::start(PgClusterFacts& f, std::string& error) {
  Account a;
  if (!clusterAccount(a, error)) return false;
  // Under $TMPDIR, where the run keeps its temporary folders.
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && base[0] == '/' ? base : "/tmp") + "/wev-pg-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    error = "mkdtemp failed for " + tmpl;
    return false;
  }
  f = PgClusterFacts();
  f.baseDir = tmpl;
  f.dataDir = f.baseDir + "/data";
  f.socketDir = f.baseDir;
  // The server the instances run: the newest installed.
  f.binDir = qx7::newestPgBinDir();
  f.password = randomSecret();
  const std::string pwfile = f.baseDir + "/pwfile", log = f.baseDir + "/server.log";
  {
    std::ofstream pw(pwfile);
    pw << f.password << "\n";
  }
  chmod(pwfile.c_str(), 0600);
  if (a.drop && (chown(f.baseDir.c_str(), a.uid, a.gid) != 0 || chown(pwfile.c_str(), a.uid, a.gid) != 0)) {
    error = "cannot hand the cluster directory to postgres";
    return false;
  }
  if (run(a, {f.binDir + "/initdb", "-D", f.dataDir, "-U", f.superuser, "--pwfile=" + pwfile, "--auth-local=trust",
              "--auth-host=scram-sha-256", "-E", "UTF8", "--locale=C", "-N"},
          f.baseDir + "/initdb.log", nullptr) != 0) {
    error = "initdb failed (see " + f.baseDir + "/initdb.log)";
    return false;
  }
  unlink(pwfile.c_str());
  for (int attempt = 0; attempt < 5; ++attempt) {
    f.port = freeLoopbackPort();
    std::string opts = "-p " + std::to_string(f.port) + " -k " + f.socketDir +
                       " -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off"
                       " -c synchronous_commit=off -c max_connections=300 -c deadlock_timeout=200ms";
    if (run(a, {f.binDir + "/pg_ctl", "-D", f.dataDir, "-l", log, "-w", "-t", std::to_string(60 * timeScale()), "-o", opts, "start"}, "",
            nullptr) == 0) {
      std::ifstream pidf(f.dataDir + "/postmaster.pid");
      pidf >> f.pid;
      return true;
    }
  }
  error = "pg_ctl start failed (see " + log + ")";
  return false;
}

void PgCluster::stop(const PgClusterFacts& f) {
  Account a;
  std::string error;
  if (f.dataDir.empty() || !clusterAccount(a, error)) return;
  run(a, {f.binDir + "/pg_ctl", "-D", f.dataDir, "-m", "immediate", "-w", "-t", std::to_string(30 * timeScale()), "stop"},
      "/dev/null", nullptr);
  if (f.baseDir.find("/wev-pg-") != std::string::npos) removeTree(f.baseDir);
}

bool PgCluster::writeFacts(const std::string& path, const PgClusterFacts& f) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  std::ostringstream o;
  o << "base=" << f.baseDir << "\ndata=" << f.dataDir << "\nsocket=" << f.socketDir << "\nbin=" << f.binDir
    << "\nport=" << f.port << "\nsuperuser=" << f.superuser << "\npassword=" << f.password << "\npid=" << f.pid
    << "\n";
  std::string s = o.str();
  bool ok = write(fd, s.data(), s.size()) == static_cast<ssize_t>(s.size());
  close(fd);
  return ok && rename(tmp.c_str(), path.c_str()) == 0;
}

bool PgCluster::readFacts(const std::string& path, PgClusterFacts& f) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "base") f.baseDir = v;
    else if (k == "data") f.dataDir = v;
    else if (k == "socket") f.socketDir = v;
    else if (k == "bin") f.binDir = v;
    else if (k == "port") f.port = atoi(v.c_str());
    else if (k == "superuser") f.superuser = v;
    else if (k == "password") f.password = v;
    else if (k == "pid") f.pid = atol(v.c_str());
  }
  return f.port > 0 && !f.socketDir.empty();
}

bool PgCluster::alive(const PgClusterFacts& f) {
  if (f.pid <= 0 || kill(static_cast<pid_t>(f.pid), 0) != 0) return false;
  struct stat st;
  return stat((f.socketDir + "/.s.PGSQL." + std::to_string(f.port)).c_str(), &st) == 0;
}

std::string PgCluster::factsPath() {
  if (const char* p = getenv("WEV_PG_CLUSTER_FACTS"); p && *p) return p;
  const char* lib = getenv("WEV_BUILD_LIB");
  if (!lib || !*lib) return std::string();
  std::string build = lib;
  while (build.size() > 1 && build.back() == '/') build.pop_back();
  size_t slash = build.rfind('/');
  if (slash == std::string::npos) return std::string();
  return build.substr(0, slash) + "/tests/pg_cluster.facts";
}

const PgClusterFacts& PgCluster::shared() {
  std::lock_guard<std::mutex> lock(gSharedMutex);
  static PgClusterFacts facts;
  static bool ready = false;
  if (ready) return facts;
  std::string path = factsPath();
  if (!path.empty() && readFacts(path, facts) && alive(facts)) {
    ready = true;
    return facts;
  }
  std::string error;
  if (!start(facts, error)) {
    fprintf(stderr, "PgCluster: %s\n", error.c_str());
    abort();
  }
  gOwn = &facts;
  atexit(stopOwn);
  guardOwn(facts);
  ready = true;
  return facts;
}

bool PgCluster::psql(const PgClusterFacts& f, const std::string& db, const std::string& sql, std::string* out) {
  Account none;  // the client needs no account of its own
  std::string captured;
  int rc = run(none, {f.binDir + "/psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", f.socketDir, "-p",
                      std::to_string(f.port), "-U", f.superuser, "-d", db, "-c", sql},
               "", &captured);
  if (out) *out = captured;
  return rc == 0;
}

bool PgCluster::createDatabase(const PgClusterFacts& f, const std::string& name) {
  std::string q = "\"" + name + "\"";
  psql(f, "postgres", "DROP DATABASE IF EXISTS " + q + " WITH (FORCE)");
  return psql(f, "postgres", "CREATE DATABASE " + q + " TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C'");
}

}  // namespace wevtest
