// xop_ops.cpp - xoprequest's operation dispatcher and its log,
// configuration, server, connection and directory operations.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/include/ldap_dircontrols.h"
#include "client/tools/xop.h"

namespace xop {

using clienttools::isOption;
using clienttools::isOptionExtended;
using clienttools::kExitInvocation;
using clienttools::kExitUsage;

namespace {

const OptionEntry readLogList[] = {{57, "log", 2, 1}, {58, "lines", 2, 1}, {16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry logSizeList[] = {{56, "log", 1, 1}, {16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry clearLogList[] = {{59, "log", 1, 1}, {16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry readConfigList[] = {{55, "scope", 1, 1}, {16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry unbindList[] = {{60, "dn", 1, 1}, {61, "ip", 1, 1}, {62, "all", 1, 1},
                                  {16, "?", 1, 0},  {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry uniqueAttrList[] = {{46, "a", 1, 0}, {16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry getAttrList[] = {{46, "attrType", 1, 0}, {63, "matches", 1, 0}, {16, "?", 1, 0},
                                   {17, "help", 2, 0},     {0, nullptr, 0, 0}};
// The a row needs no letter: a lone "-" names it.
const OptionEntry evalGroupsList[] = {{3, "d", 1, 0}, {65, "a", 0, 0}, {16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry acctStatusList[] = {{3, "d", 1, 0}, {16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};
// getusertype and stopserver take no options; only the usage is asked for.
const OptionEntry helpList[] = {{16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};

constexpr char kCountOid[] = "1.3.6.1.4.1.32473.1.12.24";
constexpr char kLinesOid[] = "1.3.6.1.4.1.32473.1.12.22";
constexpr char kClearOid[] = "1.3.6.1.4.1.32473.1.12.20";
constexpr char kReadConfigOid[] = "1.3.6.1.4.1.32473.1.12.28";
constexpr char kStopOid[] = "1.3.6.1.4.1.32473.1.12.26";
constexpr char kUserTypeOid[] = "1.3.6.1.4.1.32473.1.12.37";
constexpr char kUnbindOid[] = "1.3.6.1.4.1.32473.1.12.35";
constexpr char kUnbindReplyOid[] = "1.3.6.1.4.1.32473.1.12.36";
constexpr char kUniqueOid[] = "1.3.6.1.4.1.32473.1.12.44";
constexpr char kUniqueReplyOid[] = "1.3.6.1.4.1.32473.1.12.45";
constexpr char kGetAttrOid[] = "1.3.6.1.4.1.32473.1.12.46";
constexpr char kGetAttrReplyOid[] = "1.3.6.1.4.1.32473.1.12.47";
constexpr char kGroupEvalReplyOid[] = "1.3.6.1.4.1.32473.1.12.52";
constexpr char kAcctStatusReplyOid[] = "1.3.6.1.4.1.32473.1.12.59";

int getLogNumber(const std::string& name) {
  static const struct {
    const char* name;
    int number;
  } kLogs[] = {{"slapd", 1},       {"cli", 2},    {"audit", 4},         {"massimport", 8}, {"adminsvcd", 16},
               {"adminAudit", 32}, {"debug", 64}, {"LostAndFound", 128}, {"config", 256}};
  for (const auto& l : kLogs)
    if (name == l.name) return l.number;
  return 0;
}

int getAttributeNumber(const std::string& word) {
  static const char* const kTypes[] = {"operational", "language_tag", "attribute_cache", "unique", "configuration"};
  for (int i = 0; i < 5; ++i)
    if (word == kTypes[i]) return i;
  return -1;
}

const char kLogNames[] =
    "\n fileName  audit | massimport | cli |  specifies the log file to be %s\n"
    "           slapd | adminsvcd | adminAudit |\n"
    "           debug | LostAndFound | config\n";

// A list of values as the library hands it out (null-terminated).
struct Values {
  char** v = nullptr;
  ~Values() { ldap_value_free(v); }
  bool empty() const { return !v || !v[0]; }
};

struct Ber {
  BerElement* ber = nullptr;
  ~Ber() {
    if (ber) ber_free(ber, 1);
  }
};

}  // namespace

void Tool::opUsage(int op, int code) const {
  auto out = [](const char* s) { std::fputs(s, stderr); };
  switch (op) {
    case kReadLog:
      out("\nThe usage for readlog operation is :");
      out("\n\n-op readlog -log fileName -lines value");
      out("\nwhere:");
      std::fprintf(stderr, kLogNames, "queried");
      out("\n value     <first> <last> |  read the specified range of lines\n           all               read all lines\n");
      break;
    case kGetLogSize:
      out("\nThe usage for getlogsize operation is : ");
      out("\n\n-op getlogsize -log fileName");
      out("\nwhere:");
      std::fprintf(stderr, kLogNames, "queried");
      break;
    case kClearLog:
      out("\nThe usage for clearlog operation is : ");
      out("\n\n-op clearlog -log fileName");
      out("\nwhere:");
      std::fprintf(stderr, kLogNames, "cleared");
      break;
    case kReadConfig:
      out("\nThe usage for readconfig operation is : ");
      out("\n\n-op readconfig -scope scopeValue");
      out("\nwhere:");
      out("\n scopeValue  entire                         read the entire file");
      out("\n             single  <entry DN> <attribute> read the single 'entry' and\n"
          "                                            'attribute' specified");
      out("\n             entry   <entry DN>             read the single 'entry'");
      out("\n             subtree <entry DN>             read the 'entry' specified\n"
          "                                            and entire subtree under it.\n");
      break;
    case kStopServer:
      out("\nThe usage for stopserver operation is : ");
      out("\n\n-op stopserver\n");
      break;
    case kGetUserType:
      out("\nThe usage for getusertype operation is : ");
      out("\n\n-op getusertype\n");
      break;
    case kUnbind:
      out("\nThe usage for the unbind operation is : ");
      out("\n\n1. -op unbind -dn specificDN");
      out("\n2. -op unbind -ip specificIP");
      out("\n3. -op unbind -dn specificDN -ip specificIP");
      out("\n4. -op unbind -all\n\n");
      out("\nwhere");
      out("\n  specificDN        specifies a bound DN");
      out("\n  specificIP        specifies a source IP");
      out("\n  all               specifies all connections\n\n");
      break;
    case kUniqueAttr:
      out("\nThe usage for unique attribute operation is : ");
      out("\n\n-op uniqueattr -a attributeType");
      out("\n\nwhere:");
      out("\nattributeType specifies the attribute for which all conflicting\nvalues will be listed\n");
      break;
    case kGetAttributes:
      out("\nThe usage for getattributes operation is : ");
      out("\n\n-op getattributes -attrType type -matches bool");
      out("\n\nwhere:");
      out("\ntype       operational | language_tag | attribute_cache | unique | configuration\n"
          "bool       true | false\n");
      break;
    case kEvaluateGroups:
      out("\nThe usage for evaluategroups operation is : ");
      out("\n\n-op evaluategroups -d DN [-a attribute value pairs...]\n");
      out("\nwhere:\n");
      out("   attribute value pairs: whitespace-separated list of\n");
      out("                          attribute value pairs.\n");
      out("                          Each attribute value pair is\n");
      out("                          in the attr=value format.\n");
      break;
    case kAcctStatus:
      out("\nThe usage for acctstatus operation is : ");
      out("\n\n-op acctstatus -d DN \n");
      break;
    case kCascRepl:
      out("\nThe usage for cascaded replication operation is : ");
      out("\n\n-op cascrepl -action actionValue -rc contextDn [options]");
      out("\nwhere:");
      out("\n actionValue  quiesce     quiesce the context\n"
          "              unquiesce   unquiesce the context\n"
          "              replnow     start immediate replication\n"
          "              wait        wait for pending changes to be replicated\n"
          " contextDn                specifies the root of the subtree");
      out("\noptions:");
      out("\n -timeout secs            timeout period in seconds\n");
      break;
    case kControlRepl:
      out("\nThe usage for control replication operation is : ");
      out("\n\n-op controlrepl -action actionValue -ra agreementDn");
      out("\nor");
      out("\n-op controlrepl -action actionValue -rc contextDn");
      out("\nwhere:");
      out("\n actionValue  suspend    suspend replication\n"
          "              resume     resume replication\n"
          "              replnow    start immediate replication");
      out("\n contextDn               specifies the root of the replication context.\n"
          "                         The action will be performed for all agreements\n"
          "                         for this context");
      out("\n agreementDn             specifies the replication agreement. The action\n"
          "                         will be performed for the specified agreement.\n");
      break;
    case kControlQueue:
      out("\nThe usage for control replication queue operation is : ");
      out("\n\n-op controlqueue -skip skipValue -ra agreementDn");
      out("\nwhere:");
      out("\n skipValue   all          skip all pending changes for this agreement");
      out("\n             change-id    skip the specified change ");
      out("\n agreementDn              DN of the replication agreement\n");
      break;
    case kQuiesce:
      out("\nThe usage for quiesce operation is : ");
      out("\n\n-op quiesce -rc contextDn [options]");
      out("\nwhere:");
      out("\n contextDn   DN of the replication context (subtree) to be quiesced\n             or unquiesced");
      out("\noptions:");
      out("\n -end        unquiesce the subtree\n");
      break;
    case kReplTopology:
      out("\nThe usage for repltopology operation is : ");
      out("\n\n-op repltopology -rc contextDn [options]");
      out("\n\nwhere:");
      out("\n contextDn   specifies the root of the subtree");
      out("\noptions:");
      out("\n -timeout secs           timeout period in seconds");
      out("\n -ra agreementDn         specifies the replication agreement. Entries\n"
          "                         will be propagate to the specified agreement.\n");
      break;
    case kControlReplErr:
      out("\nThe usage for controlreplerr operation is : ");
      out("\n\n-op controlreplerr -show failure_ID -ra agreementDn");
      out("\n\nwhere:");
      out("\n     failure_ID  specifies the ID of the target replication update failure.");
      out("\n     agreementDn specifies the DN of the replication agreement.");
      out("\n\n-op controlreplerr -delete failure_ID -ra agreementDn");
      out("\n\n-op controlreplerr -retry  failure_ID -ra agreementDn");
      out("\n\nwhere:");
      out("\n     failure_ID  specifies the ID of the target replication update failure or '0' for all.");
      out("\n     agreementDn specifies the DN of the replication agreement.\n");
      break;
    default: usage(code);
  }
  throw ToolExit{code};
}

void Tool::unsupported(int op, const char* arg, bool extendedText) const {
  std::fprintf(stderr, extendedText ? "\nUnsupported Extended Operation option: %s.\n" : "\nUnsupported option: %s.\n",
               arg);
  opUsage(op, kExitInvocation);
}

const char* Tool::valueAfter(int op, int index) const {
  if (index + 1 >= argc_) opUsage(op, kExitInvocation);
  return argv_[index + 1];
}

int Tool::dispatch(int index) {
  if (index >= argc_) usage(kExitInvocation);
  const char* word = argv_[index];
  const int op = isOptionExtended(word, extendedOptList);
  if (op == 0 || op == kFullRepl) {
    std::fprintf(stderr, "\nUnsupported Extended Operation option: %s.\n", word);
    usage(kExitInvocation);
  }
  const int next = index + 1;
  if (op == kGetUserType || op == kStopServer) {
    if (next < argc_) {
      const int id = isOption(argv_[next], helpList);
      opUsage(op, id != 0 && next + 1 == argc_ ? kExitUsage : kExitInvocation);
    }
    if (op == kGetUserType)
      getUserType();
    else
      stopServer();
  }
  switch (op) {
    case kReadLog: parseReadLog(next); break;
    case kGetLogSize: parseLogSize(next); break;
    case kClearLog: parseClearLog(next); break;
    case kReadConfig: parseReadConfig(next); break;
    case kUnbind: parseUnbind(next); break;
    case kUniqueAttr: parseUniqueAttr(next); break;
    case kGetAttributes: parseGetAttrs(next); break;
    case kEvaluateGroups: parseGroupEval(next); break;
    case kAcctStatus: parseAccountStatus(next); break;
    case kCascRepl: parseCascade(next); break;
    case kControlRepl: parseControlRepl(next); break;
    case kControlQueue: parseControlQueue(next); break;
    case kQuiesce: parseQuiesce(next); break;
    case kReplTopology: parseReplTopology(next); break;
    case kControlReplErr: parseReplErrLog(next); break;
    default: usage(kExitInvocation);
  }
  // Every operation ends the tool.
  throw ToolExit{rc_};
}

BerElement* Tool::startBuild() {
  if (verbose_) std::printf("ber_alloc(1)\n");
  BerElement* ber = ber_alloc_t(1);
  if (!ber) std::fputs("ber_alloc_t failed\n", stderr);
  return ber;
}

struct berval* Tool::endBuild(BerElement* ber, int printed, const char* failText) {
  if (!ber) return nullptr;
  struct berval* value = nullptr;
  if (printed == -1)
    std::fputs(failText, stderr);
  else if (ber_flatten(ber, &value) != 0) {
    std::fputs("ber_flatten failed\n", stderr);
    value = nullptr;
  }
  ber_free(ber, 1);
  return value;
}

long Tool::number(int op, const char* text, const char* name) const {
  const char* p = text;
  if (*p == '+') {
    if (std::strlen(text) < 2) opUsage(op, kExitInvocation);
    ++p;
  }
  if (!*p) opUsage(op, kExitInvocation);
  for (const char* c = p; *c; ++c)
    if (*c < '0' || *c > '9') opUsage(op, kExitInvocation);
  while (*p == '0' && p[1]) ++p;
  // At most ten significant digits, and no more than an int holds.
  if (std::strlen(p) > 10 || std::strtoll(p, nullptr, 10) > INT_MAX) {
    std::fprintf(stderr, "\n\"%s\" parameter exceeds limit.", name);
    std::fputs("\nMaximum value of 2147483647 expected.\n", stderr);
    throw ToolExit{kExitInvocation};
  }
  return std::strtol(p, nullptr, 10);
}

// ---- readlog, getlogsize, clearlog ----

long Tool::lineCount(int log, const std::string& name) {
  (void)name;
  BerElement* ber = startBuild();
  if (ber && verbose_) std::printf("ber_printf(ber, \"{i}\",%d)\n", log);
  struct berval* value = endBuild(ber, ber ? ber_printf(ber, "{i}", log) : 0, "ber_printf failed\n");
  const int code = send(kCountOid, value);
  if (code != 0) {
    printFailure(code);
    finish();
    throw ToolExit{rc_};
  }
  if (!retData_) {
    std::fputs("Server not responding.\n", stderr);
    return -1;
  }
  Ber b{ber_init2(retData_)};
  long n = -1;
  if (!b.ber || ber_scanf(b.ber, "i", &n) == LBER_DEFAULT) {
    badReply("Ber_scanf failed");
    return -1;
  }
  if (verbose_) std::printf("ber_scanf(ber,\"i\",&numLines)\n");
  return n;
}

void Tool::parseReadLog(int i) {
  std::string log;
  bool haveLines = false, all = false;
  long first = 0, last = 0;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], readLogList)) {
      case 57:
        log = valueAfter(kReadLog, i++);
        if (!getLogNumber(log)) opUsage(kReadLog, kExitInvocation);
        break;
      case 58: {
        const std::string v = valueAfter(kReadLog, i++);
        haveLines = true;
        if (v == "all") {
          all = true;
          break;
        }
        all = false;
        first = number(kReadLog, v.c_str(), "linesFrom");
        last = number(kReadLog, valueAfter(kReadLog, i++), "linesTo");
        if (last < first) {
          std::fputs("\n\"linesTo\" should be greater then or equal to \"linesFrom\".\n", stderr);
          throw ToolExit{kExitInvocation};
        }
        break;
      }
      case 16:
      case 17: opUsage(kReadLog, kExitUsage);
      default: unsupported(kReadLog, argv_[i]);
    }
  }
  if (log.empty() || !haveLines) opUsage(kReadLog, kExitInvocation);

  const int number = getLogNumber(log);
  initSession();
  const long count = lineCount(number, log);
  if (count < 0) {
    std::fprintf(stderr, "\n%s log not present.\n", log.c_str());
    finish();
    throw ToolExit{rc_};
  }
  if (all) {
    first = 0;
    last = count;
  } else {
    if (first > count - 1) {
      std::fputs("\nNo lines to display in this range.\n", stdout);
      close();
      throw ToolExit{0};
    }
    if (last > count - 1) last = count - 1;
  }
  BerElement* ber = startBuild();
  if (ber && verbose_)
    std::printf("ber_printf(ber, \"{iii}\",%d,%d,%d)\n", number, static_cast<int>(first), static_cast<int>(last));
  struct berval* value = endBuild(
      ber, ber ? ber_printf(ber, "{iii}", number, static_cast<int>(first), static_cast<int>(last)) : 0,
      "ber_printf failed\n");
  const int code = send(kLinesOid, value);
  if (code != 0) {
    printFailure(code);
  } else if (!retData_) {
    std::fputs("Server not responding.\n", stderr);
  } else {
    Ber b{ber_init2(retData_)};
    char* text = nullptr;
    if (!b.ber || ber_scanf(b.ber, "a", &text) == LBER_DEFAULT) {
      badReply("Ber_scanf failed");
    } else {
      if (verbose_) std::printf("ber_scanf(ber,\"a\",&resultString)\n");
      std::fputs(text, stdout);
    }
    ldap_memfree(text);
  }
  finish();
  throw ToolExit{rc_};
}

void Tool::parseLogSize(int i) {
  std::string log;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], logSizeList)) {
      case 56:
        log = valueAfter(kGetLogSize, i++);
        if (!getLogNumber(log)) opUsage(kGetLogSize, kExitInvocation);
        break;
      case 16:
      case 17: opUsage(kGetLogSize, kExitUsage);
      default: unsupported(kGetLogSize, argv_[i]);
    }
  }
  if (log.empty()) opUsage(kGetLogSize, kExitInvocation);
  initSession();
  const long count = lineCount(getLogNumber(log), log);
  if (count >= 0) {
    std::printf("\n%ld line", count);
    if (count != 1) std::fputs("s", stdout);
    std::fputs("\n", stdout);
  } else {
    std::fprintf(stderr, "\n%s log not present.\n", log.c_str());
  }
  finish();
  throw ToolExit{rc_};
}

void Tool::parseClearLog(int i) {
  bool any = false;
  for (; i < argc_ && rc_ == 0; ++i) {
    switch (isOption(argv_[i], clearLogList)) {
      case 59: {
        const std::string log = valueAfter(kClearLog, i++);
        const int number = getLogNumber(log);
        if (!number) opUsage(kClearLog, kExitInvocation);
        any = true;
        // Each log is cleared over a connection of its own.
        initSession();
        BerElement* ber = startBuild();
        if (ber && verbose_) std::printf("ber_printf(ber, \"{i}\",%d)\n", number);
        struct berval* value = endBuild(ber, ber ? ber_printf(ber, "{i}", number) : 0, "ber_printf failed\n");
        const int code = send(kClearOid, value);
        if (code != 0)
          printFailure(code);
        else
          std::printf("\n%s log file cleared.\n", log.c_str());
        finish();
        break;
      }
      case 16:
      case 17: opUsage(kClearLog, kExitUsage);
      default: unsupported(kClearLog, argv_[i]);
    }
  }
  if (!any) opUsage(kClearLog, kExitInvocation);
  throw ToolExit{rc_};
}

// ---- readconfig, stopserver, getusertype ----

void Tool::parseReadConfig(int i) {
  bool have = false;
  int scope = 0;
  std::string dn, attr;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], readConfigList)) {
      case 55: {
        const std::string word = valueAfter(kReadConfig, i++);
        dn.clear();
        attr.clear();
        if (word == "entire") {
          scope = 0;
        } else if (word == "single") {
          scope = 1;
          dn = valueAfter(kReadConfig, i++);
          attr = valueAfter(kReadConfig, i++);
        } else if (word == "entry") {
          scope = 2;
          dn = valueAfter(kReadConfig, i++);
        } else if (word == "subtree") {
          scope = 3;
          dn = valueAfter(kReadConfig, i++);
          if (i + 1 < argc_) opUsage(kReadConfig, kExitInvocation);
        } else {
          opUsage(kReadConfig, kExitInvocation);
        }
        have = true;
        break;
      }
      case 16:
      case 17: opUsage(kReadConfig, kExitUsage);
      default: unsupported(kReadConfig, argv_[i]);
    }
  }
  if (!have) opUsage(kReadConfig, kExitInvocation);
  initSession();
  const std::string wdn = wire(dn), wattr = wire(attr);
  BerElement* ber = startBuild();
  if (ber && verbose_) std::printf("ber_printf(ber, \"{iss}\",%d,%s,%s)\n", scope, dn.c_str(), attr.c_str());
  struct berval* value =
      endBuild(ber, ber ? ber_printf(ber, "{iss}", scope, wdn.c_str(), wattr.c_str()) : 0, "ber_printf failed\n");
  const int code = send(kReadConfigOid, value);
  if (code != 0)
    printFailure(code);
  else
    std::fputs("\nConfiguration file successfully updated.\n", stdout);
  finish();
  throw ToolExit{rc_};
}

void Tool::stopServer() {
  initSession();
  BerElement* ber = startBuild();
  struct berval* value = nullptr;
  if (ber) {
    if (verbose_) std::printf("ber_printf(ber, \"{is}\",%i,%s)\n", 1, "");
    if (ber_printf(ber, "{is", 1, "") == -1)
      value = endBuild(ber, -1, "first ber_printf failed\n");
    else
      value = endBuild(ber, ber_printf(ber, "}"), "closing ber_printf failed\n");
  }
  const int code = send(kStopOid, value);
  if (code != 0)
    printFailure(code);
  else
    std::fputs("Stop operation succeeded\n", stdout);
  finish();
  throw ToolExit{rc_};
}

void Tool::getUserType() {
  initSession();
  BerElement* ber = startBuild();
  struct berval* value = endBuild(ber, 0, "");
  const int code = send(kUserTypeOid, value);
  if (code != 0) {
    printFailure(code);
    printHandleMessage();
    close();
    throw ToolExit{code};
  }
  char* userType = nullptr;
  long count = 0;
  Values roles;
  bool decoded = false;
  if (!retData_) {
    badReply("Response from Server Missing.\n");
  } else {
    Ber b{ber_init2(retData_)};
    decoded = b.ber && ber_scanf(b.ber, "{aiv", &userType, &count, &roles.v) != LBER_DEFAULT;
    if (!decoded) {
      badReply("\nBer_scanf failed");
      // Nothing of a reply that does not decode is shown.
      ldap_memfree(userType);
      userType = nullptr;
    }
    else if (verbose_)
      std::printf("ber_scanf(ber,\"{aiv\",userType, numUserRoles,userTypes)\n");
  }
  std::printf("\nUser    : %s\n", local(userType).c_str());
  ldap_memfree(userType);
  if (!decoded) {
    std::fputs("\n Error in getting the user roles.\n", stderr);
    close();
    throw ToolExit{code};
  }
  if (count >= 1 && !roles.empty()) {
    std::fputs("Role(s) : ", stdout);
    for (long k = 0; k < count && roles.v[k]; ++k) std::printf("%s ", local(roles.v[k]).c_str());
    std::fputs("\n", stdout);
  } else {
    std::fputs("\n No roles were returned from the Server.\n", stderr);
  }
  close();
  throw ToolExit{code};
}

// ---- unbind ----

void Tool::parseUnbind(int i) {
  std::optional<std::string> dn, ip;
  bool any = false;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], unbindList)) {
      case 60: dn = valueAfter(kUnbind, i++); any = true; break;
      case 61: ip = valueAfter(kUnbind, i++); any = true; break;
      case 62:
        // All connections: what was selected before no longer counts.
        dn.reset();
        ip.reset();
        any = true;
        break;
      case 16:
      case 17: opUsage(kUnbind, kExitUsage);
      default: unsupported(kUnbind, argv_[i]);
    }
  }
  if (!any) opUsage(kUnbind, kExitInvocation);
  initSession();
  BerElement* ber = startBuild();
  struct berval* value = nullptr;
  if (ber) {
    int printed;
    if (dn && ip) {
      const std::string wdn = wire(*dn);
      if (verbose_) std::printf("ber_printf(ber, \"{{es}{es}}\",%d,%s,%d,%s)\n", 1, dn->c_str(), 2, ip->c_str());
      printed = ber_printf(ber, "{{es}{es}}", 1, wdn.c_str(), 2, ip->c_str());
    } else if (dn || ip) {
      const int kind = dn ? 1 : 2;
      const std::string text = dn ? wire(*dn) : *ip;
      if (verbose_) std::printf("ber_printf(ber, \"{{es}}\",%d,%s)\n", kind, dn ? dn->c_str() : ip->c_str());
      printed = ber_printf(ber, "{{es}}", kind, text.c_str());
    } else {
      if (verbose_) std::printf("ber_printf(ber, \"{}\",)\n");
      printed = ber_printf(ber, "{}");
    }
    value = endBuild(ber, printed, "ber_printf failed\n");
  }
  const int code = send(kUnbindOid, value);
  if (code != 0) {
    std::fprintf(stderr, "Operation Did Not Complete Successfully.  RC=%i\n", code);
    printFailure(code);
  } else if (replyChecked(kUnbindReplyOid)) {
    Ber b{ber_init2(retData_)};
    long killed = 0, pending = 0;
    if (!b.ber || ber_scanf(b.ber, "{ii}", &killed, &pending) == LBER_DEFAULT) {
      badReply("Ber_scanf failed");
    } else {
      if (verbose_) {
        std::printf("ber_scanf(ber,\"{ii}\",&numOfConKilled, &numofConPending)\n");
        std::printf("\nNumber of connections killed  : %ld", killed);
        std::printf("\nNumber of connections pending : %ld", pending);
      }
      std::printf("\nNumber of connections killed  : %ld", killed);
      std::printf("\nNumber of connections pending : %ld\n", pending);
    }
  }
  finish(MsgStyle::kNoNewline);
  throw ToolExit{rc_};
}

// ---- uniqueattr, getattributes, evaluategroups, acctstatus ----

namespace {

// Prints the values of a "{v}" reply or the text for none.
void printValues(const Tool& t, char** values, const char* header, const char* none) {
  if (values && values[0]) {
    std::fputs(header, stdout);
    for (char** v = values; *v; ++v) std::printf("%s \n", t.local(*v).c_str());
  } else {
    std::fputs(none, stdout);
  }
}

}  // namespace

bool Tool::replyOk(int code, const char* replyOid) {
  if (code == 0) return replyChecked(replyOid);
  printFailure(code);
  printHandleMessage();
  return false;
}

void Tool::valuesReply(int code, const char* replyOid, const char* none) {
  if (replyOk(code, replyOid)) {
    Ber b{ber_init2(retData_)};
    Values values;
    if (!b.ber || ber_scanf(b.ber, "{v}", &values.v) == LBER_DEFAULT) {
      badReply("Ber_scanf failed");
    } else {
      if (verbose_) std::printf("ber_scanf(ber,\"{v}\", attrValues)\n");
      printValues(*this, values.v, "Attribute values are :\n", none);
    }
  }
  close();
  throw ToolExit{code};
}

void Tool::parseUniqueAttr(int i) {
  std::optional<std::string> attr;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], uniqueAttrList)) {
      case 46: attr = valueAfter(kUniqueAttr, i++); break;
      case 16:
      case 17: opUsage(kUniqueAttr, kExitUsage);
      default: unsupported(kUniqueAttr, argv_[i]);
    }
  }
  if (!attr) opUsage(kUniqueAttr, kExitInvocation);
  initSession();
  const std::string wattr = wire(*attr);
  BerElement* ber = startBuild();
  if (ber && verbose_) std::printf("ber_printf(ber, \"{s}\",%s)\n", attr->c_str());
  struct berval* value = endBuild(ber, ber ? ber_printf(ber, "{s}", wattr.c_str()) : 0, "first ber_printf failed\n");
  valuesReply(send(kUniqueOid, value), kUniqueReplyOid, "\nNo conflicting attribute values returned.\n");
}

void Tool::parseGetAttrs(int i) {
  int type = -1, matches = -1;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], getAttrList)) {
      case 46:
        type = getAttributeNumber(valueAfter(kGetAttributes, i++));
        if (type < 0) opUsage(kGetAttributes, kExitInvocation);
        break;
      case 63: {
        const std::string v = valueAfter(kGetAttributes, i++);
        if (v == "true")
          matches = 1;
        else if (v == "false")
          matches = 0;
        else
          opUsage(kGetAttributes, kExitInvocation);
        break;
      }
      case 16:
      case 17: opUsage(kGetAttributes, kExitUsage);
      default: unsupported(kGetAttributes, argv_[i]);
    }
  }
  if (type < 0 || matches < 0) opUsage(kGetAttributes, kExitInvocation);
  initSession();
  BerElement* ber = startBuild();
  if (ber && verbose_) std::printf("ber_printf(ber, \"{ib}\",%d,%d)\n", type, matches);
  struct berval* value = endBuild(ber, ber ? ber_printf(ber, "{ib}", type, matches) : 0, "first ber_printf failed\n");
  valuesReply(send(kGetAttrOid, value), kGetAttrReplyOid, "\nNo values returned from the Server.\n");
}

void Tool::parseGroupEval(int i) {
  std::optional<std::string> dn;
  std::optional<std::vector<std::string>> pairs;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], evalGroupsList)) {
      case 3: dn = valueAfter(kEvaluateGroups, i++); break;
      case 65:
        // Every remaining argument is an attribute value pair.
        pairs.emplace();
        for (++i; i < argc_; ++i) {
          if (argv_[i][0] == '-') opUsage(kEvaluateGroups, kExitInvocation);
          pairs->push_back(argv_[i]);
        }
        break;
      case 16:
      case 17: opUsage(kEvaluateGroups, kExitUsage);
      default: unsupported(kEvaluateGroups, argv_[i]);
    }
  }
  if (!dn) opUsage(kEvaluateGroups, kExitInvocation);
  initSession();
  const std::string wdn = wire(*dn);
  std::vector<std::string> wpairs;
  std::vector<char*> list;
  if (pairs)
    for (const std::string& p : *pairs) wpairs.push_back(wire(p));
  for (std::string& p : wpairs) list.push_back(p.data());
  list.push_back(nullptr);
  // Without -a the list goes empty: the store refuses a request without it.
  struct berval* value = ldap_create_group_eval_request(wdn.c_str(), list.data());
  const int code = send(LDAP_EXOP_GROUP_EVAL, value);
  if (replyOk(code, kGroupEvalReplyOid)) {
    Ber b{ber_init2(retData_)};
    long normalized = 0;
    Values groups;
    if (!b.ber || ber_scanf(b.ber, "{i{v}}", &normalized, &groups.v) == LBER_DEFAULT) {
      badReply("Ber_scanf failed");
    } else {
      if (verbose_) std::printf("ber_scanf(ber,\"{iv}\", normalized, groupValues)\n");
      printValues(*this, groups.v, "Group values are :\n", "\nNo values returned from the Server.\n");
    }
  }
  close();
  throw ToolExit{code};
}

void Tool::parseAccountStatus(int i) {
  std::optional<std::string> dn;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], acctStatusList)) {
      case 3: dn = valueAfter(kAcctStatus, i++); break;
      case 16:
      case 17: opUsage(kAcctStatus, kExitUsage);
      default: unsupported(kAcctStatus, argv_[i]);
    }
  }
  if (!dn) opUsage(kAcctStatus, kExitInvocation);
  initSession();
  struct berval* value = ldap_create_account_status_request(wire(*dn).c_str());
  const int code = send(LDAP_EXOP_ACCOUNT_STATUS, value);
  if (replyOk(code, kAcctStatusReplyOid)) {
    Ber b{ber_init2(retData_)};
    long status = -1;
    if (!b.ber || ber_scanf(b.ber, "{i", &status) == LBER_DEFAULT) {
      badReply("Ber_scanf failed");
    } else {
      if (verbose_) std::printf("ber_scanf(ber,\"{i\", status)\n");
      switch (status) {
        case 0: std::fputs("\nAccount is open.\n", stdout); break;
        case 1: std::fputs("Account is locked.\n", stdout); break;
        case 2: std::fputs("Account has expired.\n", stdout); break;
        default: std::fputs("Invalid result returned.\n", stderr); break;
      }
    }
  }
  close();
  throw ToolExit{code};
}

}  // namespace xop
