// ldif_line.cpp - reading logical lines, their text form, and comment
// blocks.
#include "config/model/ldif_line.h"

#include "config/model/ldif_exception.h"
#include "config/model/text_utils.h"

#include <algorithm>
#include <strings.h>

namespace {

LDIF_Exception readError() { return LDIF_RAISE(80, 1000, "System error reading file"); }

// One physical line without its line feed and without carriage returns,
// as bytes; false at the end of the input. A read that fails (the stream
// swallows even an allocation failure) is an error, never the end: taken
// for the end, it would let a save write the part read over the file.
bool readRaw(std::istream &in, std::string &raw) {
  if (!std::getline(in, raw)) {
    if (in.bad() || !in.eof())
      throw readError();
    return false;
  }
  raw.erase(std::remove(raw.begin(), raw.end(), '\r'), raw.end());
  return true;
}

// Whether a raw line continues the previous one: it begins with
// whitespace. The test looks at the first byte, which is the first
// character in every ASCII-based encoding, so that a line that does not
// continue is converted (and refused, if it must be) only when it is read
// as a line of its own, under its own number.
bool continues(const std::string &raw) {
  return !raw.empty() && w_my_isspace(static_cast<unsigned char>(raw[0]));
}

bool startsWithDn(const std::wstring &w) {
  return w.size() >= 2 && (w[0] == L'd' || w[0] == L'D') && (w[1] == L'n' || w[1] == L'N');
}

} // namespace

void w_stripCarriageReturn(std::wstring &text) {
  text.erase(std::remove(text.begin(), text.end(), L'\r'), text.end());
}

int LDIF_Line::next(std::istream &in, int lastLine) {
  name.clear();
  value.clear();
  kind = endOfFile;
  lineNumber = lastLine + 1;
  valid = true;
  if (in.bad())
    throw readError();
  if (!in.good())
    return lastLine;
  std::string raw;
  if (!readRaw(in, raw))
    return lastLine;
  std::wstring line = multibyte2wide(raw);
  int last = lastLine + 1;
  if (w_isBlank(line)) {
    kind = blankLine;
    return last;
  }
  if (line[0] == L'#') {
    kind = comment;
    value = wide2multibyte(line);
    return last;
  }
  std::wstring text;
  size_t colon = line.find(L':');
  if (colon != std::wstring::npos && colon > 0) {
    std::wstring n = line.substr(0, colon);
    name = wide2multibyte(w_stripTrailing(n));
    kind = strcasecmp(name.c_str(), "dn") == 0 ? dn : attribute;
    size_t start = line.find_first_not_of(L':', colon);
    text = start == std::wstring::npos ? std::wstring() : line.substr(start);
    w_stripLeading(text);
  } else {
    valid = false;
    kind = startsWithDn(line) ? dn : attribute;
    name = wide2multibyte(line);
  }
  // Continuation lines: each begins with whitespace and adds the rest of
  // itself; an empty line, or any other line, is left for the next call.
  while (in.peek() != std::char_traits<char>::eof()) {
    std::streampos mark = in.tellg();
    std::string more;
    if (!readRaw(in, more))
      break;
    if (!continues(more)) {
      in.clear();
      in.seekg(mark);
      if (in.fail())
        throw readError();
      break;
    }
    text.append(multibyte2wide(more), 1, std::wstring::npos);
    ++last;
  }
  value = wide2multibyte(w_stripTrailing(text));
  return last;
}

std::string LDIF_Line::str() const {
  if (kind == dn || kind == attribute)
    return name + ": " + value;
  return value;
}

void LDIF_Line::changeToInvalidAttr() {
  value = name + ": " + value;
  name = "orv-slapdInvalidLine";
}

LDIF_Comment &LDIF_Comment::operator+=(const LDIF_Line &line) {
  if (line.kind == LDIF_Line::comment || line.kind == LDIF_Line::blankLine)
    lines.push_back(line);
  return *this;
}

LDIF_Comment &LDIF_Comment::operator+=(const LDIF_Comment &other) {
  lines.insert(lines.end(), other.lines.begin(), other.lines.end());
  return *this;
}

LDIF_Comment &LDIF_Comment::clear() {
  lines.clear();
  return *this;
}

std::string LDIF_Comment::str() const {
  std::string out;
  for (const LDIF_Line &l : lines)
    out += l.str() + "\n";
  return out;
}

std::ostream &operator<<(std::ostream &os, const LDIF_Comment &c) { return os << c.str(); }
