/*
 * tfi.h - format-information files (".tfi"): the names of a product's
 * components, classes (source files) and functions.
 *
 * Syntax: tokens separated by white space; names, values 1..255 and
 * double-quoted strings; entries "tfiversion 1", "bldlvl \"...\"",
 * "product <name> <value>", "component <name> <value>", "class <name>" and
 * bare function names, numbered in the order they are listed.
 */
#ifndef WEV_TRACE_TOOL_TFI_H
#define WEV_TRACE_TOOL_TFI_H

#include <dirent.h>

#include <string>

namespace trctool {

/* The directory of the "-d" option of flw and fmt; it comes first. */
extern std::string tfiDirOption;

enum trcTfiExcCode { TFI_NODIR = 2, TFI_SYNTAX = 3, TFI_NOMEM = 4, TFI_FILE = 5, TFI_INTERNAL = 6 };

struct trcTfiExc {
  trcTfiExcCode code;
  std::string message;
  std::string file;   // empty when the error has no file
  int line = 0;
  trcTfiExc(trcTfiExcCode c, std::string m) : code(c), message(std::move(m)) {}
  trcTfiExc(trcTfiExcCode c, std::string m, std::string f, int l)
      : code(c), message(std::move(m)), file(std::move(f)), line(l) {}
  virtual ~trcTfiExc() = default;
};

enum trcTfiTokenType { TFI_NAME, TFI_VALUE, TFI_STRING, TFI_KW_VERSION, TFI_KW_BLDLVL,
                       TFI_KW_PRODUCT, TFI_KW_COMPONENT, TFI_KW_CLASS, TFI_KW_FUNCTION };

class trcTfiTokenFactory {
 public:
  explicit trcTfiTokenFactory(const std::string& path);
  void advance();               // skips white space, counting newlines
  bool atEnd() const { return text_[pos_] == 0; }
  int line() const { return line_; }
  const std::string& file() const { return file_; }
  const char* cur() const { return text_.c_str() + pos_; }
  void skip(size_t n) { pos_ += n; }
  void addLine() { ++line_; }

 private:
  std::string text_;
  size_t pos_ = 0;
  std::string file_;
  int line_ = 1;
};

struct trcTfiToken {
  trcTfiTokenType type = TFI_NAME;
  std::string text;
  unsigned char value = 0;
  explicit trcTfiToken(trcTfiTokenFactory& f);
  trcTfiToken(trcTfiTokenFactory& f, trcTfiTokenType expected, const char* message);
  void init(trcTfiTokenFactory& f);
};

struct trcTfiEntryFactory {
  trcTfiTokenFactory tokens;
  unsigned char product = 0, component = 0, klass = 0, function = 0;
  bool haveProduct = false, haveComponent = false, haveClass = false;
  bool versionSeen = false, bldlvlSeen = false;
  explicit trcTfiEntryFactory(const std::string& path) : tokens(path) {}
  int line() const { return tokens.line(); }
  const std::string& file() const { return tokens.file(); }
};

enum trcTfiEntryKind { TFI_E_PRODUCT, TFI_E_COMPONENT, TFI_E_CLASS, TFI_E_FUNCTION, TFI_E_NONE };

struct trcTfiEntry {
  std::string name;
  unsigned char product = 0, component = 0, klass = 0, function = 0;
  trcTfiEntryKind kind = TFI_E_NONE;
  explicit trcTfiEntry(trcTfiEntryFactory& f);
};

class trcTfiFilenameFactory {
 public:
  trcTfiFilenameFactory();
  ~trcTfiFilenameFactory();
  bool isEmpty();               // false when a next file was found
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  DIR* d_ = nullptr;
};

}  // namespace trctool

#endif
