/*
 * catalog_test.cpp - finding catalogs through NLSPATH and the language,
 * reading catalog files (damaged ones too), the cache and its holders,
 * texts in other code sets, and concurrent use.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "textsvc/catalog/tests/cat_writer.h"
#include "textsvc/include/tis_catalog.h"
#include "textsvc/tests/tis_test_env.h"

namespace {

using cattest::CatalogImage;
using cattest::write_catalog;
using cattest::write_one;

class CatalogTest : public tistest::TisTest {
protected:
  void SetUp() override {
    tistest::TisTest::SetUp();
    unsetenv("LC_ALL");
    setenv("LC_CTYPE", "C", 1);
    for (const char *v : {"NLSPATH", "LANG", "LC_MESSAGES"}) unsetenv(v);
    char buf[4096];
    cwd_ = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    for (tis_catd_t c : held_) tis_catclose(c);
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    unsetenv("NLSPATH");
    tistest::TisTest::TearDown();
  }
  std::string path(const std::string &rel) const { return dir_.path() + "/" + rel; }
  // Opens and remembers the descriptor for closing.
  tis_catd_t cat(const char *name, int flags = 0, const char *lang = nullptr) {
    tis_catd_t c = tis_catopen(name, flags, lang);
    if (c) held_.push_back(c);
    return c;
  }
  std::string text_of(tis_catd_t c, int set = 1, int n = 1) {
    const char *t = tis_catgets(c, set, n, "(none)", utf8_cs);
    return t ? t : "(null)";
  }
  // Writes, opens, reads and closes count catalogs named prefix0, prefix1...
  void openAndClose(const std::string &prefix, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = prefix + std::to_string(i);
      write_one(path(name + ".cat"), name);
      tis_catd_t c = tis_catopen(name.c_str(), 0, nullptr);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(text_of(c), name);
      tis_catclose(c);
    }
  }
  tistest::ScratchDir dir_;
  std::string cwd_;
  std::vector<tis_catd_t> held_;
};

TEST_F(CatalogTest, WithoutNlspathOrLangOpensTheNameDotCatHere) {
  write_one(path("x.cat"), "here");
  tis_catd_t c = cat("x");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text_of(c), "here");
  EXPECT_EQ(cat("absent"), nullptr);
  EXPECT_EQ(cat(""), nullptr);
  EXPECT_EQ(cat(nullptr), nullptr);
}

TEST_F(CatalogTest, LanguageVariantsAreTriedInOrder) {
  struct Case {
    std::vector<std::string> present;
    int flags;
    std::string expected; // the variant found, or "" for none
  } cases[] = {
      {{"de_DE", "de", "C"}, 0, "de_DE"},
      {{"de", "C"}, 0, "de"},
      {{"C"}, 0, "C"},
      {{"de", "C"}, TIS_CAT_NO_SHORT, "de"}, // the canonical language is de too
      {{"de", "C"}, TIS_CAT_NO_SHORT | TIS_CAT_NO_CANON, "C"},
      {{"C"}, TIS_CAT_NO_C, ""},
  };
  int round = 0;
  for (const Case &c : cases) {
    const std::string base = "r" + std::to_string(round++);
    for (const std::string &v : c.present) write_one(path(base + "/" + v + "/m.cat"), v);
    setenv("NLSPATH", (path(base) + "/%L/%N.cat").c_str(), 1);
    setenv("LANG", "de_DE.ISO8859-1", 1);
    tis_catd_t d = cat("m", c.flags);
    if (c.expected.empty()) {
      EXPECT_EQ(d, nullptr) << base;
    } else {
      ASSERT_NE(d, nullptr) << base;
      EXPECT_EQ(text_of(d), c.expected) << base;
    }
  }
}

TEST_F(CatalogTest, LanguageComesFromLcAllOrLcMessagesWhenAsked) {
  for (const char *v : {"fr_CA", "fr", "fr_FR", "de", "C"}) write_one(path(std::string(v) + "/m.cat"), v);
  setenv("NLSPATH", (dir_.path() + "/%L/%N.cat").c_str(), 1);
  setenv("LANG", "de", 1);
  setenv("LC_MESSAGES", "fr_FR", 1);
  EXPECT_EQ(text_of(cat("m", TIS_CAT_LC_MESSAGES)), "fr_FR");
  setenv("LC_ALL", "fr_ca.utf8", 1);
  EXPECT_EQ(text_of(cat("m", TIS_CAT_LC_MESSAGES)), "fr_CA");
  EXPECT_EQ(text_of(cat("m", 0)), "de"); // without the flag: LANG
  EXPECT_EQ(text_of(cat("m", 0, "fr")), "fr"); // a given language wins
  unsetenv("LC_ALL");
}

TEST_F(CatalogTest, TemplatesExpandTheLanguageParts) {
  // "english.UTF-8" has no canonical short form, so it keeps its code set.
  write_one(path("english/-/UTF-8/m%x.cat"), "parts");
  write_one(path("d/m.cat"), "second template");
  setenv("NLSPATH", (path("%l/-%t/%c/%N%x.cat") + ";" + path("d/%N.cat")).c_str(), 1);
  EXPECT_EQ(text_of(cat("m", 0, "english.UTF-8")), "parts");
  EXPECT_EQ(text_of(cat("m", 0, "de_DE")), "second template");
}

TEST_F(CatalogTest, ADriveLetterColonDoesNotSplitTheTemplate) {
  // Split at the colon, "C" alone would name this file, which is no
  // catalog, and the open would fail there.
  write_one(path("d/m.cat"), "found");
  std::ofstream(path("C")) << "not a catalog";
  setenv("NLSPATH", ("C:\\nowhere\\%N:" + path("d/%N.cat")).c_str(), 1);
  EXPECT_EQ(text_of(cat("m")), "found");
}

TEST_F(CatalogTest, APathIsOpenedAsGiven) {
  write_one(path("sub/named.file"), "direct");
  EXPECT_EQ(text_of(cat(path("sub/named.file").c_str())), "direct");
  EXPECT_EQ(cat(path("sub/missing").c_str()), nullptr);
}

TEST_F(CatalogTest, DamagedFilesAreNotOpened) {
  CatalogImage good;
  good.sets[1][1] = "x";
  struct Case {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"major2", [&] { CatalogImage i = good; i.major = 2; return i.bytes(); }()},
      {"nosets", [&] { CatalogImage i = good; i.header_sets = 0; return i.bytes(); }()},
      {"toomany", [&] { CatalogImage i = good; i.header_sets = 5; return i.bytes(); }()},
      {"magic", "*revise*" + good.bytes().substr(8)},
      // The first set record's text length (at 28 + 16) claims 4 GB.
      {"huge", good.bytes().substr(0, 44) + std::string(4, '\xff') + good.bytes().substr(48)},
      {"short", good.bytes().substr(0, 20)},
      {"empty", ""},
  };
  for (const Case &c : cases) {
    std::ofstream(path(std::string(c.name) + ".cat"), std::ios::binary) << c.bytes;
    EXPECT_EQ(cat(c.name), nullptr) << c.name;
  }
}

TEST_F(CatalogTest, InvalidSetRecordsAreSkippedAndDoNotCount) {
  CatalogImage i;
  i.sets[2][1] = "set two";
  i.invalid_before = 2;
  write_catalog(path("inv.cat"), i);
  tis_catd_t c = cat("inv");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text_of(c, 2, 1), "set two");
}

TEST_F(CatalogTest, LooksUpMessagesAcrossSetsAndGaps) {
  CatalogImage i;
  i.sets[1] = {{1, "one"}, {2, "two"}, {9, "nine"}};
  i.sets[3] = {{4, "three.four"}};
  i.sets[7] = {{1, ""}};
  write_catalog(path("g.cat"), i);
  tis_catd_t c = cat("g");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(text_of(c, 1, 9), "nine");
  EXPECT_EQ(text_of(c, 1, 2), "two");
  EXPECT_EQ(text_of(c, 3, 4), "three.four");
  EXPECT_EQ(text_of(c, 7, 1), "");
  const char *def = "default";
  for (auto [set, n] : {std::pair{1, 3}, {2, 1}, {1, 0}, {-1, 1}, {3, -4}, {8, 1}})
    EXPECT_EQ(tis_catgets(c, set, n, def, nullptr), def) << set << "," << n;
  EXPECT_EQ(tis_catgets(nullptr, 1, 1, def, nullptr), def);
}

TEST_F(CatalogTest, TheCacheCountsItsHolders) {
  write_one(path("h.cat"), "held");
  tis_catd_t a = tis_catopen("h", 0, nullptr);
  tis_catd_t b = tis_catopen("h", 0, nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(tis_catclose(a), 0);
  EXPECT_EQ(text_of(b), "held"); // the second holder still has it
  EXPECT_EQ(tis_catclose(b), 0);
  EXPECT_EQ(tis_catclose(b), -1);
  EXPECT_EQ(tis_catclose(nullptr), -1);
}

// A closed catalog stays cached, with its texts, while free slots remain:
// opening another must not evict it (its texts were freed under a caller
// that had just printed one).
TEST_F(CatalogTest, AClosedCatalogStaysCachedWhileSlotsRemain) {
  write_one(path("first.cat"), "first text");
  tis_catd_t first = tis_catopen("first", 0, nullptr);
  ASSERT_NE(first, nullptr);
  const char *text = tis_catgets(first, 1, 1, "", utf8_cs);
  ASSERT_EQ(tis_catclose(first), 0);
  // Only the cache can serve it now.
  ASSERT_EQ(unlink(path("first.cat").c_str()), 0);
  // Nine more fill the ten slots, never more than one held at a time.
  openAndClose("o", 9);
  EXPECT_STREQ(text, "first text");
  tis_catd_t again = cat("first");
  EXPECT_EQ(again, first) << "served from the cache";
  EXPECT_EQ(tis_catgets(again, 1, 1, "", utf8_cs), text);
}

TEST_F(CatalogTest, AHeldCatalogSurvivesEvictionOfOthers) {
  write_one(path("keep.cat"), "kept text");
  tis_catd_t keep = cat("keep");
  ASSERT_NE(keep, nullptr);
  const char *text = tis_catgets(keep, 1, 1, "", utf8_cs);
  // Far more catalogs than the cache has slots, each closed at once, so
  // they are evicted in turn; the held one must stay.
  openAndClose("e", 60);
  EXPECT_STREQ(text, "kept text");
  EXPECT_EQ(text_of(keep), "kept text");
}

TEST_F(CatalogTest, TextsInTheDefaultUtf8AndOtherCodeSets) {
  setenv("TIS_CODESET", "ISO8859-1", 1);
  tis_uninit();
  write_one(path("cs.cat"), "Gr\xc3\xbc\xc3\x9f" "e");
  tis_catd_t c = cat("cs");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(tis_catgets(c, 1, 1, "", nullptr), "Gr\xfc\xdf" "e");
  EXPECT_STREQ(tis_catgets(c, 1, 1, "", utf8_cs), "Gr\xc3\xbc\xc3\x9f" "e");
  EXPECT_STREQ(tis_catgets(c, 1, 1, "", open("ISO8859-1")), "Gr\xfc\xdf" "e");
  EXPECT_STREQ(tis_catgets(c, 1, 1, "", open("ISO8859-5")), "Gr??e");
  unsetenv("TIS_CODESET");
}

TEST_F(CatalogTest, IntegerDescriptors) {
  write_one(path("t.cat"), "tmf");
  const int d = tmf_catopen("t", 0);
  ASSERT_GE(d, 0);
  EXPECT_STREQ(tmf_catgets(d, 1, 1, "x"), "tmf");
  const char *def = "def";
  EXPECT_EQ(tmf_catgets(-1, 1, 1, def), def);
  EXPECT_EQ(tmf_catgets(d + 100, 1, 1, def), def);
  EXPECT_EQ(tmf_catclose(d), 0);
  EXPECT_EQ(tmf_catclose(d), -1);
  EXPECT_EQ(tmf_catclose(-1), -1);
  EXPECT_EQ(tmf_catopen("absent", 0), -1);
}

TEST_F(CatalogTest, ConcurrentOpensLookUpsAndClosesAreSafe) {
  constexpr int kCatalogs = 25; // more than the cache holds at first
  for (int i = 0; i < kCatalogs; ++i) {
    CatalogImage img;
    for (int n = 1; n <= 20; ++n) img.sets[1 + n % 3][n] = "c" + std::to_string(i) + "m" + std::to_string(n);
    write_catalog(path("p" + std::to_string(i) + ".cat"), img);
  }
  tis_cs_t latin1 = open("ISO8859-1");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 300; ++k) {
        const int i = (t * 7 + k) % kCatalogs, n = 1 + k % 20;
        tis_catd_t c = tis_catopen(("p" + std::to_string(i)).c_str(), 0, nullptr);
        if (c == nullptr) {
          ++wrong;
          continue;
        }
        const std::string want = "c" + std::to_string(i) + "m" + std::to_string(n);
        const char *got = tis_catgets(c, 1 + n % 3, n, "", k % 2 ? nullptr : utf8_cs);
        if (want != got) ++wrong;
        (void)tis_catgets(c, 1 + n % 3, n, "", latin1);
        tis_catclose(c);
      }
    });
  for (auto &th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

} // namespace
