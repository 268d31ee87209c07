// tool_common.h - what the client tools share: option tables and their
// abbreviation rule, the password prompt, the texts of the SSL kit's
// reason codes, and the way a tool ends.
#ifndef WEV_CLIENT_TOOLS_TOOL_COMMON_H
#define WEV_CLIENT_TOOLS_TOOL_COMMON_H

#include <optional>
#include <string>

#include "client/include/ldap_client.h"

namespace clienttools {

// One row of an option table; a table ends with the row {0, nullptr, 0, 0}.
struct OptionEntry {
  int id;
  const char* name;
  int minAbbrev;  // characters that must be typed
  int numArgs;    // informational: each parser takes its arguments itself
};

// "-name" or an abbreviation of it: at least minAbbrev and at most all of
// the name's characters, matched case-sensitively; the first matching row
// wins. The row's id, or 0 for no match.
int isOption(const char* argument, const OptionEntry* table);
// The same rule for a word without the dash (an operation word).
int isOptionExtended(const char* word, const OptionEntry* table);

// One optional sign, then decimal digits only; the empty text passes.
bool is_num(const char* text);

// Reads one line of at most 254 characters after the prompt, without echo
// when standard input is a terminal; a longer line is refused (ToolExit 89,
// LDAP_PARAM_ERROR), never cut.
std::string getPassword(const char* prompt = "Enter password ==> ");

// A simple bind sent as a SASL bind with the empty mechanism, with the
// server controls given; its result awaited without a time limit and
// parsed. The result's code (or the failed step's); *sent tells whether
// the request went out, and *responseControls (when not null) receives
// the result's controls, the caller's to free.
int simpleBindAwaited(LDAP* ld, const char* dn, const char* password, LDAPControl** serverControls,
                      bool verbose, bool* sent, LDAPControl*** responseControls = nullptr);

// An extended request sent and its result awaited without a time limit
// and parsed: the result's code (or the failed step's). The reply's name
// and value go to *replyOid and *replyValue also when the code is not 0,
// the result's matched DN and message to *matched and *text when these are
// not null; all the caller's to free.
int extendedAwaited(LDAP* ld, const char* oid, struct berval* value, LDAPControl** controls, char** replyOid,
                    struct berval** replyValue, char** matched = nullptr, char** text = nullptr);

// The text of a reason code of the SSL kit ("Unknown SSL error" for a code
// it does not have).
const char* ssl_err2string(int code);

// Sets the process's SSL environment up (ldap_ssl_client_init): the key
// file defaults to SSL_KEYRING (*keyFile then holds it); verbose names the
// call with "*****" for the password. A failure prints its code and the
// reason's text and ends the tool with 1.
void sslClientInit(std::optional<std::string>& keyFile, const std::optional<std::string>& keyPassword, bool verbose);

// A tool's connection handle, closed the way it was opened: the secure
// layer stopped after a StartTLS, else unbound.
struct Session {
  LDAP* ld = nullptr;
  bool tls = false;
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();
};

// Thrown to end the tool with an exit code; main catches it, so that
// everything the tool holds is released on the way out.
struct ToolExit {
  int code;
};

// A tool's main: runs body, and ends with its result, the code of a
// ToolExit, or after "<name>: Memory allocation error occured." with
// noMemoryCode; standard output is flushed.
int runMain(const char* name, int noMemoryCode, int (*body)(int, char**), int argc, char** argv);

// Exit codes the tools add to the LDAP result codes.
inline constexpr int kExitUsage = 0;       // usage asked for
inline constexpr int kExitInvocation = 89; // the command line is wrong
inline constexpr int kExitCopyFailure = 1; // out of memory, connection set-up

}  // namespace clienttools

#endif
