/*
 * arg_types.cpp - learning a message format's argument types from its
 * conversions (positional "%2$d" or sequential "%d"), refusing floating
 * point and the count conversion.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/catmsg/arg_types.h"
#include "support/include/debuglog.h"

namespace catmsg {

namespace {

// Reads a decimal number, advancing the text; -1 when there is none.
int get_fmt_num(const char **p) {
  if (!std::isdigit(static_cast<unsigned char>(**p))) return -1;
  long n = 0;
  while (std::isdigit(static_cast<unsigned char>(**p))) {
    // Digits past the cap are still consumed but no longer counted, which keeps the value within
    // an int: "12345678" gives 1234567.
    if (n < 1000000) n = n * 10 + (**p - '0');
    ++*p;
  }
  return static_cast<int>(n);
}

bool assign(ArgTypes *t, int number, ArgType type, int *highest) {
  // Slots run from 1 to kMaxLearned; a number outside that range makes the whole parse fail.
  if (number < 1 || number > kMaxLearned) return false;
  t->type[number] = type;
  if (number > *highest) *highest = number;
  return true;
}

// Where an argument number ("2" of "%2$d" or "*2$") stands in the format.
struct NumberAt {
  // The range covers the digits only: begin is the first digit and end is the position of the '$'.
  size_t begin, end;
  int number;
};

// A "*" width or precision: an int argument, numbered or the next one.
bool star(const char *format, const char **p, ArgTypes *t, int *sequential, int *highest,
          std::vector<NumberAt> *at) {
  if (**p != '*') return true;
  ++*p;
  const char *save = *p;
  const int n = get_fmt_num(p);
  // Digits name an argument only when '$' follows. Otherwise the text is rewound and the star
  // takes the next argument in sequence.
  if (n >= 0 && **p == '$') {
    if (at) at->push_back({static_cast<size_t>(save - format), static_cast<size_t>(*p - format), n});
    ++*p;
    return assign(t, n, ArgType::Int, highest);
  }
  *p = save;
  t->sequential = true;
  return assign(t, ++*sequential, ArgType::Int, highest);
}

// Only 'h' and 'l' change the result; 'L' yields the same type as no length at all. None marks a
// conversion that takes no argument here.
ArgType type_of(char length, char conv) {
  switch (conv) {
  case 'd': case 'i': case 'c':
    if (conv == 'c' && length == 'l') return ArgType::WideChar;
    return length == 'h' ? ArgType::ShortInt : length == 'l' ? ArgType::LongInt : ArgType::Int;
  case 'u': case 'o': case 'x': case 'X':
    return length == 'h' ? ArgType::ShortUInt : length == 'l' ? ArgType::LongUInt : ArgType::UInt;
  case 'C': return ArgType::WideChar;
  case 'p': return ArgType::Pointer;
  case 's': return length == 'l' ? ArgType::WideString : ArgType::String;
  case 'S': return ArgType::WideString;
  default: return ArgType::None;
  }
}

// The parse of process_fmt, noting where argument numbers stand when asked.
int scan_fmt(const char *format, ArgTypes *t, std::vector<NumberAt> *at) {
  *t = ArgTypes{};
  int sequential = 0, highest = 0;
  for (const char *p = std::strchr(format, '%'); p != nullptr; p = std::strchr(p, '%')) {
    ++p;
    int number = -1;
    // A leading 0 is a flag, so "%05d" skips this step. In "%5d" the digits turn out to be the
    // width and stay consumed, since no '$' follows.
    if (*p != '0') {
      const char *save = p;
      const int n = get_fmt_num(&p);
      if (n >= 0 && *p == '$') {
        if (at) at->push_back({static_cast<size_t>(save - format), static_cast<size_t>(p - format), n});
        number = n;
        ++p;
      } else if (n < 0) {
        p = save;
      }
    }
    while (*p == ' ' || *p == '#' || *p == '\'' || *p == '+' || *p == '-' || *p == '0') ++p;
    // Stars are assigned before the conversion itself, matching the order of the arguments: "%*d"
    // takes 1 for the width and 2 for the value.
    if (*p == '*') {
      if (!star(format, &p, t, &sequential, &highest, at)) return -1;
    } else {
      while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        if (!star(format, &p, t, &sequential, &highest, at)) return -1;
      } else {
        if (*p == '-') ++p;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
      }
    }
    char length = 0;
    if (*p == 'L' || *p == 'h' || *p == 'l') length = *p++;
    const char conv = *p;
    // A format that ends inside a conversion stops the scan without an error, keeping the types
    // learned so far.
    if (conv == '\0') break;
    ++p;
    if (conv == '%') continue;
    if (conv == 'e' || conv == 'E' || conv == 'f' || conv == 'g' || conv == 'G') {
      if (read_ldap_debug())
        PrintDebug(LDAP_DEBUG_LEVEL_ERROR,
                   "Error - process_fmt: no support for floating-point args ('f','e','g')\n");
      return -1;
    }
    if (conv == 'n') {
      // The count conversion writes through an argument: never from a message.
      if (read_ldap_debug())
        PrintDebug(LDAP_DEBUG_LEVEL_ERROR, "Error - process_fmt: no support for %%n\n");
      return -1;
    }
    const ArgType type = type_of(length, conv);
    if (type == ArgType::None) continue; // literal text for the printer
    // One unnumbered conversion marks the format as sequential, which makes drop_unused decline
    // it.
    if (number <= 0) t->sequential = true;
    if (!assign(t, number > 0 ? number : ++sequential, type, &highest)) return -1;
  }
  // The count is the highest number used, gaps included: "%3$d" alone gives 3, with types 1 and 2
  // left as None.
  t->count = highest > sequential ? highest : sequential;
  return 0;
}

} // namespace

int process_fmt(const char *format, ArgTypes *t) { return scan_fmt(format, t, nullptr); }

bool has_unused(const ArgTypes &t) {
  for (int n = 1; n <= t.count && n <= kMaxLearned; ++n)
    if (t.type[n] == ArgType::None) return true;
  return false;
}

bool drop_unused(const char *format, ArgTypes *types, std::string *out) {
  ArgTypes &t = *types;
  std::vector<NumberAt> at;
  // False covers a failed parse, a sequential format and one without gaps. In each case out is
  // untouched, though types has been overwritten by the scan.
  if (scan_fmt(format, &t, &at) != 0 || t.sequential || !has_unused(t)) return false;
  int renumbered[kMaxLearned + 1] = {};
  // Used arguments close ranks in their old order: for "%1$s %3$d", 1 stays 1 and 3 becomes 2,
  // giving "%1$s %2$d". The caller's types keep the old numbering, so the gaps still show which
  // arguments to leave out.
  for (int n = 1, kept = 0; n <= t.count; ++n)
    if (t.type[n] != ArgType::None) renumbered[n] = ++kept;
  out->clear();
  size_t from = 0;
  // The scan records positions from left to right, so one pass can copy the text between numbers
  // and replace just the digits.
  for (const NumberAt &a : at) {
    out->append(format + from, a.begin - from);
    char number[12];
    std::snprintf(number, sizeof number, "%d", renumbered[a.number]);
    out->append(number);
    from = a.end;
  }
  // The text after the last number, starting at its '$', still has to be copied.
  out->append(format + from);
  return true;
}

bool same_arguments(const char *catalog_text, const char *builtin_text) {
  ArgTypes a, b;
  // A format that cannot be parsed matches nothing, not even itself.
  if (process_fmt(catalog_text, &a) != 0 || process_fmt(builtin_text, &b) != 0) return false;
  // Types are compared by argument number, not by place in the text, so a translation may reorder
  // them: "%2$d %1$s" matches "%s %d". Gaps must agree too.
  if (a.count != b.count) return false;
  for (int i = 1; i <= a.count; ++i)
    if (a.type[i] != b.type[i]) return false;
  return true;
}

} // namespace catmsg
