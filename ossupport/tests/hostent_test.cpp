// Host look-ups into one block, and the one-block copy of a host entry.
#include "ossupport/include/oshostent.h"
#include "ossupport/tests/os_test_util.h"
#include "tests/support/sandbox.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// A host entry over caller-owned storage.
struct Entry {
  Entry(std::string n, std::vector<std::string> a, std::vector<std::vector<char>> ad)
      : name(std::move(n)), aliases(std::move(a)), addrs(std::move(ad)) {}
  std::string name;
  std::vector<std::string> aliases;
  std::vector<std::vector<char>> addrs;
  std::vector<char *> aliasPtrs, addrPtrs;
  hostent he{};

  hostent *get(int length) {
    aliasPtrs.clear();
    addrPtrs.clear();
    for (auto &a : aliases)
      aliasPtrs.push_back(a.data());
    aliasPtrs.push_back(nullptr);
    for (auto &a : addrs)
      addrPtrs.push_back(a.data());
    addrPtrs.push_back(nullptr);
    he.h_name = name.data();
    he.h_aliases = aliasPtrs.data();
    he.h_addrtype = AF_INET;
    he.h_length = length;
    he.h_addr_list = addrPtrs.data();
    return &he;
  }
};

bool aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % alignof(char *) == 0; }

TEST(Hostent, SizeCountsEveryPieceWithAlignedLists) {
  Entry e{"ab", {}, {{1, 2, 3, 4}}};
  hostent *he = e.get(4);
  // record, "ab\0" padded to a slot boundary, one null alias slot, two
  // address slots, four address bytes.
  const size_t slot = sizeof(char *);
  size_t expected = sizeof(hostent) + 3;
  expected = (expected + slot - 1) / slot * slot + slot;
  expected += 2 * slot + 4;
  EXPECT_EQ(int(expected), calcHostentSize(he));
  EXPECT_EQ(0, calcHostentSize(nullptr));
}

TEST(Hostent, CopyIsSelfContained) {
  Entry e{"host.example", {"h", "alias-two"}, {{0, 0, 0, 1}, {10, 0, 0, 0}, {0, 0, 0, 0}}};
  hostent *src = e.get(4);
  int size = calcHostentSize(src);
  std::vector<char> block(size + 64, '\x55');
  hostent *copy = reinterpret_cast<hostent *>(block.data());
  ASSERT_EQ(0, copyHostent(src, copy));
  // Every pointer of the copy lands inside the block, and the storage of
  // the source can go without changing the copy.
  char *lo = block.data(), *hi = block.data() + size;
  auto inside = [&](const void *p, size_t n) {
    auto c = static_cast<const char *>(p);
    return c >= lo && c + n <= hi;
  };
  e.name.assign(e.name.size(), 'x');
  for (auto &a : e.addrs)
    a.assign(4, char(0xEE));
  EXPECT_STREQ("host.example", copy->h_name);
  EXPECT_TRUE(aligned(copy->h_aliases) && aligned(copy->h_addr_list));
  ASSERT_TRUE(inside(copy->h_aliases, 3 * sizeof(char *)));
  EXPECT_STREQ("h", copy->h_aliases[0]);
  EXPECT_STREQ("alias-two", copy->h_aliases[1]);
  EXPECT_EQ(nullptr, copy->h_aliases[2]);
  EXPECT_EQ(AF_INET, copy->h_addrtype);
  EXPECT_EQ(4, copy->h_length);
  const unsigned char want[3][4] = {{0, 0, 0, 1}, {10, 0, 0, 0}, {0, 0, 0, 0}};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(inside(copy->h_addr_list[i], 4));
    EXPECT_EQ(0, memcmp(want[i], copy->h_addr_list[i], 4)) << i;
  }
  EXPECT_EQ(nullptr, copy->h_addr_list[3]);
  // Nothing beyond the computed size was touched.
  for (size_t i = size; i < block.size(); ++i)
    ASSERT_EQ('\x55', block[i]) << i;
}

TEST(Hostent, CopyWithoutAliasesOrNameKeepsNullSlots) {
  Entry e{"", {}, {}};
  hostent *src = e.get(16);
  src->h_name = nullptr;
  std::vector<char> block(calcHostentSize(src));
  hostent *copy = reinterpret_cast<hostent *>(block.data());
  ASSERT_EQ(0, copyHostent(src, copy));
  EXPECT_STREQ("", copy->h_name);
  EXPECT_EQ(nullptr, copy->h_aliases[0]);
  EXPECT_EQ(nullptr, copy->h_addr_list[0]);
  EXPECT_EQ(1, copyHostent(nullptr, copy));
  EXPECT_EQ(1, copyHostent(src, nullptr));
}

TEST(Hostent, LookUpsRefuseMissingOutParameters) {
  hostent *he = reinterpret_cast<hostent *>(0x1);
  int size = 7;
  EXPECT_EQ(89, wev_gethostbyname("localhost", &he, nullptr));
  EXPECT_EQ(89, wev_gethostbyname("localhost", nullptr, &size));
  EXPECT_EQ(reinterpret_cast<hostent *>(0x1), he);
  EXPECT_EQ(7, size);
}

// A private hosts table: a host with more names than a small block holds,
// and look-ups that never leave the machine.
TEST(Hostent, LookUpsGrowTheBlockForLargeEntries) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.run([] {
    std::string line = "192.0.2.7 big.wev.test";
    for (int i = 0; i < 120; ++i)
      line += " alias-number-" + std::to_string(i) + ".wev.test";
    ostest::writeFile("/etc/hosts", "127.0.0.1 localhost\n" + line + "\n");
    ostest::writeFile("/etc/nsswitch.conf", "hosts: files\n");

    hostent *he = nullptr;
    int size = 0;
    ASSERT_EQ(0, wev_gethostbyname("big.wev.test", &he, &size));
    ASSERT_NE(nullptr, he);
    EXPECT_GT(size, 1024);
    EXPECT_STREQ("big.wev.test", he->h_name);
    int aliases = 0;
    while (he->h_aliases[aliases])
      ++aliases;
    EXPECT_EQ(120, aliases);
    // The same entry getent finds: address, name and every alias.
    EXPECT_EQ(std::to_string(2 + aliases), ostest::sh("getent hosts big.wev.test | wc -w"));
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ("192.0.2.7", inet_ntop(AF_INET, he->h_addr_list[0], text, sizeof text));
    // The block stands alone: the entry's pointers all lie inside it.
    char *lo = reinterpret_cast<char *>(he), *hi = lo + size;
    EXPECT_TRUE(he->h_name >= lo && he->h_name < hi);
    EXPECT_TRUE(reinterpret_cast<char *>(he->h_aliases) >= lo &&
                reinterpret_cast<char *>(he->h_aliases) < hi);
    free(he);

    unsigned char addr[4] = {192, 0, 2, 7};
    ASSERT_EQ(0, wev_gethostbyaddr(addr, 4, AF_INET, &he, &size));
    EXPECT_STREQ("big.wev.test", he->h_name);
    free(he);

    he = reinterpret_cast<hostent *>(0x1);
    size = 5;
    EXPECT_EQ(HOST_NOT_FOUND, wev_gethostbyname("no-such-host.wev.test", &he, &size));
    EXPECT_EQ(nullptr, he);
    EXPECT_EQ(0, size);
    unsigned char none[4] = {198, 51, 100, 9};
    EXPECT_EQ(HOST_NOT_FOUND, wev_gethostbyaddr(none, 4, AF_INET, &he, &size));
    EXPECT_EQ(nullptr, he);
  });
}

} // namespace
