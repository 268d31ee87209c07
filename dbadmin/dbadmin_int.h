/*
 * dbadmin_int.h - what the modules of libdbadmin share: the trace scope
 * and debug texts of every operation, the check of values that reach an
 * RDBMS program, and the program runner.
 *
 * Each exported operation opens one trace scope with its identifier
 * 0x41FFNN00 (0x41 this library, FF the module: 01 logs and status, 02
 * instances, nodes and communications, 03 databases). Debug texts go
 * through the scope's formatter at the trace level, and only while the
 * trace's debug bit is on.
 */
#ifndef WEV_DBADMIN_DBADMIN_INT_H
#define WEV_DBADMIN_DBADMIN_INT_H

#include <string>
#include <vector>

#include "dbadmin/include/dbadmin.h"
#include "trace/include/traceapi.h"
#include "trace/include/trcbuf.h"

namespace dbadm {
inline constexpr unsigned kDebugLevel = 0xC8010000u;
inline constexpr unsigned kErrorLevel = 0xC8110000u;
inline constexpr unsigned long kDebugWord = 0x03400000UL;
}  // namespace dbadm

#define DBA_TRACE(id) ldtr_function_local<(id), 33, 0x1000> dbaScope(nullptr)
#define DBA_RETURN(v) return (dbaScope.rc = (v))
#define DBA_DEBUG_AT(level, ...)                                                                 \
  do {                                                                                         \
    if (trcEventsOn(0x4000000))                                                                \
      ldtr_formater_local(dbaScope.traceId(), dbadm::kDebugWord, nullptr).debug((level), __VA_ARGS__); \
  } while (0)
#define DBA_DEBUG(...) DBA_DEBUG_AT(dbadm::kDebugLevel, __VA_ARGS__)
// Debug texts of code without a scope of its own.
#define DBA_DEBUG_GLOBAL(...)                                                                  \
  do {                                                                                         \
    if (trcEventsOn(0x4000000)) ldtr_formater_global(dbadm::kDebugWord).debug(dbadm::kDebugLevel, __VA_ARGS__); \
  } while (0)

namespace dbadm {

// A value that is handed to an RDBMS program as one argument: not null,
// not empty, no shell metacharacter, no white space, and no leading '-'
// (so that it cannot turn into an option of the program).
bool programValueOk(const char* value);

// The RDBMS installation path ("" when unknown) and a user's home
// directory ("" when null or unknown).
std::string installPath();
std::string homeOf(const char* user);

// How a program is run.
struct Program {
  std::vector<std::string> argv;  // argv[0] an absolute path
  // Run in /tmp as this user, with the RDBMS environment of that user
  // (QX7INSTANCE, HOME, a fixed PATH): a root caller first becomes the
  // user. Null: run as the caller with a fixed environment.
  const char* owner = nullptr;
  // Standard output read back through a pipe (else appended to the
  // command log, as standard error always is).
  std::string* output = nullptr;
  // The debug text of a non-zero status (the operation's name and the
  // status are its arguments); null for none.
  const char* failureText = "%s: System() call failed with rc='%d'.\n";
};

// Writes the "Will run" debug text and runs the program; its exit status,
// or -1 when it could not be started. `op` names the operation in texts.
int runProgram(unsigned long traceId, const char* op, const Program& p);

// Starts the current instance and attaches to node; false after the
// debug text "<op>: failed to start database instance <node>." or "...
// to attach to database instance <node>.". The attachment stays.
bool startAndAttach(unsigned long traceId, const char* op, const char* node, const char* user,
                    const char* password);

// The command as one line for debug texts.
std::string commandText(const std::vector<std::string>& argv);

// Splits a listing into its non-empty lines.
std::vector<std::string> nonEmptyLines(const std::string& text);

// The major level in the output of the level program: the number that
// follows "\"QX7 v" on a line, or the "v" on a line after one holding
// "\"QX7"; the last finding counts; 0 when there is none.
int parseQX7Level(const std::string& output);

// Whether a database directory listing holds an entry whose alias field
// equals name (without regard to case).
bool listingHasAlias(const std::string& listing, const char* name);

// The name field of a directory entry: blank-padded text cut at its
// trailing white space.
std::string trimmedField(const char* field, size_t width);

}  // namespace dbadm

#endif
