// slapd_peer.cpp - starts and stops a private slapd for one test (see
// slapd_peer.h). The server runs from a temporary directory holding its
// configuration, database, pid file and ldapi socket.
#include "tests/support/slapd_peer.h"

#include "tests/support/read_file.h"
#include "tests/support/shell_quote.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace wevtest {
namespace {

const char *const kSlapd = "/usr/sbin/slapd";

// In an ldapi URL the socket path stands where the host would, so a bare slash would end it early.
// "/tmp/x/ldapi" becomes "%2Ftmp%2Fx%2Fldapi"; other characters pass unchanged.
std::string urlEscapePath(const std::string &path) {
  std::string r;
  for (char c : path) {
    if (c == '/')
      r += "%2F";
    else
      r += c;
  }
  return r;
}

std::string rdnValue(const std::string &dn) {
  // "dc=example,dc=com" -> "example"
  auto eq = dn.find('=');
  // For "dc=example,dc=com" the '=' is at 2 and the comma at 10, so 7 characters are taken from
  // position 3. A suffix of one part has no comma and yields everything after the '='.
  auto comma = dn.find(',');
  if (eq == std::string::npos)
    return dn;
  return dn.substr(eq + 1, comma == std::string::npos ? std::string::npos : comma - eq - 1);
}

} // namespace

SlapdPeer::SlapdPeer() : SlapdPeer(Options{}) {}

SlapdPeer::SlapdPeer(const Options &options) : options_(options) {
  // Failures in here do not throw: each leaves running_ false and a text in error_, which callers
  // see through ok() and error().
  if (!available()) {
    error_ = "slapd is not installed (scripts/deps.sh installs it)";
    return;
  }
  try {
    dir_ = makeTempDir("wev-slapd");
  } catch (const std::exception &e) {
    error_ = e.what();
    return;
  }
  // A port taken between probing and binding makes slapd fail; try again.
  for (int attempt = 0; attempt < 5 && !running_; ++attempt)
    running_ = start();
  if (running_ && options_.addSuffixEntry) {
    // The attribute type of the suffix's first part, "dc" for "dc=example,dc=com", decides which
    // object classes the entry needs. dcObject is auxiliary, so the dc case adds the structural
    // class organization, whose mandatory o gets the same value.
    std::string attr = options_.suffix.substr(0, options_.suffix.find('='));
    std::ostringstream ldif;
    ldif << "dn: " << options_.suffix << "\n";
    if (attr == "dc")
      ldif << "objectClass: dcObject\nobjectClass: organization\ndc: "
           << rdnValue(options_.suffix) << "\no: " << rdnValue(options_.suffix) << "\n";
    else if (attr == "o")
      ldif << "objectClass: organization\no: " << rdnValue(options_.suffix) << "\n";
    else if (attr == "ou")
      ldif << "objectClass: organizationalUnit\nou: " << rdnValue(options_.suffix) << "\n";
    std::string out;
    // Without its suffix entry the server is of no use to a test, so it is stopped again and ok()
    // turns false.
    if (ldapAdd(ldif.str(), &out) != 0) {
      error_ = "could not add the suffix entry: " + out;
      stop();
    }
  }
}

bool SlapdPeer::available() { return access(kSlapd, X_OK) == 0; }

std::string SlapdPeer::url() const {
  return "ldap://" + host_ + ":" + std::to_string(port_) + "/";
}

std::string SlapdPeer::ldapsUrl() const {
  return "ldaps://" + host_ + ":" + std::to_string(ldapsPort_) + "/";
}

std::string SlapdPeer::ldapiUrl() const { return "ldapi://" + urlEscapePath(ldapiPath_) + "/"; }

// One attempt: writes slapd.conf, forks slapd and waits until it listens. On false, error_ is set
// and no child is left behind. The result is for the caller to store in running_.
bool SlapdPeer::start() {
  if (!samePorts_)
    port_ = freeLoopbackPort();
  if (port_ <= 0) {
    error_ = "no free loopback port";
    return false;
  }
  ldapiPath_ = dir_ + "/ldapi";
  std::string db = dir_ + "/db";
  // On a later start the directory already exists; mkdir then fails harmlessly and the old
  // database is kept.
  mkdir(db.c_str(), 0700);
  std::string conf = dir_ + "/slapd.conf";
  {
    // The enclosing block closes the stream, so the whole configuration is on disk before slapd
    // reads it.
    std::ofstream c(conf);
    for (const auto &s : options_.schemas)
      c << "include /etc/ldap/schema/" << s << ".schema\n";
    c << "pidfile " << dir_ << "/slapd.pid\n"
      << "argsfile " << dir_ << "/slapd.args\n"
      << "modulepath /usr/lib/ldap\n"
      << "moduleload back_mdb\n";
    for (const auto &m : options_.modules)
      c << "moduleload " << m << "\n";
    if (!options_.tlsCertificateFile.empty()) {
      if (!options_.tlsCACertificateFile.empty())
        c << "TLSCACertificateFile " << options_.tlsCACertificateFile << "\n";
      c << "TLSCertificateFile " << options_.tlsCertificateFile << "\n"
        << "TLSCertificateKeyFile " << options_.tlsCertificateKeyFile << "\n"
        << "TLSVerifyClient " << options_.tlsVerifyClient << "\n";
    }
    // Order matters: slapd applies what follows a "database" line to that database, so global
    // settings must come before it. maxsize (64 MiB) is written for mdb alone, as the ldif backend
    // has no such setting.
    c << options_.extraGlobalConfig << "\n"
      << "database " << options_.backend << "\n"
      << (options_.backend == "mdb" ? "maxsize 67108864\n" : "")
      << "suffix \"" << options_.suffix << "\"\n"
      << "rootdn \"" << options_.rootDn << "\"\n"
      << "rootpw " << options_.rootPw << "\n"
      << "directory " << db << "\n"
      << options_.extraDatabaseConfig << "\n";
  }
  // slapd takes all its listeners as one "-h" argument, separated by spaces.
  std::string urls = "ldap://127.0.0.1:" + std::to_string(port_) + "/ " + ldapiUrl();
  if (!options_.tlsCertificateFile.empty()) {
    // Nothing is bound to port_ yet, so the same number may be offered again; draw until the two
    // differ. With samePorts_ set the condition fails at once and the previous port stays.
    while (!samePorts_ && (ldapsPort_ = freeLoopbackPort()) == port_) {
    }
    if (ldapsPort_ <= 0) {
      error_ = "no free loopback port";
      return false;
    }
    urls += " " + ldapsUrl();
  }
  // slapd stays in the foreground ("-d") as our own child, so that we reap
  // it ourselves when it stops.
  std::string log = dir_ + "/slapd.log";
  // Taken before the fork, because getpid() in the child would give the child's own id.
  const pid_t self = getpid();
  pid_t child = fork();
  if (child < 0) {
    error_ = std::string("fork: ") + strerror(errno);
    return false;
  }
  if (child == 0) {
    endWithParent(self);
    // Appending keeps the output of earlier attempts, since all starts share one log file.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    execl(kSlapd, kSlapd, "-f", conf.c_str(), "-h", urls.c_str(), "-d", options_.debugLevel.c_str(),
          (char *)nullptr);
    // Reached only when execl fails. _exit leaves out the exit handlers and buffered output that
    // the child copied from the test process.
    _exit(127);
  }
  pid_ = child;
  bool exited = false;
  // Its own listeners: a slapd that lost its port to another server
  // exits, while that other server answers there.
  bool up = waitFor(
      [&] {
        int status;
        // An exit also returns true, to end the wait early; the exited flag then tells it apart
        // from a server that is up.
        if (waitpid(pid_, &status, WNOHANG) == pid_)
          return exited = true;
        return processListensOn(pid_, port_) && (ldapsPort_ == 0 || processListensOn(pid_, ldapsPort_));
      },
      std::chrono::seconds(30));
  if (exited) {
    // waitpid has already reaped the child, so the id must be forgotten: halt() could otherwise
    // signal an unrelated process that was given the same number.
    pid_ = 0;
    error_ = "slapd exited at start-up: " + readFile(log);
    return false;
  }
  if (up)
    return true;
  error_ = "slapd did not answer on port " + std::to_string(port_);
  stop();
  return false;
}

SlapdPeer::~SlapdPeer() {
  // The database goes with the directory, so a clean shutdown (which takes
  // slapd over a second once it has served a connection) buys nothing.
  halt(SIGKILL);
  removeTree(dir_);
}

// A clean shutdown: the database stays usable for a new server on dir().
void SlapdPeer::stop() { halt(SIGTERM); }

bool SlapdPeer::restart(const std::string &extraDatabaseConfig) {
  stop();
  options_.extraDatabaseConfig = extraDatabaseConfig;
  // stop() cleared running_, so at least one attempt is made. Each picks new ports, because
  // samePorts_ is false here.
  for (int attempt = 0; attempt < 5 && !running_; ++attempt)
    running_ = start();
  return running_;
}

void SlapdPeer::kill() { halt(SIGKILL); }

bool SlapdPeer::startAgain() {
  // After kill() pid_ is 0 and there is nothing to stop; a server still running must release its
  // ports and database first.
  if (pid_ > 0)
    stop();
  samePorts_ = true;
  // The old listener's port may linger a moment in the kernel.
  running_ = waitFor(
      [this] {
        if (start())
          return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
      },
      std::chrono::seconds(30));
  // Reset so that a later restart() chooses new ports again.
  samePorts_ = false;
  return running_;
}

void SlapdPeer::halt(int signal) {
  // The guard makes repeated calls harmless and keeps kill() from getting pid 0, which would
  // signal the whole process group. The wait blocks until the process is gone, so the caller may
  // then remove the directory or start a new server on the database; a wait cut short by a signal
  // is repeated.
  if (pid_ > 0) {
    ::kill(pid_, signal);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = 0;
  running_ = false;
}

int SlapdPeer::runTool(const std::string &tool, const std::string &args,
                       const std::string *input, std::string *out) const {
  // The URL, root DN and password are quoted here, but args goes to the shell as it is: callers
  // quote values with spaces or special characters themselves.
  std::string cmd = tool + " -x -H " + shellQuote(url()) + " -D " + shellQuote(options_.rootDn) +
                    " -w " + shellQuote(options_.rootPw) + " " + args;
  std::string file;
  if (input) {
    // The tool reads its input from a file in the server's own directory, which is deleted after
    // the run whatever the exit status.
    file = dir_ + "/input." + std::to_string(getpid()) + ".ldif";
    std::ofstream f(file);
    f << *input;
    cmd += " -f " + shellQuote(file);
  }
  int rc = runCommand(cmd, out);
  if (!file.empty())
    unlink(file.c_str());
  return rc;
}

int SlapdPeer::ldapAdd(const std::string &ldif, std::string *out) const {
  return runTool("ldapadd", "", &ldif, out);
}

int SlapdPeer::ldapModify(const std::string &ldif, std::string *out) const {
  return runTool("ldapmodify", "", &ldif, out);
}

int SlapdPeer::ldapSearch(const std::string &args, std::string *out) const {
  // "-LLL" leaves out comments and the version line, so the output holds plain LDIF entries.
  return runTool("ldapsearch", "-LLL " + args, nullptr, out);
}

int SlapdPeer::ldapCompare(const std::string &args, std::string *out) const {
  return runTool("ldapcompare", args, nullptr, out);
}

} // namespace wevtest
