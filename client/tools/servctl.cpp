// servctl.cpp - asks an instance's administration daemon to start, stop or
// restart the directory server, to tell whether it runs, or to stop
// itself, through one server-control extended operation after a simple
// bind. "statusreturn" makes the server's state the exit code.
#include <getopt.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "client/include/ldap_client.h"
#include "client/tools/tool_common.h"

namespace {

using clienttools::ToolExit;

constexpr char kServerControlOid[] = "1.3.6.1.4.1.32473.1.12.26";
constexpr int kAdmStop = 4;
// The server options text is sent as it is typed; it is bounded like the
// daemon's own buffer for it.
constexpr size_t kMaxServerOptions = 511;

const char* const kUsage[] = {
    "\nUsage: servctl [options] command -- [orvslapd options]\n",
    "where:\n",
    "      command:       command to issue to adminsvcd\n",
    "                     must be one of start/stop/restart/status/admstop\n\n",
    "           start     starts the ORV Melvar Directory Server\n",
    "           stop      stops the ORV Melvar Directory Server\n",
    "           restart   stops and starts the ORV Melvar Directory Server\n",
    "           status    displays whether the ORV Melvar Directory Server is running\n",
    "           statusreturn    sets exit code 0=running, 1=starting, 2=stopped\n",
    "           admstop   stops the ORV Melvar Directory Server Administration Daemon\n",
    "\n",
    "\noptions:\n",
    "      -D adminDn     bind DN. (-d can also be used)\n",
    "      -h hostname    adminsvcd hostname. (-H can also be used)\n",
    "      -K keyfile     file to use for keys\n",
    "      -N key_name    private key name to use in keyfile\n",
    "      -p port        adminsvcd port number\n",
    "      -P key_pw      keyfile password\n",
    "      -v             run in verbose mode\n",
    "      -w adminPw     bind password or '?' for non-echoed prompt \n\t\t     use backslash '\\?' to avoid matching "
    "single character filenames (UNIX only)\n",
    "      -W             same as -w\n",
    "      -Y             use a secure ldap connection (TLS)\n",
    "      -Z             use a secure ldap connection (SSL)\n",
    "      -?             this help screen\n",
    "\n",
    "orvslapd options are any options the orvslapd process takes\n",
    "at startup time. These are ignored if the 'stop' command was issued.\n",
    "\nIf orvslapd options are requested, they must be preceded by the '--'.\n",
    "\nIf the 'admstop' command is issued successfully, the ORV Melvar Directory\n",
    "Server Administration Daemon must be restarted manually.\n",
};

[[noreturn]] void usage(int code, bool noCommand = false) {
  if (noCommand) std::fputs("You must specify a command\n", stderr);
  for (const char* line : kUsage) std::fputs(line, stderr);
  std::fflush(stderr);
  throw ToolExit{code};
}

// Every wrong command line ends alike: its text, the usage and 89.
[[noreturn]] void optionError(const char* text) {
  std::fputs(text, stderr);
  usage(clienttools::kExitInvocation);
}

const char* cstr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

struct Settings {
  std::string host = "localhost";
  int port = 0;
  std::optional<std::string> dn, password, keyFile, keyPassword, keyName;
  bool ssl = false, tls = false;
  int verbose = 0;
  int command = -1;
  bool statusReturn = false;
  std::string commandWord;
  std::string serverOptions;
};

// A value option given once only.
void once(std::optional<std::string>& slot, const char* twice) {
  if (slot) optionError(twice);
  slot = optarg;
}

int commandCode(const char* word, bool* statusReturn) {
  static const struct {
    const char* word;
    int code;
  } kCommands[] = {{"start", 0}, {"stop", 1}, {"restart", 2}, {"status", 3}, {"statusreturn", 3}, {"admstop", 4}};
  for (const auto& c : kCommands)
    if (strcasecmp(word, c.word) == 0) {
      *statusReturn = strcasecmp(word, "statusreturn") == 0;
      return c.code;
    }
  return -1;
}

void readCommandLine(int argc, char** argv, Settings& s) {
  if (argc == 2 && std::strcmp(argv[1], "-?") == 0) usage(0);
  std::optional<std::string> host, port;
  bool portSeen = false;
  int c;
  // "+": the options end at the command word.
  while ((c = getopt(argc, argv, "+H:h:D:d:W:w:p:K:P:N:YZv?")) != -1) {
    switch (c) {
      case 'D':
      case 'd': once(s.dn, "The bind DN is specified more than once.\n"); break;
      case 'H':
      case 'h': once(host, "The adminsvcd hostname is specified more than once.\n"); break;
      case 'W':
      case 'w':
        once(s.password, "The bind password is specified more than once.\n");
        if (*s.password == "?") s.password = clienttools::getPassword();
        break;
      case 'p': {
        if (portSeen) optionError("The port is specified more than once.\n");
        portSeen = true;
        // A port is a number of 1..65535 and nothing else.
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || errno != 0 || n <= 0 || n > 65535) optionError("Invalid port value.\n");
        s.port = static_cast<int>(n);
        break;
      }
      case 'K': once(s.keyFile, "The keyfile is specified more than once.\n"); break;
      case 'P': once(s.keyPassword, "The keyfile password is specified more than once.\n"); break;
      case 'N': once(s.keyName, "The keyfile name is specified more than once.\n"); break;
      case 'Y':
        if (s.ssl) optionError("Cannot use both SSL and TLS at the same time.\n");
        s.tls = true;
        break;
      case 'Z':
        if (s.tls) optionError("Cannot use both SSL and TLS at the same time.\n");
        s.ssl = true;
        break;
      case 'v': ++s.verbose; break;
      default: usage(clienttools::kExitInvocation);  // -? among others, or a refused option
    }
  }
  if (host) s.host = *host;
  if (optind >= argc) usage(clienttools::kExitInvocation, true);
  if (s.keyFile && !s.ssl && !s.tls) s.ssl = true;
  s.commandWord = argv[optind];
  s.command = commandCode(argv[optind], &s.statusReturn);
  if (s.command < 0) {
    std::fputs("Invalid command to slapd\n", stderr);
    usage(clienttools::kExitInvocation);
  }
  for (int i = optind + 1; i < argc; ++i) {
    s.serverOptions += ' ';
    s.serverOptions += argv[i];
  }
  if (s.serverOptions.size() > kMaxServerOptions) {
    std::fprintf(stderr, "The orvslapd options are longer than %zu characters.\n", kMaxServerOptions);
    usage(clienttools::kExitInvocation);
  }
  if (s.port == 0) s.port = s.ssl ? 3539 : 3538;
}

void connectAndBind(const Settings& s, clienttools::Session& session) {
  if (s.ssl || s.tls) {
    std::optional<std::string> keyFile = s.keyFile;
    clienttools::sslClientInit(keyFile, s.keyPassword, s.verbose > 0);
  }
  if (s.ssl) {
    if (s.verbose) std::printf("ldap_ssl_init( %s, %d, %s )\n", s.host.c_str(), s.port, s.keyName ? s.keyName->c_str() : "NULL");
    session.ld = ldap_ssl_init(s.host.c_str(), s.port, cstr(s.keyName));
    if (!session.ld) {
      std::fputs("ldap_ssl_init failed with invalid parm\n", stderr);
      std::perror("ldap_ssl_init");
      throw ToolExit{1};
    }
  } else {
    if (s.verbose) std::printf("ldap_init(%s, %d) \n", s.host.c_str(), s.port);
    session.ld = ldap_init(s.host.c_str(), s.port);
    if (!session.ld) {
      std::fputs("ldap_init failed with invalid parm\n", stderr);
      std::perror("ldap_init");
      throw ToolExit{1};
    }
  }
  const int version = 3;
  ldap_set_option(session.ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (s.tls) {
    const int rc = ldap_start_tls_s_np(session.ld, nullptr);
    if (rc != 0) {
      std::fprintf(stderr, "ldap_start_tls_s() failed! RC = %d\n", rc);
      std::printf("ldap_start_tls_s_np: %s\n", ldap_err2string(ldap_get_errno(session.ld)));
      throw ToolExit{rc};
    }
    session.tls = true;
  }
  bool sent = false;
  const int rc = clienttools::simpleBindAwaited(session.ld, cstr(s.dn), cstr(s.password), nullptr, s.verbose > 0, &sent);
  if (rc != 0) {
    std::fprintf(stderr, "%s.\n", ldap_err2string(rc));
    throw ToolExit{rc};
  }
}

// SEQUENCE { INTEGER command, OCTET STRING server options }; null when a
// step failed (the request then goes without a value).
struct berval* buildRequest(const Settings& s) {
  BerElement* ber = ber_alloc_t(1);
  if (!ber) {
    std::fputs("ber_alloc_t failed\n", stderr);
    return nullptr;
  }
  struct berval* value = nullptr;
  if (ber_printf(ber, "{is", s.command, s.serverOptions.c_str()) == -1)
    std::fputs("first ber_printf failed\n", stderr);
  else if (ber_printf(ber, "}") == -1)
    std::fputs("closing ber_printf failed\n", stderr);
  else if (ber_flatten(ber, &value) != 0) {
    std::fputs("ber_flatten failed\n", stderr);
    value = nullptr;
  }
  ber_free(ber, 1);
  return value;
}

int run(int argc, char** argv) {
  Settings s;
  readCommandLine(argc, argv, s);
  clienttools::Session session;
  connectAndBind(s, session);

  if (s.verbose) {
    std::printf("create_request\n");
    std::printf("ldap_extended_operation_s: oid=%s\n", kServerControlOid);
  }
  struct berval* request = buildRequest(s);
  char* replyOid = nullptr;
  struct berval* reply = nullptr;
  int rc = clienttools::extendedAwaited(session.ld, kServerControlOid, request, nullptr, &replyOid, &reply);
  ber_bvfree(request);
  ldap_memfree(replyOid);
  if (s.verbose) std::printf("ldap_extended_operation_s: %s\n", ldap_err2string(rc));

  long status = 2;
  std::string text;
  bool haveText = false;
  if (reply) {
    BerElement* ber = ber_init2(reply);
    if (!ber) {
      std::fputs("ber_init2 failed\n", stderr);
    } else {
      char* t = nullptr;
      if (ber_scanf(ber, "{ia", &status, &t) != LBER_DEFAULT && t) {
        text = t;
        haveText = true;
      }
      ldap_memfree(t);
      ber_free(ber, 1);
    }
    ber_bvfree(reply);
  }

  if (rc != 0) {
    // The daemon stops at once and ends the connection without an answer.
    if (s.command == kAdmStop && rc == LDAP_SERVER_DOWN) {
      std::fputs("Admin stop operation succeeded\n", stderr);
      return 0;
    }
    std::fprintf(stderr, "Operation failed: rc=%d %s\n", rc, ldap_err2string(rc));
    if (haveText && !text.empty()) std::fprintf(stderr, "Operation returned an extended value of: %s\n", text.c_str());
    status = 2;
  } else {
    switch (s.command) {
      case 0:
        if (status != 0)
          std::fprintf(stderr, "Start request failed; return code was %ld\n", status);
        else
          std::fputs("Start operation succeeded\n", stderr);
        break;
      case 1:
        if (status != 0)
          std::fprintf(stderr, "Stop request failed; return code was %ld\n", status);
        else
          std::fputs("orvslapd server is stopped\n", stderr);
        break;
      case 2:
        if (status != 0)
          std::fprintf(stderr, "Restart request failed; return code was %ld\n", status);
        else
          std::fputs("Restart operation succeeded\n", stderr);
        break;
      case 3:
        switch (status) {
          case 0: std::fputs("orvslapd process is running.\n", stderr); break;
          case 1: std::fputs("orvslapd process is starting.\n", stderr); break;
          case 2: std::fputs("orvslapd process is not running.\n", stderr); break;
          default: std::fprintf(stderr, "Return code %ld unknown\n", status); break;
        }
        break;
      default:
        // The daemon stops without answering; an answer means it stayed, and
        // the run is not reported as a success.
        std::fputs("Operation failed. See orvslapd.log\n", stderr);
        return 1;
    }
  }
  if (s.statusReturn) return static_cast<int>(status);
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return clienttools::runMain("servctl", 1, run, argc, argv); }
