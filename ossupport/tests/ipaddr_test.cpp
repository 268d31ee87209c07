// The machine's addresses come from its interfaces: checked in a private
// network namespace whose interfaces the test sets up itself.
#include "ossupport/include/osipaddr.h"
#include "ossupport/tests/os_test_util.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using ostest::sh;

std::vector<std::string> takeList(char **list, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    out.emplace_back(list[i]);
    free(list[i]);
  }
  free(list);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(IpAddresses, TheInterfacesAddressesAndNoOthers) {
  wevtest::Sandbox box;
  box.copyOnWrite = {"/etc"};
  box.run([] {
    ASSERT_EQ(0, unshare(CLONE_NEWNET));
    char **list = nullptr;
    int count = -1;
    // Nothing is up yet: no address, and the list pointer stays as it was.
    ASSERT_EQ(0, getAllIPAddresses(&list, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, list);

    sh("ip link set lo up");
    sh("ip addr add 192.0.2.7/32 dev lo");
    sh("ip addr add 2001:db8::7/128 nodad dev lo");
    // The host name resolves elsewhere: what it resolves to is not used.
    sh("echo '198.51.100.9 " + sh("hostname") + "' > /etc/hosts");

    ASSERT_EQ(0, getAllIPAddresses(&list, &count));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(nullptr, list[count]);
    std::vector<std::string> got = takeList(list, count);
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1", "192.0.2.7", "2001:db8::7", "::1"}), got);

    EXPECT_TRUE(isValidIPAddressOnSystem("192.0.2.7"));
    EXPECT_TRUE(isValidIPAddressOnSystem("2001:DB8::7"));  // hex digits in either case
    EXPECT_FALSE(isValidIPAddressOnSystem("2001:db8:0::7"));  // written otherwise
    EXPECT_FALSE(isValidIPAddressOnSystem("192.000.2.7"));
    EXPECT_FALSE(isValidIPAddressOnSystem("198.51.100.9"));
    EXPECT_FALSE(isValidIPAddressOnSystem(""));
    EXPECT_FALSE(isValidIPAddressOnSystem(nullptr));
    EXPECT_FALSE(isValidIPAddressOnSystem(" "));
  });
}

TEST(IpAddresses, LocalHostAndListChecks) {
  char **list = nullptr;
  int count = 0;
  ASSERT_EQ(0, getLocalHostIPAddress(&list, &count));
  std::vector<std::string> got = takeList(list, count);
  EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "127.0.0.1"));

  char a[] = "10.0.0.1", b[] = "fe80::A";
  char *entries[] = {nullptr, a, b, nullptr};
  EXPECT_TRUE(isValidIPAddressInList("10.0.0.1", entries, 3));
  EXPECT_TRUE(isValidIPAddressInList("FE80::a", entries, 3));
  EXPECT_FALSE(isValidIPAddressInList("10.0.0.1", entries, 1));
  EXPECT_FALSE(isValidIPAddressInList("10.0.0.1", entries, 0));
  EXPECT_FALSE(isValidIPAddressInList("10.0.0.1", nullptr, 3));
  EXPECT_FALSE(isValidIPAddressInList("", entries, 3));

  char **out = entries;
  int n = 5;
  EXPECT_EQ(0, getAllIPAddresses_Linux(&out, &n));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, n);
  EXPECT_EQ(22, getAllIPAddresses_QNV(nullptr, &n));
  EXPECT_EQ(22, getAllIPAddresses_QNV(&out, nullptr));
}

} // namespace
