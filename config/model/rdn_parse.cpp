// rdn_parse.cpp - reading RDN types, values, pairs and RDNs from the front
// of a text. Each parser leaves what follows its item in the text, less
// leading blanks. A failure is raised with the level's own place; a failure
// that is not an LDIF_Exception (exhausted memory and the like) becomes
// code 80 with the text the level was given.
#include "config/model/ldif_dn.h"

#include "config/model/ldif_exception.h"
#include "config/model/text_utils.h"

#include <cstring>
#include <cwchar>

namespace {

bool inClass(const char *cls, wchar_t c) {
  return c > 0 && c < 128 && std::strchr(cls, static_cast<int>(c)) != nullptr;
}

bool inClass(const char *cls, char c) { return c != '\0' && std::strchr(cls, c) != nullptr; }

// Runs one parsing level: an LDIF_Exception is re-raised naming this
// place, anything else becomes the level's system error.
template <typename Body>
void parseLevel(const char *file, int line, const std::string &systemMessage, Body body) {
  try {
    body();
  } catch (const LDIF_Exception &e) {
    throw LDIF_Exception(file, line, e);
  } catch (...) {
    throw LDIF_Exception(file, line, 80, 1000, systemMessage);
  }
}

// The first character of a narrow text, whole even when it takes several bytes.
std::string firstChar(const std::string &text) {
  return wide2multibyte(multibyte2wide(text).substr(0, 1));
}

[[noreturn]] void invalidEscape(const std::wstring &fromBackslash) {
  throw LDIF_RAISE(34, 1014,
                   "Invalid escape sequence: " + wide2multibyte(fromBackslash.substr(0, 3)));
}

// An escape at w[0] == '\\': appends its character or byte to value and
// removes it from w.
void readEscape(std::wstring &w, cisString &value) {
  if (w.size() == 1)
    throw LDIF_RAISE(34, 1014, "Invalid escape sequence: \\");
  std::wstring rest = w.substr(1);
  char byte = 0;
  if (w_hex2byte(rest, byte)) {
    value.std::string::append(1, byte);
    w = rest;
    return;
  }
  if (inClass(special, rest[0]) || rest[0] == L' ') {
    value.append(rest, 0, 1);
    w = rest.substr(1);
    return;
  }
  invalidEscape(w);
}

} // namespace

LDIF_RDN_attribute::LDIF_RDN_attribute(cisString &text) {
  parseLevel(__FILE__, __LINE__, "System error parsing rdn: " + text, [&] {
    if (text.empty())
      throw LDIF_RAISE(34, 1011, "Missing RDN attribute");
    size_t start = 0;
    if ((text.rfind("oid.", 0) == 0 || text.rfind("OID.", 0) == 0) && text.size() > 4 &&
        inClass(DIGIT, text[4]))
      start = 4;
    const char *allowed = inClass(ALPHA, text[start])   ? keyChar
                          : inClass(DIGIT, text[start]) ? oidChar
                                                        : nullptr;
    if (!allowed) {
      size_t eq = text.find('=');
      std::string shown = eq != std::string::npos ? text.substr(0, eq) : text.substr(0, 20);
      throw LDIF_RAISE(34, 1012, "Invalid attribute sytax: " + shown);
    }
    size_t end = start;
    while (end < text.size() && inClass(allowed, text[end]))
      ++end;
    std::string::assign(text, start, end - start);
    text.erase(0, end);
    stripLeading(text);
  });
}

LDIF_RDN_value::LDIF_RDN_value(cisString &text) {
  parseLevel(__FILE__, __LINE__, "System error parsing rdn value: " + text, [&] {
    if (text.empty()) {
      form = quotedForm;
      return;
    }
    std::wstring w = multibyte2wide(text);
    if (w[0] == L'#') {
      form = hexForm;
      w.erase(0, 1);
      char byte = 0;
      while (w_hex2byte(w, byte))
        std::string::append(1, byte);
    } else if (w[0] == L'"') {
      form = quotedForm;
      w.erase(0, 1);
      // An unterminated quoted value ends with the text.
      while (!w.empty()) {
        if (w[0] == L'"') {
          w.erase(0, 1);
          break;
        }
        if (w[0] == L'\\') {
          readEscape(w, *this);
          continue;
        }
        append(w, 0, 1);
        w.erase(0, 1);
      }
    } else {
      form = plainForm;
      size_t trailingSpaces = 0; // unescaped spaces at the end, dropped afterwards
      while (!w.empty()) {
        if (w[0] == L'\\') {
          readEscape(w, *this);
          trailingSpaces = 0;
          continue;
        }
        if (inClass(special, w[0]))
          break;
        trailingSpaces = w[0] == L' ' ? trailingSpaces + 1 : 0;
        append(w, 0, 1);
        w.erase(0, 1);
      }
      erase(size() - trailingSpaces);
    }
    text = wide2multibyte(w_stripLeading(w));
  });
}

LDIF_RDN_pair::LDIF_RDN_pair(cisString &text) {
  parseLevel(__FILE__, __LINE__, "System error parsing rdn: " + text, [&] {
    if (text.empty())
      throw LDIF_RAISE(34, 1011, "Missing RDN attribute");
    first = LDIF_RDN_attribute(text);
    if (text.empty())
      throw LDIF_RAISE(34, 1013, "Missing RDN value: " + first);
    if (text[0] != '=')
      throw LDIF_RAISE(34, 1012, "Invalid character in RDN attribute: " + firstChar(text));
    text.erase(0, 1);
    stripLeading(text);
    second = LDIF_RDN_value(text);
  });
}

LDIF_RDN::LDIF_RDN(cisString &text) {
  parseLevel(__FILE__, __LINE__, "System error parsing rdn: " + text, [&] {
    for (;;) {
      if (text.empty())
        throw LDIF_RAISE(34, 1011, "Missing RDN attribute");
      *this += LDIF_RDN_pair(text);
      if (text.empty() || text[0] == ',' || text[0] == ';')
        return;
      if (text[0] != '+')
        throw LDIF_RAISE(34, 1014, "Invalid character in RDN value: " + firstChar(text));
      text.erase(0, 1);
      stripLeading(text);
    }
  });
}
