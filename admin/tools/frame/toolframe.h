// toolframe.h - what every instance administration tool shares: the
// options -I -f -b -d -n -q -v, the usage rules of the command line, the
// summary header and the confirmation question, and the end of a run.
//
// A tool has four functions (parseCommandArguments, validateArguments,
// printSummary, main), each returning an LDAP result code that becomes the
// exit status: 0 done, 88 the user declined, 89 a usage or parameter error,
// 90 no memory, others from the checks and operations. The frame belongs to
// the single thread of a short-lived tool.
#ifndef WEV_ADMIN_TOOLS_FRAME_TOOLFRAME_H
#define WEV_ADMIN_TOOLS_FRAME_TOOLFRAME_H

#include <cstdio>

// The shared option state: strings are owned copies (null until given),
// flags start false.
extern char *g_dirInstanceName; // -I
extern char *g_configFile;      // -f
extern bool g_noPromptMode;     // -n, -q, -b: no question, no prompt
extern FILE *g_strerr;          // -b: the stream now behind standard error
extern bool g_rdbmInstalled;    // the relational back end is installed

namespace toolframe {

// A tool's printer of one of its catalog messages.
using Printer = void (*)();

// What sharedOption answers for a letter that is not one of the frame's.
constexpr int kNotShared = -1;

// The words of one tool: its usage number, the name it shows, its build
// date and time (the compiler's __DATE__ and __TIME__).
struct Tool {
  int usage;
  const char *program;
  const char *buildDate;
  const char *buildTime;
};

// A new copy of an option's value into *slot, replacing an earlier one: 0,
// or 90 when the copy cannot be made.
int copyOption(char **slot, const char *value);

// A secret (a password, a seed) into *slot the same way; the earlier one
// is wiped before it is freed.
int copySecret(char **slot, const char *value);
// Wipes and frees a secret; *slot becomes null.
void wipeSecret(char **slot);

// True for a command line of the single word "-?".
bool onlyHelp(int argc, char **argv);

// Prints the usage, forced through quiet mode, and answers 89.
int usageError(const Tool &tool);

// The getopt option string a tool passes: scanning stops at the first word
// that is not an option (that word is the tool's business, never skipped
// over), and a missing argument is reported as ':'.
// Example: toolframe::options(":ab:d:rv?") -> "+:ab:d:rv?".
const char *options(const char *toolOptions);

// One option letter c from getopt (optarg as getopt left it): 0 handled,
// 89 after the usage or the reason, 90 no memory; -v ends the process with
// status 0 after the version; kNotShared for a letter of the tool's own.
// Letters the tool does not know, '?' and ':' are usage errors here.
int sharedOption(int c, const char *arg, const Tool &tool, const char *letters);

// A first getopt call that found no option: the first word is no option.
// Such a command line is refused with the usage and 89, so that a caller
// never takes it for a successful run.
int noOptionGiven(const Tool &tool);

// The whole command line of a tool: without words the usage and 89 (or 0,
// the run going on, when emptyOk), "-?" alone the usage and the process's
// end with 0; then every option: the tool's letters to own(c, optarg)
// (0 or the code that ends the scan; kNotShared hands a letter to the
// frame), the frame's letters among sharedLetters to sharedOption. A first
// word that is no option is refused. 0 or the first non-zero code.
using OptionHandler = int (*)(int c, const char *arg);
int parseOptions(int argc, char **argv, const Tool &tool, const char *toolOptions, const char *sharedLetters,
                 OptionHandler own, bool emptyOk = false);

// A port option's value into *port: 0, or 89 after refusal() for a value
// outside 1..65535 or one without a leading number (an earlier value of
// the option is then never kept).
int readPort(const char *arg, int *port, Printer refusal);

// Message 63 of the shared catalog, which opens every summary.
void printSummaryHeader();

// The question whether to go on (skipped in no-prompt mode): 0 go on, 88
// the user answered "2" (or the input ended).
int confirm();

// The end of a run with result rc: for 90 the tool's internal-error
// message (when it has one: null prints nothing) and its incomplete
// message; for any other rc but 0, 88 and 89 the incomplete message alone;
// then the -b stream is closed. Answers rc. The printers are the tool's, so
// that each names its own catalog message.
int endRun(int rc, Printer internalError, Printer incomplete);

} // namespace toolframe

#endif
