// Format-information files, the name tables they fill, and the two
// renderings of a record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "trace/tool/tfi.h"
#include "trace/tool/tracectl.h"
#include "trace/tests/tfi_sample.h"

namespace {


class TfiFiles : public ::testing::Test {
 protected:
  // Gives each test an empty directory of its own, which TRCTFIDIR names, so a test decides
  // exactly which format files the loader finds.
  void SetUp() override {
    char tmpl[] = "/tmp/wevtfi.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    setenv("TRCTFIDIR", dir.c_str(), 1);
    memset(&header, 0, sizeof header);
    // Seven dots and a terminator fill the eight bytes of a slot. With this filling a load reports
    // no build level mismatch, which SyntaxErrors relies on when it compares the whole of stderr.
    for (auto& slot : header.bldLvl) memcpy(slot, ".......", 8);
    // The option is a global, so a value set earlier in the process would otherwise carry over
    // into this test.
    trctool::tfiDirOption.clear();
  }
  void TearDown() override {
    unsetenv("TRCTFIDIR");
    (void)!system(("rm -rf '" + dir + "'").c_str());
  }
  void file(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
  }
  // Loads the names for the header and returns the loader's code. Stderr is captured on every
  // call, so expected complaints stay out of the test log even when the caller passes no string.
  int load(std::string* err = nullptr) {
    testing::internal::CaptureStderr();
    int rc = trcRecToStrInit(&header);
    std::string e = testing::internal::GetCapturedStderr();
    if (err) *err = e;
    return rc;
  }
  std::string dir;
  trcHeader header;
};

// A record with its payload directly behind it, as the renderers expect to read it. The length
// field counts 44 bytes plus the payload; a payload must fit the 64 bytes of data, since the
// constructor does not check it.
struct Rec {
  trcRecord r{};
  char data[64] = {};
  Rec(uint32_t word, uint32_t id, const void* payload = nullptr, size_t n = 0) {
    r.length = static_cast<uint32_t>(44 + n);
    r.word = word;
    r.traceId = id;
    r.pid = 1234;
    if (n) memcpy(data, payload, n);
  }
};

TEST_F(TfiFiles, NamesComeFromTheFiles) {
  file("osutil.tfi", tracetest::kOsutilTfi);
  file("ignored.txt", "not a tfi file");
  ASSERT_EQ(load(), 0);
  // The bytes spell out the numbers in the text: 0x0320 is product 3 and type 32, and 0x3E010100
  // is component 62, class 1, function 1, last byte 0.
  Rec entry(0x03200000, 0x3E010100);
  EXPECT_EQ(trctool::recordText(&entry, 1, false),
            "\n1\tcei_entry    wevldap OSUTIL fileutils::createFile (3.32.62.1.1.0)\n\tpid 1234\n");
  // Classes count from 1 in file order, and functions from 1 within their class, so 2 and 1 give
  // dirutils::makeDir. The last byte, 5, appears in parentheses; a zero is left out of the flow
  // text.
  Rec second(0x03200000, 0x3E020105);
  EXPECT_EQ(trctool::flowText(&second), "cei_entry    OSUTIL dirutils::makeDir (5)\n");
  // The file has no class 3: the component keeps its name, and class and function become question
  // marks.
  Rec unknown(0x03200000, 0x3E030100);
  EXPECT_EQ(trctool::flowText(&unknown), "cei_entry    OSUTIL ? ::? \n");
  EXPECT_STREQ(trctool::productName(3), "wevldap");
}

TEST_F(TfiFiles, FirstFileToNameANumberWins) {
  file("a.tfi", tracetest::kOsutilTfi);
  // Names product 3 and component 62 a second time, under other names, and adds component 63,
  // which a.tfi lacks.
  file("b.tfi", "tfiversion 1\nbldlvl \"x\"\nproduct other 3\ncomponent OTHER 62\nclass c\nf\ncomponent NEW 63\n");
  ASSERT_EQ(load(), 0);
  // The directory's order decides which file is read first.
  trctool::trcTfiFilenameFactory files;
  // Asks the tool's own directory listing for its first file, because the order of directory
  // entries is not sorted and differs between file systems.
  ASSERT_FALSE(files.isEmpty());
  bool aFirst = files.path() == dir + "/a.tfi";
  Rec rec(0x03200000, 0x3E010100);
  EXPECT_EQ(trctool::flowText(&rec), aFirst ? "cei_entry    OSUTIL fileutils::createFile\n"
                                              : "cei_entry    OTHER c::f\n");
  // 0x3F is component 63. Only b.tfi names it, so the name must be there whichever file was read
  // first.
  Rec added(0x03200000, 0x3F000000);
  EXPECT_EQ(trctool::flowText(&added), "cei_entry    NEW  ? ::? \n");
}

TEST_F(TfiFiles, SyntaxErrors) {
  struct Case { const char* text; const char* message; int line; };
  const Case cases[] = {
      {"tfiversion 2\n", "Wrong tfiversion; should be 1", 1},
      {"tfiversion 1\n", "internal error: no more entries in file", 0},
      {"tfiversion 1\nproduct p 3\n", "missing bldlvl specification", 2},
      {"bldlvl \"x\"\n", "missing tfiversion specification", 1},
      {"tfiversion 1\nbldlvl \"x\"\nproduct p 0\n", "invalid token", 3},
      {"tfiversion 1\nbldlvl \"x\"\nproduct p 256\n", "Value is out of range", 3},
      {"tfiversion 1\nbldlvl \"x\"name\n", "invalid token", 2},
      {"tfiversion 1\nbldlvl \"x\nproduct", "unexpected end of input", 2},
      {"tfiversion 1\nbldlvl \"x\"\nproduct p 3\nclass c\n", "missing component specification", 4},
      {"tfiversion 1\nbldlvl \"x\"\nproduct p 3\nf\n", "missing class specification", 4},
      {"tfiversion 1\nbldlvl \"x\"\nproduct p 3\nfunction\n",
       "expected 'product', 'component', 'class' or function name", 4},
      {"tfiversion 1\nbldlvl \"x\"\nproduct 3\n", "expected product name", 3},
      {"tfiversion 1\nbldlvl x\n", "expected build level", 2},
  };
  for (const Case& c : cases) {
    // Each case overwrites the same file, so the directory never holds more than the one under
    // test.
    file("t.tfi", c.text);
    std::string err;
    EXPECT_NE(load(&err), 0) << c.text;
    std::string want = std::string(c.message) + "\n";
    if (c.line) want = "file " + dir + "/t.tfi, line " + std::to_string(c.line) + " : " + want;
    EXPECT_EQ(err, want) << c.text;
  }
  // A component right after the version: the version is the product.
  file("t.tfi", "tfiversion 1\nbldlvl \"x\"\ncomponent c 9\nclass k\nf\n");
  EXPECT_EQ(load(), 0);
  // The word's first byte is 1, the tfiversion, and the id starts with component 9.
  Rec rec(0x01200000, 0x09010100);
  EXPECT_EQ(trctool::flowText(&rec), "cei_entry    c    k::f\n");
}

TEST_F(TfiFiles, TooManyClasses) {
  std::string text = "tfiversion 1\nbldlvl \"x\"\nproduct p 3\ncomponent c 1\n";
  // A class number has one byte in the trace id and counting starts at 1, so 255 is the last that
  // fits and the 256th class must be refused.
  for (int i = 0; i < 256; ++i) text += "class k" + std::to_string(i) + "\n";
  file("t.tfi", text);
  std::string err;
  EXPECT_EQ(load(&err), 3);
  EXPECT_NE(err.find("too many class specifications"), std::string::npos) << err;
}

TEST_F(TfiFiles, DirectorySearch) {
  setenv("TRCTFIDIR", (dir + "/missing").c_str(), 1);
  std::string err;
  EXPECT_EQ(load(&err), 2);
  EXPECT_EQ(err, "Could not open dir in TRCTFIDIR\n");
  // Without TRCTFIDIR the loader turns to the etc directory under WEV_LDAP_HOME.
  unsetenv("TRCTFIDIR");
  setenv("WEV_LDAP_HOME", dir.c_str(), 1);
  ASSERT_EQ(mkdir((dir + "/etc").c_str(), 0700), 0);
  std::ofstream(dir + "/etc/o.tfi") << tracetest::kOsutilTfi;
  EXPECT_EQ(load(), 0);
  EXPECT_STREQ(trctool::productName(3), "wevldap");
  // TearDown clears only TRCTFIDIR, so this variable has to be removed here.
  unsetenv("WEV_LDAP_HOME");
}

TEST_F(TfiFiles, BuildLevelWarning) {
  // Slot 3 belongs to product 3. It says 5.2.0 while the file's level ends in 6.0.0; that is only
  // a warning, and the load still returns 0.
  memcpy(header.bldLvl[3], "5.2.0\0\0\0", 8);
  file("o.tfi", tracetest::kOsutilTfi);
  std::string err;
  EXPECT_EQ(load(&err), 0);
  EXPECT_EQ(err, "file " + dir + "/o.tfi: incorrect bldlvl, it is <6.0.0>.  It should be    5.2.0\n");
}

TEST(TraceRecordText, Renderings) {
  // Drops names loaded by earlier tests and offers no directory to load from, so every name below
  // is a question mark.
  setenv("TRCTFIDIR", "/nonexistent-dir-for-test", 1);
  trctool::namesReset();
  unsetenv("TRCTFIDIR");
  int32_t five = 5, zero = 0;
  // 0x0B is type 11, and the four payload bytes are the return code, shown in decimal and in hex.
  Rec exit5(0x030B0000, 0x3E040100, &five, 4);
  EXPECT_EQ(trctool::recordText(&exit5, 7, false),
            "\n7\tCEI_ERRCODE      ?  ?  ? ::?  (3.11.62.4.1.0)\n\tpid 1234\n\trc = 5 = 0x5\n");
  EXPECT_EQ(trctool::flowText(&exit5), "CEI_ERRCODE      ?    ? ::?  -> 0x5 = 5\n");
  // A zero return code gets no rc line in the full text, but the flow text still shows it.
  Rec exit0(0x03210000, 0x3E040100, &zero, 4);
  EXPECT_EQ(trctool::recordText(&exit0, 1, false),
            "\n1\tcei_exit     ?  ?  ? ::?  (3.33.62.4.1.0)\n\tpid 1234\n");
  EXPECT_EQ(trctool::flowText(&exit0), "cei_exit     ?    ? ::?  -> 0\n");
  const char two[] = "line one\nline two\n";
  // The size leaves out the terminating zero. Each line of the text gets its own tab in the full
  // rendering, while the flow text shows only dots.
  Rec text(0x03400000, 0x3E040100, two, sizeof two - 1);
  text.r.tid = 9;
  text.r.object = 0x1000;
  // With true as the last argument, pid, tid and object follow on the heading line instead of on a
  // line below it.
  EXPECT_EQ(trctool::recordText(&text, 2, true),
            "\n2\tdbg_printf   ?  ?  ? ::?  (3.64.62.4.1.0); pid 1234; tid 9; this 0x1000\n\tline one\n\tline two\n");
  EXPECT_EQ(trctool::flowText(&text), "dbg_printf   ?    ? ::?  ...\n");
  Rec entry(0x03200000, 0x3E040100);
  EXPECT_EQ(trctool::flowText(&entry), "cei_entry    ?    ? ::? \n");
  char out[256];
  // Three bytes come out as hex in groups of two, 4142 and 0a, then as characters, with a dot for
  // the unprintable newline.
  int n = trcBinToStr(3, "AB\n", out);
  EXPECT_EQ(n, static_cast<int>(strlen(out)));
  EXPECT_STREQ(out, "\t4142 0a                                 AB.\n");
}

}  // namespace
