// Record widths of the user-information file: four-byte and eight-byte
// forms recognised and read, damaged files refused.
#include "client/include/ldap_userinfo.h"
#include "client/tests/ber_test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

using bertest::hexBytes;

namespace {

// Builds small user-information files as byte strings and checks how the library classifies and
// reads them. The builders record, value4 and value8 lay out the bytes, and fileOf puts them in a
// temporary stream that closes itself. Tests either ask is_32bit_UserInfoFile for the width or
// pass one directly; readUserInfoValue then reads on from the current stream position, so calls on
// one stream must follow the order of the fields in the record.
struct FileCloser {
  void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

File fileOf(const std::string &bytes) {
  FILE *f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return File(f);
}

// One length byte precedes the name and no terminator follows it: "bob" becomes 03 62 6F 62. A
// name must therefore stay within 255 bytes.
std::string record(const std::string &name, const std::string &values) {
  return std::string(1, static_cast<char>(name.size())) + name + values;
}

std::string value4(const std::string &v) {
  std::string s = "\x01";
  unsigned n = static_cast<unsigned>(v.size());
  for (int i = 3; i >= 0; --i)
    s += static_cast<char>(n >> (8 * i));
  return s + v;
}

// substr(1) drops the presence byte of the four-byte form, so the zeros become the upper half of a
// big-endian eight-byte length: 5 is written 00 00 00 00 00 00 00 05.
std::string value8(const std::string &v) { return "\x01" + std::string(4, '\0') + value4(v).substr(1); }

const std::string kAbsent(1, '\0');

TEST(UserInfoWidth, FileRecognition) {
  struct {
    const char *what;
    std::string bytes;
    int four;
  } cases[] = {
      {"empty file", "", 1},
      {"all values absent", record("u", kAbsent + kAbsent + kAbsent), 1},
      {"four-byte values",
       record("alice", value4("cn=alice") + value4("blob") + kAbsent) +
           record("bob", kAbsent + value4("") + value4("example.com")),
       1},
      {"length 65535", record("m", value4(std::string(65535, 'v')) + kAbsent + kAbsent), 1},
      {"length 65536", record("m", value4(std::string(65536, 'v')) + kAbsent + kAbsent), 0},
      {"eight-byte values", record("eve", value8("hello") + kAbsent + kAbsent), 0},
      {"presence byte 2", record("p", "\x02" + kAbsent + kAbsent), 0},
      {"value cut short", record("c", value4("abcdef").substr(0, 8)), 0},
      {"record cut short", record("c", kAbsent), 0},
  };
  // A result of 0 does not prove the eight-byte form: a bad presence byte or a file cut short
  // gives it too.
  for (auto &c : cases) {
    File f = fileOf(c.bytes);
    EXPECT_EQ(c.four, is_32bit_UserInfoFile(f.get())) << c.what;
    EXPECT_EQ(0L, std::ftell(f.get())) << c.what; // back at the start
  }
  EXPECT_EQ(0, is_32bit_UserInfoFile(nullptr));
}

TEST(UserInfoWidth, ReadsValuesOfEitherForm) {
  for (bool four : {true, false}) {
    std::string v1 = four ? value4("cn=root") : value8("cn=root");
    std::string v3 = four ? value4("hello") : value8("hello");
    File f = fileOf(record("name", v1 + kAbsent + v3));
    int width = is_32bit_UserInfoFile(f.get());
    EXPECT_EQ(four ? 1 : 0, width);
    unsigned char nl;
    ASSERT_EQ(1u, std::fread(&nl, 1, 1, f.get()));
    std::fseek(f.get(), nl, SEEK_CUR);
    unsigned int len = 0;
    char *v = nullptr;
    ASSERT_EQ(0, readUserInfoValue(f.get(), width, &len, &v));
    EXPECT_EQ(7u, len);
    EXPECT_STREQ("cn=root", v);
    std::free(v);
    v = nullptr;
    // The sentinel shows that an absent value returns 0 yet leaves length and pointer untouched,
    // so a caller must reset both beforehand.
    len = 99;
    ASSERT_EQ(0, readUserInfoValue(f.get(), width, &len, &v)); // absent
    EXPECT_EQ(99u, len);
    EXPECT_EQ(nullptr, v);
    ASSERT_EQ(0, readUserInfoValue(f.get(), width, &len, &v));
    EXPECT_EQ(5u, len);
    EXPECT_STREQ("hello", v);
    std::free(v);
    EXPECT_EQ(21, readUserInfoValue(f.get(), width, &len, &v)); // end of file
  }
}

TEST(UserInfoWidth, DamagedValuesAndBadArguments) {
  unsigned int len;
  char *v = nullptr;
  File big = fileOf(value4(std::string(65536, 'b')));
  EXPECT_EQ(21, readUserInfoValue(big.get(), 1, &len, &v));
  EXPECT_EQ(nullptr, v);
  File two = fileOf("\x02");
  EXPECT_EQ(21, readUserInfoValue(two.get(), 1, &len, &v));
  // Seven bytes hold the presence byte, the four length bytes and only two of the six promised.
  File cut = fileOf(value4("abcdef").substr(0, 7));
  EXPECT_EQ(21, readUserInfoValue(cut.get(), 1, &len, &v));
  std::free(v); // the caller frees what a short read left
  v = nullptr;
  File shortLen = fileOf(hexBytes("01 00 00"));
  EXPECT_EQ(21, readUserInfoValue(shortLen.get(), 1, &len, &v));
  EXPECT_EQ(89, readUserInfoValue(nullptr, 1, &len, &v));
  // This stream is already used up, yet the result is 89 and not 21: the argument check comes
  // before the read.
  EXPECT_EQ(89, readUserInfoValue(cut.get(), 1, nullptr, &v));
  EXPECT_EQ(89, readUserInfoValue(cut.get(), 1, &len, nullptr));
}

} // namespace
