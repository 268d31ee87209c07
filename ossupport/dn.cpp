// dn.cpp - normalising DN texts for comparison.
//
// One pass over the text with a small state machine writes the result over
// a copy of the input (it never grows). Escapes are kept as written. Only a space or a newline counts as
// a blank while scanning; a tab is an ordinary character there, though the
// final cut of trailing white space takes tabs too.
#include "ossupport/include/osdn.h"
#include "ossupport/os_trace.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

using wevos::kDebugLevel;

namespace {

enum State {
  BeforeType,   // 0
  InType,       // 1
  AfterTypeGap, // 2: in the type after a blank
  BeforeValue,  // 3
  InValue,      // 4: a value without quotes
  InQuoted,     // 5
  AfterQuoted   // 6
};

bool isBlank(char c) { return c == ' ' || c == '\n'; }
bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

extern "C" char *formatDn(const char *dn) {
  OS_TRACE(0x3E0D0100);
  if (dn == nullptr || *dn == '\0')
    return nullptr;
  char *out = strdup(dn);
  if (out == nullptr)
    return nullptr;

  size_t len = 0;
  State state = BeforeType;
  bool escaped = false;  // the previous input character is an unescaped backslash
  auto trimBlanks = [&] {
    while (len > 0 && isBlank(out[len - 1]))
      --len;
  };
  for (const char *p = dn; *p != '\0'; ++p) {
    const char c = *p;
    switch (state) {
    case BeforeType:
      if (!isBlank(c)) {
        out[len++] = c;
        state = InType;
      }
      break;
    case InType:
    case AfterTypeGap:
      if (c == '=') {
        out[len++] = c;
        state = BeforeValue;
      } else if (isBlank(c)) {
        state = AfterTypeGap;
      } else {
        out[len++] = c;
      }
      break;
    case BeforeValue:
      if (c == '"') {
        out[len++] = c;
        state = InQuoted;
      } else if (!isBlank(c)) {
        out[len++] = c;
        state = InValue;
      }
      break;
    case InValue:
    case InQuoted:
      if (escaped) {
        // The escape stays: dropped, "a\,b" would read as "a,b", two
        // different names comparing equal.
        out[len++] = c;
      } else if (state == InValue && (c == ',' || c == ';')) {
        trimBlanks();
        out[len++] = ',';
        state = BeforeType;
      } else if (state == InValue && c == '+') {
        trimBlanks();
        out[len++] = '+';
        state = BeforeType;
      } else if (state == InQuoted && c == '"') {
        out[len++] = c;
        state = AfterQuoted;
      } else {
        out[len++] = c;
      }
      break;
    case AfterQuoted:
      if (c == ',' || c == ';' || c == '+') {
        out[len++] = c;
        state = BeforeType;
      }
      break;
    }
    escaped = c == '\\' && !escaped;
  }

  // Trailing white space goes, unless a backslash escapes it (an odd run
  // of backslashes before it; in an even run they escape each other).
  auto escapedAt = [&](size_t i) {
    size_t run = 0;
    while (run < i && out[i - 1 - run] == '\\')
      ++run;
    return run % 2 == 1;
  };
  while (len > 0 && isWhite(out[len - 1]) && !escapedAt(len - 1))
    --len;
  out[len] = '\0';
  OS_DEBUG(kDebugLevel, "formatDn \"%s\"\n", out);
  for (size_t i = 0; i < len; ++i)
    if (out[i] >= 'a' && out[i] <= 'z')
      out[i] = static_cast<char>(out[i] - 'a' + 'A');
  return out;
}

extern "C" bool compareDns(const char *a, const char *b) {
  char *fa = formatDn(a);
  char *fb = formatDn(b);
  bool same = fa != nullptr && fb != nullptr && strcasecmp(fa, fb) == 0;
  free(fa);
  free(fb);
  return same;
}
