/*
 * print.cpp - the tool's print engine: printf formats, and formats whose
 * conversions name their argument by position ("%2$s %1$d"), so that a
 * translated message may use its arguments in another order.
 *
 * Every output is bounded to TRC_PRINT_SIZE bytes. A positional format is
 * rendered one conversion at a time from the values read per position, so
 * a position used twice prints the same value twice instead of shifting
 * every later argument; "%n" stores nothing.
 */
#include <string.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "trace/tool/tracectl.h"

namespace {

const char kConversions[] = "diouxXcspnfeEgG%";

enum class Type { None, Int, Long, Ptr, Double, LongDouble };

struct Slot {
  Type type = Type::None;
  union {
    int i;
    long l;
    void* p;
    double d;
    long double ld;
  } v;
};

Type typeOf(char conv, char length) {
  switch (conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      return length == 'l' ? Type::Long : Type::Int;
    case 's': case 'p': case 'n':
      return Type::Ptr;
    case 'f': case 'e': case 'E': case 'g': case 'G':
      return length == 'L' ? Type::LongDouble : Type::Double;
    default:
      return Type::None;
  }
}

// One piece of a positional format: literal text, or one conversion.
struct Conv {
  std::string spec;   // the conversion without its position ("%-6ld")
  int slot = -1;
  int starSlot = -1;  // width from this slot
};

void ordinary(char* out, const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(out, TRC_PRINT_SIZE, format, copy);
  va_end(copy);
  if (n < 0) out[0] = 0;
}

// Parses a positional format; false when it is an ordinary one.
bool parse(const char* format, std::vector<std::string>& literals, std::vector<Conv>& convs,
           Slot* slots) {
  std::string lit;
  bool positional = false;
  for (const char* p = format; *p;) {
    if (*p != '%') { lit += *p++; continue; }
    if (p[1] == '%') { lit += '%'; p += 2; continue; }
    if (!(p[1] >= '0' && p[1] <= '9' && p[2] == '$')) return false;
    Conv c;
    c.slot = p[1] - '0';
    c.spec.push_back('%');
    p += 3;
    while (*p && strchr("-+ #0123456789.*", *p)) {
      if (*p == '*') {
        if (!(p[1] >= '0' && p[1] <= '9' && p[2] == '$')) return false;
        c.starSlot = p[1] - '0';
        if (slots[c.starSlot].type != Type::None && slots[c.starSlot].type != Type::Int) return false;
        slots[c.starSlot].type = Type::Int;
        c.spec += '*';
        p += 3;
        continue;
      }
      c.spec += *p++;
    }
    char length = 0;
    if (*p == 'l' || *p == 'L') length = *p, c.spec += *p++;
    if (!*p || !strchr(kConversions, *p) || *p == '%') return false;
    char conv = *p++;
    c.spec += conv;
    Type t = typeOf(conv, length);
    // A position used twice must be used with one type.
    if (slots[c.slot].type != Type::None && slots[c.slot].type != t) return false;
    slots[c.slot].type = t;
    literals.push_back(lit);
    lit.clear();
    convs.push_back(c);
    positional = true;
  }
  literals.push_back(lit);
  return positional;
}

void render(std::string& out, const Conv& c, const Slot* slots) {
  char buf[TRC_PRINT_SIZE];
  const Slot& s = slots[c.slot];
  int width = c.starSlot >= 0 ? slots[c.starSlot].v.i : 0;
  const char* f = c.spec.c_str();
  bool star = c.starSlot >= 0;
  int n = 0;
  switch (s.type) {
    case Type::Int: n = star ? snprintf(buf, sizeof buf, f, width, s.v.i) : snprintf(buf, sizeof buf, f, s.v.i); break;
    case Type::Long: n = star ? snprintf(buf, sizeof buf, f, width, s.v.l) : snprintf(buf, sizeof buf, f, s.v.l); break;
    case Type::Ptr:
      if (c.spec.back() == 'n') return;  // counts are never stored
      n = star ? snprintf(buf, sizeof buf, f, width, s.v.p) : snprintf(buf, sizeof buf, f, s.v.p);
      break;
    case Type::Double: n = star ? snprintf(buf, sizeof buf, f, width, s.v.d) : snprintf(buf, sizeof buf, f, s.v.d); break;
    case Type::LongDouble: n = star ? snprintf(buf, sizeof buf, f, width, s.v.ld) : snprintf(buf, sizeof buf, f, s.v.ld); break;
    case Type::None: return;
  }
  if (n > 0) out.append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

}  // namespace

extern "C" {

char* trcPrintCore(char* out, const char* format, va_list args) {
  std::vector<std::string> literals;
  std::vector<Conv> convs;
  Slot slots[10];
  if (!parse(format, literals, convs, slots)) {
    ordinary(out, format, args);
    return out;
  }
  va_list ap;
  va_copy(ap, args);
  for (Slot& s : slots) {
    switch (s.type) {
      case Type::Int: s.v.i = va_arg(ap, int); break;
      case Type::Long: s.v.l = va_arg(ap, long); break;
      case Type::Ptr: s.v.p = va_arg(ap, void*); break;
      case Type::Double: s.v.d = va_arg(ap, double); break;
      case Type::LongDouble: s.v.ld = va_arg(ap, long double); break;
      case Type::None: break;
    }
  }
  va_end(ap);
  std::string text;
  for (size_t i = 0; i < convs.size(); ++i) {
    text += literals[i];
    render(text, convs[i], slots);
  }
  text += literals.back();
  size_t n = text.size() < TRC_PRINT_SIZE - 1 ? text.size() : TRC_PRINT_SIZE - 1;
  memcpy(out, text.data(), n);
  out[n] = 0;
  return out;
}

int trcPrintStrVar(char* out, const char* format, va_list args) {
  return static_cast<int>(strlen(trcPrintCore(out, format, args)));
}

int trcPrintStr(char* out, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = trcPrintStrVar(out, format, ap);
  va_end(ap);
  return n;
}

int trcPrintFileVar(FILE* stream, const char* format, va_list args) {
  char buf[TRC_PRINT_SIZE];
  trcPrintCore(buf, format, args);
  return fprintf(stream, "%s", buf);
}

int trcPrintFile(FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = trcPrintFileVar(stream, format, ap);
  va_end(ap);
  return n;
}

int trcPrintOutVar(const char* format, va_list args) { return trcPrintFileVar(stdout, format, args); }

int trcPrintOut(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = trcPrintOutVar(format, ap);
  va_end(ap);
  return n;
}

}  // extern "C"
