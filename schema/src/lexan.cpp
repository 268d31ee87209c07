// lexan.cpp - SchemaLexan: reading a schema file into tokens.
//
// Unlike the first releases, a token that the end of the file cuts off is
// still returned (the next call gives DONE), quoted strings carry UTF-8
// and other bytes of 0x80 and above, and no locale is switched.
#include "schema/include/schemalexan.h"
#include "schema/common/trace_scope.h"
#include "schema/src/cclass.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using schematrace::Scope;
using schematrace::Scope43;

namespace {

// Words standing for keywords that are stored in another spelling.
struct Alias {
  const char *word;
  const char *keyword;
};
const Alias kAliases[] = {
    {"objectClasses", "objectclasses"},
    {"attributeTypes", "attributetypes"},
    {"ORVattributeTypes", "ORVAttributetypes"},
};

// Only a regular file is a schema file: a directory would read as an empty
// one and a FIFO would block. The test opens without blocking.
bool isRegularFile(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

bool inWord(int c) { return schemac::isAlnum(c) || c == '_' || c == '-'; }

bool inQuoted(int c) {
  return (inWord(c) || c == '\t' || c == ' ' || schemac::isPunct(c) || c >= 0x80) && c != '\'';
}

} // namespace

Clex_analyzer::Clex_analyzer(const std::string &workingDir, const std::string &fileName)
    : m_filename(fileName), m_workingdir(workingDir) {}

Clex_analyzer::~Clex_analyzer() = default;

SchemaLexan::SchemaLexan(const std::string &workingDir, const std::string &fileName)
    : Clex_analyzer(workingDir, fileName) {
  const std::string path = workingDir + "/" + fileName;
  if (isRegularFile(path))
    m_file.open(path, std::ios::in | std::ios::binary);
  m_file.unsetf(std::ios::skipws);
  m_line_num = 1;
  m_tokenvalindex = -1;
  m_symtable = new SchemaSymbolTable;
  m_lastinsert = m_symtable->getTableSize();
}

SchemaLexan::~SchemaLexan() { delete m_symtable; }

bool SchemaLexan::fileIsOpen() {
  Scope<0x53040B00> t(this);
  return m_file.is_open() && m_file.good();
}

bool SchemaLexan::isValidCharacter(char c) { return static_cast<unsigned char>(c) < 0x80; }

int SchemaLexan::readChar() {
  if (m_pushback >= 0) {
    int c = m_pushback;
    m_pushback = -1;
    return c;
  }
  if (m_ended || !m_file.is_open())
    return -1;
  int c = m_file.get();
  if (c == std::char_traits<char>::eof()) {
    m_ended = true;
    m_failed = m_file.bad();
    return -1;
  }
  return static_cast<unsigned char>(c);
}

void SchemaLexan::unreadChar(int c) {
  if (c >= 0)
    m_pushback = c;
}

int SchemaLexan::finishToken(std::string text, int token, bool quoted) {
  m_rawtext = text;
  m_quoted = quoted;
  int index = m_symtable->lookUpValue(text);
  if (index < 0 && !quoted) {
    for (const Alias &a : kAliases)
      if (text == a.word) {
        index = m_symtable->lookUpValue(std::string(a.keyword));
        break;
      }
  }
  if (index >= 0) {
    m_tokenvalindex = index;
    m_lookahead = m_symtable->getTokenValue(index);
    return m_lookahead;
  }
  // The text of the previous token gives way; keywords never do.
  if (m_lastinsert >= SchemaSymbolTable::kKeywordCount && m_symtable->isInRange(m_lastinsert))
    m_symtable->removeValue(m_lastinsert);
  m_tokenvalindex = m_lastinsert = m_symtable->insertValue(text, token, false);
  m_lookahead = token;
  return m_lookahead;
}

int SchemaLexan::lexan() {
  Scope<0x53040200> t(this);
  int c;
  for (;;) {
    c = readChar();
    if (c < 0) {
      m_tokenvalindex = -1;
      m_rawtext.clear();
      m_quoted = false;
      return t.rc = SCHEMA_TOKEN_DONE;
    }
    if (c == ' ' || c == '\t')
      continue;
    if (c == '\n') {
      ++m_line_num;
      continue;
    }
    if (c == '#') {
      while ((c = readChar()) >= 0 && c != '\n') {
      }
      ++m_line_num;
      continue;
    }
    break;
  }

  if (schemac::isDigit(c)) {
    std::string text(1, static_cast<char>(c));
    while ((c = readChar()) >= 0 && (schemac::isDigit(c) || c == '.'))
      text += static_cast<char>(c);
    while (c == ' ')
      c = readChar();
    int token = SCHEMA_TOKEN_NUMBER;
    if (c == '{') {
      text += '{';
      token = SCHEMA_TOKEN_NUMBER_BAD_LENGTH;
      c = readChar();
      if (schemac::isDigit(c)) {
        do {
          text += static_cast<char>(c);
        } while ((c = readChar()) >= 0 && schemac::isDigit(c));
        if (c == '}') {
          text += '}';
          token = SCHEMA_TOKEN_NUMBER_LENGTH;
          c = -1;  // consumed
        }
      }
    }
    unreadChar(c);
    return t.rc = finishToken(text, token, false);
  }

  if (c == '\'') {
    std::string text;
    while ((c = readChar()) >= 0 && inQuoted(c))
      text += static_cast<char>(c);
    // The closing quote is consumed; anything else that cut the string
    // short is read again as the next token (a newline is then counted).
    if (c != '\'')
      unreadChar(c);
    return t.rc = finishToken(text, SCHEMA_TOKEN_ID, true);
  }

  if (schemac::isAlpha(c) || c == '-') {
    std::string text(1, static_cast<char>(c));
    while ((c = readChar()) >= 0 && inWord(c))
      text += static_cast<char>(c);
    unreadChar(c);
    return t.rc = finishToken(text, SCHEMA_TOKEN_ID, false);
  }

  m_tokenvalindex = -1;
  m_rawtext.clear();
  m_quoted = false;
  m_lookahead = static_cast<signed char>(c);
  return t.rc = m_lookahead;
}

void SchemaLexan::match(int token) {
  Scope<0x53040300> t(this);
  if (!m_symtable) {
    SCHEMA_DEBUG(t, "match: No pointer to symbol table");
    return;
  }
  if (m_lookahead == token)
    m_lookahead = lexan();
}

int SchemaLexan::getLineNumber() {
  Scope<0x53040800> t(this);
  return t.rc = m_line_num;
}

std::string SchemaLexan::getFileName() {
  Scope<0x53040900> t(this);
  return m_filename;
}

std::string SchemaLexan::getWorkingDir() {
  Scope<0x53040A00> t(this);
  return m_workingdir;
}

bool SchemaLexan::isString(int index) { return m_symtable->isString(index); }
bool SchemaLexan::isCharacter(int index) { return m_symtable->isCharacter(index); }
int SchemaLexan::getCurrentToken() { return m_lookahead; }
int SchemaLexan::getTokenValIndex() { return m_tokenvalindex; }

bool SchemaLexan::getStringValue(int index, std::string &text) {
  return m_symtable->getValue(index, text);
}

bool SchemaLexan::getCharValue(int index, char &c) { return m_symtable->getValue(index, c); }

int SchemaLexan::lookUp(int token, int start) {
  Scope<0x53040100> t(this);
  return t.rc = m_symtable->lookUp(token, start);
}

int SchemaLexan::insertString(const std::string &text, int token) {
  Scope<0x53040400> t(this);
  return t.rc = m_symtable->insertValue(text, token, false);
}

int SchemaLexan::insertCharacter(char c, int token) {
  Scope<0x53040500> t(this);
  return t.rc = m_symtable->insertValue(c, token, false);
}

void SchemaLexan::clear() {
  // Without a current text there is no entry to keep; the table stays.
  if (m_tokenvalindex < 0)
    return;
  m_tokenvalindex = m_symtable->clear(m_tokenvalindex);
  m_lastinsert = m_tokenvalindex >= SchemaSymbolTable::kKeywordCount
                     ? m_tokenvalindex
                     : m_symtable->getTableSize();
}

void SchemaLexan::dumpTable(const std::string &fileName) {
  Scope<0x53040600> t(this);
  m_symtable->tableDump(fileName);
}

void SchemaLexan::dump(int indent, std::ostream &out) {
  Scope<0x53040700> t(this);
  auto line = [&](const std::string &text) {
    skip(indent, out);
    out << text << '\n';
  };
  line("SchemaLexan");
  line("{ ");
  line("  m_filename \"" + m_filename + "\"");
  line("  m_tokenvalindex " + std::to_string(m_tokenvalindex));
  line("  m_line_num " + std::to_string(m_line_num));
  line("  m_lookahead " + std::to_string(m_lookahead));
  if (!m_symtable) {
    line("  m_symtable EMPTY");
  } else {
    line("  m_symtable ");
    m_symtable->dump(indent + 1, out);
  }
  line("}");
  out.flush();
}

void SchemaLexan::skip(int n, std::ostream &out) { CSymbolTable::skip(n, out); }
