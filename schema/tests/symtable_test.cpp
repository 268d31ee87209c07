// The symbol table: lookups, removal, pruning, and the dump formats.
#include "schema/include/symtable.h"
#include "schema/tests/schema_test_util.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(SymbolTable, LookupsAreExactAndFirstMatchWins) {
  CSymbolTable t;
  EXPECT_EQ(0, t.getTableSize());
  EXPECT_EQ(0, t.insertValue(std::string("NAME"), 1003, true));
  EXPECT_EQ(1, t.insertValue(std::string("NAME"), 77, false));
  EXPECT_EQ(2, t.insertValue('x', 120, false));
  EXPECT_EQ(3, t.insertValue(std::string("y"), 259, false));
  EXPECT_EQ(0, t.lookUpValue(std::string("NAME")));
  EXPECT_EQ(-1, t.lookUpValue(std::string("name")));
  EXPECT_EQ(-1, t.lookUpValue(std::string("x")));  // a character entry is no text
  EXPECT_EQ(2, t.lookUpValue('x'));
  EXPECT_EQ(-1, t.lookUpValue('y'));  // nor a one-character text a character
  EXPECT_EQ(1, t.lookUp(77, 0));
  EXPECT_EQ(-1, t.lookUp(1003, 1));
  EXPECT_EQ(-1, t.lookUp(1003, -1));
  EXPECT_EQ(-1, t.getTokenValue(-1));
  EXPECT_EQ(120, t.getTokenValue(2));

  std::string s = "unchanged";
  char c = '?';
  EXPECT_FALSE(t.getValue(2, s));
  EXPECT_EQ("unchanged", s);
  EXPECT_TRUE(t.getValue(2, c));
  EXPECT_EQ('x', c);
  EXPECT_FALSE(t.getValue(9, c));
  EXPECT_TRUE(t.isString(3));
  EXPECT_TRUE(t.isCharacter(2));
  EXPECT_FALSE(t.isString(4));

  EXPECT_FALSE(t.removeValue(t.getTableSize()));
  EXPECT_EQ(4, t.getTableSize());
  EXPECT_TRUE(t.removeValue(1));
  EXPECT_EQ(1, t.lookUpValue('x'));
  EXPECT_EQ(3, t.getTableSize());
}

TEST(SymbolTable, DataTypeOnlyStringOrCharacter) {
  CStringEntry e;
  EXPECT_EQ(SYM_TYPE_STRING, e.getDataType());
  EXPECT_FALSE(e.setDataType(4));
  EXPECT_EQ(SYM_TYPE_STRING, e.getDataType());
  EXPECT_TRUE(e.setDataType(SYM_TYPE_CHARACTER));
  CStringEntry copy;
  e.setTokenValue(9);
  e.setReserveWord(true);
  e.setStringValue("abc");
  e.copyEntry(copy);
  EXPECT_EQ(9, copy.getTokenValue());
  EXPECT_TRUE(copy.isReserve());
  EXPECT_EQ("abc", copy.getStringValue());
}

TEST(SymbolTable, ClearKeepsReservedEntriesAndTheOneAsked) {
  auto fill = [](CSymbolTable &t) {
    t.insertValue(std::string("A"), 1, true);
    t.insertValue(std::string("B"), 2, true);
    t.insertValue(std::string("C"), 3, false);
    t.insertValue('D', 4, false);
  };
  CSymbolTable t1;
  fill(t1);
  EXPECT_EQ(2, t1.clear(3));
  ASSERT_EQ(3, t1.getTableSize());
  char c;
  EXPECT_TRUE(t1.getValue(2, c));
  EXPECT_EQ('D', c);
  EXPECT_EQ(4, t1.getTokenValue(2));

  CSymbolTable t2;
  fill(t2);
  EXPECT_EQ(1, t2.clear(1));
  EXPECT_EQ(2, t2.getTableSize());
  EXPECT_EQ(-1, t2.clear(5));  // an invalid index changes nothing
  EXPECT_EQ(2, t2.getTableSize());
}

TEST(SymbolTable, DumpFormats) {
  CSymbolTable empty;
  std::ostringstream e;
  empty.dump(0, e);
  EXPECT_EQ("CSymbolTable\n{ \n  m_lastentry -1\n  m_symtable EMPTY\n}\n", e.str());

  CSymbolTable t;
  t.insertValue(std::string("NAME"), 1003, true);
  std::ostringstream out;
  t.dump(2, out);
  EXPECT_EQ("\t\tCSymbolTable\n\t\t{ \n\t\t  m_lastentry 0\n\t\t  m_symtable \n"
            "\t\t\tCStringEntry\n\t\t\t{ \n\t\t\t  m_data_type 3\n\t\t\t  m_token_value 1003\n"
            "\t\t\t  m_reserve 1\n\t\t\t  m_value \"NAME\"\n\t\t\t}\n\t\t}\n",
            out.str());
}

TEST(SymbolTable, TableDumpReport) {
  schematest::SchemaDir dir;
  CSymbolTable t;
  t.insertValue(std::string("NAME"), 1003, true);
  t.insertValue('(', 40, false);
  ASSERT_TRUE(t.tableDump(dir.file("table.txt")));
  EXPECT_EQ("The Entries of the SymbolTable\n\n"
            "Entry:        0\nTokenValue:   1003\nStringValue:  NAME\nReserveWord:  TRUE\n\n"
            "Entry:        1\nTokenValue:   40\nCharacterValue:  (\nReserveWord:  FALSE\n\n",
            dir.read("table.txt"));
  struct stat st;
  ASSERT_EQ(0, stat(dir.file("table.txt").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  // Dumping again replaces the caller's own file.
  CSymbolTable empty;
  ASSERT_TRUE(empty.tableDump(dir.file("table.txt")));
  EXPECT_EQ("The Entries of the SymbolTable\n\n", dir.read("table.txt"));
}

TEST(SymbolTable, TableDumpNeverWritesThroughLinks) {
  schematest::SchemaDir dir;
  dir.write("victim", "precious\n");
  ASSERT_EQ(0, symlink(dir.file("victim").c_str(), dir.file("sym").c_str()));
  ASSERT_EQ(0, link(dir.file("victim").c_str(), dir.file("hard").c_str()));
  CSymbolTable t;
  t.insertValue(std::string("x"), 1, false);
  EXPECT_FALSE(t.tableDump(dir.file("sym")));
  EXPECT_FALSE(t.tableDump(dir.file("hard")));
  EXPECT_FALSE(t.tableDump(dir.file("missing-dir/table.txt")));
  EXPECT_EQ("precious\n", dir.read("victim"));
}

} // namespace
