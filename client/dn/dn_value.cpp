// dn_value.cpp - attribute values of DN text: decoding the quoted, hex
// and plain forms with their escapes, and writing a value back out with
// the characters that are special in a DN escaped.
#include "client/dn/dn_internal.h"

#include "client/common/hex.h"

#include <cstring>
#include <strings.h>

namespace dirclient::dn {

namespace {

// Two hex digits at p as one byte; -1 when they are not.
int hexByte(const char *p, const char *end) {
  if (end - p < 2)
    return -1;
  int hi = hexDigitValue(p[0]), lo = hexDigitValue(p[1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Decodes [p, end) with its escapes. A zero byte is refused: values are
// NUL-terminated texts, and one that ended early would make two different
// DNs equal.
int decodeEscapes(const char *p, const char *end, bool plain, std::string &out) {
  const char *first = p;
  while (p < end) {
    char c = *p;
    if (c != '\\') {
      if (plain && (c == '"' || c == '<' || c == '=' || c == '>'))
        return kBadText;
      out += c;
      ++p;
      continue;
    }
    if (end - p < 2)
      return kBadText;
    char e = p[1];
    int byte = hexByte(p + 1, end);
    if (byte > 0) {
      out += static_cast<char>(byte);
      p += 3;
    } else if (byte == 0) {
      return kBadText;
    } else if (e == ' ') {
      if (p != first && p + 2 != end)
        return kBadText; // an escaped space counts only at either end
      out += ' ';
      p += 2;
    } else if (std::strchr("\"#+,;<=>\\", e)) {
      out += e;
      p += 2;
    } else {
      return kBadText;
    }
  }
  return 0;
}

// "#04" and the hex of a BER OCTET STRING: its contents.
int decodeHexString(const char *p, const char *end, std::string &out) {
  if (end - p < 3 || strncmp(p, "#04", 3) != 0)
    return kBadText;
  p += 3;
  int len = hexByte(p, end);
  if (len < 0)
    return kBadText;
  p += 2;
  if (len & 0x80) {
    int more = len & 0x7F;
    if (more > 4 || end - p < 2 * more)
      return kBadText;
    p += 2 * more; // the length is not compared with the data
  }
  for (; end - p >= 2; p += 2) {
    int byte = hexByte(p, end);
    if (byte <= 0)
      return kBadText;
    out += static_cast<char>(byte);
  }
  return 0;
}

} // namespace

int unescapeValue(const char *start, const char *end, std::string &out) {
  out.clear();
  if (start >= end)
    return kEmptyValue;
  if (*start == '"') {
    const char *close = end - 1;
    while (close > start && isWhite(*close))
      --close;
    if (close == start || *close != '"')
      return kBadText;
    return decodeEscapes(start + 1, close, false, out);
  }
  if (*start == '#')
    return decodeHexString(start, end, out);
  return decodeEscapes(start, end, true, out);
}

void appendEscaped(std::string &out, const char *value) {
  size_t n = std::strlen(value);
  for (size_t i = 0; i < n; ++i) {
    char c = value[i];
    if (i == 0 && (c == ' ' || c == '#'))
      out += '\\';
    else if (i + 1 == n && c == ' ')
      out += '\\';
    else if (std::strchr("\"+,;<=>\\", c))
      out += '\\';
    out += c;
  }
}

} // namespace dirclient::dn
