// debug_dump_test.cpp - the layout of PrintDebugDump, line by line.
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/debuglog/tests/child_process.h"
#include "support/include/debuglog.h"

using debuglogtest::readLines;
using debuglogtest::TempDir;

namespace {

// Pins down the exact text of a hex dump by sending it to a temporary file and comparing whole
// lines. dumpOf switches the process-wide debug file, dumps, switches back, then checks and strips
// the thread prefix. header builds the one line that depends on the address of the data, so
// expected lists must use the same pointer that is dumped.
const std::string kBorder = "+---------------------------------------------------------+";

// The dump written for these arguments, each line without "T<tid>:\t".
std::vector<std::string> dumpOf(const void *data, unsigned length, const char *title) {
  TempDir dir;
  std::string path = dir.file("dump.log");
  EXPECT_EQ(setDebugFileName(path.c_str()), 0);
  PrintDebugDump(data, length, title);
  setDebugFileName("stderr");
  std::string prefix = "T" + std::to_string(ldap_get_thread_id()) + ":\t";
  std::vector<std::string> lines;
  for (const std::string &l : readLines(path)) {
    EXPECT_EQ(l.compare(0, prefix.size(), prefix), 0) << l;
    lines.push_back(l.substr(prefix.size()));
  }
  return lines;
}

std::string header(const void *data, const char *length) {
  char addr[9];
  // Only the low 32 bits of the address are printed, so a 64-bit pointer still gives 8 digits and
  // fills addr exactly with its terminator.
  snprintf(addr, sizeof addr, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)));
  return std::string("|OSet| Address = ") + addr + "  Length = " + length +
         " |     ASCII      |";
}

TEST(DebugDump, TwentyBytesWithTitle) {
  // 20 bytes are 0x14: a full row of 16 and a padded row of 4 at offset 0010. The text column
  // shows a dot for '^' as well as for 00, 01, 7F, 80 and FF, while 20 stays a space.
  const unsigned char data[20] = {'A',  'B',  'C',  'D',  '^', 'e', 'f', 'g', 0x00, 0x01,
                                  0x7F, 0x80, 0xFF, 0x20, '1', '2', 'x', 'y', 'z',  '~'};
  std::vector<std::string> expected = {
      kBorder,
      "|                       Dump Title                        |",
      kBorder,
      header(data, "0014"),
      kBorder,
      "|0000|41424344 5E656667 00017F80 FF203132|ABCD.efg..... 12|",
      "|0010|78797A7E                           |xyz~            |",
      kBorder,
  };
  for (const std::string &l : expected)
    ASSERT_EQ(l.size(), 59u) << l;
  EXPECT_EQ(dumpOf(data, sizeof data, "Dump Title"), expected);
}

TEST(DebugDump, WithoutTitleAndWithFullRows) {
  unsigned char data[32];
  for (int i = 0; i < 32; ++i)
    data[i] = static_cast<unsigned char>(0x30 + i);
  std::vector<std::string> expected = {
      kBorder,
      header(data, "0020"),
      kBorder,
      "|0000|30313233 34353637 38393A3B 3C3D3E3F|0123456789:;<=>?|",
      "|0010|40414243 44454647 48494A4B 4C4D4E4F|@ABCDEFGHIJKLMNO|",
      kBorder,
  };
  EXPECT_EQ(dumpOf(data, sizeof data, ""), expected);
}

TEST(DebugDump, NegativeSixteenBitLengthOrNullDataWritesNoRows) {
  char data[4] = {1, 2, 3, 4};
  std::vector<std::string> frameOnly = {kBorder, header(data, "8000"), kBorder, kBorder};
  // As a signed 16-bit number 0x8000 is -32768, so no row is written although the header still
  // shows 8000.
  EXPECT_EQ(dumpOf(data, 0x8000, nullptr), frameOnly);
  std::vector<std::string> nullData = {kBorder, header(nullptr, "0010"), kBorder, kBorder};
  EXPECT_EQ(dumpOf(nullptr, 16, nullptr), nullData);
  std::vector<std::string> empty = {kBorder, header(data, "0000"), kBorder, kBorder};
  EXPECT_EQ(dumpOf(data, 0x10000, nullptr), empty); // low 16 bits only
}

TEST(DebugDump, LongTitleIsCutTo57Characters) {
  // A line is 59 characters wide; the two bars leave 57 for the title.
  std::string title(70, 'T');
  title.replace(0, 3, "abc");
  std::vector<std::string> lines = dumpOf("x", 1, title.c_str());
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[1], "|" + title.substr(0, 57) + "|");
  EXPECT_EQ(lines[5], "|0000|78                                 |x               |");
}

} // namespace
