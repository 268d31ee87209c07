// The reader of input LDIF files: logical lines, file checks, "file:"
// values and the key-stash header.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "offline/include/ldif_reader.h"
#include "security/include/aes_keydata.h"

namespace {

// Writes small LDIF files into a temporary directory of each test's own and checks what the reader
// makes of them. The fixture creates the directory in SetUp and removes it in TearDown; write puts
// a text there byte for byte, and lines reads one through getline until it returns null. The tests
// then cover line folding, the checks made on opening, values taken from file URLs and a failed
// conversion. The key-stash test swaps the global key data for its own and must restore it.
class LdifReader : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ldif-reader-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  std::string write(const char* name, const std::string& text) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Every logical line of a text with the counter after each.
  std::vector<std::pair<std::string, int>> lines(const std::string& text) {
    std::string p = write("in.ldif", text);
    FILE* fp = fopen(p.c_str(), "r");
    std::vector<std::pair<std::string, int>> out;
    // The look-ahead, its pointer, the line buffer and its capacity are declared outside the loop
    // because getline carries them from call to call. Each line is copied out before the next call
    // can reuse the buffer.
    char la[LDIF_LOOKAHEAD_SIZE] = "";
    char* lap = la;
    char* buf = nullptr;
    int counter = 0, error = 0, length = 0, capacity = 0;
    while (char* l = getline(fp, &counter, &error, &length, &capacity, &lap, &buf)) {
      EXPECT_EQ(static_cast<size_t>(length), strlen(l));
      out.emplace_back(l, counter);
    }
    // Null from getline ends the loop on a failure too; an error of 0 shows that it was the end of
    // the file.
    EXPECT_EQ(error, 0);
    free(buf);
    fclose(fp);
    return out;
  }
  std::string dir_;
};

TEST_F(LdifReader, LogicalLines) {
  auto got = lines("dn: cn=a,\n o=b\ncn: x\n\tnot a continuation\n\n# c\n  two spaces\ncn: y");
  std::vector<std::pair<std::string, int>> want = {
      {"dn: cn=a,o=b", 3}, {"cn: x", 4}, {"\tnot a continuation", 5}, {"", 6},
      {"# c two spaces", 8}, {"cn: y", 9}};
  EXPECT_EQ(got, want);
  // The folded line has 13 + 10000 + 4 = 10017 characters, so the buffer has to grow from a
  // capacity of 0 without losing any.
  std::string longv(10000, 'v');
  auto big = lines("description: " + longv + "\n more\ncn: z\n");
  ASSERT_EQ(big.size(), 2u);
  EXPECT_EQ(big[0].first, "description: " + longv + "more");
  EXPECT_EQ(big[1].first, "cn: z");
  EXPECT_TRUE(lines("").empty());
}

TEST_F(LdifReader, OpenChecksFileAndVersion) {
  int match = 0;
  EXPECT_EQ(openLdifFile((dir_ + "/missing").c_str(), &match), nullptr);
  EXPECT_EQ(openLdifFile(dir_.c_str(), &match), nullptr);  // a directory
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"version: 1\ndn: cn=a\ncn: a\n", true},
      {"# comment\n\nversion: 1\n", true},
      {"version: 2\ndn: cn=a\n", false},
      {"dn: cn=a\ncn: a\n", true},
      {"", true},
  };
  for (const Case& c : cases) {
    std::string p = write("v.ldif", c.text);
    FILE* fp = openLdifFile(p.c_str(), &match);
    EXPECT_EQ(fp != nullptr, c.ok) << c.text;
    if (fp) {
      char first[64] = "";
      // The version check has read ahead, in the second case as far as the third line, so the
      // first line read here shows that the stream was rewound.
      if (fgets(first, sizeof first, fp)) {
        EXPECT_EQ(strncmp(first, c.text, strlen(first)), 0);  // back at the start
      }
      fclose(fp);
    }
  }
}

TEST_F(LdifReader, KeyStashHeader) {
  aes_key_data keys = {};
  keys.cryptoSync = const_cast<char*>("c3luYw==");
  keys.cryptoSyncLen = 8;
  keys.cryptoSalt = const_cast<char*>("abcdefghijkl");
  keys.cryptoSaltLen = 12;
  aes_key_data* saved = g_DirKeyData;
  // keys lives on this test's stack, so the global must get its old value back before the test
  // returns.
  g_DirKeyData = &keys;
  struct Case {
    const char* text;
    bool ok;
    int match;
  } cases[] = {
      {"version: 1\norv-slapdCryptoSync: c3luYw==\norv-slapdCryptoSalt: abcdefghijkl\n", true, 1},
      {"version: 1\norv-slapdCryptoSync: other\norv-slapdCryptoSalt: abcdefghijkl\n", false, 0},
      {"version: 1\norv-slapdCryptoSync: c3luYw==\ndn: cn=a\n", false, 0},  // one value alone
      {"version: 1\norv-slapdCryptoSync: a\norv-slapdCryptoSync: b\n", true, 0},
      {"version: 1\ndn: cn=a\ncn: a\n", true, 0},
  };
  // match becomes 1 only when both values equal the stash. A differing value, or one without the
  // other, refuses the file, while a file with neither opens with match 0.
  for (const Case& c : cases) {
    int match = 0;
    std::string p = write("k.ldif", c.text);
    FILE* fp = openLdifFile(p.c_str(), &match);
    EXPECT_EQ(fp != nullptr, c.ok) << c.text;
    EXPECT_EQ(match, c.match) << c.text;
    if (fp) fclose(fp);
  }
  g_DirKeyData = saved;
}

TEST_F(LdifReader, FileUrls) {
  // The zero byte in the middle is why the length is given here and why the check below uses
  // memcmp with 3 bytes.
  write("photo.bin", std::string("\x01\x00\x02", 3));
  struct Case {
    std::string url;
    int rc;
  } cases[] = {
      {"file://" + dir_ + "/photo.bin", 0},
      {"file:///" + dir_ + "/photo.bin", 0},
      {"file:" + dir_ + "/photo.bin", 0},
      {"http://example/photo", -1},
      {"file:" + dir_ + "/none", -1},
  };
  for (const Case& c : cases) {
    entry e = {};
    e.e_dn = strdup("cn=a");
    std::string v = c.url;
    char* value = v.data();
    int len = static_cast<int>(v.size());
    char* fileBuf = nullptr;
    EXPECT_EQ(ldut_process_url(&value, &len, 7, &e, &fileBuf), c.rc) << c.url;
    if (c.rc == 0) {
      EXPECT_EQ(len, 3);
      EXPECT_EQ(memcmp(value, "\x01\x00\x02", 3), 0);
      EXPECT_NE(e.e_dn, nullptr);
    } else {
      EXPECT_EQ(e.e_dn, nullptr);  // the entry is given up
      EXPECT_EQ(fileBuf, nullptr);
    }
    // After a failure both pointers are null, and free accepts null, so the same two calls serve
    // either outcome.
    free(fileBuf);
    free(e.e_dn);
  }
}

TEST_F(LdifReader, Utf8ConversionFailureReleasesTheBuffer) {
  // No code-page converter is bound in this process, so the conversion
  // fails: the buffer is released and the value left as it was.
  std::string v = "plain text";
  char* value = v.data();
  int len = static_cast<int>(v.size()), outLen = 0, cap = 0;
  char* conv = nullptr;
  EXPECT_NE(ldut_utf8_conversion(3, &value, &len, &outLen, &cap, &conv), 0);
  EXPECT_EQ(value, v.data());
  EXPECT_EQ(conv, nullptr);
  // A capacity of 0 goes with the null buffer, so the pair never claims room that has been
  // released.
  EXPECT_EQ(cap, 0);
}

}  // namespace
