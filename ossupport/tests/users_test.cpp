// Accounts and groups made inside the sandbox, checked against getent and
// id; owners of files; the name rule; the password check.
#include "ossupport/include/osstatus.h"
#include "ossupport/include/osusers.h"
#include "ossupport/tests/os_test_util.h"
#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace ostest;

// Two groups and three users: alice (primary wevadm, also in wevsec), bob
// (primary wevsec, home the bare parent /export/home), carol (in no group of
// ours but her own).
void addAccounts() {
  // The groups come first because the addUser calls refer to them by name. Later tests repeat 4811
  // and 4801 as plain numbers in asUser and chown, so a change of ids here has to be made there
  // too.
  addGroup("wevadm", 4801);
  addGroup("wevsec", 4802);
  addGroup("wevcar", 4803);
  addUser("alice", 4811, "wevadm", "/home/alice", "wevsec");
  addUser("bob", 4812, "wevsec", "/export/home");
  addUser("carol", 4813, "wevcar", "/export/home/carol");
}

// Empty items are dropped, so an empty member field from getent becomes an empty vector and not a
// vector with one empty string.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty())
      out.push_back(item);
  return out;
}

// Takes over a null-terminated list: copies each string, frees it, then frees the array. A null
// list also gives an empty vector, so a test that must tell "no such group" from "no members" has
// to look at the raw pointer.
std::vector<std::string> members(char **list) {
  std::vector<std::string> out;
  for (char **m = list; m && *m; ++m) {
    out.push_back(*m);
    free(*m);
  }
  free(list);
  return out;
}

// The expected values come from the system's own tools, run in the same sandbox, so the test holds
// no second copy of the account data.
TEST(AccountLookUps, AgreeWithGetentAndId) {
  box().run([] {
    addAccounts();
    for (const char *user : {"alice", "bob", "carol", "root"}) {
      SCOPED_TRACE(user);
      const std::string u = user;
      EXPECT_EQ(std::stoi(sh("id -u " + u)), wev_getpwnam_uid(user));
      EXPECT_EQ(std::stoi(sh("id -u " + u)), wev_get_uid(user));
      EXPECT_EQ(std::stoi(sh("id -g " + u)), wev_get_usr_gid(user));
      EXPECT_EQ(sh("id -un " + u), str(CStr(wev_get_usr_name(user))));
      // Field 6 is the home directory exactly as stored. For bob that is /export/home, without the
      // user name that getUserHomeDir adds.
      EXPECT_EQ(sh("getent passwd " + u + " | cut -d: -f6"), str(CStr(wev_getpwnam_homedir(user))));
      EXPECT_EQ(sh("id -gn " + u), str(CStr(getUsersPrimaryGroup(user))));
      EXPECT_TRUE(doesUserExist(user));
      // Every group id lists is one the user is a member of.
      for (const auto &g : split(sh("id -Gn " + u), ' '))
        EXPECT_TRUE(isMemberOfGroup(user, g.c_str())) << g;
    }
    // Goes from name to id and then back from that id to the name, so both directions are tested
    // against one getent answer.
    for (const char *group : {"wevadm", "wevsec", "wevcar", "root"}) {
      SCOPED_TRACE(group);
      const std::string g = group;
      int gid = std::stoi(sh("getent group " + g + " | cut -d: -f3"));
      EXPECT_EQ(gid, wev_getgrnam_gid(group));
      EXPECT_EQ(gid, wev_getgrgid_gid(gid));
      EXPECT_EQ(g, str(CStr(wev_getgrgid_name(gid))));
      // Field 4 holds only the listed members: wevsec shows alice but not bob, who belongs to it
      // through his primary group.
      EXPECT_EQ(split(sh("getent group " + g + " | cut -d: -f4"), ','),
                members(wev_getgrnam_mem(group)));
      EXPECT_TRUE(doesGroupExist(group));
    }
  });
}

// Numeric look-ups answer -99 and those returning pointers answer null. A null name counts as
// unknown for the functions given one here, unlike wev_get_uid and getUsersPrimaryGroup, which
// take null as the process user.
TEST(AccountLookUps, UnknownNamesGiveTheNotFoundValue) {
  box().run([] {
    addAccounts();
    EXPECT_EQ(-99, wev_getpwnam_uid("nobody_here"));
    EXPECT_EQ(-99, wev_getpwnam_uid(""));
    EXPECT_EQ(-99, wev_getpwnam_uid(nullptr));
    EXPECT_EQ(-99, wev_getgrnam_gid("no_group_here"));
    EXPECT_EQ(-99, wev_getgrnam_gid(nullptr));
    EXPECT_EQ(-99, wev_get_uid("nobody_here"));
    EXPECT_EQ(-99, wev_get_usr_gid("nobody_here"));
    EXPECT_EQ(-99, wev_getgrgid_gid(55555));
    EXPECT_EQ(nullptr, wev_getgrgid_name(55555));
    EXPECT_EQ(nullptr, wev_get_usr_name("nobody_here"));
    EXPECT_EQ(nullptr, wev_getpwnam_homedir("nobody_here"));
    EXPECT_EQ(nullptr, wev_getgrnam_mem("no_group_here"));
    EXPECT_EQ(nullptr, getUsersPrimaryGroup("nobody_here"));
    EXPECT_FALSE(doesUserExist("nobody_here"));
    EXPECT_FALSE(doesUserExist(nullptr));
    EXPECT_FALSE(doesGroupExist("no_group_here"));
    EXPECT_FALSE(doesGroupExist(nullptr));
    // A group with no members gives an empty list, not null.
    char **none = wev_getgrnam_mem("wevcar");
    // The ASSERT comes before none[0] is read. As the list has no strings, freeing the array
    // releases everything.
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(nullptr, none[0]);
    free(none);
  });
}

// Checked first as the user running the test and then as alice, so an answer fixed to one account
// would not pass.
TEST(AccountLookUps, NullMeansTheProcessUser) {
  box().run([] {
    addAccounts();
    EXPECT_EQ(int(getuid()), wev_get_uid(nullptr));
    EXPECT_EQ(sh("id -un"), str(CStr(wev_get_usr_name(nullptr))));
    EXPECT_EQ(sh("id -gn"), str(CStr(getUsersPrimaryGroup(nullptr))));
    // The checks are folded into one bool that asUser passes on. The test of wevcar makes sure
    // that membership is not simply granted for every group.
    EXPECT_TRUE(asUser(4811, 4801, [] {
      CStr name(wev_get_usr_name(nullptr));
      return name && std::string(name.get()) == "alice" && isMemberOfGroup(nullptr, "wevsec") &&
             isMemberOfGroup(nullptr, "wevadm") && !isMemberOfGroup(nullptr, "wevcar");
    }));
  });
}

// The entry is about 4300 characters long, more than twice the 2048 bytes that withBuffer in
// userdb.cpp starts with, so a look-up that gave up or cut the list at that size would fail.
TEST(AccountLookUps, LargeGroupsAreReadWhole) {
  box().run([] {
    addAccounts();
    // The loop below adds member_0 to member_399, with alice in place of member_250, so she stands
    // well inside the list and not at an end.
    std::string line = "wevbig:x:4899:";
    for (int i = 0; i < 400; ++i)
      line += (i ? "," : "") + (i == 250 ? std::string("alice") : "member_" + std::to_string(i));
    // The stream is a temporary, so it is closed and its data written at the end of this
    // statement, before the look-up reads the file.
    std::ofstream("/etc/group", std::ios::app) << line << "\n";
    std::vector<std::string> got = members(wev_getgrnam_mem("wevbig"));
    ASSERT_EQ(400u, got.size());
    // Count and last name together show that the tail of the line was read.
    EXPECT_EQ("member_399", got.back());
    EXPECT_TRUE(isMemberOfGroup("alice", "wevbig"));
    EXPECT_FALSE(isMemberOfGroup("bob", "wevbig"));
  });
}

// Eight threads make 200 rounds each, half of them asking for alice and half for carol. If the
// results shared one static buffer, a thread could see the other user's home directory.
TEST(AccountLookUps, ThreadsGetTheirOwnCopies) {
  box().run([] {
    addAccounts();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&wrong, t] {
        // t is captured by value because the loop goes on changing it while the threads run.
        const char *user = t % 2 ? "alice" : "carol";
        const std::string home = t % 2 ? "/home/alice" : "/export/home/carol";
        for (int i = 0; i < 200; ++i) {
          CStr dir(wev_getpwnam_homedir(user));
          std::vector<std::string> got = members(wev_getgrnam_mem("wevsec"));
          // Mismatches are counted in an atomic and judged once at the end, after all threads are
          // done.
          if (!dir || dir.get() != home || got != std::vector<std::string>{"alice"})
            ++wrong;
        }
      });
    // The threads hold a reference to wrong, so they must be joined before it is read and before
    // it goes out of scope.
    for (auto &th : threads)
      th.join();
    EXPECT_EQ(0, wrong.load());
  });
}

// A user belongs to a group either as a listed member or through the primary group, and both ways
// must count. An unknown user, an unknown group and a null group all give false.
TEST(GroupMembership, ComparesNamesExactly) {
  box().run([] {
    addAccounts();
    EXPECT_TRUE(isMemberOfGroup("alice", "wevsec"));   // listed member
    EXPECT_TRUE(isMemberOfGroup("bob", "wevsec"));     // primary group, not listed
    EXPECT_FALSE(isMemberOfGroup("carol", "wevsec"));
    EXPECT_FALSE(isMemberOfGroup("ALICE", "wevsec"));  // no such account
    EXPECT_FALSE(isMemberOfGroup("alice", "WEVSEC"));  // no such group
    EXPECT_FALSE(isMemberOfGroup("alice", "no_group_here"));
    EXPECT_FALSE(isMemberOfGroup("nobody_here", "wevsec"));
    EXPECT_FALSE(isMemberOfGroup("alice", nullptr));
  });
}

// bob's stored home is the parent /export/home, so his name is appended. carol's entry already
// ends in her name and must not get it twice, and alice's stays as stored. Null gives null here,
// not the home of the process user.
TEST(HomeDirectory, BareParentGetsTheUserName) {
  box().run([] {
    addAccounts();
    EXPECT_EQ("/home/alice", str(CStr(getUserHomeDir("alice"))));
    EXPECT_EQ("/export/home/bob", str(CStr(getUserHomeDir("bob"))));
    EXPECT_EQ("/export/home/carol", str(CStr(getUserHomeDir("carol"))));
    EXPECT_EQ(nullptr, getUserHomeDir("nobody_here"));
    EXPECT_EQ(nullptr, getUserHomeDir(nullptr));
  });
}

// The first argument chooses the way: an open descriptor, OS_OWNER_BY_PATH or OS_OWNER_OF_LINK.
// Each step starts from the state the one before left, so the order of the steps matters.
TEST(FileOwnersAndPermissions, OnADescriptorAPathAndALink) {
  box().run([] {
    addAccounts();
    const std::string f = "/var/wevldap/f", link = "/var/wevldap/link";
    writeFile(f, "x");
    // A descriptor opened only for reading is enough for changing owner and mode.
    int fd = open(f.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(setFileOwnersAndPermissions(fd, f.c_str(), "alice", nullptr, 0640));
    close(fd);
    // With a null group the file gets the new owner's primary group, here wevadm for alice.
    EXPECT_EQ("alice:wevadm:640", sh("stat -c %U:%G:%a " + f));

    ASSERT_TRUE(setFileOwnersAndPermissions(OS_OWNER_BY_PATH, f.c_str(), "bob", "wevadm", 0600));
    EXPECT_EQ("bob:wevadm:600", sh("stat -c %U:%G:%a " + f));

    // By path, a link is refused and its target left alone.
    ASSERT_EQ(0, symlink(f.c_str(), link.c_str()));
    // Owner and mode both differ from those of the target, so following the link would show in the
    // next stat.
    EXPECT_FALSE(setFileOwnersAndPermissions(OS_OWNER_BY_PATH, link.c_str(), "carol", nullptr,
                                             0777));
    EXPECT_EQ("bob:wevadm:600", sh("stat -c %U:%G:%a " + f));
    // The link's own owner is set with the link value; no mode changes.
    ASSERT_TRUE(setFileOwnersAndPermissions(OS_OWNER_OF_LINK, link.c_str(), "carol", nullptr,
                                            0777));
    // stat without -L describes the link itself, not the file it points to.
    EXPECT_EQ("carol:wevcar", sh("stat -c %U:%G " + link));
    EXPECT_EQ("bob:wevadm:600", sh("stat -c %U:%G:%a " + f));

    // An unknown owner, an unknown group and a null path are each refused. The stat afterwards
    // shows that nothing was half done: alice exists, yet the file does not become hers when the
    // group is unknown.
    EXPECT_FALSE(setFileOwnersAndPermissions(OS_OWNER_BY_PATH, f.c_str(), "nobody_here",
                                             nullptr, 0600));
    EXPECT_FALSE(setFileOwnersAndPermissions(OS_OWNER_BY_PATH, f.c_str(), "alice",
                                             "no_group_here", 0600));
    EXPECT_FALSE(setFileOwnersAndPermissions(OS_OWNER_BY_PATH, nullptr, "alice", nullptr, 0600));
    EXPECT_EQ("bob:wevadm:600", sh("stat -c %U:%G:%a " + f));
  });
}

TEST(FileOwnersAndPermissions, UnprivilegedCallerStillSetsTheMode) {
  box().run([] {
    addAccounts();
    const std::string f = "/var/wevldap/mine";
    writeFile(f, "x");
    // The file must belong to alice before the switch to her ids, since only the owner or a
    // privileged process may change its mode.
    ASSERT_EQ(0, chown(f.c_str(), 4811, 4801));
    EXPECT_TRUE(asUser(4811, 4801, [&] {
      // Giving the file away fails quietly by path, loudly on a descriptor.
      bool byPath = setFileOwnersAndPermissions(OS_OWNER_BY_PATH, f.c_str(), "root", nullptr,
                                                0604);
      // Mode 0604 from the call before still lets the owner read, so this open can succeed.
      int fd = open(f.c_str(), O_RDONLY);
      bool byFd = setFileOwnersAndPermissions(fd, f.c_str(), "root", nullptr, 0600);
      close(fd);
      return byPath && !byFd;
    }));
    // 604 and not 600 shows that the descriptor call stopped at the owner and did not go on to the
    // mode.
    EXPECT_EQ("alice:wevadm:604", sh("stat -c %U:%G:%a " + f));
  });
}

// The table marks the borders of the rule: eight characters pass and nine fail, and a digit or
// underscore may follow a letter but not come first. Reserved words are refused in any mix of case
// shown, while close neighbours such as "user" and "publics" pass.
TEST(ValidName, FollowsTheNameRule) {
  const struct {
    const char *name;
    bool ok;
  } cases[] = {
      {"a", true},         {"abcdefgh", true},  {"Ab_9", true},      {"publics", true},
      {"user", true},      {"abcdefghi", false}, {"_ab", false},     {"9ab", false},
      {"9a-b", false},     {"ab-c", false},     {"a b", false},      {"ab\xc3\xa9", false},
      {"-ab", false},      {"SYStem", false},   {"Sqlx", false},     {"orvtest", false},
      {"PUBLIC", false},   {"users", false},    {"Local", false},    {"admins", false},
      {"GUESTS", false},   {"", false},         {nullptr, false},
  };
  // The message prints "NULL" for the null row, because streaming a null char pointer is
  // undefined.
  for (const auto &c : cases)
    EXPECT_EQ(c.ok, isValidName(c.name)) << (c.name ? c.name : "NULL");
}

// As root the account is tried with su (its shell must run "exit 0"); the
// password is never examined. Without root nothing is tried.
TEST(ValidUser, TriesTheAccountAsRootAndNeverThePassword) {
  box().run([] {
    addAccounts(); // their shell is /bin/false
    // Both accounts get /bin/sh, as the shell set by addAccounts would make the attempt fail
    // whatever the password. bob keeps his and serves as the failing case.
    sh("echo 'alice:right horse battery' | chpasswd && usermod -s /bin/sh alice");
    sh("echo 'carol:carols pw' | chpasswd && usermod -L -s /bin/sh carol");
    EXPECT_EQ(OS_SUCCESS, isValidUser("alice", "right horse battery"));
    EXPECT_EQ(OS_SUCCESS, isValidUser("alice", "wrong"));
    EXPECT_EQ(OS_SUCCESS, isValidUser("alice", nullptr));
    EXPECT_EQ(OS_SUCCESS, isValidUser("carol", "")); // a locked password does not stop root
    EXPECT_EQ(OS_INVALID_CREDENTIALS, isValidUser("bob", "x")); // its shell fails
    EXPECT_EQ(OS_PARAM_ERROR, isValidUser(nullptr, nullptr));
    // A null name with a password counts as an unknown user; only the pair of nulls above is a
    // parameter error.
    EXPECT_EQ(OS_NO_SUCH_OBJECT, isValidUser(nullptr, "x"));
    // Names with shell metacharacters give a parameter error and not "no such object", although no
    // such accounts exist.
    EXPECT_EQ(OS_PARAM_ERROR, isValidUser("alice;true", "x"));
    EXPECT_EQ(OS_PARAM_ERROR, isValidUser("alice$(id)", "x"));
    EXPECT_EQ(OS_NO_SUCH_OBJECT, isValidUser("nobody_here", "x"));
    // An expired account cannot be switched to.
    sh("usermod -e 1970-01-02 alice");
    // The same call succeeded at the start of the test, so the expiry date alone accounts for the
    // change.
    EXPECT_EQ(OS_INVALID_CREDENTIALS, isValidUser("alice", "right horse battery"));
    // Not root: nothing is tried, the answer is 0 (bob's shell would fail).
    EXPECT_TRUE(asUser(kNobody, kNogroup, [] { return isValidUser("bob", "x") == OS_SUCCESS; }));
    // Even without root an unknown name is still reported; only the attempt to switch is left out.
    EXPECT_TRUE(asUser(kNobody, kNogroup,
                       [] { return isValidUser("nobody_here", "x") == OS_NO_SUCH_OBJECT; }));
  });
}

} // namespace
