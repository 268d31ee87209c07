// xop_repl.cpp - xoprequest's replication operations: cascading control of
// a context, control of agreements and their queues, quiescing, pushing the
// topology, and the logged replication failures.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/tools/xop.h"

namespace xop {

using clienttools::isOption;
using clienttools::kExitInvocation;
using clienttools::kExitUsage;

namespace {

// Each row gives the number isOption returns, the option's name, the fewest letters accepted for
// it, and 1 if a value follows. The numbers are repeated as bare case labels in the parse methods,
// so a row and its case must change together. The row with a null name ends the table.
const OptionEntry cascadeList[] = {{52, "action", 1, 1}, {53, "rc", 1, 1}, {54, "timeout", 1, 1},
                                   {16, "?", 1, 0},      {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry controlReplList[] = {{47, "action", 1, 1}, {48, "ra", 1, 1}, {49, "rc", 1, 1},
                                       {16, "?", 1, 0},      {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry controlQueueList[] = {{50, "skip", 1, 1}, {51, "ra", 1, 1}, {16, "?", 1, 0},
                                        {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry quiesceList[] = {{44, "rc", 1, 1}, {45, "end", 1, 0}, {16, "?", 1, 0}, {17, "help", 2, 0}, {0, nullptr, 0, 0}};
const OptionEntry replTopologyList[] = {{66, "rc", 1, 1}, {67, "timeout", 1, 1}, {68, "ra", 1, 1},
                                        {16, "?", 1, 0},  {17, "help", 2, 0},    {0, nullptr, 0, 0}};
// Its help row needs one letter only.
const OptionEntry replErrLogList[] = {{69, "show", 1, 1}, {70, "delete", 1, 1}, {71, "retry", 2, 1},
                                      {72, "ra", 2, 1},   {16, "?", 1, 0},      {17, "help", 1, 0},
                                      {0, nullptr, 0, 0}};

constexpr char kCascadeOid[] = "1.3.6.1.4.1.32473.1.12.15";
constexpr char kControlReplOid[] = "1.3.6.1.4.1.32473.1.12.16";
constexpr char kControlQueueOid[] = "1.3.6.1.4.1.32473.1.12.17";
constexpr char kQuiesceOid[] = "1.3.6.1.4.1.32473.1.12.19";
constexpr char kTopologyOid[] = "1.3.6.1.4.1.32473.1.12.54";
// Topology and failure log replies are matched against an OID of their own. The cascade, agreement
// control and quiesce replies are matched against the same OID the request was sent with.
constexpr char kTopologyReplyOid[] = "1.3.6.1.4.1.32473.1.12.55";
constexpr char kReplErrOid[] = "1.3.6.1.4.1.32473.1.12.56";
constexpr char kReplErrReplyOid[] = "1.3.6.1.4.1.32473.1.12.57";

const char kNoAuthority[] = "You do not have authority to perform this operation.\n";
const char kCompleted[] = "\nOperation completed successfully.\n";
const char kTimedOut[] = "Operation did not complete within specified time.\n";

// Returns the position of text in words, or -1 if it is not there. The comparison is exact, so
// case matters and abbreviations are refused. Callers send the position to the server as the
// action code, which makes the order of their word lists part of the protocol.
int word(const char* text, const char* const* words, int count) {
  for (int i = 0; i < count; ++i)
    if (std::strcmp(text, words[i]) == 0) return i;
  return -1;
}

// A reply's element and the texts decoded from it.
struct Decoded {
  BerElement* ber = nullptr;
  // Filled in the order of the text fields in the ber_scanf format, so what each one holds differs
  // by operation. A format with fewer text fields leaves the rest null.
  char* a = nullptr;
  char* b = nullptr;
  char* c = nullptr;
  // Frees whatever was decoded on every way out, including a scan that failed after filling some
  // of the texts. Keep an instance as a local and do not copy it: a copy would free the same
  // pointers again.
  ~Decoded() {
    if (ber) ber_free(ber, 1);
    ldap_memfree(a);
    ldap_memfree(b);
    ldap_memfree(c);
  }
};

}  // namespace

// Decodes the reply shared by parseCascade and parseReplTopology: result code, message, supplier,
// consumer. True means only that the reply could be read; *result may still be an error, which the
// caller turns into text. On false the problem has already been reported and *msg is untouched.
// Call it only once replyChecked has accepted the reply.
bool Tool::serversReply(long* result, std::string* msg) {
  Decoded d{ber_init2(retData_)};
  // The format opens the sequence without closing it, so anything after the fourth field is not
  // looked at.
  if (!d.ber || ber_scanf(d.ber, "{iaaa", result, &d.a, &d.b, &d.c) == LBER_DEFAULT) {
    badReply("Ber_scanf failed");
    return false;
  }
  *msg = local(d.a);
  const std::string supplier = local(d.b), consumer = local(d.c);
  if (verbose_) {
    std::printf("ber_scanf(ber,\"{iaa\",&resultCode,&msg,&supplier,&consumer)\n");
    std::printf("  resultCode=%ld\n  msg=%s\n  supplier=%s\n  consumer=%s\n", *result, msg->c_str(),
                supplier.c_str(), consumer.c_str());
  }
  // Names the server at fault before the caller prints the reason. With supplier A and consumer B
  // the line is "Server A reported an error from server B."; with an empty consumer the failure is
  // put down to A itself.
  if (*result != 0) {
    if (!consumer.empty())
      std::printf("Server %s reported an error from server %s.\n", supplier.c_str(), consumer.c_str());
    else
      std::fprintf(stderr, "Operation failed on server %s.\n", supplier.c_str());
  }
  return true;
}

// Scans the options from argument i, checks them, then builds, sends and decodes one extended
// operation. There is no normal return: it ends by throwing ToolExit with the exit code. The other
// parse methods here follow the same course.
void Tool::parseCascade(int i) {
  // The position is the code sent: quiesce 0, unquiesce 1, replnow 2, wait 3. Add new words at the
  // end only, and raise the count passed to word.
  static const char* const kActions[] = {"quiesce", "unquiesce", "replnow", "wait"};
  int action = -1;
  long timeout = 0;
  std::optional<std::string> context;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], cascadeList)) {
      case 52:
        // valueAfter gets the option's own index, and the increment then steps over the value.
        // With the option at 3 and its value at 4, i becomes 4 here and the loop moves on to 5.
        action = word(valueAfter(kCascRepl, i++), kActions, 4);
        if (action < 0) opUsage(kCascRepl, kExitInvocation);
        break;
      case 53: context = valueAfter(kCascRepl, i++); break;
      case 54: timeout = number(kCascRepl, valueAfter(kCascRepl, i), "timeout"); ++i; break;
      case 16:
      // There is no break, here or in the other parse methods, because opUsage is relied on not to
      // return. If it did, a help request would run on into the unsupported-option case.
      case 17: opUsage(kCascRepl, kExitUsage);
      default: unsupported(kCascRepl, argv_[i], true);
    }
  }
  // An action of -1 means none was given. The context must be present from here on, since it is
  // dereferenced below without another test. Checking before initSession keeps a bad command line
  // from starting a session.
  if (action < 0 || !context) opUsage(kCascRepl, kExitInvocation);
  initSession();
  const std::string wdn = wire(*context);
  BerElement* ber = startBuild();
  // The trace shows the context as typed, while the request carries the text returned by wire. The
  // timeout is narrowed to int because arguments of a variadic call are not converted to fit the
  // format. It is 0 if the option was left out.
  if (ber && verbose_)
    std::printf("ber_printf(ber, \"{isi}\",%d,%s,%d)\n", action, context->c_str(), static_cast<int>(timeout));
  // With no element to write to, ber_printf is skipped and endBuild receives the null element and
  // 0.
  struct berval* value = endBuild(
      ber, ber ? ber_printf(ber, "{isi}", action, wdn.c_str(), static_cast<int>(timeout)) : 0, "ber_printf failed\n");
  const int code = send(kCascadeOid, value);
  if (code != 0) {
    printFailure(code);
  } else if (replyChecked(kCascadeOid)) {
    long result = 0;
    std::string msg;
    // A reply that cannot be decoded was already reported by serversReply, so no result is noted
    // and no second message is printed.
    if (serversReply(&result, &msg)) {
      noteResult(result);
      switch (result) {
        case 0: std::fputs(kCompleted, stdout); break;
        case 50: std::fputs(kNoAuthority, stderr); break;
        case 85: std::fputs(kTimedOut, stderr); break;
        default: printOtherError(static_cast<int>(result), msg.c_str());
      }
    }
  }
  finish();
  // rc_ is read after finish has run, so a change finish makes to it reaches the exit code.
  throw ToolExit{rc_};
}

void Tool::parseControlRepl(int i) {
  // Sent by position: suspend 0, resume 1, replnow 2. The list is separate from the one in
  // parseCascade, and the two number their words independently.
  static const char* const kActions[] = {"suspend", "resume", "replnow"};
  int action = -1;
  std::optional<std::string> agreement, context;
  if (i >= argc_) opUsage(kControlRepl, kExitInvocation);
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], controlReplList)) {
      case 47:
        action = word(valueAfter(kControlRepl, i++), kActions, 3);
        if (action < 0) opUsage(kControlRepl, kExitInvocation);
        break;
      case 48: agreement = valueAfter(kControlRepl, i++); break;
      case 49: context = valueAfter(kControlRepl, i++); break;
      case 16:
      case 17: opUsage(kControlRepl, kExitUsage);
      default: unsupported(kControlRepl, argv_[i]);
    }
  }
  // One action, for one agreement or for every agreement of a context.
  if (action < 0 || agreement.has_value() == context.has_value()) opUsage(kControlRepl, kExitInvocation);
  // Exactly one of the two DNs is present after the check above, so the dereference below is
  // valid. The request has room for a single DN, and scope tells the server which kind it is: a
  // context "o=x" with suspend is sent as 0, 1, "o=x".
  const int scope = context ? 1 : 0;
  const std::string dn = context ? *context : *agreement;
  initSession();
  const std::string wdn = wire(dn);
  BerElement* ber = startBuild();
  if (ber && verbose_) std::printf("ber_printf(ber, \"{iis}\",%d,%d,%s)\n", action, scope, dn.c_str());
  struct berval* value =
      endBuild(ber, ber ? ber_printf(ber, "{iis}", action, scope, wdn.c_str()) : 0, "ber_printf failed\n");
  const int code = send(kControlReplOid, value);
  if (code != 0) {
    printFailure(code);
  } else if (replyChecked(kControlReplOid)) {
    Decoded d{ber_init2(retData_)};
    long result = 0;
    if (!d.ber || ber_scanf(d.ber, "{iaa", &result, &d.a, &d.b) == LBER_DEFAULT) {
      badReply("Ber_scanf failed");
    } else {
      const std::string msg = local(d.a), consumer = local(d.b);
      if (verbose_) {
        std::printf("ber_scanf(ber,\"{iaa\",&resultCode,&msg,&consumer)\n");
        std::printf("  resultCode=%ld\n  msg=%s\n  consumer=%s\n", result, msg.c_str(), consumer.c_str());
      }
      // Names the agreement's server ahead of the reason printed by the switch. An empty consumer
      // means the reply named no server, and the line is left out.
      if (result != 0 && !consumer.empty())
        std::printf("Error occurred with agreement to server %s.\n", consumer.c_str());
      noteResult(result);
      switch (result) {
        case 0: std::fputs(kCompleted, stdout); break;
        case 50: std::fputs(kNoAuthority, stderr); break;
        default: printOtherError(static_cast<int>(result), msg.c_str());
      }
    }
  }
  finish();
  throw ToolExit{rc_};
}

void Tool::parseControlQueue(int i) {
  std::optional<std::string> skip, agreement;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], controlQueueList)) {
      case 50: skip = valueAfter(kControlQueue, i++); break;
      case 51: agreement = valueAfter(kControlQueue, i++); break;
      case 16:
      case 17: opUsage(kControlQueue, kExitUsage);
      default: unsupported(kControlQueue, argv_[i]);
    }
  }
  if (!skip || !agreement) opUsage(kControlQueue, kExitInvocation);
  // Only the exact word "all" selects the whole queue: action 0 with an empty change. Other text
  // is taken as one change, so "-skip 1234" sends action 1 and "1234".
  const bool all = *skip == "all";
  const int action = all ? 0 : 1;
  const std::string change = all ? std::string() : *skip;
  initSession();
  const std::string wdn = wire(*agreement);
  BerElement* ber = startBuild();
  if (ber && verbose_) std::printf("ber_printf(ber, \"{iss}\",%d,%s,%s)\n", action, agreement->c_str(), change.c_str());
  struct berval* value = endBuild(
      ber, ber ? ber_printf(ber, "{iss}", action, wdn.c_str(), change.c_str()) : 0, "ber_printf failed\n");
  const int code = send(kControlQueueOid, value);
  if (code != 0) {
    printFailure(code);
  } else if (!retData_) {
    std::fputs("Server not responding.\n", stderr);
  } else {
    Decoded d{ber_init2(retData_)};
    long result = 0, skipped = 0;
    // The third field is a count and not a text, so it goes to skipped and only the message needs
    // freeing.
    if (!d.ber || ber_scanf(d.ber, "{iai", &result, &d.a, &skipped) == LBER_DEFAULT) {
      badReply("Ber_scanf failed");
    } else {
      const std::string msg = local(d.a);
      if (verbose_) {
        std::printf("ber_scanf(ber,\"{iai\",&resultCode,&msg,&skippedCount)\n");
        std::printf("  resultCode=%ld\n   msg=%s\n   skippedCount=%ld\n", result, msg.c_str(), skipped);
      }
      noteResult(result);
      switch (result) {
        // Success with a count of 0 means the queue held nothing to skip, which gets its own
        // wording. A count of 3 prints "3 changes skipped."
        case 0:
          if (skipped != 0)
            std::printf("%ld changes skipped.\n", skipped);
          else
            std::fputs("Operation completed, but there were no pending changes.\n", stdout);
          break;
        case 50: std::fputs(kNoAuthority, stderr); break;
        case 53:
          std::fputs("Specified change is not the next change to replicate. The server may already have "
                     "replicated this change.\n",
                     stderr);
          break;
        default: printOtherError(static_cast<int>(result), msg.c_str());
      }
    }
  }
  finish();
  throw ToolExit{rc_};
}

void Tool::parseQuiesce(int i) {
  std::optional<std::string> context;
  // 1 asks for the context to be quiesced and 0 for that to be ended; 1 stands unless -end is
  // given.
  int quiesce = 1;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], quiesceList)) {
      case 44: context = valueAfter(kQuiesce, i++); break;
      case 45: quiesce = 0; break;
      case 16:
      case 17: opUsage(kQuiesce, kExitUsage);
      default: unsupported(kQuiesce, argv_[i]);
    }
  }
  if (!context) opUsage(kQuiesce, kExitInvocation);
  initSession();
  const std::string wdn = wire(*context);
  BerElement* ber = startBuild();
  if (ber && verbose_) std::printf("ber_printf(ber, \"{is}\",%d,%s)\n", quiesce, context->c_str());
  struct berval* value = endBuild(ber, ber ? ber_printf(ber, "{is}", quiesce, wdn.c_str()) : 0, "ber_printf failed\n");
  const int code = send(kQuiesceOid, value);
  if (code != 0) {
    printFailure(code);
  } else if (replyChecked(kQuiesceOid)) {
    Decoded d{ber_init2(retData_)};
    long result = 0;
    if (!d.ber || ber_scanf(d.ber, "{ia", &result, &d.a) == LBER_DEFAULT) {
      badReply("Ber_scanf failed");
    } else {
      const std::string msg = local(d.a);
      if (verbose_) {
        std::printf("ber_scanf(ber,\"{ia\",&resultCode,&msg)\n");
        std::printf("  resultCode=%ld\n  msg=%s\n", result, msg.c_str());
      }
      noteResult(result);
      switch (result) {
        case 0: std::fputs(kCompleted, stdout); break;
        case 50: std::fputs(kNoAuthority, stderr); break;
        case 257: std::fputs("Replication context is already in the requested state.\n", stderr); break;
        default: printOtherError(static_cast<int>(result), msg.c_str());
      }
    }
  }
  finish();
  throw ToolExit{rc_};
}

void Tool::parseReplTopology(int i) {
  std::optional<std::string> context, agreement;
  long timeout = 0;
  for (; i < argc_; ++i) {
    switch (isOption(argv_[i], replTopologyList)) {
      case 66: context = valueAfter(kReplTopology, i++); break;
      case 67: timeout = number(kReplTopology, valueAfter(kReplTopology, i), "timeout"); ++i; break;
      case 68: agreement = valueAfter(kReplTopology, i++); break;
      case 16:
      case 17: opUsage(kReplTopology, kExitUsage);
      default: unsupported(kReplTopology, argv_[i], true);
    }
  }
  if (!context) opUsage(kReplTopology, kExitInvocation);
  initSession();
  // The agreement is optional, but the request always has three fields. Leaving it out sends an
  // empty string in the last place.
  const std::string wctx = wire(*context), wra = wire(agreement ? *agreement : std::string());
  BerElement* ber = startBuild();
  if (ber && verbose_)
    std::printf("ber_printf(ber, \"{sis}\",%s,%d,%s)\n", context->c_str(), static_cast<int>(timeout),
                agreement ? agreement->c_str() : "");
  struct berval* value = endBuild(
      ber, ber ? ber_printf(ber, "{sis}", wctx.c_str(), static_cast<int>(timeout), wra.c_str()) : 0,
      "ber_printf failed\n");
  // Sent without the request controls.
  const int code = send(kTopologyOid, value, true);
  if (code != 0) {
    printFailure(code);
  } else if (replyChecked(kTopologyReplyOid)) {
    long result = 0;
    std::string msg;
    if (serversReply(&result, &msg)) {
      noteResult(result);
      switch (result) {
        // The server may add details even to a success or a timeout. An empty message selects the
        // plain text, so no bare "Details:" is printed.
        case 0:
          if (msg.empty())
            std::fputs(kCompleted, stdout);
          else
            std::printf("\nOperation completed successfully. Details: %s\n", msg.c_str());
          break;
        case 50: std::fputs(kNoAuthority, stderr); break;
        case 85:
          if (msg.empty())
            std::fputs(kTimedOut, stderr);
          else
            std::fprintf(stderr, "Operation did not complete within specified time. Details: %s\n", msg.c_str());
          break;
        default: printOtherError(static_cast<int>(result), msg.c_str());
      }
    }
  }
  finish();
  throw ToolExit{rc_};
}

void Tool::parseReplErrLog(int i) {
  int action = 0;  // retry 1, show 2, delete 3
  unsigned long id = 0;
  std::optional<std::string> agreement;
  if (i >= argc_) {
    std::fputs("\nMust provide an option.\n", stderr);
    opUsage(kControlReplErr, kExitInvocation);
  }
  for (; i < argc_; ++i) {
    const int opt = isOption(argv_[i], replErrLogList);
    switch (opt) {
      case 69:
      case 70:
      case 71: {
        // Only one of show, delete and retry may appear, and only once, because they share action
        // and id. "-show 5 -delete 5" is refused at the second option.
        if (action != 0) opUsage(kControlReplErr, kExitInvocation);
        action = opt == 69 ? 2 : opt == 70 ? 3 : 1;
        const char* v = valueAfter(kControlReplErr, i++);
        // A failure ID is a decimal number: a mistyped one must not turn
        // into 0, which addresses every failure.
        if (!*v || !clienttools::is_num(v) || *v == '-' || *v == '+') opUsage(kControlReplErr, kExitInvocation);
        // The text is known to start with a digit, so "007" gives 7. A number too large for
        // unsigned long becomes ULONG_MAX and does not wrap to 0.
        id = std::strtoul(v, nullptr, 10);
        break;
      }
      case 72: agreement = valueAfter(kControlReplErr, i++); break;
      case 16:
      case 17: opUsage(kControlReplErr, kExitUsage);
      default: unsupported(kControlReplErr, argv_[i]);
    }
  }
  // Reached with no action when, for example, only -ra was given.
  if (action == 0) {
    std::fputs("\nMust provide an option.\n", stderr);
    opUsage(kControlReplErr, kExitInvocation);
  }
  // An ID of 0 addresses every failure, which delete and retry accept, but show works on a single
  // one.
  if (action == 2 && id == 0) {
    std::fputs("\nMust provide a specific failure ID with the -show option.\n", stderr);
    opUsage(kControlReplErr, kExitInvocation);
  }
  if (!agreement) {
    std::fputs("\nMust provide a replication agreement DN.\n", stderr);
    opUsage(kControlReplErr, kExitInvocation);
  }
  initSession();
  // The ID travels as decimal text, not as an integer, which is why the format below has two
  // strings. It is rebuilt from the parsed number, so leading zeros are gone.
  const std::string idText = std::to_string(id), wdn = wire(*agreement);
  BerElement* ber = startBuild();
  if (ber && verbose_) std::printf("ber_printf(ber, \"{iss}\", option, failure_ID, agreementDn )\n");
  struct berval* value = endBuild(
      ber, ber ? ber_printf(ber, "{iss}", action, idText.c_str(), wdn.c_str()) : 0, "ber_printf failed\n");
  // Sent without the request controls.
  const int code = send(kReplErrOid, value, true);
  if (code != 0) {
    printFailure(code);
  } else if (!retOid_) {
    badReply("No extended response received.\n");
  } else if (!retData_) {
    badReply("No extended response data received.\n");
  } else if (std::strcmp(retOid_, kReplErrReplyOid) != 0) {
    std::fprintf(stderr, "Unexpected extended response: %s.\n", retOid_);
  } else {
    Decoded d{ber_init2(retData_)};
    long result = 0;
    if (!d.ber) {
      std::fputs("Unable to obtain BerElement from result.\n", stderr);
    } else if (ber_scanf(d.ber, "{iaa", &result, &d.a, &d.b) == LBER_DEFAULT) {
      std::fputs("ber_scanf failed", stderr);
    } else {
      // The first text here is the number of failures affected and the message comes second,
      // unlike the other replies in this file, where the message is the first text.
      const std::string affected = local(d.a), msg = local(d.b);
      // The verbose trace already contains the whole message, so the LDIF is printed only without
      // it. One character precedes "dn:" and is dropped: "\ndn: cn=x" is printed from the "d". The
      // length test comes first because compare at position 1 throws on an empty string.
      if (verbose_) {
        std::printf("ber_scanf(ber,\"{iaa\", &resultCode, &effected, &msg)\n");
        std::printf("  resultCode=%ld\n  number of failures effected=%s\n  msg=[%s]\n", result, affected.c_str(),
                    msg.c_str());
      } else if (msg.size() >= 4 && msg.compare(1, 3, "dn:") == 0) {
        // The failed update as LDIF.
        std::fputs(msg.c_str() + 1, stdout);
      }
      noteResult(result);
      switch (result) {
        case 0: std::fputs(kCompleted, stdout); break;
        case 50: std::fputs(kNoAuthority, stderr); break;
        case 85: std::fputs(kTimedOut, stderr); break;
        default: printOtherError(static_cast<int>(result), msg.c_str());
      }
    }
  }
  finish(MsgStyle::kStderr);
  throw ToolExit{rc_};
}

}  // namespace xop
