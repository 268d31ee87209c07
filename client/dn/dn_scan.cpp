// dn_scan.cpp - the state machines that find where an attribute type and
// an attribute value begin and end in DN text, tracing each transition.
#include "client/dn/dn_internal.h"

#include "client/common/debug.h"

#include <cctype>
#include <cstring>
#include <strings.h>

namespace dirclient::dn {

namespace {

// Walks DN text one character at a time to mark the type and then the value of a pair, without
// copying or decoding anything. scanType goes first and leaves p just past the "=", which is where
// scanValue starts; scanValue leaves p on the separator or the final NUL. Both report a range
// whose end is exclusive and return 0 or an error code. The text inside a value's range still has
// its quotes and escapes, which unescapeValue decodes later.
enum TypeState { B4TYPE, INDIGITS, INOIDDIGIT, INIDENT, AFTERTYPE };
// Indexed by the enum value, so the names must stay in the order of the enumerators.
const char *const kTypeStateName[] = {"B4TYPE", "INDIGITS", "INOIDDIGIT", "INIDENT", "AFTERTYPE"};

enum ValueState { B4Value, QUOTED, AFTERQUOTE, HEXSTRING, PLAIN, ESCAPE, HEXPAIR };
const char *const kValueStateName[] = {"B4Value", "QUOTED", "AFTERQUOTE", "HEXSTRING",
                                       "PLAIN",   "ESCAPE", "HEXPAIR"};

// The cast matters: isxdigit is undefined for the negative values that bytes above 0x7F take where
// char is signed.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isSeparator(char c) { return c == ',' || c == ';' || c == '+'; }

void traceType(TypeState from, TypeState to) {
  CL_DEBUG(kLevelDnState, "State tx %s -> %s.\n", kTypeStateName[from], kTypeStateName[to]);
}

void traceValue(ValueState from, ValueState to) {
  CL_DEBUG(kLevelDnState, "State tx %s -> %s.\n", kValueStateName[from], kValueStateName[to]);
}

void traceChar(const char *p) { CL_DEBUG(kLevelDnState, " %p=%c ", static_cast<const void *>(p), *p); }

} // namespace

// A carriage return does not count as white. unescapeValue uses this same test to step back to a
// closing quote.
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n'; }

int scanType(const char *&p, const char **start, const char **end) {
  TypeState state = B4TYPE;
  for (; *p; ++p) {
    traceChar(p);
    char c = *p;
    switch (state) {
    case B4TYPE:
      if (isWhite(c))
        break;
      *start = p;
      if (isDigit(c)) {
        traceType(state, INDIGITS);
        state = INDIGITS;
      } else if (strncasecmp(p, "oid.", 4) == 0) {
        CL_DEBUG(kLevelDnState, "\nRead in OID prefix.");
        // Leaves p on the dot, which the loop then steps over, so the next character must be a
        // digit. *start still points at the "o", so the prefix stays part of the type.
        p += 3;
        traceType(state, INOIDDIGIT);
        state = INOIDDIGIT;
      } else if (isAlpha(c)) {
        traceType(state, INIDENT);
        state = INIDENT;
      } else {
        return kBadText;
      }
      break;
    case INDIGITS:
    case INIDENT:
      if (state == INDIGITS ? isDigit(c) : (isAlpha(c) || isDigit(c) || c == '-'))
        break;
      if (state == INDIGITS && c == '.') {
        traceType(state, INOIDDIGIT);
        state = INOIDDIGIT;
        break;
      }
      *end = p;
      if (c == '=') {
        ++p;
        return 0;
      }
      traceType(INDIGITS, AFTERTYPE);
      state = AFTERTYPE;
      if (!isWhite(c)) {
        CL_DEBUG(kLevelDnState, "Found bad type spec, bad char %c after type.\n", c);
        return kBadText;
      }
      break;
    // Reached after each dot, so every dot needs a digit behind it: "2..5" stops at the second dot
    // and "2.=x" at the "=".
    case INOIDDIGIT:
      if (!isDigit(c)) {
        CL_DEBUG(kLevelDnState, "Found bad type spec, bad oid %c not digit.\n", c);
        return kBadOid;
      }
      traceType(state, INDIGITS);
      state = INDIGITS;
      break;
    case AFTERTYPE:
      if (c == '=') {
        ++p;
        return 0;
      }
      if (!isWhite(c)) {
        CL_DEBUG(kLevelDnState, "Found bad type spec, bad char %c after type.\n", c);
        return kBadText;
      }
      break;
    default:
      CL_DEBUG(kLevelDnState, "Undefined state!  Tx -> INVALID\n");
      return kUndefinedState;
    }
  }
  return kBadText; // the text ended before "="
}

int scanValue(const char *&p, const char **start, const char **end) {
  CL_DEBUG(kLevelDnState, "Start in state B4Value.\n");
  // back is the state to resume once an escape or hex pair is complete, since both occur inside
  // more than one form.
  ValueState state = B4Value, back = PLAIN;
  const char *last = nullptr; // just after the last character that counts
  auto to = [&](ValueState next) {
    traceValue(state, next);
    state = next;
  };
  for (; *p; ++p) {
    traceChar(p);
    char c = *p;
    switch (state) {
    case B4Value:
      if (isWhite(c))
        break;
      if (c == '+' || c == ',' || c == ';' || c == '<' || c == '=' || c == '>')
        return kUnescapedSpecial;
      *start = p;
      // Trailing white space is trimmed by not moving last over it: for "a b  ," it ends just
      // after the b.
      last = p + 1;
      if (c == '"')
        to(QUOTED);
      else if (c == '#')
        to(HEXSTRING);
      else if (c == '\\') {
        back = PLAIN;
        to(ESCAPE);
      } else
        to(PLAIN);
      break;
    case QUOTED:
      if (c == '\\') {
        back = QUOTED;
        to(ESCAPE);
      } else if (c == '"') {
        last = p + 1;
        to(AFTERQUOTE);
      }
      break;
    case AFTERQUOTE:
      if (isSeparator(c)) {
        *end = last;
        return 0;
      }
      if (!isWhite(c))
        return kAfterQuote;
      break;
    case HEXSTRING:
      if (isHex(c)) {
        back = HEXSTRING;
        to(HEXPAIR);
        last = p + 1;
      } else if (isSeparator(c) || isWhite(c)) {
        if (last - *start < 2)
          return kBadHexString;
        if (isSeparator(c)) {
          *end = last;
          return 0;
        }
        // White space ends the hex digits, and from here the rule is the same as after a quote:
        // only more white space or a separator may follow.
        to(AFTERQUOTE);
      } else {
        return kBadHexString;
      }
      break;
    case PLAIN:
      if (c == '\\') {
        back = PLAIN;
        to(ESCAPE);
      } else if (isSeparator(c)) {
        *end = last;
        return 0;
      } else if (c == '"' || c == '<' || c == '=' || c == '>') {
        return kUnescapedSpecial;
      } else if (!isWhite(c)) {
        last = p + 1;
      }
      break;
    case ESCAPE:
      if (isHex(c)) {
        // Hex is tried first and last stays put until the second digit arrives. In "\2C" the 2
        // leads to HEXPAIR and the C completes the byte.
        to(HEXPAIR);
      } else if (std::strchr(" \"#+,;<=>\\", c)) {
        last = p + 1;
        to(back);
      } else {
        return kBadEscape;
      }
      break;
    case HEXPAIR:
      if (!isHex(c))
        return kBadHexPair;
      last = p + 1;
      to(back);
      break;
    default:
      CL_DEBUG(kLevelDnState, "Undefined state!  Tx -> INVALID\n");
      return kUndefinedState;
    }
  }
  // The end of the text.
  switch (state) {
  case B4Value:
    return kEmptyValue;
  case QUOTED:
    return kBadText; // no closing quote
  case ESCAPE:
    return kBadEscape;
  // back tells the two kinds of open pair apart: "a\4" fails here, while a hex string passes with
  // its last digit already inside the range.
  case HEXPAIR:
    if (back != HEXSTRING)
      return kBadHexPair;
    break; // a final single hex digit is dropped by the decoder
  case HEXSTRING:
    if (last - *start < 2)
      return kBadHexString;
    break;
  default:
    break;
  }
  *end = last;
  return 0;
}

} // namespace dirclient::dn
