// The schema lexer: token sequences, texts, line numbers, the end of the
// input, UTF-8 in quoted strings and the untouched process locale.
#include "schema/include/schemalexan.h"
#include "schema/tests/schema_test_util.h"

#include <clocale>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using schematest::tokens;
using Tokens = std::vector<schematest::Token>;

// Unscoped enumerators convert to int without a cast, so they fit the int half of a Token next to
// character codes such as '='.
enum {
  ID = SCHEMA_TOKEN_ID,
  NUMBER = SCHEMA_TOKEN_NUMBER,
  NUMBER_LENGTH = SCHEMA_TOKEN_NUMBER_LENGTH,
  BAD = SCHEMA_TOKEN_NUMBER_BAD_LENGTH
};

struct Case {
  const char *input;
  Tokens expected;
};

// Keywords match by exact case: objectClasses gives 1002 with the text "objectclasses", while
// ObjectClasses is a plain ID. Quotes do not shield a keyword, so 'NAME' is 1003 too. A length
// joins its number across a space, so "1.2.3 {64}" becomes "1.2.3{64}"; with {x} the bad token
// ends after the brace and lexing resumes at x.
TEST(SchemaLexan, TokenSequences) {
  const Case cases[] = {
      {"attributetypes=( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name )\n",
       {{1010, "attributetypes"}, {'=', ""}, {'(', ""}, {NUMBER, "2.5.4.3"}, {1003, "NAME"},
        {'(', ""}, {ID, "cn"}, {ID, "commonName"}, {')', ""}, {1005, "SUP"}, {ID, "name"},
        {')', ""}}},
      {"SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768}\n",
       {{1012, "SYNTAX"}, {NUMBER_LENGTH, "1.3.6.1.4.1.1466.115.121.1.15{32768}"}}},
      {"1.2.3 {64}\n", {{NUMBER_LENGTH, "1.2.3{64}"}}},
      {"1.2.3{x}\n", {{BAD, "1.2.3{"}, {ID, "x"}, {'}', ""}}},
      {"objectClasses ObjectClasses\n", {{1002, "objectclasses"}, {ID, "ObjectClasses"}}},
      {"name Name NAME 'NAME'\n", {{ID, "name"}, {ID, "Name"}, {1003, "NAME"}, {1003, "NAME"}}},
      {"-1 _x 2abc\n", {{ID, "-1"}, {'_', ""}, {ID, "x"}, {NUMBER, "2"}, {ID, "abc"}}},
      {"DESC 'a (b) $c' ''\n", {{1004, "DESC"}, {ID, "a (b) $c"}, {ID, ""}}},
      {"a\r\nb\n", {{ID, "a"}, {'\r', ""}, {ID, "b"}}},
      {"# only a comment\nREVERSE APPROX LENGTH\n", {{1026, "REVERSE"}, {1025, "APPROX"},
                                                     {1024, "LENGTH"}}},
      // A token at the very end of the input is kept.
      {"NAME cn", {{1003, "NAME"}, {ID, "cn"}}},
      {"SUP 2.5.6.0", {{1005, "SUP"}, {NUMBER, "2.5.6.0"}}},
      {"x 'unterminated", {{ID, "x"}, {ID, "unterminated"}}},
      // Quoted strings carry UTF-8; outside quotes such a byte stands alone.
      {"DESC 'Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac'\n", {{1004, "DESC"}, {ID, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"}}},
      {"\xc3\n", {{static_cast<signed char>(0xc3), ""}}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, tokens(c.input)) << "input: " << c.input;
}

TEST(SchemaLexan, LineNumbersStateAndTable) {
  schematest::SchemaDir dir;
  dir.write("f", "# comment\n\ncn sn\n");
  SchemaLexan lx(dir.path, "f");
  ASSERT_TRUE(lx.fileIsOpen());
  // No token has been read yet, so there is no current one.
  EXPECT_EQ(-1, lx.getCurrentToken());
  EXPECT_EQ(ID, lx.lexan());
  EXPECT_EQ(3, lx.getLineNumber());
  EXPECT_EQ(ID, lx.lexan());
  // Each new text takes the place of the previous one after the keywords.
  EXPECT_TRUE(lx.isString(25));
  std::string s;
  EXPECT_TRUE(lx.getStringValue(25, s));
  EXPECT_EQ("sn", s);
  // "cn" and "sn" both went to slot 25, the second over the first, so slot 26 was not filled.
  EXPECT_FALSE(lx.isString(26));
  EXPECT_EQ(SCHEMA_TOKEN_DONE, lx.lexan());
  EXPECT_EQ(-1, lx.getTokenValIndex());
  // At the end of the input lexan returns DONE but the current token stays at the last real one.
  // That is why match(ID) can still succeed here and then move on to DONE.
  EXPECT_EQ(ID, lx.getCurrentToken());  // lexan leaves the current token
  lx.match(ID);
  EXPECT_EQ(SCHEMA_TOKEN_DONE, lx.getCurrentToken());  // match does not
  EXPECT_FALSE(lx.fileIsOpen());

  std::ostringstream out;
  lx.dump(1, out);
  // Position 0 pins the start of the dump and leaves the symbol table rows after it open.
  EXPECT_EQ(0u, out.str().find("\tSchemaLexan\n\t{ \n\t  m_filename \"f\"\n\t  m_tokenvalindex -1\n"
                               "\t  m_line_num 4\n\t  m_lookahead 260\n\t  m_symtable \n"
                               "\t\tCSymbolTable\n"))
      << out.str();
}

// A missing file acts like an empty one: DONE comes at once and again on a repeated call, so a
// caller has to ask fileIsOpen to tell them apart.
TEST(SchemaLexan, EmptyAndMissingFiles) {
  schematest::SchemaDir dir;
  dir.write("empty", "");
  SchemaLexan empty(dir.path, "empty");
  EXPECT_EQ(SCHEMA_TOKEN_DONE, empty.lexan());
  EXPECT_EQ(-1, empty.getTokenValIndex());
  EXPECT_EQ(-1, empty.getCurrentToken());

  SchemaLexan missing(dir.path, "nothing-here");
  EXPECT_FALSE(missing.fileIsOpen());
  EXPECT_EQ(SCHEMA_TOKEN_DONE, missing.lexan());
  EXPECT_EQ(SCHEMA_TOKEN_DONE, missing.lexan());
}

TEST(SchemaLexan, ClearKeepsTheCurrentText) {
  schematest::SchemaDir dir;
  dir.write("f", "word more\n");
  SchemaLexan lx(dir.path, "f");
  lx.lexan();
  // "word" holds slot 25, so the inserted text goes to 26. The clear below drops that entry but
  // keeps slot 25 and its index, and reading goes on with "more".
  EXPECT_EQ(26, lx.insertString("extra", 7));
  lx.clear();
  EXPECT_EQ(25, lx.getTokenValIndex());
  std::string s;
  EXPECT_TRUE(lx.getStringValue(lx.getTokenValIndex(), s));
  EXPECT_EQ("word", s);
  EXPECT_EQ(ID, lx.lexan());
  EXPECT_TRUE(lx.getStringValue(lx.getTokenValIndex(), s));
  EXPECT_EQ("more", s);
  EXPECT_EQ(-1, lx.lookUp(7, 0));
}

TEST(SchemaLexan, LeavesTheProcessLocaleAlone) {
  const char *before = setlocale(LC_ALL, nullptr);
  // The text is copied because a later setlocale call may overwrite the string the pointer refers
  // to.
  std::string saved = before ? before : "";
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr) << "no C.UTF-8 locale";
  {
    schematest::SchemaDir dir;
    dir.write("f", "NAME 'x'\n");
    SchemaLexan lx(dir.path, "f");
    // The inner scope ends before the last check, so the constructor, lexan and the destructor are
    // all covered.
    EXPECT_STREQ("C.UTF-8", setlocale(LC_ALL, nullptr));
    lx.lexan();
  }
  EXPECT_STREQ("C.UTF-8", setlocale(LC_ALL, nullptr));
  setlocale(LC_ALL, saved.c_str());
}

TEST(SchemaLexan, IsValidCharacter) {
  EXPECT_TRUE(SchemaLexan::isValidCharacter('a'));
  EXPECT_TRUE(SchemaLexan::isValidCharacter('\x7f'));
  // 0x7f is the last accepted value and 0x80 the first refused; where char is signed, the latter
  // arrives as a negative number.
  EXPECT_FALSE(SchemaLexan::isValidCharacter('\x80'));
}

} // namespace
