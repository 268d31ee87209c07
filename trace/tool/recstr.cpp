/*
 * recstr.cpp - the two renderings of one record: the full text of the
 * format output and the one-line text of the flow output.
 */
#include <ctype.h>
#include <string.h>

#include <cstdio>
#include <string>

#include "trace/tool/tracectl.h"

namespace trctool {
// Turns one binary trace record into text, in a long form and a one-line form. view copies the
// fixed part and splits its packed words, then recordText or flowText looks up the names and
// builds a string, and the C functions at the end copy that string, clipped, into the caller's
// buffer. The name tables must have been filled before, or the names come out empty or as "? ".
// trcBinToStr stands apart and dumps arbitrary bytes as hex and characters.
const char* eventName(unsigned kind);
const char* componentName(unsigned p, unsigned c);
const char* className(unsigned p, unsigned c, unsigned k);
const char* functionName(unsigned p, unsigned c, unsigned k, unsigned f);

namespace {

// data points into the caller's record, not into r, so a View must not outlive that record.
struct View {
  trcRecord r{};
  const char* data = nullptr;  // after the fixed part
  long dataLen = 0;
  unsigned prod, kind, comp, klass, fnc, point;
};

// A record shorter than its fixed part shows zeros for the missing words.
View view(const void* record) {
  View v;
  const char* p = static_cast<const char*>(record);
  uint32_t length;
  // memcpy reads the length word without asking for an aligned record.
  memcpy(&length, p, 4);
  size_t have = length < sizeof v.r ? length : sizeof v.r;
  // At least 16 bytes are copied whatever the length says, so the caller must supply that many
  // readable bytes.
  if (have < 16) have = 16;
  memcpy(&v.r, p, have);
  v.data = p + sizeof v.r;
  // L counts the trailing aligned-length word too.
  v.dataLen = static_cast<long>(length) - static_cast<long>(sizeof v.r) - 4;
  // A record 8 bytes longer than the fixed part has 4 data bytes; one without room for the
  // trailing word would come out negative.
  if (v.dataLen < 0) v.dataLen = 0;
  // Each number is one byte of a packed word: a traceId of 0x02030405 means component 2, class 3,
  // function 4, trace point 5.
  v.prod = v.r.word >> 24;
  v.kind = (v.r.word >> 16) & 0xFF;
  v.comp = v.r.traceId >> 24;
  v.klass = (v.r.traceId >> 16) & 0xFF;
  v.fnc = (v.r.traceId >> 8) & 0xFF;
  v.point = v.r.traceId & 0xFF;
  return v;
}

// Selects the error-code and exit kinds, whose data is read as a return code instead of text.
bool exitLike(unsigned kind) {
  switch (kind) {
    case 10: case 11: case 12: case 13: case 14: case 23: case 33: case 43: case 53: case 63:
      return true;
    default:
      return false;
  }
}

// Data shorter than 4 bytes counts as return code 0.
int32_t returnCode(const View& v) {
  int32_t rc = 0;
  if (v.dataLen >= 4) memcpy(&rc, v.data, 4);
  return rc;
}

// Formats into a stack buffer first. snprintf returns the full length even when it had to cut, so
// longer text is formatted again into a string of exactly that size plus the terminator, which is
// not appended.
template <typename... A>
void append(std::string& out, const char* format, A... args) {
  char buf[1024];
  int n = snprintf(buf, sizeof buf, format, args...);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof buf) {
    out.append(buf, static_cast<size_t>(n));
  } else {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    snprintf(&big[0], big.size(), format, args...);
    out.append(big.data(), static_cast<size_t>(n));
  }
}

// Widening through uintptr_t first gives the 32-bit value the size of a pointer before the cast.
void* objectPtr(uint32_t object) { return reinterpret_cast<void*>(static_cast<uintptr_t>(object)); }

}  // namespace

// Builds the heading with names and numbers, then the ids, then the return code or data. With join
// the ids follow on the heading line after "; " instead of on a line of their own. Words that are
// zero, such as tid or cpid, are left out.
std::string recordText(const void* record, unsigned long number, bool join) {
  View v = view(record);
  std::string out;
  append(out, "\n%lu\t%s %s %s %s::%s (%d.%d.%d.%d.%d.%d)%s", number, eventName(v.kind),
         productName(v.prod), componentName(v.prod, v.comp), className(v.prod, v.comp, v.klass),
         functionName(v.prod, v.comp, v.klass, v.fnc), v.prod, v.kind, v.comp, v.klass, v.fnc, v.point,
         join ? "; " : "\n\t");
  append(out, "pid %u", v.r.pid);
  if (v.r.tid) append(out, "; tid %u", v.r.tid);
  if (v.r.cpid) append(out, "; cpid %u", v.r.cpid);
  if (v.r.sec) append(out, "; sec %ld; nsec %ld", static_cast<long>(v.r.sec), static_cast<long>(v.r.nsec));
  if (v.r.object) append(out, "; this %p", objectPtr(v.r.object));
  if (exitLike(v.kind)) {
    int32_t rc = returnCode(v);
    // A zero code prints nothing here, unlike in flowText. A code of -1 prints as "rc = -1 =
    // 0xffffffff".
    if (rc) append(out, "\n\trc = %d = %#x\n", rc, static_cast<unsigned>(rc));
  } else if (v.dataLen > 0) {
    out += "\n\t";
    for (long i = 0; i < v.dataLen; ++i) {
      out += v.data[i];
      // Each further line of the data is indented by a tab; a newline at the very end gets none,
      // so no stray tab follows the record.
      if (v.data[i] == '\n' && i + 1 < v.dataLen) out += '\t';
    }
  }
  // Return codes and some data already end in a newline, and a second one is avoided.
  if (out.back() != '\n') out += '\n';
  return out;
}

// Gives one line per record: the trace point appears only when it is not zero, the return code
// always for exit-like kinds, and data merely as " ...".
std::string flowText(const void* record) {
  View v = view(record);
  std::string out;
  if (v.point)
    append(out, "%s %-4s %s::%s (%d)", eventName(v.kind), componentName(v.prod, v.comp),
           className(v.prod, v.comp, v.klass), functionName(v.prod, v.comp, v.klass, v.fnc), v.point);
  else
    append(out, "%s %-4s %s::%s", eventName(v.kind), componentName(v.prod, v.comp),
           className(v.prod, v.comp, v.klass), functionName(v.prod, v.comp, v.klass, v.fnc));
  if (exitLike(v.kind)) {
    int32_t rc = returnCode(v);
    if (rc) append(out, " -> %#x = %d", static_cast<unsigned>(rc), rc);
    else out += " -> 0";
  } else if (v.dataLen > 0) {
    out += " ...";
  }
  out += '\n';
  return out;
}

}  // namespace trctool

namespace {
// Copies at most size - 1 bytes and terminates them. size must be at least 1, because size - 1
// would wrap around for 0.
int copyOut(const std::string& s, char* out, size_t size) {
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(out, s.data(), n);
  out[n] = 0;
  return static_cast<int>(n);
}
}  // namespace

extern "C" {

// out must have room for TRC_RECTEXT_SIZE bytes. The result is the length after clipping.
int trcRecToStr(const void* record, char* out, unsigned long number, int join) {
  return copyOut(trctool::recordText(record, number, join != 0), out, TRC_RECTEXT_SIZE);
}

char* trcRecToFnc(const void* record, char* out) {
  copyOut(trctool::flowText(record), out, TRC_FLOWTEXT_SIZE);
  return out;
}

// Writes 16 bytes per line, in hex pairs followed by their characters. A full line takes 58
// characters: a tab, 40 for the hex part, 16 characters and a newline. out must hold all lines and
// a terminator, as the copy has no limit of its own.
int trcBinToStr(int length, const void* bytes, char* out) {
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  std::string s = "\t";
  char hex[4];
  for (int i = 0; i < length; i += 16) {
    int n = length - i < 16 ? length - i : 16;
    for (int j = 0; j < n; ++j) {
      snprintf(hex, sizeof hex, "%02x", b[i + j]);
      s += hex;
      if (j % 2 == 1) s += ' ';
    }
    // Pads a short last line to the 40 columns of a full one: with 3 bytes, 7 columns are used and
    // 33 blanks follow, so the characters line up.
    for (int j = n; j < 16; ++j) s += (j % 2 == 1) ? "   " : "  ";
    for (int j = 0; j < n; ++j) {
      unsigned char c = b[i + j];
      s += (isalnum(c) || ispunct(c) || c == ' ') ? static_cast<char>(c) : '.';
    }
    s += "\n\t";
  }
  // Removes the tab meant for a next line. With length 0 it removes the opening tab and the result
  // is empty.
  s.pop_back();
  strcpy(out, s.c_str());
  return static_cast<int>(s.size());
}

}  // extern "C"
