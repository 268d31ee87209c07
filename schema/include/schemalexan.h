// schemalexan.h - the lexer of the schema definition files.
//
// SchemaLexan turns one schema file into tokens for the definition parsers
// and the schema manager: keywords of the schema grammar (kept as reserved
// entries of a SchemaSymbolTable), words and quoted strings (ID), numbers
// and numeric OIDs (NUMBER), numbers with a length suffix in braces, and
// every other character as a one-character token. The text of the current
// token is in the table at getTokenValIndex(). Characters are classified as
// in the C locale by the lexer itself; the process locale is never touched.
#ifndef WEV_SCHEMA_SCHEMALEXAN_H
#define WEV_SCHEMA_SCHEMALEXAN_H

#include "include/wev_export.h"
#include "schema/include/symtable.h"

#include <fstream>
#include <ostream>
#include <string>

// Token values returned by lexan().
enum {
  SCHEMA_TOKEN_ID = 259,
  SCHEMA_TOKEN_DONE = 260,
  SCHEMA_TOKEN_OBJECTCLASSES = 1002,
  SCHEMA_TOKEN_NAME = 1003,
  SCHEMA_TOKEN_DESC = 1004,
  SCHEMA_TOKEN_SUP = 1005,
  SCHEMA_TOKEN_AUXILIARY = 1006,
  SCHEMA_TOKEN_MUST = 1007,
  SCHEMA_TOKEN_MAY = 1008,
  SCHEMA_TOKEN_STRUCTURAL = 1009,
  SCHEMA_TOKEN_ATTRIBUTETYPES = 1010,
  SCHEMA_TOKEN_EQUALITY = 1011,
  SCHEMA_TOKEN_SYNTAX = 1012,
  SCHEMA_TOKEN_SINGLE_VALUE = 1013,
  SCHEMA_TOKEN_USAGE = 1014,
  SCHEMA_TOKEN_NO_USER_MODIFICATION = 1015,
  SCHEMA_TOKEN_ORVATTRIBUTETYPES = 1016,
  SCHEMA_TOKEN_ACCESS_CLASS = 1017,
  SCHEMA_TOKEN_DBNAME = 1018,
  SCHEMA_TOKEN_SUBSTR = 1019,
  SCHEMA_TOKEN_ORDERING = 1020,
  SCHEMA_TOKEN_COLLECTIVE = 1021,
  SCHEMA_TOKEN_OBSOLETE = 1022,
  SCHEMA_TOKEN_ABSTRACT = 1023,
  SCHEMA_TOKEN_LENGTH = 1024,
  SCHEMA_TOKEN_APPROX = 1025,
  SCHEMA_TOKEN_REVERSE = 1026,
  SCHEMA_TOKEN_NUMBER = 2024,
  SCHEMA_TOKEN_NUMBER_LENGTH = 2025,
  SCHEMA_TOKEN_NUMBER_BAD_LENGTH = 2026
};

// The keyword table: the 25 keywords of the schema grammar, reserved.
class WEV_EXPORT SchemaSymbolTable : public CSymbolTable {
public:
  SchemaSymbolTable();
  ~SchemaSymbolTable() override;
  static constexpr int kKeywordCount = 25;
};

// The state and operations of a lexer.
class WEV_EXPORT Clex_analyzer {
public:
  virtual ~Clex_analyzer();

  virtual int getLineNumber() = 0;
  virtual std::string getFileName() = 0;
  virtual std::string getWorkingDir() = 0;
  virtual bool isString(int index) = 0;
  virtual bool isCharacter(int index) = 0;
  virtual int getCurrentToken() = 0;
  virtual int getTokenValIndex() = 0;
  virtual bool getStringValue(int index, std::string &text) = 0;
  virtual bool getCharValue(int index, char &c) = 0;
  virtual int lookUp(int token, int start) = 0;
  virtual int lexan() = 0;
  virtual void match(int token) = 0;
  virtual int insertString(const std::string &text, int token) = 0;
  virtual int insertCharacter(char c, int token) = 0;
  virtual void clear() = 0;
  virtual void dumpTable(const std::string &fileName) = 0;
  virtual void dump(int indent, std::ostream &out) = 0;
  virtual void skip(int n, std::ostream &out) = 0;

protected:
  Clex_analyzer(const std::string &workingDir, const std::string &fileName);

  CSymbolTable *m_symtable = nullptr;
  std::string m_filename;
  int m_tokenvalindex = -1;
  std::ifstream m_file;
  int m_lookahead = -1;
  int m_line_num = 1;
  int m_lastinsert = 0;
  std::string m_workingdir;
  // Spelling of the current token as it stood in the file, and whether it
  // was a quoted string: the parsers take quoted text as a string even where
  // it spells a keyword, and keep the spelling of words such as
  // "objectClasses" that stand for a keyword.
  std::string m_rawtext;
  bool m_quoted = false;
};

class WEV_EXPORT SchemaLexan : public Clex_analyzer {
public:
  // Opens workingDir + "/" + fileName; a file that cannot be opened, or is
  // no regular file, leaves fileIsOpen() false and lexan() returning DONE.
  SchemaLexan(const std::string &workingDir, const std::string &fileName);
  ~SchemaLexan() override;
  SchemaLexan(const SchemaLexan &) = delete;
  SchemaLexan &operator=(const SchemaLexan &) = delete;

  int getLineNumber() override;
  std::string getFileName() override;
  std::string getWorkingDir() override;
  bool isString(int index) override;
  bool isCharacter(int index) override;
  int getCurrentToken() override;
  int getTokenValIndex() override;
  bool getStringValue(int index, std::string &text) override;
  bool getCharValue(int index, char &c) override;
  int lookUp(int token, int start) override;
  int lexan() override;
  void match(int token) override;
  int insertString(const std::string &text, int token) override;
  int insertCharacter(char c, int token) override;
  void clear() override;
  void dumpTable(const std::string &fileName) override;
  void dump(int indent, std::ostream &out) override;
  void skip(int n, std::ostream &out) override;

  bool fileIsOpen();
  // Whether the input ended in a read error rather than at its end.
  bool readFailed() const { return m_failed; }
  static bool isValidCharacter(char c);

  // The current token's text as written in the file ("" for a token
  // without text) and whether it was quoted.
  const std::string &getRawText() const { return m_rawtext; }
  bool isQuoted() const { return m_quoted; }

private:
  int readChar();
  void unreadChar(int c);
  int finishToken(std::string text, int token, bool quoted);
  bool m_ended = false;
  bool m_failed = false;
  int m_pushback = -1;
};

#endif
