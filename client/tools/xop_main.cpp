// xop_main.cpp - xoprequest's frame: the option tables, the general
// options, the connection and bind, the common run of an operation and the
// usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "client/include/ldap_dircontrols.h"
#include "client/tools/xop.h"

namespace xop {

using clienttools::isOption;
using clienttools::kExitCopyFailure;
using clienttools::kExitInvocation;
using clienttools::kExitUsage;

const OptionEntry optList[] = {
    {1, "h", 1, 1},    {2, "p", 1, 1},     {3, "D", 1, 1},   {4, "w", 1, 1},  {6, "y", 1, 1},  {5, "Y", 1, 0},
    {7, "Z", 1, 0},    {8, "K", 1, 1},     {9, "P", 1, 1},   {10, "N", 1, 1}, {11, "m", 1, 1}, {12, "C", 1, 1},
    {13, "e", 1, 1},   {15, "d", 1, 1},    {14, "v", 1, 0},  {16, "?", 1, 0}, {17, "help", 2, 0},
    {18, "op", 2, 0},  {19, "U", 1, 1},    {20, "G", 1, 1},  {21, "x", 1, 1}, {0, nullptr, 0, 0},
};

// fullRepl is known but has no operation: it is answered as unsupported.
const OptionEntry extendedOptList[] = {
    {kFullRepl, "fullRepl", 1, 0},         {kQuiesce, "quiesce", 1, 0},
    {kControlReplErr, "controlreplerr", 12, 0}, {kControlRepl, "controlrepl", 11, 1},
    {kControlQueue, "controlqueue", 8, 0}, {kCascRepl, "cascrepl", 2, 1},
    {kReadConfig, "readconfig", 5, 1},     {kGetLogSize, "getlogsize", 4, 0},
    {kReadLog, "readlog", 5, 0},           {kClearLog, "clearlog", 2, 0},
    {kGetUserType, "getusertype", 4, 0},   {kStopServer, "stopserver", 1, 0},
    {kUnbind, "unbind", 1, 0},             {kUniqueAttr, "uniqueattr", 1, 0},
    {kGetAttributes, "getattributes", 4, 0}, {kEvaluateGroups, "evaluategroups", 1, 0},
    {kReplTopology, "repltopology", 8, 0}, {kAcctStatus, "acctstatus", 1, 0},
    {0, nullptr, 0, 0},
};

namespace {

const char* orNull(const std::optional<std::string>& s) { return s ? s->c_str() : "NULL"; }
const char* stars(const std::optional<std::string>& s) { return s ? "*****" : "NULL"; }
const char* cstr(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

const char* const kUsage[] = {
    "\nxoprequest tool is used to perform extended operations.",
    "\n\nusage:",
    "\n xoprequest [general options] -op extendedOperation [operation specific options]",
    "\n",
    "\ngeneralOptions:",
    "\n -C     charset   character set name to use, as registered with IANA",
    "\n -d     level     set debug level to 'level' in LDAP library",
    "\n -D     dn        bind dn",
    "\n -e               display LDAP library version information and quit",
    "\n -G     realm     realm used for DIGEST-MD5 bind mechanism",
    "\n -h     host      LDAP server host name ",
    "\n -K     keyfile   file to use for keys",
    "\n -m     mechanism perform SASL bind with the given mechanism",
    "\n -N     key_name  private key name to use in keyfile",
    "\n -p     port      LDAP server port number",
    "\n -P     key_pw    keyfile password",
    "\n -U     username  user name for DIGEST-MD5 bind mechanism",
    "\n -v               run in verbose mode",
    "\n -w     password  bind password or '?' for non-echoed prompt",
    "\n                  use backslash '\\?' to avoid matching single character filenames (UNIX only)",
    "\n -x               use FIPS mode processing (SSL/TLS only)",
    "\n -y     proxydn   set proxied id for proxied authorization operation",
    "\n -Y               use a secure ldap connection (TLS)",
    "\n -Z               use a secure ldap connection (SSL)",
    "\n -?               display the usage",
    "\n -help            display the usage",
    "\n",
    "\nextendedOperations: ",
    "\n acctstatus       request the account status of given DN",
    "\n cascrepl         cascading control replication extended operation",
    "\n clearlog         clear log file extended operation",
    "\n controlqueue     control queue extended operation",
    "\n controlrepl      control replication extended operation",
    "\n controlreplerr   control replication error log extended operation",
    "\n evaluategroups   request the list of groups the user belongs to",
    "\n getattributes    request attributes from atribute type extended operation",
    "\n getlogsize       request log file size extended operation",
    "\n getusertype      request user type extended operation",
    "\n quiesce          quiesce or unquiesce subtree extended operation",
    "\n readconfig       re-read configuration file extended operation",
    "\n readlog          request lines from log file extended operation",
    "\n repltopology     request to progagate replication topology entries",
    "\n stopserver       request to stop the ORV Directory Server",
    "\n unbind           unbind extended operation",
    "\n uniqueattr       unique attribute extended operation\n",
    "\nTo get help for a specific extended operation:",
    "\nxoprequest -op extendedOperation -help\n",
};

}  // namespace

Tool::~Tool() {
  if (ld_) {
    if (tls_)
      ldap_stop_tls_s_np(ld_);
    else
      ldap_unbind(ld_);
  }
  ldap_memfree(retOid_);
  ber_bvfree(retData_);
  ldap_controls_free(opControls_);
}

void Tool::usage(int code) const {
  for (const char* line : kUsage) std::fputs(line, stderr);
  throw ToolExit{code};
}

void Tool::run() {
  if (argc_ < 2) usage(kExitUsage);
  bool opSeen = false;
  int i = 1;
  while (i < argc_ && rc_ == 0) {
    const char* arg = argv_[i];
    const int id = isOption(arg, optList);
    if (id == 0) {
      std::fprintf(stderr, "\nUnsupported option: %s.\n", arg);
      usage(kExitInvocation);
    }
    // The argument after the option, required.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc_) usage(kExitInvocation);
      return argv_[++i];
    };
    switch (id) {
      case 1: host_ = value(); break;
      case 2: {
        const std::string p = value();
        if (!clienttools::is_num(p.c_str())) {
          std::fputs("\nIncorrect ldap port.\n", stderr);
          usage(kExitInvocation);
        }
        const long n = std::strtol(p.c_str(), nullptr, 10);
        if (n < 0 || n > 65535) {
          std::fputs("\nIncorrect ldap port.\n", stderr);
          usage(kExitInvocation);
        }
        port_ = static_cast<int>(n);
        break;
      }
      case 3: dn_ = value(); break;
      case 4: {
        passwd_ = value();
        if (*passwd_ == "?") passwd_ = clienttools::getPassword();
        break;
      }
      case 5:
        if (ssl_) {
          std::fputs("Cannot use both SSL and TLS at the same time.\n", stderr);
          usage(kExitInvocation);
        }
        tls_ = true;
        break;
      case 7:
        if (tls_) {
          std::fputs("Cannot use both SSL and TLS at the same time.\n", stderr);
          usage(kExitInvocation);
        }
        ssl_ = true;
        break;
      case 6: {
        proxydn_ = value();
        if (ldap_add_control(LDAP_CONTROL_PROXYAUTH, static_cast<int>(proxydn_->size()), proxydn_->c_str(), 1,
                             &opControls_) != 0) {
          std::fputs("proxy control creation failed; cannot continue, Program terminate. \n", stderr);
          throw ToolExit{kExitCopyFailure};
        }
        break;
      }
      case 8: keyFile_ = value(); keys_ = true; break;
      case 9: keyPwd_ = value(); break;
      case 10: keyName_ = value(); break;
      case 11: mechanism_ = value(); break;
      case 12: charset_ = value(); break;
      case 19: digestUser_ = value(); break;
      case 20: digestRealm_ = value(); break;
      case 13: {
        LDAPVersion v{};
        ldap_version(&v);
        std::printf("\nSDK Version:     \t%d\n", v.sdk_version);
        std::printf("Protocol Version:\t%d\n", v.protocol_version);
        std::printf("SDK Build Level: \t%s\n", v.sdk_build_level ? v.sdk_build_level : "");
        throw ToolExit{0};
      }
      case 14: verbose_ = true; break;
      case 21: fips_ = true; break;
      case 15: {
        const std::string d = value();
        if (d.empty() || !clienttools::is_num(d.c_str())) usage(kExitInvocation);
        debugLevel_ = std::atoi(d.c_str());
        break;
      }
      case 18:
        if (i + 1 >= argc_) usage(kExitInvocation);
        i = dispatch(i + 1) - 1;
        opSeen = true;
        break;
      case 16:
      case 17: usage(kExitUsage);
      default: usage(kExitInvocation);
    }
    ++i;
    if (i >= argc_ || rc_ != 0) {
      if (!opSeen) usage(kExitInvocation);
      throw ToolExit{rc_};
    }
  }
  usage(kExitInvocation);
}

void Tool::initSession() {
  if (tls_ && port_ == 0) port_ = LDAP_PORT;
  bool secure = true;
  if (!tls_ && !ssl_) {
    if (!keys_) {
      secure = false;
      if (port_ == 0) port_ = LDAP_PORT;
      if (verbose_) std::printf("ldap_init(%s, %d) \n", host_.c_str(), port_);
      ld_ = ldap_init(host_.c_str(), port_);
      if (!ld_) {
        std::perror("ldap_init");
        throw ToolExit{kExitCopyFailure};
      }
    } else {
      ssl_ = true;  // a key file alone asks for SSL
    }
  }
  if (secure) {
    if (ssl_ && port_ == 0) port_ = LDAPS_PORT;
    if (fips_ && !sslReady_) {
      if (verbose_) std::printf("ldap_ssl_set_fips_mode_np(1)\n");
      const int rc = ldap_ssl_set_fips_mode_np(1);
      if (rc != 0) {
        std::fputs("ldap_ssl_set_fips_mode_np failed\n", stderr);
        throw ToolExit{rc};
      }
    }
    // The environment is set up once per process (clearlog connects again).
    if (!sslReady_) clienttools::sslClientInit(keyFile_, keyPwd_, verbose_);
    sslReady_ = true;
    if (verbose_) std::printf("ldap_ssl_init( %s, %d, %s )\n", host_.c_str(), port_, orNull(keyName_));
    ld_ = ssl_ ? ldap_ssl_init(host_.c_str(), port_, cstr(keyName_)) : ldap_init(host_.c_str(), port_);
    if (!ld_) {
      std::fputs("ldap_ssl_init failed\n", stderr);
      std::perror("ldap_ssl_init");
      throw ToolExit{kExitCopyFailure};
    }
  }

  // The version and, once it is 3, the debug level go by address.
  const int version = 3;
  ldap_set_option(ld_, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld_, LDAP_OPT_DEBUG, &debugLevel_);
  ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);

  if (charset_) {
    if (verbose_) std::printf("ldap_set_iconv_local_charset( %s )\n", charset_->c_str());
    if (ldap_set_iconv_local_charset(charset_->c_str()) != 0) {
      std::fprintf(stderr, "Unsupported charset %s\n", charset_->c_str());
      throw ToolExit{kExitInvocation};
    }
    // The library translates the tool's texts from the local character set.
    ldap_set_option(ld_, LDAP_OPT_UTF8_PASSTHROUGH, LDAP_OPT_OFF);
  }

  if (tls_) {
    const int rc = ldap_start_tls_s_np(ld_, nullptr);
    if (rc != 0) {
      std::fprintf(stderr, "ldap_start_tls_s() failed! RC = %d\n", rc);
      std::fprintf(stderr, "ldap_start_tls_s_np: %s\n", ldap_err2string(ldap_get_errno(ld_)));
      // A failed handshake closed the connection; the handle goes unbound.
      ldap_unbind(ld_);
      ld_ = nullptr;
      throw ToolExit{rc};
    }
  }

  if (!mechanism_) {
    if (verbose_) std::printf("ldap_simple_bind_s( ld, %s, %s )\n", orNull(dn_), stars(passwd_));
    const int rc = ldap_simple_bind_s(ld_, cstr(dn_), cstr(passwd_));
    if (rc != 0) {
      ldap_perror(ld_, "ldap_simple_bind");
      if (ssl_) {
        std::fputs("Attempted communication over SSL.\n", stderr);
        std::fprintf(stderr, "  The extended error is %d.\n", ldap_get_exterror(ld_));
      }
      throw ToolExit{rc};
    }
    return;
  }
  const char* mech = mechanism_->c_str();
  if (strcasecmp(mech, LDAP_SASL_EXTERNAL) == 0) {
    if (verbose_) std::printf("ldap_sasl_bind_s( ld, NULL, %s, NULL ,NULL,NULL,serverCreds)\n", mech);
    struct berval* creds = nullptr;
    const int rc = ldap_sasl_bind_s(ld_, nullptr, mech, nullptr, nullptr, nullptr, &creds);
    ber_bvfree(creds);
    if (rc != 0) {
      ldap_perror(ld_, "ldap_sasl_bind_s");
      throw ToolExit{rc};
    }
    return;
  }
  LDAPControl** server = nullptr;
  LDAPControl** client = nullptr;
  // Both lists go whichever way the bind ends.
  struct Lists {
    LDAPControl*** a;
    LDAPControl*** b;
    ~Lists() {
      ldap_controls_free(*a);
      ldap_controls_free(*b);
    }
  } owned{&server, &client};
  int rc = ldap_add_control("1.3.6.1.4.1.42.2.27.8.5.1", 0, nullptr, 0, &server);
  if (rc != 0) {
    std::fprintf(stderr, "ldap_add_control: %d, %s\n", rc, ldap_err2string(rc));
    throw ToolExit{rc};
  }
  struct berval* serverCreds = nullptr;
  if (strcasecmp(mech, LDAP_SASL_GSSAPI) == 0) {
    if (verbose_) std::printf("ldap_sasl_bind_s( ld, NULL, %s, NULL ,NULL,NULL,serverCreds)\n", mech);
    rc = ldap_sasl_bind_s(ld_, nullptr, mech, nullptr, server, nullptr, &serverCreds);
  } else {
    if (strcasecmp(mech, LDAP_SASL_DIGEST_MD5) == 0) {
      // The client mechanism takes its user name and realm from these and
      // removes them before anything is sent.
      if (digestUser_)
        rc = ldap_add_control("1.3.6.1.4.1.32473.1.10.13", static_cast<int>(digestUser_->size()),
                              digestUser_->c_str(), 1, &client);
      if (rc == 0 && digestRealm_)
        rc = ldap_add_control("1.3.6.1.4.1.32473.1.10.12", static_cast<int>(digestRealm_->size()),
                              digestRealm_->c_str(), 1, &client);
      if (rc != 0) {
        ldap_perror(ld_, "ldap_add_control");
        throw ToolExit{rc};
      }
    }
    std::string pw = passwd_ ? *passwd_ : std::string();
    struct berval cred = {static_cast<ber_len_t>(pw.size()), pw.data()};
    if (verbose_) std::printf("ldap_sasl_bind_s( ld, NULL, %s, NULL ,NULL,NULL,serverCreds)\n", mech);
    rc = ldap_sasl_bind_s(ld_, cstr(dn_), mech, &cred, server, client, &serverCreds);
  }
  ber_bvfree(serverCreds);
  if (rc != 0) {
    ldap_perror(ld_, "ldap_sasl_bind_s");
    throw ToolExit{rc};
  }
  ldap_set_option(ld_, LDAP_OPT_REFERRALS, LDAP_OPT_ON);
}

int Tool::send(const char* oid, struct berval* value, bool noControls) {
  ldap_memfree(retOid_);
  ber_bvfree(retData_);
  retOid_ = nullptr;
  retData_ = nullptr;
  LDAPControl** controls = noControls ? nullptr : opControls_;
  // The server's message is shown: the handle gets the whole result.
  char* matched = nullptr;
  char* text = nullptr;
  const int code = clienttools::extendedAwaited(ld_, oid, value, controls, &retOid_, &retData_, &matched, &text);
  ber_bvfree(value);
  ldap_set_lderrno(ld_, code, matched, text);
  ldap_memfree(matched);
  ldap_memfree(text);
  return code;
}

void Tool::printFailure(int code) { std::fprintf(stderr, "\nxoprequest: %d - %s \n", code, ldap_err2string(code)); }

void Tool::printHandleMessage() {
  char* text = nullptr;
  ldap_get_lderrno(ld_, nullptr, &text);
  if (text && *text) std::printf("msg: %s\n", text);
  ldap_memfree(text);
}

void Tool::finish(MsgStyle style) {
  char* matched = nullptr;
  char* text = nullptr;
  rc_ = ldap_get_lderrno(ld_, &matched, &text);
  if (rc_ == 0) rc_ = inner_;
  if (text && *text) {
    switch (style) {
      case MsgStyle::kLine: std::printf("msg: %s\n", text); break;
      case MsgStyle::kNoNewline: std::printf("msg: %s", text); break;
      case MsgStyle::kStderr: std::fprintf(stderr, "msg: %s\n", text); break;
    }
  }
  ldap_memfree(matched);
  ldap_memfree(text);
  close();
}

void Tool::close() {
  if (ld_) {
    if (tls_)
      ldap_stop_tls_s_np(ld_);
    else
      ldap_unbind(ld_);
    ld_ = nullptr;
  }
  ldap_memfree(retOid_);
  ber_bvfree(retData_);
  retOid_ = nullptr;
  retData_ = nullptr;
}

bool Tool::replyChecked(const char* oid) {
  if (!retOid_) {
    badReply("No extended response received\n");
    return false;
  }
  if (!retData_) {
    badReply("No extended response data received\n");
    return false;
  }
  if (std::strcmp(retOid_, oid) != 0) {
    std::fprintf(stderr, "Unexpected extended response: %s\n", retOid_);
    replyFailed_ = true;
    return false;
  }
  return true;
}

void Tool::badReply(const char* text) {
  std::fputs(text, stderr);
  replyFailed_ = true;
}

void Tool::printOtherError(int code, const char* message) {
  std::fprintf(stderr, "Operation failed with result code %d.", code);
  if (message && *message) std::fprintf(stderr, " Details: %s", message);
  std::fputs("\n", stderr);
}

std::string Tool::wire(const std::string& text) const {
  if (!charset_ || text.empty()) return text;
  char* buf = static_cast<char*>(std::malloc(text.size() + 1));
  if (!buf) throw std::bad_alloc();
  std::memcpy(buf, text.c_str(), text.size() + 1);
  unsigned int len = static_cast<unsigned int>(text.size());
  if (xlate_local_to_utf8(&buf, &len, 1) != 0) {
    std::free(buf);
    return text;
  }
  std::string out(buf, len);
  std::free(buf);
  return out;
}

std::string Tool::local(const char* text) const {
  if (!text) return std::string();
  if (!charset_ || !*text) return text;
  const size_t n = std::strlen(text);
  char* buf = static_cast<char*>(std::malloc(n + 1));
  if (!buf) throw std::bad_alloc();
  std::memcpy(buf, text, n + 1);
  unsigned int len = static_cast<unsigned int>(n);
  if (xlate_utf8_to_local(&buf, &len, 1) != 0) {
    std::free(buf);
    return text;
  }
  std::string out(buf, len);
  std::free(buf);
  return out;
}

}  // namespace xop

int main(int argc, char** argv) {
  int code = 0;
  try {
    xop::Tool tool(argc, argv);
    try {
      tool.run();
    } catch (const xop::ToolExit& e) {
      code = e.code;
    }
    // An operation whose answer could not be read did not succeed.
    if (code == 0 && tool.replyFailed()) code = LDAP_DECODING_ERROR;
  } catch (const xop::ToolExit& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    std::fputs("Memory allocation failed; cannot continue.  Program terminated.\n", stderr);
    code = clienttools::kExitCopyFailure;
  }
  std::fflush(stdout);
  return code;
}
