// rdn_parse.cpp - reading RDN types, values, pairs and RDNs from the front
// of a text. Each parser leaves what follows its item in the text, less
// leading blanks. A failure is raised with the level's own place; a failure
// that is not an LDIF_Exception (exhausted memory and the like) becomes
// code 80 with the text the level was given.
#include "config/model/ldif_dn.h"

#include "config/model/ldif_exception.h"
#include "config/model/text_utils.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

bool inClass(const char *cls, wchar_t c) {
  return c > 0 && c < 128 && std::strchr(cls, static_cast<int>(c)) != nullptr;
}

// The text being parsed, converted once, and the place reached. Every
// level reads forward from the place: taking items off the front of the
// text, or converting the rest again at each item, made long DNs cost the
// square of their length.
struct Cursor {
  const std::wstring &w;
  size_t pos = 0;

  bool atEnd() const { return pos >= w.size(); }
  wchar_t peek() const { return pos < w.size() ? w[pos] : L'\0'; }
  void skipBlanks() {
    while (pos < w.size() && w_my_isspace(w[pos]))
      ++pos;
  }
  // The text from start on, for messages.
  std::string from(size_t start) const {
    return start < w.size() ? wide2multibyte(w.substr(start)) : std::string();
  }
};

// Runs one parsing level: an LDIF_Exception is re-raised naming this
// place, anything else becomes the level's system error, which quotes the
// text the level was given.
template <typename Body>
void parseLevel(const char *file, int line, const char *systemMessage, const Cursor &c,
                Body body) {
  const size_t start = c.pos;
  try {
    body();
  } catch (const LDIF_Exception &e) {
    throw LDIF_Exception(file, line, e);
  } catch (...) {
    std::string text;
    try {
      text = c.from(start);
    } catch (...) {
    }
    throw LDIF_Exception(file, line, 80, 1000, systemMessage + text);
  }
}

// The first character at the place, whole even when it takes several bytes.
std::string firstChar(const Cursor &c) { return wide2multibyte(c.w.substr(c.pos, 1)); }

// Collects a value: runs of characters are converted as a whole, the
// bytes of hex escapes are taken as they are.
struct ValueBuilder {
  cisString &value;
  std::wstring run;
  void flush() {
    if (!run.empty()) {
      value.append(run, 0, run.size());
      run.clear();
    }
  }
  void character(wchar_t ch) { run += ch; }
  void byte(char b) {
    flush();
    value.std::string::append(1, b);
  }
};

// An escape at the place (a backslash): adds its character or byte.
void readEscape(Cursor &c, ValueBuilder &out) {
  if (c.pos + 1 >= c.w.size())
    throw LDIF_RAISE(34, 1014, "Invalid escape sequence: \\");
  char byte = 0;
  if (w_hex2byteAt(c.w, c.pos + 1, byte)) {
    out.byte(byte);
    c.pos += 3;
    return;
  }
  const wchar_t next = c.w[c.pos + 1];
  if (inClass(special, next) || next == L' ') {
    out.character(next);
    c.pos += 2;
    return;
  }
  throw LDIF_RAISE(34, 1014, "Invalid escape sequence: " + wide2multibyte(c.w.substr(c.pos, 3)));
}

void parseAttribute(Cursor &c, LDIF_RDN_attribute &out) {
  parseLevel(__FILE__, __LINE__, "System error parsing rdn: ", c, [&] {
    if (c.atEnd())
      throw LDIF_RAISE(34, 1011, "Missing RDN attribute");
    const std::wstring &w = c.w;
    size_t start = c.pos;
    if ((w.compare(start, 4, L"oid.") == 0 || w.compare(start, 4, L"OID.") == 0) &&
        start + 4 < w.size() && inClass(DIGIT, w[start + 4]))
      start += 4;
    const wchar_t first = start < w.size() ? w[start] : L'\0';
    const char *allowed = inClass(ALPHA, first)   ? keyChar
                          : inClass(DIGIT, first) ? oidChar
                                                  : nullptr;
    if (!allowed) {
      const std::string rest = c.from(c.pos);
      size_t eq = rest.find('=');
      throw LDIF_RAISE(34, 1012, "Invalid attribute sytax: " +
                                     (eq != std::string::npos ? rest.substr(0, eq)
                                                              : rest.substr(0, 20)));
    }
    size_t end = start;
    while (end < w.size() && inClass(allowed, w[end]))
      ++end;
    out.assign(wide2multibyte(w.substr(start, end - start)));
    c.pos = end;
    c.skipBlanks();
  });
}

void parseValue(Cursor &c, LDIF_RDN_value &out) {
  parseLevel(__FILE__, __LINE__, "System error parsing rdn value: ", c, [&] {
    out.clear();
    if (c.atEnd()) {
      out.form = LDIF_RDN_value::quotedForm;
      return;
    }
    const std::wstring &w = c.w;
    ValueBuilder b{out, {}};
    if (w[c.pos] == L'#') {
      out.form = LDIF_RDN_value::hexForm;
      ++c.pos;
      char byte = 0;
      while (w_hex2byteAt(w, c.pos, byte)) {
        out.std::string::append(1, byte);
        c.pos += 2;
      }
    } else if (w[c.pos] == L'"') {
      out.form = LDIF_RDN_value::quotedForm;
      ++c.pos;
      // An unterminated quoted value ends with the text.
      while (!c.atEnd()) {
        if (w[c.pos] == L'"') {
          ++c.pos;
          break;
        }
        if (w[c.pos] == L'\\') {
          readEscape(c, b);
          continue;
        }
        b.character(w[c.pos++]);
      }
      b.flush();
    } else {
      out.form = LDIF_RDN_value::plainForm;
      size_t trailingSpaces = 0; // unescaped spaces at the end, dropped afterwards
      while (!c.atEnd()) {
        if (w[c.pos] == L'\\') {
          readEscape(c, b);
          trailingSpaces = 0;
          continue;
        }
        if (inClass(special, w[c.pos]))
          break;
        trailingSpaces = w[c.pos] == L' ' ? trailingSpaces + 1 : 0;
        b.character(w[c.pos++]);
      }
      b.flush();
      out.erase(out.size() - trailingSpaces);
    }
    c.skipBlanks();
  });
}

void parsePair(Cursor &c, LDIF_RDN_pair &out) {
  parseLevel(__FILE__, __LINE__, "System error parsing rdn: ", c, [&] {
    if (c.atEnd())
      throw LDIF_RAISE(34, 1011, "Missing RDN attribute");
    parseAttribute(c, out.first);
    if (c.atEnd())
      throw LDIF_RAISE(34, 1013, "Missing RDN value: " + out.first);
    if (c.peek() != L'=')
      throw LDIF_RAISE(34, 1012, "Invalid character in RDN attribute: " + firstChar(c));
    ++c.pos;
    c.skipBlanks();
    parseValue(c, out.second);
  });
}

void parseRdn(Cursor &c, LDIF_RDN &out) {
  parseLevel(__FILE__, __LINE__, "System error parsing rdn: ", c, [&] {
    std::vector<LDIF_RDN_pair> pairs;
    for (;;) {
      if (c.atEnd())
        throw LDIF_RAISE(34, 1011, "Missing RDN attribute");
      pairs.emplace_back();
      parsePair(c, pairs.back());
      if (c.atEnd() || c.peek() == L',' || c.peek() == L';')
        break;
      if (c.peek() != L'+')
        throw LDIF_RAISE(34, 1014, "Invalid character in RDN value: " + firstChar(c));
      ++c.pos;
      c.skipBlanks();
    }
    out.addAll(std::move(pairs));
  });
}

// Runs a parser over text and leaves in text what follows the item.
template <typename Parse> void parseFront(cisString &text, Parse parse) {
  const std::wstring w = multibyte2wide(text);
  Cursor c{w};
  parse(c);
  text.assign(c.from(c.pos));
}

} // namespace

LDIF_RDN_attribute::LDIF_RDN_attribute(cisString &text) {
  parseFront(text, [&](Cursor &c) { parseAttribute(c, *this); });
}

LDIF_RDN_value::LDIF_RDN_value(cisString &text) {
  parseFront(text, [&](Cursor &c) { parseValue(c, *this); });
}

LDIF_RDN_pair::LDIF_RDN_pair(cisString &text) {
  parseFront(text, [&](Cursor &c) { parsePair(c, *this); });
}

LDIF_RDN::LDIF_RDN(cisString &text) {
  parseFront(text, [&](Cursor &c) { parseRdn(c, *this); });
}

std::vector<LDIF_RDN> parseDnText(const std::string &text) {
  const std::wstring w = multibyte2wide(text);
  Cursor c{w};
  c.skipBlanks();
  std::vector<LDIF_RDN> parsed;
  // The RDN parser stops only at the end or at a separator; a separator at
  // the very end makes the next RDN parse fail on the empty rest.
  while (!c.atEnd() || !parsed.empty()) {
    parsed.emplace_back();
    parseRdn(c, parsed.back());
    if (c.atEnd())
      break;
    ++c.pos;
    c.skipBlanks();
  }
  // Written leaf first, stored root first.
  std::reverse(parsed.begin(), parsed.end());
  return parsed;
}
