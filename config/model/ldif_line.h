// ldif_line.h - logical lines of the configuration file and the blocks of
// comment and blank lines that stand above attributes and entries.
//
// A logical line is a physical line with its continuation lines (lines
// that begin with whitespace), read under the process locale with every
// carriage return removed. Nothing in a line is decoded: a value written
// after "::" reads like one written after ":". A line that is neither
// blank, nor a comment, nor name ":" value is kept as an invalid line.
#ifndef CONFIG_MODEL_LDIF_LINE_H
#define CONFIG_MODEL_LDIF_LINE_H

#include <istream>
#include <ostream>
#include <string>
#include <vector>

class LDIF_Line final {
public:
  enum Type : int { endOfFile = 0, blankLine = 1, comment = 2, dn = 3, attribute = 4 };

  LDIF_Line() = default;

  // Reads the next logical line. lastLine is the number of the last
  // physical line consumed so far (0 at the start); the result is the
  // number of the last one this call consumed (lastLine when nothing was
  // read). Text that is not valid in the locale raises 162.
  int next(std::istream &in, int lastLine);
  virtual std::string str() const;
  // Turns the line into an "orv-slapdInvalidLine" attribute line holding
  // the text as read.
  void changeToInvalidAttr();

  std::string value;
  std::string name;
  Type kind = endOfFile;
  int lineNumber = 0;
  bool valid = true;
};

void w_stripCarriageReturn(std::wstring &text);

class LDIF_Comment final {
public:
  LDIF_Comment() = default;
  LDIF_Comment &operator+=(const LDIF_Line &line); // comment and blank lines only
  LDIF_Comment &operator+=(const LDIF_Comment &other);
  LDIF_Comment &clear();
  virtual std::string str() const;

  std::vector<LDIF_Line> lines;
};

std::ostream &operator<<(std::ostream &os, const LDIF_Comment &c);

#endif
