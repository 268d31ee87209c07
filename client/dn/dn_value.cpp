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

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or code points above U+10FFFF).
bool isUtf8(const std::string &s) {
  size_t i = 0, n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t more;
    unsigned lo = 0x80, hi = 0xBF; // range of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      lo = c == 0xE0 ? 0xA0 : 0x80;
      hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      lo = c == 0xF0 ? 0x90 : 0x80;
      hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
      return false;
    }
    if (n - i <= more)
      return false;
    for (size_t k = 1; k <= more; ++k) {
      unsigned char b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF))
        return false;
    }
    i += more + 1;
  }
  return true;
}

// Decodes [p, end) with its escapes. A zero byte is refused: values are
// NUL-terminated texts, and one that ended early would make two different
// DNs equal. Bytes given as hex escapes must leave the value valid UTF-8,
// the character set of DN text.
int decodeEscapes(const char *p, const char *end, bool plain, std::string &out) {
  const char *first = p;
  bool hexEscapes = false;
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
      hexEscapes = true;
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
  if (hexEscapes && !isUtf8(out))
    return kBadText;
  return 0;
}

// "#04" and the hex of a BER OCTET STRING: its contents, whose number of
// bytes must be the one its length gives (an even number of hex digits,
// nothing missing and nothing after it).
int decodeHexString(const char *p, const char *end, std::string &out) {
  if (end - p < 3 || strncmp(p, "#04", 3) != 0)
    return kBadText;
  p += 3;
  int len = hexByte(p, end);
  if (len < 0)
    return kBadText;
  p += 2;
  unsigned long length = static_cast<unsigned long>(len);
  if (len & 0x80) {
    int more = len & 0x7F;
    if (more == 0 || more > 4 || end - p < 2 * more)
      return kBadText;
    length = 0;
    for (int i = 0; i < more; ++i, p += 2) {
      int byte = hexByte(p, end);
      if (byte < 0)
        return kBadText;
      length = length << 8 | static_cast<unsigned long>(byte);
    }
  }
  if ((end - p) % 2 != 0 || static_cast<unsigned long>(end - p) / 2 != length)
    return kBadText;
  if (length == 0)
    return kEmptyValue; // the same as an empty value in text form
  for (; p < end; p += 2) {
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
    int rc = decodeEscapes(start + 1, close, false, out);
    // An empty value is refused in every form, as the written form of one
    // ("cn=") is.
    return rc == 0 && out.empty() ? kEmptyValue : rc;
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
