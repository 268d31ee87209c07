/*
 * tfi.cpp - tokenizer and parser of the format-information files, and the
 * search for them (TRCTFIDIR, else WEV_LDAP_HOME/etc, else ".").
 */
#include "trace/tool/tfi.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace trctool {
namespace {

// Reads format-information files in three layers. trcTfiTokenFactory holds the whole text with the
// current position and line, trcTfiToken takes one token from it, and trcTfiEntry joins tokens
// into one entry while the entry factory remembers the current product, component, class and
// function numbers. Entries must therefore be read in file order. trcTfiFilenameFactory separately
// picks the directory and steps through its .tfi files. Errors are reported by throwing trcTfiExc,
// with file and line for syntax errors.
bool isFirstName(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isMiddleName(char c) { return isFirstName(c) || (c >= '0' && c <= '9'); }
// A value cannot begin with 0, so "0" and "07" are invalid tokens and a number from a file is at
// least 1.
bool isFirstValue(char c) { return c >= '1' && c <= '9'; }
bool isMiddleValue(char c) { return c >= '0' && c <= '9'; }
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Takes the size once and reads until that many bytes have arrived, since read may deliver fewer
// than asked. Each failure closes the descriptor before throwing, as no object owns it.
std::string readWhole(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw trcTfiExc(TFI_FILE, "Error opening file " + path);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    throw trcTfiExc(TFI_FILE, "Could not get size of file " + path);
  }
  std::string text(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, &text[got], text.size() - got);
    // A read interrupted by a signal has delivered nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) { close(fd); throw trcTfiExc(TFI_FILE, "Could not read from file " + path); }
    // End of file before the expected size means the file shrank after fstat.
    if (n == 0) { close(fd); throw trcTfiExc(TFI_FILE, "Could not read all bytes in file " + path); }
    got += static_cast<size_t>(n);
  }
  close(fd);
  return text;
}

}  // namespace

// When not empty, this directory takes precedence over both environment variables.
std::string tfiDirOption;

trcTfiTokenFactory::trcTfiTokenFactory(const std::string& path) : file_(path) {
  text_ = readWhole(path);
  // A text ends in a newline, so that its last token is followed by one.
  text_ += '\n';
}

// Stops at the first non-blank or at a zero character, which marks the end of the text. The line
// count behind the error messages is kept here, together with addLine for newlines inside strings.
void trcTfiTokenFactory::advance() {
  while (text_[pos_] && isSpace(text_[pos_])) {
    if (text_[pos_] == '\n') ++line_;
    ++pos_;
  }
}

trcTfiToken::trcTfiToken(trcTfiTokenFactory& f) { init(f); }

// Keywords have types of their own, so a product named "class" fails a check for TFI_NAME.
trcTfiToken::trcTfiToken(trcTfiTokenFactory& f, trcTfiTokenType expected, const char* message) {
  init(f);
  if (type != expected) throw trcTfiExc(TFI_SYNTAX, message, f.file(), f.line());
}

// Recognizes a name, a value or a quoted string by its first character. Each must be followed by a
// blank or newline, so "12ab" is refused and not split in two. The position moves on only after
// the whole token has been accepted.
void trcTfiToken::init(trcTfiTokenFactory& f) {
  f.advance();
  const char* p = f.cur();
  size_t n = 0;
  // Always throws, and the code after each call depends on that. A zero character at the given
  // place is reported as the end of input.
  auto bad = [&](const char* at) {
    throw trcTfiExc(TFI_SYNTAX, *at ? "invalid token" : "unexpected end of input", f.file(), f.line());
  };
  if (isFirstName(*p)) {
    while (isMiddleName(p[n])) ++n;
    if (!isSpace(p[n])) bad(p + n);
    text.assign(p, n);
    static const struct { const char* kw; trcTfiTokenType t; } kws[] = {
        {"tfiversion", TFI_KW_VERSION}, {"bldlvl", TFI_KW_BLDLVL}, {"product", TFI_KW_PRODUCT},
        {"component", TFI_KW_COMPONENT}, {"class", TFI_KW_CLASS}, {"function", TFI_KW_FUNCTION}};
    type = TFI_NAME;
    for (const auto& k : kws)
      if (text == k.kw) type = k.t;
  } else if (isFirstValue(*p)) {
    long v = 0;
    while (isMiddleValue(p[n])) {
      // Once v passes 255 the remaining digits are skipped without being added, which rules out
      // overflow: 99999 stops at 999 and is then refused.
      if (v <= 255) v = v * 10 + (p[n] - '0');
      ++n;
    }
    if (!isSpace(p[n])) bad(p + n);
    if (v > 255) throw trcTfiExc(TFI_SYNTAX, "Value is out of range", f.file(), f.line());
    text.assign(p, n);
    type = TFI_VALUE;
    value = static_cast<unsigned char>(v);
  } else if (*p == '"') {
    const char* q = strchr(p + 1, '"');
    // Points at the terminator so that an unclosed string is reported as unexpected end of input.
    if (!q) bad(p + strlen(p));
    // n covers both quotes, while text below takes what lies between them.
    n = static_cast<size_t>(q - p) + 1;
    if (!isSpace(p[n])) bad(p + n);
    text.assign(p + 1, static_cast<size_t>(q - p - 1));
    // Newlines inside a string still count as lines.
    for (const char* c = p; c < q; ++c)
      if (*c == '\n') f.addLine();
    type = TFI_STRING;
  } else {
    bad(p);
  }
  f.skip(n);
}

// Reads one entry and updates the numbers kept in f. The caller must make sure that text is left,
// because reaching the end here is an error.
trcTfiEntry::trcTfiEntry(trcTfiEntryFactory& f) {
  f.tokens.advance();
  if (f.tokens.atEnd()) throw trcTfiExc(TFI_INTERNAL, "internal error: no more entries in file");
  auto err = [&](const char* m) { throw trcTfiExc(TFI_SYNTAX, m, f.file(), f.line()); };
  trcTfiToken t(f.tokens);
  switch (t.type) {
    case TFI_KW_VERSION: {
      trcTfiToken v(f.tokens, TFI_VALUE, "expected TFI version number");
      f.product = v.value;
      f.component = f.klass = f.function = 0;
      f.haveProduct = true;  // the version serves as the current product
      f.haveComponent = f.haveClass = false;
      f.versionSeen = true;
      kind = TFI_E_PRODUCT;
      break;
    }
    case TFI_KW_BLDLVL: {
      if (!f.versionSeen) err("missing tfiversion specification");
      trcTfiToken s(f.tokens, TFI_STRING, "expected build level");
      f.bldlvlSeen = true;
      name = s.text;
      kind = TFI_E_NONE;
      break;
    }
    case TFI_KW_PRODUCT: {
      if (!f.versionSeen) err("missing tfiversion specification");
      if (!f.bldlvlSeen) err("missing bldlvl specification");
      trcTfiToken n(f.tokens, TFI_NAME, "expected product name");
      trcTfiToken v(f.tokens, TFI_VALUE, "expected product value");
      f.product = v.value;
      // A new product restarts the numbering below it, and a class must wait for a new component
      // line.
      f.component = f.klass = f.function = 0;
      f.haveProduct = true;
      f.haveComponent = f.haveClass = false;
      name = n.text;
      kind = TFI_E_PRODUCT;
      break;
    }
    case TFI_KW_COMPONENT: {
      trcTfiToken n(f.tokens, TFI_NAME, "expected component name");
      trcTfiToken v(f.tokens, TFI_VALUE, "expected component value");
      if (!f.haveProduct) err("missing product specification");
      f.component = v.value;
      f.klass = f.function = 0;
      f.haveComponent = true;
      // Without this, a function name directly after the component line would be filed under the
      // previous component's class.
      f.haveClass = false;
      name = n.text;
      kind = TFI_E_COMPONENT;
      break;
    }
    case TFI_KW_CLASS: {
      trcTfiToken n(f.tokens, TFI_NAME, "expected class name");
      if (!f.haveComponent) err("missing component specification");
      if (f.klass == 255) err("too many class specifications");
      // Classes and functions have no number in the file and are counted from 1, so their order
      // there is significant. The second class of a component is 2 and its first function is 1.
      // The limit of 255 keeps each number within one byte.
      ++f.klass;
      f.function = 0;
      f.haveClass = true;
      name = n.text;
      kind = TFI_E_CLASS;
      break;
    }
    // A name that is not a keyword is itself a whole entry: a function of the current class.
    case TFI_NAME: {
      if (!f.haveClass) err("missing class specification");
      if (f.function == 255) err("too many function specifications");
      ++f.function;
      name = t.text;
      kind = TFI_E_FUNCTION;
      break;
    }
    default:
      err("expected 'product', 'component', 'class' or function name");
  }
  // Copied after the switch, so the entry carries the complete path of numbers, with 0 for levels
  // below its own.
  product = f.product;
  component = f.component;
  klass = f.klass;
  function = f.function;
}

// Picks one directory and does not fall back to the next choice when it cannot be opened. Failure
// gives TFI_NODIR for a directory named by the option or TRCTFIDIR, and TFI_FILE for the other
// two.
trcTfiFilenameFactory::trcTfiFilenameFactory() {
  const char* tfiDir = getenv("TRCTFIDIR");
  const char* home = getenv("WEV_LDAP_HOME");
  if (!tfiDirOption.empty()) {
    dir_ = tfiDirOption;
    d_ = opendir(dir_.c_str());
    if (!d_) throw trcTfiExc(TFI_NODIR, "Could not open dir " + dir_);
    return;
  }
  if (tfiDir) dir_ = tfiDir;
  else if (home) dir_ = std::string(home) + "/etc";
  else dir_ = ".";
  d_ = opendir(dir_.c_str());
  if (!d_) {
    if (tfiDir) throw trcTfiExc(TFI_NODIR, "Could not open dir in TRCTFIDIR");
    throw trcTfiExc(TFI_FILE, "Could not open current directory");
  }
}

trcTfiFilenameFactory::~trcTfiFilenameFactory() {
  if (d_) closedir(d_);
}

// Besides answering, this steps to the next .tfi file and stores its path, so call it once before
// each use of path(); a second call skips a file. Files come in the order readdir delivers them,
// which is not sorted.
bool trcTfiFilenameFactory::isEmpty() {
  while (struct dirent* e = readdir(d_)) {
    size_t n = strlen(e->d_name);
    // The length test comes first, because subtracting 4 from a shorter name would point before
    // its start.
    if (n >= 4 && strcmp(e->d_name + n - 4, ".tfi") == 0) {
      path_ = dir_ + "/" + e->d_name;
      return false;
    }
  }
  return true;
}

}  // namespace trctool
