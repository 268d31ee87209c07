// tracecmd.cpp - switches a running directory server's dynamic trace and
// debug output, and drives the trace facility of its host through the
// administration daemon (the trace control tool's command and options).
// Each request is an extended operation on a connection of its own after
// a simple bind; the trace-facility request goes first.
#include <getopt.h>
#include <strings.h>

#include <cctype>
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

constexpr char kServerTraceOid[] = "1.3.6.1.4.1.32473.1.12.40";
constexpr char kServerTraceReplyOid[] = "1.3.6.1.4.1.32473.1.12.42";
constexpr char kFacilityOid[] = "1.3.6.1.4.1.32473.1.12.41";
constexpr char kFacilityReplyOid[] = "1.3.6.1.4.1.32473.1.12.43";
// A failed copy or handle: above the LDAP codes (a parent sees it modulo 256).
constexpr int kExitNoHandle = 1001;
constexpr size_t kMaxFacilityArgs = 1023;

const char* const kUsage[] = {
    "\nUsage: tracecmd [options] -- [tracectl options]\n",
    "\noptions:\n",
    "      -a adminPort   admin server port number\n",
    "      -d debugLevel  debug this program\n",
    "      -D adminDn     bind DN\n",
    "      -h hostname    server hostname\n",
    "      -K keyfile     file to use for keys\n",
    "      -l tracectlOpt    tracectl options on,off,chg,clr,dump,info\n",
    "      -m debugLevel  server debug level\n",
    "      -N keyLabel    client certificate label from keyfile\n",
    "      -o outputFile  server debug output filename\n",
    "      -p port        directory server port number\n",
    "      -P keyPW       keyfile password\n",
    "      -t traceOpt    start=turn server trace on; stop=trace off\n",
    "      -v             run in verbose mode\n",
    "      -w adminPW     admin bind password or '?' for non-echoed prompt\n",
    "                     use backslash '\\?' to avoid matching single character filenames (UNIX only)\n",
    "      -x             use FIPS mode processing (SSL only)\n",
    "      -Z             use a secure LDAP connection (SSL)\n",
    "      -?             display this usage information\n",
    "\n",
    "tracectl options are any options the tracectl process supports.\n",
    "If tracectl options are requested, they must be preceded by '--'.\n",
};

[[noreturn]] void usage() {
  for (const char* line : kUsage) std::fputs(line, stderr);
  throw ToolExit{1};
}

[[noreturn]] void optionError(const char* text) {
  std::fputs(text, stderr);
  usage();
}

const char* cstr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

struct Settings {
  std::string host = "localhost";
  int serverPort = 0, adminPort = 0;
  std::optional<std::string> dn, password, keyFile, keyPassword, keyLabel;
  bool ssl = false, fips = false;
  bool verbose = false;
  std::optional<int> debugApplication;
  bool serverTrace = false, traceFacility = false;
  int traceLevel = -1, debugLevel = -1;
  std::string outputFile;
  int facilityOption = 0;
  std::string facilityArgs;
};

// A port option: 1..65535 and nothing else.
int readPort(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || n <= 0 || n > 65535) optionError("Invalid port value.\n");
  return static_cast<int>(n);
}

void readCommandLine(int argc, char** argv, Settings& s) {
  int c;
  while ((c = getopt(argc, argv, "+d:o:a:t:l:m:h:D:w:p:K:P:N:Zxv?")) != -1) {
    switch (c) {
      case 'a': s.adminPort = readPort(optarg); break;
      case 'p': s.serverPort = readPort(optarg); break;
      case 'd': {
        char* end = nullptr;
        const long n = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0') optionError("Incorrect debug level.\n");
        s.debugApplication = static_cast<int>(n);
        break;
      }
      case 'D': s.dn = optarg; break;
      case 'h': s.host = optarg; break;
      case 'K': s.keyFile = optarg; s.ssl = true; break;
      case 'N': s.keyLabel = optarg; break;
      case 'P': s.keyPassword = optarg; break;
      case 'w':
        s.password = optarg;
        if (*s.password == "?") s.password = clienttools::getPassword();
        break;
      case 'x': s.fips = true; break;
      case 'Z': s.ssl = true; break;
      case 'v': s.verbose = true; break;
      case 'o':
        s.outputFile = optarg;
        s.serverTrace = true;
        break;
      case 'm':
        // Decimal, and when that gives 0 hexadecimal ("0x10"); a text that
        // does not begin with a digit leaves the level as it is.
        if (std::isdigit(static_cast<unsigned char>(optarg[0]))) {
          long n = std::strtol(optarg, nullptr, 10);
          if (n == 0) n = std::strtol(optarg, nullptr, 16);
          s.debugLevel = static_cast<int>(n);
        }
        s.serverTrace = true;
        break;
      case 't':
        if (strcasecmp(optarg, "start") == 0)
          s.traceLevel = 1;
        else if (strcasecmp(optarg, "stop") == 0)
          s.traceLevel = 0;
        else
          optionError("Invalid trace option\n");
        s.serverTrace = true;
        break;
      case 'l': {
        static const char* const kWords[] = {"on", "off", "chg", "clr", "info", "dump"};
        s.facilityOption = 0;
        for (int i = 0; i < 6; ++i)
          if (strcasecmp(optarg, kWords[i]) == 0) s.facilityOption = i + 1;
        if (s.facilityOption == 0) optionError("Invalid trace facility option\n");
        s.traceFacility = true;
        break;
      }
      default: usage();  // -? or a refused option (reported by the reader)
    }
  }
  // Only what follows "--" goes to the trace control tool.
  if (optind < argc && std::strcmp(argv[optind - 1], "--") != 0) usage();
  if (!s.serverTrace && !s.traceFacility)
    optionError("You must specify an option for server trace or the LDAP trace facility.\n");
  for (int i = optind; i < argc; ++i) {
    s.facilityArgs += ' ';
    s.facilityArgs += argv[i];
    if (s.facilityArgs.size() > kMaxFacilityArgs)
      optionError("The tracectl options are longer than 1023 characters.\n");
    std::printf("traceFacilityArgs=[%s]\n", s.facilityArgs.c_str());
  }
}

void connectToServer(const Settings& s, int port, clienttools::Session& session) {
  if (s.ssl) {
    if (s.fips) {
      const int rc = ldap_ssl_set_fips_mode_np(1);
      if (rc != 0) {
        std::fputs("ldap_ssl_set_fips_mode_np failed\n", stderr);
        throw ToolExit{rc};
      }
    }
    std::optional<std::string> keyFile = s.keyFile;
    if (!keyFile)
      if (const char* env = std::getenv("SSL_KEYRING")) keyFile = env;
    if (s.verbose)
      std::printf("ldap_ssl_environment_init( %s, %s, 0, &failure_reason_code )\n",
                  keyFile ? keyFile->c_str() : "NULL", s.keyPassword ? "*****" : "NULL");
    int reason = 0;
    const int rc = ldap_ssl_environment_init(cstr(keyFile), cstr(s.keyPassword), 0, &reason);
    if (rc != 0) {
      std::fprintf(stderr, "ldap_ssl_environment_init failed! rc == %d, failure_reason_code == %d\n", rc, reason);
      std::fprintf(stderr, "%s\n", clienttools::ssl_err2string(reason));
      throw ToolExit{rc};
    }
    const char* label = s.keyLabel ? s.keyLabel->c_str() : "NULL";
    if (s.verbose) std::printf("ldap_ssl_init( %s, %d, %s )\n", s.host.c_str(), port, label);
    session.ld = ldap_ssl_init(s.host.c_str(), port, cstr(s.keyLabel));
    if (!session.ld) {
      std::fprintf(stderr, "ldap_ssl_init( %s, %d, %s ) failed\n", s.host.c_str(), port, label);
      std::perror("ldap_ssl_init");
      throw ToolExit{kExitNoHandle};
    }
  } else {
    if (s.verbose) std::printf("ldap_init(%s, %d) \n", s.host.c_str(), port);
    session.ld = ldap_init(s.host.c_str(), port);
    if (!session.ld) {
      std::fprintf(stderr, "ldap_init(%s, %d) failed\n", s.host.c_str(), port);
      std::perror("ldap_init");
      throw ToolExit{kExitNoHandle};
    }
  }
  const int version = 3;
  ldap_set_option(session.ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  if (s.debugApplication) {
    const int rc = ldap_set_option(session.ld, LDAP_OPT_DEBUG, &*s.debugApplication);
    if (s.verbose)
      std::printf("ldap_set_option(ld, LDAP_OPT_DEBUG, %p) to set debug=%d rc=%d (0x%x))\n",
                  static_cast<const void*>(&*s.debugApplication), *s.debugApplication, rc, static_cast<unsigned>(rc));
  }
  bool sent = false;
  const int rc =
      clienttools::simpleBindAwaited(session.ld, cstr(s.dn), cstr(s.password), nullptr, s.verbose, &sent);
  if (rc != 0) {
    std::fprintf(stderr, "%s.\n", ldap_err2string(rc));
    if (!sent && s.ssl) {
      const int ext = ldap_get_exterror(session.ld);
      std::fprintf(stderr, "Attempted communication over SSL to %s:%d.\n", s.host.c_str(), port);
      std::fprintf(stderr, "  The extended error is %d (0x%x).\n", ext, static_cast<unsigned>(ext));
      std::fprintf(stderr, "  %s\n", clienttools::ssl_err2string(ext));
    }
    throw ToolExit{rc};
  }
}

// One extended operation with its verbose lines; the code, the reply in
// *reply (the caller's to free).
int sendRequest(const Settings& s, LDAP* ld, const char* oid, const char* expected, struct berval* value,
                struct berval** reply) {
  if (s.verbose) std::printf("ldap_extended_operation_s: request OID=%s\n", oid);
  char* replyOid = nullptr;
  const int rc = clienttools::extendedAwaited(ld, oid, value, nullptr, &replyOid, reply);
  if (s.verbose) {
    std::printf("ldap_extended_operation_s: rc=%d (0x%x) %s\n", rc, static_cast<unsigned>(rc), ldap_err2string(rc));
    std::printf("ldap_extended_operation_s: response OID=[%s] expected=[%s]\n", replyOid ? replyOid : "NULL",
                expected);
  }
  ldap_memfree(replyOid);
  return rc;
}

// Flattens an element built by the caller; null (with the text) on failure.
struct berval* flatten(BerElement* ber, int printed, const char* what) {
  struct berval* value = nullptr;
  if (printed == -1) {
    std::fprintf(stderr, "Error - %s: ber_printf failed rc=%d\n", what, printed);
  } else {
    const int rc = ber_flatten(ber, &value);
    if (rc != 0) {
      std::fprintf(stderr, "Error - %s: ber_flatten rc=%d\n", what, rc);
      value = nullptr;
    }
  }
  ber_free(ber, 1);
  return value;
}

int traceFacilityRequest(const Settings& s) {
  clienttools::Session session;
  connectToServer(s, s.adminPort, session);
  BerElement* ber = ber_alloc_t(1);
  if (!ber) {
    std::fputs("Error - create_trace_facility_request: ber_alloc_t failed\n", stderr);
    return LDAP_NO_MEMORY;
  }
  if (s.verbose)
    std::printf("create_trace_facility_request: option=%d additional=[%s]\n", s.facilityOption,
                s.facilityArgs.c_str());
  const int printed = ber_printf(ber, "{es}", s.facilityOption, s.facilityArgs.c_str());
  if (s.verbose) std::printf("ber_printf(\"{es}\") rc=%d\n", printed);
  struct berval* value = flatten(ber, printed, "create_trace_facility_request");
  if (!value) return LDAP_ENCODING_ERROR;
  struct berval* reply = nullptr;
  int rc = sendRequest(s, session.ld, kFacilityOid, kFacilityReplyOid, value, &reply);
  ber_bvfree(value);
  // The daemon answers success once tracectl ran; tracectl's own exit
  // status, in the reply, tells whether the request was carried out.
  long result = 0;
  std::string output;
  bool decoded = false;
  if (reply) {
    BerElement* in = ber_init2(reply);
    if (!in) {
      std::fputs("ber_init2 failed\n", stderr);
    } else {
      char* text = nullptr;
      const ber_tag_t tag = ber_scanf(in, "{ia", &result, &text);
      if (s.verbose) std::printf("ber_scanf(\"{ia\") rc=%d\n", tag == LBER_DEFAULT ? -1 : 0);
      decoded = tag != LBER_DEFAULT;
      if (text) output = text;
      ldap_memfree(text);
      ber_free(in, 1);
    }
    ber_bvfree(reply);
  }
  if (rc == 0 && decoded && result != 0) rc = LDAP_OTHER;
  if (rc != 0) {
    std::fputs("Extended operation for trace facility request failed.\n", stderr);
    if (!decoded || result == 0) std::fprintf(stderr, "%s.\n", ldap_err2string(rc));
  } else {
    std::fputs("Extended operation for trace facility request succeeded.\n", stdout);
  }
  if (decoded) std::fprintf(result != 0 ? stderr : stdout, "Trace facility operation returned %ld\n%s\n", result,
                            output.c_str());
  return rc;
}

int serverTraceRequest(const Settings& s) {
  clienttools::Session session;
  connectToServer(s, s.serverPort, session);
  BerElement* ber = ber_alloc_t(1);
  if (!ber) {
    std::fputs("Error - create_server_trace_request: ber_alloc_t failed\n", stderr);
    return LDAP_NO_MEMORY;
  }
  if (s.verbose)
    std::printf("create_server_trace_request: trace=%d, debug=%d, output=[%s]\n", s.traceLevel, s.debugLevel,
                s.outputFile.c_str());
  const int printed = ber_printf(ber, "{iis}", s.traceLevel, s.debugLevel, s.outputFile.c_str());
  if (s.verbose) std::printf("ber_printf(\"{iis}\") rc=%d\n", printed);
  struct berval* value = flatten(ber, printed, "create_server_trace_request");
  if (!value) return LDAP_ENCODING_ERROR;
  struct berval* reply = nullptr;
  const int rc = sendRequest(s, session.ld, kServerTraceOid, kServerTraceReplyOid, value, &reply);
  ber_bvfree(value);
  if (rc != 0) {
    std::fputs("Extended operation for dynamic trace request failed.\n", stderr);
    std::fprintf(stderr, "%s.\n", ldap_err2string(rc));
  } else {
    std::fputs("Extended operation for dynamic trace request succeeded.\n", stdout);
  }
  if (reply) {
    BerElement* in = ber_init2(reply);
    if (!in) {
      std::fputs("ber_init2 failed\n", stderr);
    } else {
      char* text = nullptr;
      const ber_tag_t tag = ber_scanf(in, "{a", &text);
      if (s.verbose) std::printf("ber_scanf(\"{a\") rc=%d\n", tag == LBER_DEFAULT ? -1 : 0);
      if (tag != LBER_DEFAULT && text && *text) std::fprintf(stderr, "Dynamic trace operation returned:\n%s\n", text);
      ldap_memfree(text);
      ber_free(in, 1);
    }
    ber_bvfree(reply);
  }
  return rc;
}

int run(int argc, char** argv) {
  Settings s;
  readCommandLine(argc, argv, s);
  if (s.serverPort == 0) s.serverPort = s.ssl ? 636 : 389;
  if (s.adminPort == 0) s.adminPort = s.ssl ? 3539 : 3538;
  int rc = 0;
  if (s.traceFacility) {
    rc = traceFacilityRequest(s);
    if (rc != 0) return rc;
  }
  if (s.serverTrace) rc = serverTraceRequest(s);
  return rc;
}

}  // namespace

int main(int argc, char** argv) { return clienttools::runMain("tracecmd", kExitNoHandle, run, argc, argv); }
