// pwchange.cpp - changes a user's own password: binds as the user with the
// current password and sends one modify of the user's entry (the current
// userpassword value deleted, the new one added) with the password-policy
// request control, and reports the result with the policy's error and
// warning.
#include <getopt.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "client/include/ldap_client.h"
#include "client/include/ldap_dircontrols.h"
#include "client/tools/tool_common.h"

namespace {

using clienttools::ToolExit;

// Takes one password change from the command line to an exit code. readCommandLine fills Settings,
// connectToServer opens and secures the session and binds, and changePassword sends the modify and
// returns its result code. Failures before the modify are thrown as ToolExit with the code to exit
// with, so the objects in run that own controls and session are still destroyed. report prints
// bind and modify results alike. Options, charset and encryption must be in place before the bind,
// which already carries the DN and password.
constexpr char kPolicyOid[] = "1.3.6.1.4.1.42.2.27.8.5.1";
constexpr char kManageDsaItOid[] = "2.16.840.1.113730.3.4.2";
constexpr char kProxyAuthOid[] = "2.16.840.1.113730.3.4.18";
constexpr char kUserControl[] = "1.3.6.1.4.1.32473.1.10.13";
constexpr char kRealmControl[] = "1.3.6.1.4.1.32473.1.10.12";

std::string g_prog = "pwchange";

// The optional strings tell an option not given from an empty one, and cstr passes the former to
// the library as null. The server control list is freed by run, not by this type.
struct Settings {
  std::string host = "localhost";
  int port = 0;
  std::optional<std::string> dn;
  // Empty stands for not given here, so an empty current or new password is refused.
  std::string password, newPassword;
  int version = 3;
  int hopLimit = 10;
  bool referrals = true;
  int debugLevel = 0;
  int verbose = 0;
  bool fips = false, ssl = false, tls = false, keys = false, manageDsaIt = false, proxied = false;
  std::optional<std::string> mech, charset, keyFile, keyPassword, keyLabel, digestUser, digestRealm;
  LDAPControl** serverControls = nullptr;
  // The host of the first connection, as given: a referred server gets the
  // user's credentials only when it is named the same.
  std::string originalHost;
};

// Points at the Settings local to run, for rebindProc, whose signature has no room for them. It is
// valid only while run is active.
Settings* g_settings = nullptr;

// The pointer lasts only as long as the string in Settings stays unchanged.
const char* cstr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

[[noreturn]] void usage() {
  std::fputs("\nSends modify password requests to an LDAP server.\n", stderr);
  std::fputs("usage:\n", stderr);
  std::fprintf(stderr, "    %s -D binddn -w currentpassword -n newpassword [options]\n", g_prog.c_str());
  static const char* const kLines[] = {
      "where:\n",
      "      binddn: distinguished name of entry to modify\n",
      "options:\n",
      "    -C charset      character set name to use, as registered with IANA\n",
      "    -d level        set debug level in LDAP library\n",
      "    -D binddn       bind dn\n",
      "    -G realm        realm used for DIGEST-MD5 bind mechanism\n",
      "    -h host         LDAP server host name\n",
      "    -K keyfile      file to use for keys\n",
      "    -m mechanism    perform SASL bind with the given mechanism\n",
      "    -M              Manage referral objects as normal entries.\n",
      "    -n newpassword  new password or '?' for non-echoed prompt.\n",
      "                    use backslash '\\?' to avoid matching single character filenames (UNIX only)\n",
      "    -N key_name     private key name to use in keyfile\n",
      "    -O maxhops      maximum number of referrals to follow in a sequence\n",
      "    -p port         LDAP server port number\n",
      "    -P key_pw       keyfile password\n",
      "    -R              do not chase referrals\n",
      "    -U username     user name for DIGEST-MD5 bind mechanism\n",
      "    -v              verbose mode\n",
      "    -V version      LDAP protocol version (2 or 3; default is 3)\n",
      "    -w password     current bind password or '?' for non-echoed prompt\n",
      "                    use backslash '\\?' to avoid matching single character filenames (UNIX only)\n",
      "    -x              use FIPS mode processing (SSL/TLS only)\n",
      "    -y proxydn      set proxied id for proxied authorization operation \n",
      "    -Y              use a secure LDAP connection (TLS)\n",
      "    -Z              use a secure LDAP connection (SSL)\n",
  };
  for (const char* line : kLines) std::fputs(line, stderr);
  throw ToolExit{1};
}

// Does not return, because usage throws; callers need no fallback after it.
[[noreturn]] void optionError(const char* text) {
  std::fputs(text, stderr);
  usage();
}

// A number as the tools take it: an optional sign and digits only.
long numeric(const char* text, const char* error) {
  if (!*text || !clienttools::is_num(text)) optionError(error);
  // A number too large for long comes back as the largest long, which the port check then refuses.
  return std::strtol(text, nullptr, 10);
}

// Appends to the list that the caller owns. A missing value is passed as null with length 0, and a
// failure ends the tool with the library's code.
void addControl(const char* oid, const std::string* value, int critical, LDAPControl*** list) {
  const int rc = ldap_add_control(oid, value ? static_cast<int>(value->size()) : 0, value ? value->c_str() : nullptr,
                                  critical, list);
  if (rc != 0) {
    std::fprintf(stderr, "ldap_add_control: %d, %s\n", rc, ldap_err2string(rc));
    throw ToolExit{rc};
  }
}

void readCommandLine(int argc, char** argv, Settings& s) {
  int c;
  bool portGiven = false;
  // getopt also returns '?' for an unknown option or a missing argument, so those cases and -?
  // itself all reach usage through the default branch.
  while ((c = getopt(argc, argv, "RMxYZv?h:V:p:D:w:d:n:m:O:K:P:N:C:G:U:y:")) != -1) {
    switch (c) {
      case 'R': s.referrals = false; break;
      case 'M':
        s.manageDsaIt = true;
        addControl(kManageDsaItOid, nullptr, 1, &s.serverControls);
        break;
      case 'x': s.fips = true; break;
      case 'Y':
        // The options may come in either order, so -Y and -Z each check for the other.
        if (s.ssl) optionError("Cannot use both SSL and TLS at the same time.\n");
        s.tls = true;
        break;
      case 'Z':
        if (s.tls) optionError("Cannot use both SSL and TLS at the same time.\n");
        s.ssl = true;
        break;
      case 'v': ++s.verbose; break;
      case 'h': s.host = optarg; break;
      case 'V': {
        if (std::strcmp(optarg, "2") == 0)
          s.version = 2;
        else if (std::strcmp(optarg, "3") == 0)
          s.version = 3;
        else
          optionError("Unsupported version level supplied.\n");
        break;
      }
      case 'p': {
        const long n = numeric(optarg, "Incorrect ldap port.\n");
        if (n < 1 || n > 65535) optionError("Incorrect ldap port.\n");
        s.port = static_cast<int>(n);
        // The default port depends on -Z or -K, which may come later on the command line, so it is
        // filled in after the loop.
        portGiven = true;
        break;
      }
      case 'D': s.dn = optarg; break;
      case 'w':
        s.password = optarg;
        if (s.password == "?") s.password = clienttools::getPassword("Enter Old password ==> ");
        break;
      case 'n':
        s.newPassword = optarg;
        if (s.newPassword == "?") s.newPassword = clienttools::getPassword("Enter New password ==> ");
        break;
      case 'd': s.debugLevel = static_cast<int>(numeric(optarg, "Incorrect debug level.\n")); break;
      case 'm': s.mech = optarg; break;
      case 'O': {
        const long n = numeric(optarg, "Incorrect hop count.\n");
        if (n < 0 || n > 0x7fffffffL) optionError("Incorrect hop count.\n");
        s.hopLimit = static_cast<int>(n);
        break;
      }
      case 'K':
        s.keyFile = optarg;
        s.keys = true;
        break;
      case 'P': s.keyPassword = optarg; break;
      case 'N': s.keyLabel = optarg; break;
      case 'C': s.charset = optarg; break;
      case 'G': s.digestRealm = optarg; break;
      case 'U': s.digestUser = optarg; break;
      case 'y': {
        char* prefixed = nullptr;
        if (ldap_proxy_dn_prefix(&prefixed, optarg) != 0 || !prefixed) optionError("Incorrect Proxied DN specified. \n");
        // Copied so that the library's string can be released before the control is added,
        // whichever way that ends.
        const std::string value = prefixed;
        ldap_memfree(prefixed);
        if (ldap_add_control(kProxyAuthOid, static_cast<int>(value.size()), value.c_str(), 1, &s.serverControls) != 0)
          optionError("Incorrect Proxied DN specified. \n");
        s.proxied = true;
        break;
      }
      default: usage();
    }
  }
  // A key file alone implies SSL. This must come before the default port is chosen, so that -K
  // without -p uses the LDAPS port.
  if (s.keys && !s.ssl && !s.tls) s.ssl = true;
  // Version 2 has no controls: a session of that version sends none, so
  // that the server does not refuse the change for them.
  if (s.version == 2 && s.proxied) optionError("-y option requires version 3.\n");
  // The control stays in the list, but changePassword sends no controls with version 2.
  if (s.manageDsaIt && s.version == 2) std::fputs("\n-M option requires version 3. -M ignored.\n\n", stderr);
  // Arguments left over after the options are refused too, as are missing passwords or a missing
  // DN.
  if (optind < argc || s.password.empty() || s.newPassword.empty() || !s.dn) usage();
  if (!portGiven) s.port = s.ssl ? LDAPS_PORT : LDAP_PORT;
  // The environment counts whenever the level is 0, even if -d 0 was given.
  if (s.debugLevel == 0)
    if (const char* env = std::getenv("LDAP_DEBUG")) s.debugLevel = std::atoi(env);
}

// Hands the user's DN and password to a referred server only when it is
// named like the first server: another host never learns them.
int rebindProc(LDAP* ld, char** dn, char** password, int* method, int freeit) {
  // The library calls a second time with freeit set to give back the strings. They came from
  // strdup below, so free matches them.
  if (freeit) {
    std::free(*dn);
    std::free(*password);
    *dn = *password = nullptr;
    return 0;
  }
  *dn = *password = nullptr;
  const Settings& s = *g_settings;
  *method = s.mech ? LDAP_AUTH_SASL : LDAP_AUTH_SIMPLE;
  char* host = nullptr;
  const bool sameHost = ldap_get_option(ld, LDAP_OPT_HOST_NAME, &host) == 0 && host &&
                        strcasecmp(host, s.originalHost.c_str()) == 0;
  std::free(host);
  // Returns success with both pointers still null, so the other host gets neither DN nor password.
  if (!sameHost || !s.dn) return 0;
  *dn = strdup(s.dn->c_str());
  *password = strdup(s.password.c_str());
  // One copy may have succeeded; both are freed and cleared so that no half-filled pair goes back.
  if (!*dn || !*password) {
    std::free(*dn);
    std::free(*password);
    *dn = *password = nullptr;
    return LDAP_NO_MEMORY;
  }
  return 0;
}

// The text of a policy warning with its value in place of "%ld".
std::string warningText(int warning, int value) {
  std::string w = ldap_pwdpolicy_err2string(warning);
  const size_t at = w.find("%ld");
  // Replaces the three characters as text, so the library's message never serves as a format
  // string. A message without "%ld" stays as it is.
  if (at != std::string::npos) w.replace(at, 3, std::to_string(value));
  return w;
}

// The result text, " --- " and the policy's texts, as the bind and the
// change report them.
void report(const char* lead, const char* resultText, LDAPControl** controls, bool bind) {
  // Zero means no policy finding, which is also the outcome when the server sent no controls.
  int error = 0, warning = 0, value = 0;
  if (controls) ldap_parse_pwdpolicy_response(controls, &error, &warning, &value);
  // A warning can accompany success: then resultText is null and only lead and warning appear.
  // With neither finding nor resultText, nothing is printed.
  if (error || warning) {
    std::fputs(lead, stderr);
    if (resultText) std::fprintf(stderr, "%s --- ", resultText);
    if (error) std::fprintf(stderr, "%s\n", ldap_pwdpolicy_err2string(error));
    if (warning) std::fprintf(stderr, "%s\n", warningText(warning, value).c_str());
  } else if (resultText) {
    std::fprintf(stderr, bind ? "ldap_simple_bind:   %s \n" : " %s \n", resultText);
  }
}

void sslFailure(LDAP* ld, const Settings& s) {
  if (!s.ssl) return;
  std::fputs("Attempted communication over SSL.\n", stderr);
  std::fprintf(stderr, "  The extended error is %d.\n", ldap_get_exterror(ld));
}

void bind(Settings& s, LDAP* ld) {
  // Version 2 has no controls, so this bind asks for no policy information and is done here.
  if (s.version == 2) {
    const int rc = ldap_bind_s(ld, cstr(s.dn), s.password.c_str(), LDAP_AUTH_SIMPLE);
    if (rc != 0) {
      std::fprintf(stderr, "ldap_bind_s: %s \n", ldap_err2string(ldap_get_errno(ld)));
      throw ToolExit{rc};
    }
    return;
  }
  LDAPControl** server = nullptr;
  LDAPControl** client = nullptr;
  LDAPControl** response = nullptr;
  // Holds the addresses of the three pointers, not their values, because the lists are filled
  // later. The destructor frees them on every way out, including a throw.
  struct Owned {
    LDAPControl*** lists[3];
    ~Owned() {
      for (auto* l : lists) ldap_controls_free(*l);
    }
  } owned{{&server, &client, &response}};
  // Not critical, so a server that does not know the control still carries out the bind.
  addControl(kPolicyOid, nullptr, 0, &server);
  int rc = 0, failure = 0;
  if (s.mech) {
    const char* mech = s.mech->c_str();
    struct berval* creds = nullptr;
    // With EXTERNAL the identity comes from outside the LDAP exchange, such as a client
    // certificate, so neither DN nor password is passed.
    if (strcasecmp(mech, "EXTERNAL") == 0) {
      rc = ldap_sasl_bind_s(ld, nullptr, mech, nullptr, nullptr, nullptr, &creds);
    } else if (strcasecmp(mech, "GSSAPI") == 0) {
      // GSSAPI takes its identity from Kerberos credentials; the policy request still goes along.
      rc = ldap_sasl_bind_s(ld, nullptr, mech, nullptr, server, nullptr, &creds);
    } else {
      if (strcasecmp(mech, "DIGEST-MD5") == 0) {
        // The client mechanism takes its user name and realm from these.
        int arc = 0;
        if (s.digestUser) arc = ldap_add_control(kUserControl, static_cast<int>(s.digestUser->size()), s.digestUser->c_str(), 1, &client);
        if (arc == 0 && s.digestRealm)
          arc = ldap_add_control(kRealmControl, static_cast<int>(s.digestRealm->size()), s.digestRealm->c_str(), 1, &client);
        if (arc != 0) {
          ldap_perror(ld, "ldap_add_control");
          throw ToolExit{arc};
        }
      }
      // Borrows the bytes of s.password, which must stay unchanged during the call.
      struct berval cred = {static_cast<ber_len_t>(s.password.size()), s.password.data()};
      rc = ldap_sasl_bind_s(ld, cstr(s.dn), mech, &cred, server, client, &creds);
    }
    ber_bvfree(creds);
    if (rc != 0) {
      std::fprintf(stderr, "ldap_sasl_bind_s: %s \n", ldap_err2string(ldap_get_errno(ld)));
      std::fprintf(stderr, "ldap_sasl_bind_s: extended error code: %i\n", ldap_get_exterror(ld));
      sslFailure(ld, s);
      throw ToolExit{rc};
    }
    // Fetches the controls that came with the bind response, for report. If that fails, the bind
    // as a whole counts as failed.
    failure = ldap_get_bind_controls(ld, &response);
  } else {
    bool sent = false;
    rc = clienttools::simpleBindAwaited(ld, cstr(s.dn), s.password.c_str(), server, false, &sent, &response);
    if (!sent) failure = rc;
  }
  // After a SASL bind rc is 0 here, so the code is the outcome of fetching the controls; after a
  // simple bind it is that bind's own result.
  const int code = failure ? failure : rc;
  report("ldap_simple_bind:  ", code ? ldap_err2string(code) : nullptr, response, true);
  if (code != 0) {
    sslFailure(ld, s);
    throw ToolExit{code};
  }
}

void connectToServer(Settings& s, clienttools::Session& session) {
  const bool secure = s.ssl || s.tls;
  // -x has an effect only together with SSL or TLS.
  if (secure && s.fips) {
    if (s.verbose) std::printf("ldap_ssl_set_fips_mode_np(1)\n");
    const int rc = ldap_ssl_set_fips_mode_np(1);
    if (rc != 0) {
      std::fputs("ldap_ssl_set_fips_mode_np failed\n", stderr);
      throw ToolExit{rc};
    }
  }
  if (s.version == 3 && secure) clienttools::sslClientInit(s.keyFile, s.keyPassword, s.verbose > 0);
  if (secure && !s.keyFile)
    if (const char* env = std::getenv("SSL_KEYRING")) s.keyFile = env;
  // Version 3 prepares a handle for SSL or plain use, while version 2 opens the connection at once
  // and adds encryption further down. The handle goes straight into session, so a later throw
  // leaves it with its owner.
  if (s.version == 3 && s.ssl) {
    if (s.verbose)
      std::printf("ldap_ssl_init( %s, %d, %s )\n", s.host.c_str(), s.port, s.keyLabel ? s.keyLabel->c_str() : "NULL");
    session.ld = ldap_ssl_init(s.host.c_str(), s.port, cstr(s.keyLabel));
    if (!session.ld) {
      std::fputs("ldap_ssl_init failed\n", stderr);
      std::perror("ldap_ssl_init");
      throw ToolExit{1};
    }
  } else if (s.version == 3) {
    if (s.verbose) std::printf("ldap_init(%s, %d) \n", s.host.c_str(), s.port);
    session.ld = ldap_init(s.host.c_str(), s.port);
    if (!session.ld) {
      std::perror("ldap_init");
      throw ToolExit{1};
    }
  } else {
    if (s.verbose) std::printf("ldap_open( %s, %d )\n", s.host.c_str(), s.port);
    session.ld = ldap_open(s.host.c_str(), s.port);
    if (!session.ld) {
      std::perror("ldap_open");
      throw ToolExit{1};
    }
  }
  LDAP* ld = session.ld;
  // Recorded before the rebind procedure is installed, which compares referred hosts with it.
  s.originalHost = s.host;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &s.version);
  ldap_set_option(ld, LDAP_OPT_DEBUG, &s.debugLevel);
  const int deref = 0;
  ldap_set_option(ld, LDAP_OPT_DEREF, &deref);
  ldap_set_option(ld, LDAP_OPT_REFERRAL_HOP_LIMIT, &s.hopLimit);
  ldap_set_rebind_proc(ld, rebindProc);
  // A referral in answer to the bind is not followed. The user's own choice takes effect only
  // after the bind has succeeded.
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);

  if (s.charset) {
    if (ldap_set_iconv_local_charset(s.charset->c_str()) != 0) {
      std::fprintf(stderr, "unsupported charset %s\n", s.charset->c_str());
      throw ToolExit{clienttools::kExitInvocation};
    }
    // Turning pass-through off makes the library translate strings between the local charset and
    // UTF-8. It happens before the bind, so the DN is covered.
    ldap_set_option(ld, LDAP_OPT_UTF8_PASSTHROUGH, LDAP_OPT_OFF);
  }
  // With version 2 both -Z and -Y come this way. The verbose line masks the key file password.
  if (s.version == 2 && secure) {
    if (s.verbose)
      std::printf("ldap_ssl_start( ld, %s, %s, %s )\n", s.keyFile ? s.keyFile->c_str() : "NULL",
                  s.keyPassword ? "*****" : "NULL", s.keyLabel ? s.keyLabel->c_str() : "NULL");
    const int rc = ldap_ssl_start(ld, cstr(s.keyFile), cstr(s.keyPassword), cstr(s.keyLabel));
    if (rc != 0) {
      std::fprintf(stderr, "ldap_ssl_start failed! RC = %d\n", rc);
      std::fprintf(stderr, "ldap_ssl_start: %s \n", ldap_err2string(ldap_get_errno(ld)));
      throw ToolExit{1};
    }
  }
  // TLS starts before the bind, so the password travels encrypted; if it cannot start, the tool
  // stops rather than go on in the clear.
  if (s.tls && s.version == 3) {
    const int rc = ldap_start_tls_s_np(ld, nullptr);
    if (rc != 0) {
      std::fprintf(stderr, "ldap_start_tls_s() failed! RC = %d\n", rc);
      std::fprintf(stderr, "ldap_start_tls_s_np: %s\n", ldap_err2string(ldap_get_errno(ld)));
      throw ToolExit{rc};
    }
    session.tls = true;
  }
  bind(s, ld);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, s.referrals ? LDAP_OPT_ON : LDAP_OPT_OFF);
}

int changePassword(Settings& s, LDAP* ld) {
  std::printf("changing password for entry %s\n", s.dn->c_str());
  // Delete the current value, add the new one; the values are never listed.
  char* oldValues[] = {s.password.data(), nullptr};
  // Null-ended arrays that borrow the strings in Settings, as the library expects them for
  // mod_vals.
  char* newValues[] = {s.newPassword.data(), nullptr};
  char attr[] = "userpassword";
  LDAPMod del{}, add{};
  del.mod_op = LDAP_MOD_DELETE;
  del.mod_type = attr;
  del.mod_vals.modv_strvals = oldValues;
  add.mod_op = LDAP_MOD_ADD;
  add.mod_type = attr;
  add.mod_vals.modv_strvals = newValues;
  // A modify takes effect as a whole. If the current password does not match, the delete fails and
  // the new value is not added either.
  LDAPMod* mods[] = {&del, &add, nullptr};
  if (s.verbose) {
    std::printf("%s %s:\n", "delete", attr);
    std::printf("%s %s:\n", "add", attr);
  }
  if (s.version == 3) {
    const int arc = ldap_add_control(kPolicyOid, 0, nullptr, 0, &s.serverControls);
    // Only reported: the change still goes ahead, just without policy details in the answer.
    if (arc != 0) std::fprintf(stderr, "ldap_add_control: %d, %s\n", arc, ldap_err2string(arc));
  }
  int msgid = -1;
  int rc = ldap_modify_ext(ld, s.dn->c_str(), mods, s.version == 3 ? s.serverControls : nullptr, nullptr, &msgid);
  LDAPControl** response = nullptr;
  if (rc == 0) {
    LDAPMessage* res = nullptr;
    // No time limit is given, so this waits until the result arrives or the connection fails.
    if (ldap_result(ld, msgid, LDAP_MSG_ALL, nullptr, &res) <= 0 || !res) {
      ldap_msgfree(res);
      rc = ldap_get_errno(ld);
    } else {
      int code = 0;
      // The final 1 makes the parse free res, so it must not be freed again here.
      const int parsed = ldap_parse_result(ld, res, &code, nullptr, nullptr, nullptr, &response, 1);
      // A response that cannot be parsed outweighs the server's code, which would not be reliable
      // then.
      rc = parsed != 0 ? parsed : code;
    }
  }
  report("", rc ? ldap_err2string(rc) : nullptr, response, false);
  ldap_controls_free(response);
  if (s.verbose) std::printf("pwchange complete\n");
  std::printf("\n");
  // The LDAP result code becomes the return value of run, 0 on success.
  return rc;
}

int run(int argc, char** argv) {
  if (argc > 0 && argv[0]) {
    // Keeps the part after the last slash: "/usr/bin/pwchange" gives "pwchange" for the usage
    // text.
    const char* slash = std::strrchr(argv[0], '/');
    g_prog = slash ? slash + 1 : argv[0];
  }
  Settings s;
  g_settings = &s;
  // Declared before the command line is read, so controls already added by -M or -y are freed even
  // if a later option is refused.
  struct FreeControls {
    Settings* s;
    ~FreeControls() { ldap_controls_free(s->serverControls); }
  } freeControls{&s};
  readCommandLine(argc, argv, s);
  // Declared last and so destroyed first: the settings that rebindProc reads through g_settings
  // outlive the session.
  clienttools::Session session;
  connectToServer(s, session);
  return changePassword(s, session.ld);
}

}  // namespace

int main(int argc, char** argv) { return clienttools::runMain("pwchange", 1, run, argc, argv); }
