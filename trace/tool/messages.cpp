/*
 * messages.cpp - the control tool's message table and its error reporting.
 *
 * Every message, usage text and error goes to standard output. Ids 0 to 8
 * are the usage texts of the program and its subcommands.
 */
#include <ctype.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

#include <cstdarg>
#include <string>

#include "trace/tool/tracectl.h"

namespace {

// Holds the message texts by id and prints them, alone or as part of an error that ends the
// program. trcMsgGet finds a text, and printMsg, fail and failSys use it as a print format with
// the caller's arguments, while usage prints it as plain text. Beside these stand helpers that
// turn option texts into numbers, names into user and group ids, and find files and keys in
// message text. The number helpers rest on parseNumber, and each reports failure through its own
// negative value.
struct Msg {
  int id;
  const char* text;
};

// The lookup compares ids one by one, so the order is free (424 stands between 117 and 118), but
// of two entries with one id the first would win. Most texts past the usage ones serve as formats:
// changing a conversion such as %ld means changing the argument at each place that prints the id.
const Msg defaultMsgs[] = {
    {0, "Usage: tracectl (chg|clr|dmp|flw|fmt|inf|off|on) options\n\n\tchg|change\n\t\tchange the trace mask, pid.tid, cpid or maxSevereErrors\n\tclr|clear\n\t\tclear the trace\n\tdmp|dump\n\t\tdump the trace to a binary trace file\n\tflw|flow\n\t\tshow control flow of the trace\n\tfmt|format\n\t\tformat the trace\n\tinf|info|information\n\t\tget information on the trace\n\toff\n\t\tturn the trace off\n\ton\n\t\tturn the trace on\n\n\tFor more information type tracectl (chg|clr|dmp|flw|fmt|inf|off|on) help"},
    {1, "Usage: tracectl chg|change\n\t[-m <mask>]\n\t\t<mask> = <products>.<events>.<components>.<classes>.<functions>\n\t[-p <pid>[.<tid>]]\n\t\t(trace only this process/thread)\n\t[-c <cpid>]\n\t\t(trace only this companion process)\n\t[-e <maxSevereErrors>]\n\t\t(stop trace after maxSevereErrors)\n\t[-this <thisPointer>]\n\t\t(trace only this object)"},
    {2, "Usage: tracectl clr|clear"},
    {3, "Usage: tracectl dmp|dump\n\t<destFile>\n\t\t(name of the file where you want to dump the trace)"},
    {4, "Usage: tracectl flw|flow\n\t[-m <mask>]\n\t\t<mask> = <products>.<events>.<components>.<classes>.<functions>\n\t[-d <dir>]\n\t\t(use *.tfi files from specified dir)\n\t[-p <processId>[.<threadId>]]\n\t\t(only show control flow for this process/thread)\n\t[-r]\n\t\t(output trace in reverse chronological order)\n\t[-x <onlyRecord>]\n\t\t(only show <onlyRecord>)\n\t[-x [<firstRecord>]-[<lastRecord>]]\n\t\t(only show control flow of records between <firstRecord>\n\t\t and <lastRecord>)\n\t[-this <thisPointer>]\n\t\t(format only this object)\n\t[<sourceFile> [<destFile>]]\n\t\t(binary trace file to format and destination file)"},
    {5, "Usage: tracectl fmt|format\n\t[-m <mask>]\n\t\t<mask> = <products>.<events>.<components>.<classes>.<functions>\n\t[-d <dir>]\n\t\t(use *.tfi files from specified dir)\n\t[-p <processId>[.<threadId>]]\n\t\t(only format trace records that belong to this process/thread)\n\t[-j]\n\t\t(join first 2 lines of trace output)\n\t[-r]\n\t\t(output trace in reverse chronological order)\n\t[-x <onlyRecord>]\n\t\t(only format <onlyRecord>)\n\t[-x [<firstRecord>]-[<lastRecord>]]\n\t\t(only format records between <firstRecord>) and <lastRecord>)\n\t[-this <thisPointer>]\n\t\t(format only this object)\n\t[<sourceFile> [<destFile>]]\n\t\t(binary trace file to format and destination file)"},
    {6, "Usage: tracectl inf|info|information\n\t[<sourceFile> [<destFile>]]\n\t\t(binary trace file, or trace buffer if file is '-'\n\t\t and destination file)"},
    {7, "Usage: tracectl off"},
    {8, "Usage: tracectl on\n\t[-m <mask>]\n\t\t<mask> = <products>.<events>.<components>.<classes>.<functions>\n\t[-p <pid>[.<tid>]]\n\t\t(trace only this proc/thread)\n\t[-c <cpid>]\n\t\t(trace only this companion proc)\n\t[-e <maxSevereErrors>]\n\t\t(stop trace after maxSevereErrors)\n\t[-s | -f <fileName>]\n\t\t(send to shared mem or file)\n\t[-l [<bufferSize>] | -i [<bufferSize>]]\n\t\t(retain the last or the initial records)\n\t[-this <thisPointer>]\n\t\t(trace only this object)"},
    {100, "Too many arguments."},
    {101, "Unexpected end of argument list."},
    {102, "Incorrect option."},
    {103, "Incorrect mask."},
    {104, "Incorrect maxSevereErrors."},
    {105, "Incorrect maxRecordSize."},
    {106, "Incorrect bufferSize."},
    {107, "Incorrect tid."},
    {108, "Incorrect pid."},
    {109, "Incorrect cpid."},
    {110, "Incorrect returnCode."},
    {111, "Incorrect onlyRecord."},
    {112, "Incorrect firstRecord."},
    {113, "Incorrect lastRecord."},
    {114, "fileName is too long."},
    {115, "The -i option cannot be used with the -n and -mmio options."},
    {116, "The <bufferSize> option cannot be used with the -n and -mmio options."},
    {117, "The crash mask must be 5 numbers, which are \n<product>.<event>.<component>.<class>.<function>.<trace_point>\n"},
    {424, "Incorrect pause attribute"},
    {118, "Incorrect this pointer."},
    {119, "Cannot specify an existing file for dump, format or flow output."},
    {200, "Trace is already off; no action was taken."},
    {201, "Can not clear trace when it is off."},
    {202, "Trace is off."},
    {203, "Can not dump trace when it is off."},
    {204, "Can not change params when trace is off."},
    {205, "Trace is already on; no action was taken."},
    {206, "Can not clear native trace facility."},
    {207, "Can not format native trace."},
    {208, "Can not dump trace unless it is in shared memory."},
    {300, "Trace truncated         : "},
    {301, "Trace wrapped           : "},
    {302, "Size of trace           : %ld bytes"},
    {303, "Records in trace        : "},
    {304, "Records formatted       : "},
    {305, "Records formatted       : %-6ld (pid: %d)"},
    {306, "Records formatted       : %-6ld (pid: %d; tid: %d)"},
    {423, "Records formatted       : %-6ld (pid: %d; tid: %d; node: %d)"},
    {307, "Trace Version           : "},
    {308, "Op. System              : "},
    {309, "Op. Sys. Version        : "},
    {310, "H/W Platform            : "},
    {311, "Version prod %3d        : "},
    {312, "Mask                    : "},
    {313, "pid.tid to trace        : "},
    {314, "cpid    to trace        : "},
    {346, "this pointer to trace   : "},
    {315, "Treat this rc as sys err: "},
    {316, "Max severe errors       : "},
    {317, "Max record size         : %d bytes"},
    {318, "Trace destination       : "},
    {319, "File name               : "},
    {320, "Records to keep         : "},
    {321, "Trace buffer size       : %ld bytes"},
    {322, "tracectld pid              : "},
    {323, "yes"},
    {324, "no"},
    {325, "none"},
    {326, "all"},
    {327, "infinite"},
    {328, "shared memory"},
    {329, "native trace"},
    {330, "file"},
    {331, "UNKNOWN!!"},
    {332, "last"},
    {333, "initial"},
    {334, "TRACE IS FULL"},
    {335, "TRACE IS OFF!"},
    {336, "Trace is turned on\n"},
    {337, "Trace is turned off\n"},
    {338, "New trace buffer size = %d\n"},
    {339, "Trace data pointer check: %s\n"},
    {400, "Could not open %s in read mode."},
    {401, "Could not create %s."},
    {402, "Could not read from %s."},
    {403, "Could not write to %s."},
    {404, "Could not close %s."},
    {405, "%s is an invalid binary trace file."},
    {406, "Use trc version \"%s\" to format this file."},
    {407, "Could not read the translation info."},
    {408, "TRACECTLD.EXE timed out."},
    {409, "Not enough memory to hold the ascii records."},
    {410, "Not enough memory to hold the trace header."},
    {411, "Not enough memory to hold the trace records."},
    {412, "Not enough memory to hold the trace index."},
    {413, "Not enough memory to hold the trace."},
    {414, "Not enough resources to run trace."},
    {415, "C library function error number = %d."},
    {416, "Operating System error number = %d."},
    {417, "Unexpected System Error."},
    {419, "The -mmio option is not compatible with the following options: \n\t-s, -n, -f, -i"},
    {420, "The target disk is full. Cleanup the disk to get some disk space \n"},
    {421, "Dump file contains corrupt trace records (ignored).\nTrace information might be invalid, retry to capture trace information.\n"},
};

}  // namespace

extern "C" {

// Prefix of the lines trcMsgError prints; it keeps this default until trcErrorName replaces it.
char trcPgmName[256] = "tracectl";

// An unknown id is reported and yields an empty text instead of null, so callers can pass the
// result straight to a print function.
const char* trcMsgGetDefault(int id) {
  for (const Msg& m : defaultMsgs)
    if (m.id == id) return m.text;
  // The star takes 5 as the width, so id 7 is reported as TRC00007.
  trcMsgError("Could not find default message for TRC%0*d", 5, id);
  return "";
}

const char* trcMsgGet(int id) { return trcMsgGetDefault(id); }

// Formats into a local buffer first, then adds the program name in front and a period and newline
// behind. Formats passed here should therefore end without either.
void trcMsgError(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  char text[TRC_PRINT_SIZE];
  trcPrintStrVar(text, format, ap);
  va_end(ap);
  printf("%s: %s.\n", trcPgmName, text);
}

// Keeps what follows the last slash: "/usr/bin/tracectl" becomes "tracectl", and a path without a
// slash is taken whole.
void trcErrorName(const char* path) {
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  strncpy(trcPgmName, base, sizeof trcPgmName - 1);
  // strncpy writes no terminator when the name fills the space it is given, so the last byte is
  // set here.
  trcPgmName[sizeof trcPgmName - 1] = 0;
}

// Negative numbers are refused along with malformed text, which leaves -1 free to mean failure.
long strToLong(const char* text) {
  long v;
  if (!trctool::parseNumber(text, &v) || v < 0) return -1;
  return v;
}

// Here -1 is an ordinary result and failure is -2. The range check comes before the cast because a
// long may be wider than an int.
int strToInt(const char* text) {
  long v;
  // The smallest int is written as a subtraction so that the literal itself fits a 32-bit long.
  if (!trctool::parseNumber(text, &v) || v < -2147483647L - 1 || v > 2147483647L) return -2;
  return static_cast<int>(v);
}

// Returns -99 when the lookup fails or the name is unknown. The strings of the entry live in buf,
// so nothing but the number may leave this function.
int get_uid(const char* name) {
  struct passwd pw, *res = nullptr;
  char buf[4096];
  // getpwnam_r returns 0 for an unknown name too and then leaves res null, so both must be tested.
  if (getpwnam_r(name, &pw, buf, sizeof buf, &res) != 0 || !res) return -99;
  return static_cast<int>(res->pw_uid);
}

// Works like get_uid, with a larger buffer because a group entry also carries its member list.
int get_gid(const char* name) {
  struct group gr, *res = nullptr;
  char buf[8192];
  if (getgrnam_r(name, &gr, buf, sizeof buf, &res) != 0 || !res) return -99;
  return static_cast<int>(res->gr_gid);
}

// Tries each directory of a colon-separated variable in turn and returns the first file that
// opens. With "/a:/b" and the name "m" it tries "/a/m", then "/b/m". The caller owns the returned
// stream. Null means the variable is unset, with errno set to EINVAL, or that no directory gave a
// file.
FILE* trcMsgOpenFile(const char* variable, const char* name, const char* mode) {
  const char* value = getenv(variable);
  if (!value) { errno = EINVAL; return nullptr; }
  std::string dirs = value;
  size_t pos = 0;
  for (;;) {
    size_t colon = dirs.find(':', pos);
    std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    std::string path = dir + "/" + name;
    if (FILE* f = fopen(path.c_str(), mode)) return f;
    // No further colon means the entry just tried was the last one.
    if (colon == std::string::npos) return nullptr;
    pos = colon + 1;
  }
}

// Searches length bytes of text for key, passing over quoted strings, parenthesized parts and the
// rest of a line after a star. The key is compared at each remaining position without regard to
// word limits, so it can match inside a longer word. A key that begins with a quote, an opening
// parenthesis or a star is never found.
const char* trcMsgFind(const char* text, const char* key, int length) {
  size_t keyLen = strlen(key);
  const char* end = text + length;
  for (const char* p = text; p < end; ++p) {
    if (*p == '"') {
      const char* q = static_cast<const char*>(memchr(p + 1, '"', static_cast<size_t>(end - p - 1)));
      // Without a closing quote the rest counts as string, so the key cannot follow.
      if (!q) return nullptr;
      // p stops on the closing quote and the loop's own ++p steps past it; otherwise that quote
      // would open a new string.
      p = q;
    } else if (*p == '(') {
      // depth counts nested parentheses, so "(a(b)c)" is skipped as one piece.
      int depth = 1;
      while (++p < end && depth > 0) depth += (*p == '(') - (*p == ')');
      // The inner loop ends one character past the closing parenthesis; stepping back lets the
      // outer ++p land on the character after it.
      --p;
    } else if (*p == '*') {
      while (p < end && *p != '\n') ++p;
    } else if (static_cast<size_t>(end - p) >= keyLen && memcmp(p, key, keyLen) == 0) {
      return p;
    }
  }
  return nullptr;
}

}  // extern "C"

namespace trctool {

// Adds no newline, so a label such as id 303 can be followed by its value on the same line.
void printMsg(int msgId, ...) {
  va_list ap;
  va_start(ap, msgId);
  trcPrintOutVar(trcMsgGet(msgId), ap);
  va_end(ap);
}

// Prints the message, if msgId is not negative, above the usage text and ends the program with
// status 1. Both texts go through "%s", so percent signs in them are not read as conversions.
void usage(int usageId, int msgId) {
  if (msgId >= 0) printf("%s\n\n", trcMsgGet(msgId));
  printf("%s\n", trcMsgGet(usageId));
  fflush(stdout);
  exit(1);
}

// Does not return: callers may rely on nothing after it running. The arguments must match the
// conversions of the message.
void fail(int msgId, ...) {
  va_list ap;
  va_start(ap, msgId);
  trcPrintOutVar(trcMsgGet(msgId), ap);
  va_end(ap);
  printf("\n");
  fflush(stdout);
  exit(1);
}

// Call it directly after the failed operation, since it reports the errno found on entry. A
// positive value is printed with message 415, a negative one with 416 and its sign removed, and
// zero adds no line.
void failSys(int msgId, ...) {
  // Saved before any printing, because the print calls may change errno.
  int e = errno;
  va_list ap;
  va_start(ap, msgId);
  trcPrintOutVar(trcMsgGet(msgId), ap);
  va_end(ap);
  printf("\n");
  if (e > 0) printMsg(415, e);
  else if (e < 0) printMsg(416, -e);
  printf("\n");
  fflush(stdout);
  exit(1);
}

// Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. A leading sign is
// accepted. On false, *value is left untouched.
bool parseNumber(const char* text, long* value) {
  // strtol would skip leading blanks; a number here is the whole text.
  if (!text || !*text || isspace(static_cast<unsigned char>(*text))) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  long v = strtol(text, &end, 0);
  // end must reach the terminator: "12a" stops at the "a", and a text without digits leaves end at
  // its first character.
  if (errno != 0 || *end != 0) return false;
  *value = v;
  return true;
}

}  // namespace trctool
