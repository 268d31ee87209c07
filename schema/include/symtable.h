// symtable.h - the general symbol table of libsymparse.
//
// An ordered list of entries, each a byte string or a single character with
// a token value and a reserved-word flag. The schema lexer keeps its keywords
// here as reserved entries and the text of the token it read last as an
// ordinary one; callers address entries by their position (from 0). Texts
// compare byte for byte, nothing folds letter case, and every lookup returns
// the first match in table order. A table is used by one thread at a time.
#ifndef WEV_SCHEMA_SYMTABLE_H
#define WEV_SCHEMA_SYMTABLE_H

#include "include/wev_export.h"

#include <ostream>
#include <string>
#include <vector>

// Kinds of value an entry holds.
enum {
  SYM_TYPE_NONE = 1,
  SYM_TYPE_STRING = 3,
  SYM_TYPE_CHARACTER = 5
};

class WEV_EXPORT CEntry {
public:
  CEntry() = default;
  virtual ~CEntry();
  // Copies token value, reserved flag and data type (in that order) into
  // target, which must be an entry of the same kind.
  virtual void copyEntry(CEntry &target);

  int getDataType() const;
  int getTokenValue() const;
  bool isReserve() const;
  // Only SYM_TYPE_STRING and SYM_TYPE_CHARACTER are accepted.
  bool setDataType(int type);
  void setTokenValue(int token);
  void setReserveWord(bool reserved);

  // Writes n TAB characters.
  static void skip(int n, std::ostream &out);

protected:
  // Writes the seven-line dump of an entry whose value text is given.
  void dumpAs(const char *className, const std::string &value, int indent,
              std::ostream &out) const;

  int m_token_value = 1;
  int m_data_type = SYM_TYPE_NONE;
  bool m_reserve = false;
};

class WEV_EXPORT CCharacterEntry : public CEntry {
public:
  CCharacterEntry();
  ~CCharacterEntry() override;
  void copyEntry(CEntry &target) override;
  char getCharacterValue() const;
  void setCharacterValue(char c);
  void dump(int indent, std::ostream &out) const;

private:
  char m_value = 0;
};

class WEV_EXPORT CStringEntry : public CEntry {
public:
  CStringEntry();
  ~CStringEntry() override;
  void copyEntry(CEntry &target) override;
  std::string getStringValue() const;
  void setStringValue(const std::string &text);
  void dump(int indent, std::ostream &out) const;

private:
  std::string m_value;
};

class WEV_EXPORT CSymbolTable {
public:
  CSymbolTable();
  virtual ~CSymbolTable();
  CSymbolTable(const CSymbolTable &) = delete;
  CSymbolTable &operator=(const CSymbolTable &) = delete;

  // Append a new entry; returns its index. Duplicates are allowed.
  int insertValue(const std::string &text, int token, bool reserved);
  int insertValue(char c, int token, bool reserved);

  // Index of the first string (character) entry equal to the value; -1.
  int lookUpValue(const std::string &text) const;
  int lookUpValue(char c) const;
  // Index of the first entry at or after start with that token value; -1
  // when start is not a valid index or nothing matches.
  int lookUp(int token, int start) const;

  int getTokenValue(int index) const;
  // Copy the value of a string (character) entry; false for an invalid
  // index or an entry of the other kind, out then unchanged.
  bool getValue(int index, std::string &out) const;
  bool getValue(int index, char &out) const;
  bool isString(int index) const;
  bool isCharacter(int index) const;
  bool isInRange(int index) const;
  int getTableSize() const;

  bool removeValue(int index);
  // Keeps the reserved entries and the entry at index (moved to the end
  // unless reserved); returns the kept entry's new index, or -1 (and
  // changes nothing) for an invalid index.
  int clear(int index);

  // Writes the table-dump report into fileName. The file is created for
  // the caller only (mode 0600) and never through a symbolic link; an
  // existing file is reused only when it is a plain file of our own with
  // no other links. Returns false when nothing could be written.
  bool tableDump(const std::string &fileName) const;
  void dump(int indent, std::ostream &out) const;
  static void skip(int n, std::ostream &out);

private:
  int m_lastentry = -1;
  std::vector<CEntry *> m_symtable;
};

#endif
