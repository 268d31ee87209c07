// Host look-ups and the deep copy of a host record. The copy test builds a
// block of exactly calcHostentSize bytes, so an overrun shows under ASan.
#include "client/include/ldap_hostent.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

TEST(Hostent, LookUpLocalhostByNameAndAddress) {
  struct hostent *he = nullptr;
  int size = -1;
  ASSERT_EQ(0, wev_gethostbyname("localhost", &he, &size));
  ASSERT_NE(nullptr, he);
  // The size reported is that of the allocated block, which is at least 1024 bytes however short
  // the record is.
  EXPECT_GE(size, 1024);
  ASSERT_NE(nullptr, he->h_addr_list[0]);
  // Record, lists and strings share one allocation, so a single free releases them all and none
  // may be used after it.
  std::free(he);

  in_addr lo{};
  // The address is passed as its four raw bytes in network order, not as text.
  lo.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, wev_gethostbyaddr(reinterpret_cast<const char *>(&lo), 4, AF_INET, &he, &size));
  ASSERT_NE(nullptr, he);
  EXPECT_NE(nullptr, he->h_name);
  std::free(he);
}

TEST(Hostent, FailuresLeaveNullBlockAndZeroSize) {
  // Both outputs start with values that a failure must overwrite; otherwise a caller could free or
  // read a stale pointer.
  struct hostent *he = reinterpret_cast<struct hostent *>(1);
  int size = 7;
  // The .invalid domain is reserved and does not resolve.
  int rc = wev_gethostbyname("no-such-host.invalid", &he, &size);
  EXPECT_NE(0, rc);
  EXPECT_EQ(nullptr, he);
  EXPECT_EQ(0, size);
  EXPECT_EQ(89, wev_gethostbyname("localhost", nullptr, &size));
  EXPECT_EQ(89, wev_gethostbyname("localhost", &he, nullptr));
}

TEST(Hostent, CopyFitsTheMeasuredBlockExactly) {
  char name[] = "host.example";
  char a1[] = "alias-one", a2[] = "a2";
  char *aliases[] = {a1, a2, nullptr};
  // The second address is all zero bytes, so a copy that stopped at a zero, as for strings, would
  // go wrong; h_length decides how much is copied.
  char addr1[4] = {10, 0, 0, 1}, addr2[4] = {0, 0, 0, 0};
  char *addrs[] = {addr1, addr2, nullptr};
  struct hostent src{};
  src.h_name = name;
  src.h_aliases = aliases;
  src.h_addrtype = AF_INET;
  src.h_length = 4;
  src.h_addr_list = addrs;

  int need = calcHostentSize(&src);
  ASSERT_GT(need, 0);
  // Not one byte to spare: the measuring and the copying must agree on every string, terminator
  // and list slot.
  std::vector<char> exact(static_cast<size_t>(need));
  ASSERT_EQ(0, copyHostent(&src, exact.data()));
  auto *copy = reinterpret_cast<struct hostent *>(exact.data());
  EXPECT_STREQ("host.example", copy->h_name);
  EXPECT_STREQ("alias-one", copy->h_aliases[0]);
  EXPECT_STREQ("a2", copy->h_aliases[1]);
  EXPECT_EQ(nullptr, copy->h_aliases[2]);
  EXPECT_EQ(AF_INET, copy->h_addrtype);
  EXPECT_EQ(0, std::memcmp(addr1, copy->h_addr_list[0], 4)); // zero bytes copied too
  EXPECT_EQ(0, std::memcmp(addr2, copy->h_addr_list[1], 4));
  EXPECT_EQ(nullptr, copy->h_addr_list[2]);
  // Everything points inside the block.
  char *lo = exact.data(), *hi = exact.data() + need;
  // The last pointer is the fourth byte of the second address, so the end of that address is
  // checked and not just its start.
  for (char *p : {copy->h_name, copy->h_aliases[1], copy->h_addr_list[1] + 3})
    EXPECT_TRUE(p >= lo && p < hi);

  // No aliases and no name: the alias list is only its terminator.
  struct hostent bare{};
  char *noAliases[] = {nullptr};
  char *oneAddr[] = {addr1, nullptr};
  bare.h_aliases = noAliases;
  bare.h_length = 4;
  bare.h_addr_list = oneAddr;
  std::vector<char> b(static_cast<size_t>(calcHostentSize(&bare)));
  ASSERT_EQ(0, copyHostent(&bare, b.data()));
  auto *bc = reinterpret_cast<struct hostent *>(b.data());
  // A null name in the source becomes an empty string in the copy, so readers of a copy need no
  // null check on h_name.
  EXPECT_STREQ("", bc->h_name);
  EXPECT_EQ(nullptr, bc->h_aliases[0]);

  // A null source measures 0, and copying with either side null returns 1.
  EXPECT_EQ(0, calcHostentSize(nullptr));
  EXPECT_EQ(1, copyHostent(nullptr, b.data()));
  EXPECT_EQ(1, copyHostent(&src, nullptr));
}

TEST(Hostent, CopyOfARealLookUp) {
  struct hostent *he = nullptr;
  int size = 0;
  ASSERT_EQ(0, wev_gethostbyname("localhost", &he, &size));
  // The block is measured again and not taken from size, which describes the block the look-up
  // allocated. The copy is compared while the original still exists, since the record is freed
  // last.
  std::vector<char> block(static_cast<size_t>(calcHostentSize(he)));
  ASSERT_EQ(0, copyHostent(he, block.data()));
  auto *c = reinterpret_cast<struct hostent *>(block.data());
  EXPECT_STREQ(he->h_name, c->h_name);
  EXPECT_EQ(0, std::memcmp(he->h_addr_list[0], c->h_addr_list[0], static_cast<size_t>(he->h_length)));
  std::free(he);
}

} // namespace
