/*
 * codeset_api_test.cpp - handles, defaults, names, the aliases file, the
 * table search with link files, the checks of a loaded table, and the
 * simple and allocating conversion functions.
 */
#include <cstdlib>
#include <cstring>

#include "textsvc/tests/tis_test_env.h"

using namespace tistest;

namespace {

std::string table_name(const char *name) {
  char buf[128];
  EXPECT_EQ(get_table_name(name, buf, sizeof buf), 0);
  return buf;
}

} // namespace

TEST_F(TisTest, NamesAreNormalised) {
  setenv("TISDIR", "/nonexistent", 1); // no aliases
  EXPECT_EQ(table_name("ISO8859-1"), "ISO88591");
  EXPECT_EQ(table_name("CP-1252"), "1252");
  EXPECT_EQ(table_name("cp437"), "437");
  EXPECT_EQ(table_name("utf-8"), "UTF8");
  EXPECT_EQ(table_name("EUC-JP"), "EUCJP");
  EXPECT_EQ(table_name("os"), "ANSIX341968"); // the C locale's code set
  char small[5];
  EXPECT_EQ(get_table_name("ISO8859-1", small, sizeof small), 0);
  EXPECT_STREQ(small, "ISO8");
  EXPECT_EQ(get_table_name("x", small, 0), 1);
}

TEST_F(TisTest, AliasesFileMapsNormalisedNames) {
  ScratchDir dir;
  setenv("TISDIR", dir.path().c_str(), 1);
  dir.write("codeset/aliases", "# comment\n#ISO88591 COMMENTED\n  ISO88591\tLATIN1 extra\n"
                               "SJIS OTHER");
  EXPECT_EQ(table_name("iso-8859-1"), "LATIN1");
  // A target that ends the file without a line end is not taken.
  EXPECT_EQ(table_name("SJIS"), "SJIS");
  dir.write("codeset/aliases", "#ISO88591 LATIN1\n");
  EXPECT_EQ(table_name("ISO8859-1"), "ISO88591");
  // The aliases file directly under TISDIR, when codeset/ has none.
  ScratchDir other;
  setenv("TISDIR", other.path().c_str(), 1);
  other.write("aliases", "EUCJP JAPANESE\n");
  EXPECT_EQ(table_name("euc-jp"), "JAPANESE");
}

TEST_F(TisTest, BuildAliasesReachTables) {
  for (const char *name : {"latin1", "windows-1252", "Shift_JIS", "latin9", "UHC"}) {
    tis_cs_t cs = open(name);
    ASSERT_NE(cs, nullptr) << name;
  }
  EXPECT_STREQ(tis_get_cs_name(open("Shift_JIS")), "SJIS");
}

TEST_F(TisTest, DefaultFollowsTisCodeset) {
  setenv("TIS_CODESET", "utf-8", 1);
  EXPECT_EQ(tis_get_def_cs(), utf8_cs);
  EXPECT_EQ(tis_get_def_cs()->table, nullptr);
  tis_uninit();
  setenv("TIS_CODESET", "Shift-JIS", 1);
  EXPECT_STREQ(tis_get_cs_name(nullptr), "SJIS");
  tis_uninit();
  unsetenv("TIS_CODESET"); // the locale's code set: C -> ANSI_X3.4-1968 -> alias
  EXPECT_STREQ(tis_get_cs_name(nullptr), "ISO88591");
  EXPECT_STREQ(os_loc_cs->name, "ISO88591");
}

TEST_F(TisTest, DefaultFallsBackToDefaultTableThenOs) {
  ScratchDir dir;
  setenv("TISDIR", dir.path().c_str(), 1);
  setenv("TIS_CODESET", "NOSUCHSET", 1);
  EXPECT_EQ(tis_get_def_cs(), os_cs);
  tis_uninit();
  dir.write("codeset/DEFAULT", dir.read_table("1252"));
  dir.write("codeset/OSDEFAULT", dir.read_table("ISO88591"));
  EXPECT_STREQ(tis_get_cs_name(nullptr), "1252");
  // The C locale's code set has no table (and no alias) here.
  EXPECT_STREQ(os_loc_cs->name, "ISO88591");
}

TEST_F(TisTest, FreeingTheDefaultRestoresOs) {
  setenv("TIS_CODESET", "EUC-JP", 1);
  tis_cs_t def = tis_get_def_cs();
  ASSERT_NE(def, os_cs);
  tis_cs_free(def);
  EXPECT_EQ(tis_get_def_cs(), os_cs);
  EXPECT_EQ(tis_cs_free(utf8_cs), 0); // built-ins stay
  EXPECT_STREQ(utf8_cs->name, "UTF8");
}

TEST_F(TisTest, DuplicateSharesTheTable) {
  tis_cs_t cs = open("SJIS");
  ASSERT_NE(cs, nullptr);
  from_ucs2(cs, u"\uFFFE");
  tis_cs_t dup = tis_dup_handle(cs);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->table, cs->table);
  EXPECT_EQ(dup->shared, 1);
  EXPECT_EQ(dup->subs, 0);
  uint32_t size = 0;
  EXPECT_EQ(tis_cs_table(dup, &size), cs->table);
  EXPECT_EQ(size, cs->table_size);
  EXPECT_EQ(to_utf8(dup, "\x82\xA0").out, "\xE3\x81\x82");
  tis_cs_free(dup); // must not free the shared image
  EXPECT_EQ(to_utf8(cs, "\x82\xA0").out, "\xE3\x81\x82");
  EXPECT_EQ(tis_check_subs(cs), 1);
  EXPECT_EQ(tis_check_subs(cs), 0);
  EXPECT_EQ(tis_cs_table(utf8_cs, &size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(TisTest, TableSearchOrder) {
  ScratchDir dir;
  const Bytes latin1 = dir.read_table("ISO88591");
  // TISDIR itself when codeset/ does not hold the name.
  setenv("TISDIR", dir.path().c_str(), 1);
  dir.write("MINE", latin1);
  EXPECT_NE(open("MINE"), nullptr);
  // BINDIR/../generic/codeset when TISDIR is unset.
  unsetenv("TISDIR");
  dir.write("generic/codeset/THEIRS", latin1);
  dir.write("bin/tool", "");
  setenv("BINDIR", (dir.path() + "/bin").c_str(), 1);
  EXPECT_NE(open("THEIRS"), nullptr);
  // A path is used as it stands.
  EXPECT_NE(open((dir.path() + "/MINE").c_str()), nullptr);
  EXPECT_EQ(tis_cs_new((dir.path() + "/NONE").c_str()), nullptr);
}

TEST_F(TisTest, LinkFilesNameOtherTables) {
  ScratchDir dir;
  setenv("TISDIR", dir.path().c_str(), 1);
  dir.write("codeset/ISO88591", dir.read_table("ISO88591"));
  dir.write("codeset/LINK", "ISO88591\n");
  tis_cs_t cs = tis_cs_new("link");
  ASSERT_NE(cs, nullptr);
  EXPECT_STREQ(cs->name, "ISO88591");
  tis_cs_free(cs);
  // Four hops still reach a table; five do not.
  dir.write("codeset/L1", " LINK\n");
  dir.write("codeset/L2", "L1");
  dir.write("codeset/L3", "L2\r\n");
  cs = tis_cs_new("L3");
  EXPECT_NE(cs, nullptr);
  tis_cs_free(cs);
  dir.write("codeset/L4", "L3");
  EXPECT_EQ(tis_cs_new("L4"), nullptr);
  // A file one byte short of a header is a link, not a table.
  Bytes shorty = dir.read_table("ISO88591").substr(0, 0x6DF);
  dir.write("codeset/SHORT", shorty);
  EXPECT_EQ(tis_cs_new("SHORT"), nullptr);
}

namespace {

struct Corruption {
  const char *what;
  const char *table;
  size_t offset;
  Bytes bytes;
};

// Each places an index or length of the table outside its image.
const Corruption kCorruptions[] = {
    {"section offset past the end", "ISO88591", 0x00, Bytes("\x7F\xFF\xFF\xFF", 4)},
    {"single-byte from-UCS row", "ISO88591", 0xE0 + 2 * 0x20, "\xFF\xFE"},
    {"double-byte from-UCS row", "SJIS", 0xE0 + 2 * 0x4E, "\xFF\xF0"},
    {"double-byte lead-byte row", "SJIS", 0x2E0 + 2 * 0x82, "\xFF\xF0"},
    {"double-byte single-byte row", "SJIS", 0x2E0, "\xFF\xF0"},
    {"multi-byte trie root", "EUCJP", 0x2E0 + 2 * 0xA4, "\xFF\xF0"},
    {"multi-byte length 0", "EUCJP", 0x4E0 + 0xA4, Bytes("\x00", 1)},
    {"multi-byte length beyond a prefix", "EUCJP", 0x4E0 + 0xA4, "\x20"},
    {"multi-byte from-UCS row", "EUCJP", 0xE0 + 2 * 0x4E, "\xFF\xF0"},
    {"EBCDIC single-byte from-UCS row", "IBM1047", 0xE0 + 2 * 0x20, "\xFF\xFE"},
    {"EBCDIC double-byte lead-byte row", "IBM939", 0x2E0 + 2 * 0x41, "\xFF\xF0"},
    {"GB18030 section past the end", "GB18030", 0x26, "\xFF\xF0"},
    {"GB18030 range records past the end", "GB18030", 0x6E0 + 16, "\x7F\xFF\xFF\xF0"},
    {"GB18030 page index past the end", "GB18030", 0x6E0 + 4, "\x7F\xFF\xFF\xF0"},
    {"GB18030 value array past the end", "GB18030", 0x6E0 + 24, "\x7F\xFF\xFF\xF0"},
};

class CorruptTables : public TisTest, public ::testing::WithParamInterface<Corruption> {};

void PrintTo(const Corruption &c, std::ostream *os) { *os << c.what; }

} // namespace

TEST_P(CorruptTables, AreRefusedWhenLoaded) {
  const Corruption &c = GetParam();
  ScratchDir dir;
  Bytes t = dir.read_table(c.table);
  dir.write("GOOD", t);
  t.replace(c.offset, c.bytes.size(), c.bytes);
  dir.write("BAD", t);
  tis_cs_t good = tis_cs_new((dir.path() + "/GOOD").c_str());
  EXPECT_NE(good, nullptr);
  tis_cs_free(good);
  EXPECT_EQ(tis_cs_new((dir.path() + "/BAD").c_str()), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CorruptTables, ::testing::ValuesIn(kCorruptions));

// A trie node or prefix record reached only deep inside the table, and a
// table cut short, are refused too.
TEST_F(TisTest, DeepTableIndexesAreChecked) {
  ScratchDir dir;
  const Bytes t = dir.read_table("EUCJP");
  const uint32_t s = 0x6E0;
  auto be16 = [&](size_t at) { return unsigned((unsigned char)t[at] << 8 | (unsigned char)t[at + 1]); };
  // Second level of the three-byte lead 0x8F: its first entry names a node.
  const unsigned root = be16(0x2E0 + 2 * 0x8F);
  const size_t node = s + 4 * root;
  Bytes bad = t;
  bad[node + 4] = '\xFF';
  bad[node + 5] = '\xF0';
  dir.write("DEEP", bad);
  EXPECT_EQ(tis_cs_new((dir.path() + "/DEEP").c_str()), nullptr);
  // The prefix record of U+4E02 (0x8F 0xB0 0xA1).
  const unsigned row = be16(0xE0 + 2 * 0x4E);
  const size_t entry = s + 4 * row + 4 * 0x02;
  bad = t;
  bad[entry] = '\x7F';
  bad[entry + 1] = '\xFF';
  dir.write("PREFIX", bad);
  EXPECT_EQ(tis_cs_new((dir.path() + "/PREFIX").c_str()), nullptr);
  dir.write("CUT", t.substr(0, t.size() / 2));
  EXPECT_EQ(tis_cs_new((dir.path() + "/CUT").c_str()), nullptr);
}

TEST_F(TisTest, SimpleConversionsTerminateAndCut) {
  tis_cs_t cs = open("ISO88591");
  ASSERT_NE(cs, nullptr);
  char out[16];
  std::memset(out, 'X', sizeof out);
  EXPECT_EQ(tis_to_utf8(cs, "abc", -1, out, 4), 4);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(tis_to_utf8(cs, "abc", -1, out, 3), 3);
  EXPECT_STREQ(out, "ab");
  std::memset(out, 'X', sizeof out);
  EXPECT_EQ(tis_to_utf8(cs, "\xE9\xE8z", 3, out, 10), 5);
  EXPECT_EQ(std::string(out, 6), "\xC3\xA9\xC3\xA8zX");
  EXPECT_EQ(tis_to_utf8(cs, "abc", 3, out, 0), 0);
  // Cut at a character boundary, NUL still written.
  EXPECT_EQ(tis_to_utf8(cs, "a\xE9", -1, out, 3), 2);
  EXPECT_STREQ(out, "a");
  EXPECT_EQ(tis_from_utf8(cs, "\xC3\xA9t\xC3", -1, out, sizeof out), 3);
  EXPECT_STREQ(out, "\xE9t"); // the cut character at the end is dropped
  tis_wchar_t w[8];
  EXPECT_EQ(tis_to_ucs2(cs, "\xE9" "a", -1, w, 8), 3);
  EXPECT_EQ(w[0], 0xE9);
  EXPECT_EQ(w[2], 0);
  const tis_wchar_t wide[] = {0x20AC, 'b', 0};
  EXPECT_EQ(tis_from_ucs2(cs, wide, -1, out, sizeof out), 3);
  EXPECT_STREQ(out, "?b");
  EXPECT_EQ(tis_check_subs(cs), 1);
}

// A malformed sequence in the middle no longer ends the text.
TEST_F(TisTest, SimpleConversionKeepsTextAfterMalformedUtf8) {
  tis_wchar_t w[8];
  EXPECT_EQ(tis_to_ucs2(utf8_cs, "A\xC0\x80" "B", -1, w, 8), 4);
  EXPECT_EQ(w[0], 'A');
  EXPECT_EQ(w[1], '?');
  EXPECT_EQ(w[2], 'B');
  EXPECT_EQ(tis_check_subs(utf8_cs), 1);
}

TEST_F(TisTest, AllocatingConversions) {
  tis_cs_t sjis = open("SJIS"), eucjp = open("EUCJP");
  ASSERT_TRUE(sjis && eucjp);
  int n = 0;
  char *u = tis_tou_alloc(sjis, "\x82\xA0x", 3, &n);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(std::string(u, n), "\xE3\x81\x82x");
  char *s = tis_fromu_alloc(sjis, u, n, &n);
  EXPECT_EQ(std::string(s, n), "\x82\xA0x");
  tis_free(u);
  tis_free(s);
  char *conv = tis_strconv(sjis, eucjp, "\x82\xA0z", nullptr);
  EXPECT_STREQ(conv, "\xA4\xA2z");
  tis_free(conv);
  char *buffer = nullptr;
  char *su = tis_s2u(sjis, "\x82\xA0", &buffer);
  EXPECT_EQ(su, buffer);
  EXPECT_STREQ(su, "\xE3\x81\x82");
  EXPECT_STREQ(tis_u2s(eucjp, su, &buffer), "\xA4\xA2"); // reuses the buffer
  tis_free(buffer);
  char *empty = tis_s2u(sjis, nullptr, nullptr);
  EXPECT_STREQ(empty, "");
  tis_free(empty);
}

TEST_F(TisTest, DirectoryAndCatalogPathSettings) {
  tis_set_dir("/opt/x");
  EXPECT_STREQ(tis_get_dir(), "/opt/x");
  EXPECT_STREQ(tisdir, "TISDIR=/opt/x");
  unsetenv("NLSPATH");
  EXPECT_STREQ(tis_get_nlspath(), "");
  EXPECT_EQ(tis_prepend_nlspath("/a/%N"), 0);
  EXPECT_STREQ(tis_get_nlspath(), "/a/%N:");
  tis_set_nlspath("/b/%N");
  EXPECT_EQ(tis_prepend_nlspath("/a/%N"), 0);
  EXPECT_STREQ(tis_get_nlspath(), "/a/%N:/b/%N");
  EXPECT_STREQ(tis_version, "TIS Version 2.4");
}
