// Directory utilities inside the sandbox: creation with owners, removal of
// whole trees without a shell and without following links.
#include "ossupport/include/osdirs.h"
#include "ossupport/tests/os_test_util.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace {

using namespace ostest;

TEST(CreateDirectory, GivesItsOwnerGroupAndMode) {
  box().run([] {
    addFileOwners();
    const std::string d = kDir + "/made";
    mode_t oldMask = umask(077);
    ASSERT_TRUE(createDirectory(d.c_str(), "wevown1", "wevgrp2", 02775));
    umask(oldMask);
    struct stat st = statOf(d);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(02775u, st.st_mode & 07777);
    EXPECT_EQ(uid_t(kOwnerUid), st.st_uid);
    EXPECT_EQ(gid_t(kOtherGid), st.st_gid);
    EXPECT_EQ("wevown1:wevgrp2", sh("stat -c %U:%G " + d));
  });
}

TEST(CreateDirectory, RefusesWhatItCannotMakeCleanly) {
  box().run([] {
    const std::string d = kDir + "/d";
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    EXPECT_FALSE(createDirectory(d.c_str(), nullptr, nullptr, 0755));  // exists
    writeFile(kDir + "/file", "x");
    EXPECT_FALSE(createDirectory((kDir + "/file").c_str(), nullptr, nullptr, 0755));
    EXPECT_FALSE(createDirectory((kDir + "/no/parent").c_str(), nullptr, nullptr, 0755));
    // An owner that does not exist: nothing is left behind.
    EXPECT_FALSE(createDirectory((kDir + "/orphan").c_str(), "no_such_user_x", nullptr, 0755));
    EXPECT_FALSE(exists(kDir + "/orphan"));
    EXPECT_FALSE(createDirectory(nullptr, nullptr, nullptr, 0755));
  });
}

TEST(DeleteDirectory, RemovesOnlyEmptyDirectories) {
  box().run([] {
    const std::string d = kDir + "/d";
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    writeFile(d + "/f", "x");
    EXPECT_FALSE(deleteDirectory(d.c_str()));
    EXPECT_FALSE(deleteDirectory((d + "/f").c_str()));
    EXPECT_TRUE(exists(d + "/f"));
    ASSERT_EQ(0, unlink((d + "/f").c_str()));
    EXPECT_TRUE(deleteDirectory(d.c_str()));
    EXPECT_FALSE(exists(d));
    EXPECT_FALSE(deleteDirectory(d.c_str()));
    EXPECT_FALSE(deleteDirectory(nullptr));
  });
}

// A tree with files, nested and read-only directories, and links that point
// out of it.
void makeTree(const std::string &root, const std::string &outside) {
  ASSERT_EQ(0, mkdir(root.c_str(), 0755));
  ASSERT_EQ(0, mkdir((root + "/a").c_str(), 0755));
  ASSERT_EQ(0, mkdir((root + "/a/b").c_str(), 0755));
  ASSERT_EQ(0, mkdir((root + "/a/b/c").c_str(), 0755));
  writeFile(root + "/top", "1");
  writeFile(root + "/a/b/c/deep", "2");
  ASSERT_EQ(0, mkdir((root + "/ro").c_str(), 0755));
  writeFile(root + "/ro/f", "3");
  ASSERT_EQ(0, chmod((root + "/ro").c_str(), 0555));
  ASSERT_EQ(0, symlink(outside.c_str(), (root + "/to-outside").c_str()));
  ASSERT_EQ(0, symlink((outside + "/kept").c_str(), (root + "/a/to-file").c_str()));
}

TEST(DeleteDirForcefully, RemovesTheTreeButNothingLinksPointTo) {
  box().run([] {
    const std::string outside = kDir + "/outside", root = kDir + "/tree with blanks";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    writeFile(outside + "/kept", "keep me");
    makeTree(root, outside);
    EXPECT_TRUE(deleteDirForcefully(root.c_str()));
    EXPECT_FALSE(exists(root));
    EXPECT_EQ("keep me", readFile(outside + "/kept"));

    // A link given as the path goes itself; its directory stays.
    const std::string link = kDir + "/link-to-outside";
    ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
    EXPECT_TRUE(deleteDirForcefully(link.c_str()));
    EXPECT_FALSE(exists(link));
    EXPECT_EQ("keep me", readFile(outside + "/kept"));
    // Also when it is given with a trailing slash.
    ASSERT_EQ(0, symlink(outside.c_str(), link.c_str()));
    EXPECT_TRUE(deleteDirForcefully((link + "//").c_str()));
    EXPECT_FALSE(exists(link));
    EXPECT_EQ("keep me", readFile(outside + "/kept"));
  });
}

TEST(DeleteDirForcefully, RefusesMetacharactersAndNonDirectories) {
  box().run([] {
    for (const char *name : {"a;b", "a$b", "a`b", "a\nb", "a|b", "a\\b", "a*"}) {
      const std::string d = kDir + "/" + name;
      ASSERT_EQ(0, mkdir(d.c_str(), 0755)) << name;
      writeFile(d + "/f", "x");
      EXPECT_FALSE(deleteDirForcefully(d.c_str())) << name;
      EXPECT_TRUE(exists(d + "/f")) << name;
    }
    writeFile(kDir + "/plain", "x");
    EXPECT_FALSE(deleteDirForcefully((kDir + "/plain").c_str()));
    EXPECT_TRUE(exists(kDir + "/plain"));
    EXPECT_FALSE(deleteDirForcefully((kDir + "/missing").c_str()));
    EXPECT_FALSE(deleteDirForcefully(nullptr));
  });
}

// Only a tree that belongs to the given user goes, reached without a link:
// one in its place, or given as its name, leaves everything where it is.
TEST(DeleteOwnedDirTree, RemovesOnlyTheUsersTreeAndFollowsNoLink) {
  box().run([] {
    addFileOwners();
    const std::string outside = kDir + "/outside", parent = kDir + "/parent";
    ASSERT_EQ(0, mkdir(outside.c_str(), 0755));
    writeFile(outside + "/kept", "keep me");
    ASSERT_EQ(0, mkdir(parent.c_str(), 0755));
    const std::string tree = parent + "/tree";
    makeTree(tree, outside);
    // Not the user's: kept.
    EXPECT_FALSE(deleteOwnedDirTree(parent.c_str(), "tree", kOwnerUid));
    EXPECT_TRUE(exists(tree + "/a/b/c/deep"));
    // The user's, with a folder of another in it: all of it goes.
    ASSERT_EQ(0, chown(tree.c_str(), kOwnerUid, kOtherGid));
    EXPECT_TRUE(deleteOwnedDirTree(parent.c_str(), "tree", kOwnerUid));
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ("keep me", readFile(outside + "/kept"));
    // A link of the user's in its place leads nowhere.
    ASSERT_EQ(0, lchown(outside.c_str(), kOwnerUid, kOtherGid));
    ASSERT_EQ(0, symlink(outside.c_str(), tree.c_str()));
    ASSERT_EQ(0, lchown(tree.c_str(), kOwnerUid, kOtherGid));
    EXPECT_FALSE(deleteOwnedDirTree(parent.c_str(), "tree", kOwnerUid));
    EXPECT_EQ("keep me", readFile(outside + "/kept"));
    for (const char *bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(deleteOwnedDirTree(kDir.c_str(), bad, kOwnerUid)) << bad;
    EXPECT_FALSE(deleteOwnedDirTree(nullptr, "tree", kOwnerUid));
    EXPECT_TRUE(exists(parent));
  });
}

TEST(SymLinks, AreMadeAndRemovedWithTheSystemsResult) {
  box().run([] {
    const std::string link = kDir + "/l", f = kDir + "/f";
    EXPECT_EQ(0, createSymLink("/some/target", link.c_str()));
    char buf[64] = {};
    ASSERT_GT(readlink(link.c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ("/some/target", buf);
    EXPECT_EQ(-1, createSymLink("/other", link.c_str()));
    EXPECT_EQ(0, removeSymLink(link.c_str()));
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(-1, removeSymLink(link.c_str()));
    // Any entry that is not a directory goes.
    writeFile(f, "x");
    EXPECT_EQ(0, removeSymLink(f.c_str()));
    EXPECT_FALSE(exists(f));
    EXPECT_EQ(89, createSymLink(nullptr, link.c_str()));
    EXPECT_EQ(89, createSymLink("/t", nullptr));
    EXPECT_EQ(89, removeSymLink(nullptr));
  });
}

TEST(DriveSpace, ComparesWholeMebibytesAvailable) {
  box().run([] {
    const std::string fs = kDir + "/fs";
    ASSERT_EQ(0, mkdir(fs.c_str(), 0755));
    ASSERT_EQ(0, mount("tmpfs", fs.c_str(), "tmpfs", 0, "size=64m"));
    EXPECT_TRUE(isEnoughDriveSpace(64, fs.c_str()));
    EXPECT_FALSE(isEnoughDriveSpace(65, fs.c_str()));
    writeFile(fs + "/fill", std::string(3 << 20, 'x'));
    EXPECT_TRUE(isEnoughDriveSpace(61, fs.c_str()));
    EXPECT_FALSE(isEnoughDriveSpace(62, fs.c_str()));
    EXPECT_TRUE(isEnoughDriveSpace(0, fs.c_str()));
    EXPECT_TRUE(isEnoughDriveSpace(-5, "/"));
    EXPECT_FALSE(isEnoughDriveSpace(INT_MAX, fs.c_str()));
    EXPECT_FALSE(isEnoughDriveSpace(0, (kDir + "/missing").c_str()));
    EXPECT_FALSE(isEnoughDriveSpace(0, nullptr));
  });
}

TEST(TrimLastDirectory, CutsInPlace) {
  const struct {
    const char *in, *out;
  } cases[] = {{"/a/b/c", "/a/b"}, {"/a/b/", "/a/b"}, {"a/b", "a"}, {"/a", ""},
               {"abc", ""},        {"/", ""},         {"", ""},      {"a//b", "a/"}};
  for (const auto &c : cases) {
    std::string text = c.in;
    char *p = text.data();
    EXPECT_EQ(0, trimLastDirectory(&p));
    EXPECT_STREQ(c.out, p) << c.in;
    EXPECT_EQ(text.data(), p);
  }
  char *none = nullptr;
  EXPECT_EQ(0, trimLastDirectory(&none));
  EXPECT_EQ(1, trimLastDirectory(nullptr));
}

TEST(DirectoryQuestions, AnswerWithPlainPaths) {
  EXPECT_EQ("/tmp", str(CStr(getTempDir())));
  EXPECT_EQ("/", str(CStr(getSystemDrive())));
  EXPECT_EQ(nullptr, getLocalDrives());
  EXPECT_EQ("/x/y z", str(CStr(getShortname("/x/y z"))));
  EXPECT_EQ(nullptr, getShortname(nullptr));
  char here[4096];
  ASSERT_NE(nullptr, getcwd(here, sizeof here));
  EXPECT_EQ(here, str(CStr(getCurrentWorkingDirectory())));
}

} // namespace
