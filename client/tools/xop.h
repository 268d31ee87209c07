// xop.h - xoprequest: sends one of the directory server's extended
// operations and prints the decoded reply. The frame (general options,
// connection and bind, the common run) is in xop_main.cpp; the log,
// configuration, connection and directory operations in xop_ops.cpp; the
// replication operations in xop_repl.cpp.
#ifndef WEV_CLIENT_TOOLS_XOP_H
#define WEV_CLIENT_TOOLS_XOP_H

#include <optional>
#include <string>

#include "client/include/ldap_client.h"
#include "client/tools/tool_common.h"

namespace xop {

using clienttools::OptionEntry;
using clienttools::ToolExit;

// Operation identifiers (the operation table's ids).
enum Op {
  kFullRepl = 22,
  kQuiesce = 23,
  kControlRepl = 24,
  kControlQueue = 25,
  kCascRepl = 26,
  kReadConfig = 27,
  kGetLogSize = 28,
  kReadLog = 29,
  kClearLog = 30,
  kGetUserType = 31,
  kStopServer = 32,
  kUnbind = 33,
  kUniqueAttr = 34,
  kEvaluateGroups = 35,
  kReplTopology = 36,
  kControlReplErr = 37,
  kAcctStatus = 38,
  kGetAttributes = 64,
};

extern const OptionEntry optList[];
extern const OptionEntry extendedOptList[];

// How the handle's message is shown after an operation.
enum class MsgStyle {
  kLine,       // "msg: %s\n" on standard output
  kNoNewline,  // "msg: %s" on standard output
  kStderr,     // "msg: %s\n" on standard error
};

class Tool {
 public:
  Tool(int argc, char** argv) : argc_(argc), argv_(argv) {}
  ~Tool();
  // Reads the command line and runs the operation; ends with ToolExit.
  [[noreturn]] void run();

  // ---- the frame (xop_main.cpp) ----
  [[noreturn]] void usage(int code) const;
  void initSession();
  // Sends the request (with the -y controls unless noControls); the code
  // of the operation. The reply goes to retOid_/retData_.
  int send(const char* oid, struct berval* value, bool noControls = false);
  // The common run's end: reads the handle's code into rc_, shows its
  // message, closes the connection and frees the reply.
  void finish(MsgStyle style = MsgStyle::kLine);
  // Closes the connection and frees the reply without reading the handle.
  void close();
  // The common reply checks: false (and the text printed) when the reply
  // has no name, no value or another name than oid.
  bool replyChecked(const char* oid);
  // A reply that came but cannot be used: the text printed, and the run's
  // exit code then LDAP_DECODING_ERROR where it would have been 0.
  void badReply(const char* text);
  bool replyFailed() const { return replyFailed_; }
  static void printOtherError(int code, const char* message);
  // A replication operation's reply that says it failed makes the exit
  // code that result (a script must not read a refused push as done);
  // "already in the requested state" (257) is no failure.
  void noteResult(long result) {
    if (inner_ == 0 && result != 0 && result != 257) inner_ = result > 0 && result < 256 ? static_cast<int>(result) : 1;
  }
  // The directory operations' reply: on failure the code, its text and
  // the handle's message; else the common reply checks.
  bool replyOk(int code, const char* replyOid);
  // The end of an operation whose reply is a list of values ("{v}").
  [[noreturn]] void valuesReply(int code, const char* replyOid, const char* none);
  // A replication reply "{iaaa" (result, message, supplier, consumer), with
  // its trace and the lines that name the servers of a failure; false
  // after "Ber_scanf failed".
  bool serversReply(long* result, std::string* msg);
  void printFailure(int code);
  // The handle's message, printed as "msg: %s\n" when not empty.
  void printHandleMessage();
  // A text of the command line as it goes into a request value: in the
  // local character set's UTF-8 form when -C was given.
  std::string wire(const std::string& text) const;
  // A text of a reply as it is printed.
  std::string local(const char* text) const;
  bool verbose() const { return verbose_; }

  // ---- operations (xop_ops.cpp, xop_repl.cpp) ----
  int dispatch(int index);
  [[noreturn]] void opUsage(int op, int code) const;
  // The argument after index, or the operation's usage (89) when none.
  const char* valueAfter(int op, int index) const;

 private:
  void parseReadLog(int i);
  void parseLogSize(int i);
  void parseClearLog(int i);
  void parseReadConfig(int i);
  void parseUnbind(int i);
  void parseUniqueAttr(int i);
  void parseGetAttrs(int i);
  void parseGroupEval(int i);
  void parseAccountStatus(int i);
  void getUserType();
  void stopServer();
  void parseCascade(int i);
  void parseControlRepl(int i);
  void parseControlQueue(int i);
  void parseQuiesce(int i);
  void parseReplTopology(int i);
  void parseReplErrLog(int i);
  // The checked number of readlog's lines and of timeout.
  long number(int op, const char* text, const char* name) const;
  long lineCount(int log, const std::string& name);
  // Request values: a new element ("ber_alloc(1)" in verbose mode), and
  // the flattened value once the format was written (printed is
  // ber_printf's result; failText is shown when it failed). Null after the
  // message when a step fails: the request then goes without a value.
  BerElement* startBuild();
  struct berval* endBuild(BerElement* ber, int printed, const char* failText);
  // Prints "\nUnsupported option: %s.\n" (or the operation variant) and
  // the operation's usage.
  [[noreturn]] void unsupported(int op, const char* arg, bool extendedText = false) const;

  int argc_;
  char** argv_;

  // General settings.
  std::string host_ = "localhost";
  int port_ = 0;
  std::optional<std::string> dn_, passwd_, proxydn_, keyFile_, keyPwd_, keyName_, mechanism_, charset_,
      digestUser_, digestRealm_;
  bool keys_ = false, ssl_ = false, tls_ = false, fips_ = false, verbose_ = false;
  int debugLevel_ = 0;
  LDAPControl** opControls_ = nullptr;
  LDAP* ld_ = nullptr;
  int rc_ = 0;
  int inner_ = 0;  // a failed reply's result, the exit code when the handle has none
  bool replyFailed_ = false;
  // The SSL environment is set up once: clearlog connects once per log.
  bool sslReady_ = false;

  // The reply of the last request.
  char* retOid_ = nullptr;
  struct berval* retData_ = nullptr;
};

}  // namespace xop

#endif
