// File utilities on real files, owners and modes inside the sandbox.
#include "ossupport/include/osfiles.h"
#include "ossupport/include/osstatus.h"
#include "ossupport/tests/os_test_util.h"
#include "tests/support/sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

using namespace ostest;

TEST(FilePredicates, AnswerForEveryKindOfPath) {
  box().run([] {
    const std::string f = kDir + "/file", d = kDir + "/dir", link = kDir + "/link",
                      dangling = kDir + "/dangling", blk = kDir + "/blk", sock = kDir + "/sock";
    writeFile(f, "x");
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    ASSERT_EQ(0, symlink(f.c_str(), link.c_str()));
    ASSERT_EQ(0, symlink("/nowhere/at/all", dangling.c_str()));
    ASSERT_EQ(0, mknod(blk.c_str(), S_IFBLK | 0600, makedev(7, 0)));
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    const struct {
      std::string path;
      bool exists, dir, file;
      int perms;
    } cases[] = {
        {f, true, false, true, OS_SUCCESS},
        {d, true, true, false, OS_IS_DIRECTORY},
        {link, true, false, true, OS_SUCCESS},
        {dangling, false, false, false, OS_NO_SUCH_OBJECT},
        {kDir + "/missing", false, false, false, OS_NO_SUCH_OBJECT},
        // Type tests look at one bit each: a block device has the
        // directory bit, a socket both.
        {blk, true, true, false, OS_IS_DIRECTORY},
        {sock, true, true, true, OS_IS_DIRECTORY},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(c.exists, doesFileExist(c.path.c_str()));
      EXPECT_EQ(c.dir, isDirectory(c.path.c_str()));
      EXPECT_EQ(c.file, isFile(c.path.c_str()));
      EXPECT_TRUE(canAccessFile(c.path.c_str()));
      EXPECT_EQ(c.perms, checkFilePerms(c.path.c_str()));
    }
    close(s);
    EXPECT_FALSE(doesFileExist(nullptr));
    EXPECT_FALSE(isDirectory(nullptr));
    EXPECT_FALSE(isFile(nullptr));
    EXPECT_FALSE(canAccessFile(nullptr));
    EXPECT_EQ(OS_PARAM_ERROR, checkFilePerms(nullptr));
  });
}

TEST(FilePredicates, UnreachablePathsForAnUnprivilegedUser) {
  box().run([] {
    const std::string closed = kDir + "/closed";
    ASSERT_EQ(0, chmod(kDir.c_str(), 0755));
    ASSERT_EQ(0, mkdir(closed.c_str(), 0700));
    writeFile(closed + "/inner", "x");
    writeFile(kDir + "/readonly", "x");
    ASSERT_EQ(0, chmod((kDir + "/readonly").c_str(), 0444));
    EXPECT_TRUE(asUser(kNobody, kNogroup, [&] {
      return !canAccessFile((closed + "/inner").c_str()) &&
             checkFilePerms((closed + "/inner").c_str()) == OS_NO_ACCESS &&
             !canWriteToFile((closed + "/inner").c_str()) &&
             !canWriteToFile((kDir + "/readonly").c_str()) &&
             // A missing file in a directory the user may not write.
             !canWriteToFile((kDir + "/new").c_str()) &&
             canAccessFile((kDir + "/missing").c_str());
    }));
    EXPECT_FALSE(exists(kDir + "/new"));
  });
}

TEST(CanWriteToFile, NeverCreatesTheFile) {
  box().run([] {
    const std::string missing = kDir + "/missing.log", f = kDir + "/f";
    EXPECT_TRUE(canWriteToFile(missing.c_str()));
    EXPECT_FALSE(exists(missing));
    writeFile(f, "keep");
    EXPECT_TRUE(canWriteToFile(f.c_str()));
    EXPECT_EQ("keep", readFile(f));
    EXPECT_FALSE(canWriteToFile(kDir.c_str()));
    EXPECT_FALSE(canWriteToFile((kDir + "/no/such/dir/x").c_str()));
    EXPECT_FALSE(canWriteToFile(nullptr));
  });
}

TEST(CreateFile, GivesTheNewFileItsOwnerGroupAndMode) {
  box().run([] {
    addFileOwners();
    const std::string f = kDir + "/created";
    mode_t oldMask = umask(022);
    ASSERT_TRUE(createFile(f.c_str(), "wevown1", "wevgrp2", 0664));
    struct stat st = statOf(f);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0664u, st.st_mode & 07777);
    EXPECT_EQ(uid_t(kOwnerUid), st.st_uid);
    EXPECT_EQ(gid_t(kOtherGid), st.st_gid);
    EXPECT_EQ(0, st.st_size);
    // A null group means the owner's primary group.
    ASSERT_TRUE(createFile(f.c_str(), "wevown1", nullptr, 0770));
    st = statOf(f);
    EXPECT_EQ(gid_t(kOwnerGid), st.st_gid);
    EXPECT_EQ(0770u, st.st_mode & 07777);
    // The process's creation mask is left as it was.
    EXPECT_EQ(022u, umask(oldMask));
  });
}

TEST(CreateFile, ReplacesWhatIsThereWithoutFollowingLinks) {
  box().run([] {
    const std::string f = kDir + "/existing", target = kDir + "/target", link = kDir + "/link";
    writeFile(f, "old contents");
    ino_t before = statOf(f).st_ino;
    ASSERT_TRUE(createFile(f.c_str(), nullptr, nullptr, 0600));
    EXPECT_EQ("", readFile(f));
    EXPECT_NE(before, statOf(f).st_ino);

    // A link at the path is replaced; what it pointed to is untouched.
    writeFile(target, "secret");
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    ASSERT_TRUE(createFile(link.c_str(), nullptr, nullptr, 0644));
    EXPECT_TRUE(S_ISREG(statOf(link).st_mode));
    EXPECT_EQ("secret", readFile(target));
    EXPECT_EQ(0600u, statOf(target).st_mode & 07777);

    // A dangling link is replaced too, and its target is never created.
    const std::string dangling = kDir + "/dangling", nowhere = kDir + "/nowhere";
    ASSERT_EQ(0, symlink(nowhere.c_str(), dangling.c_str()));
    ASSERT_TRUE(createFile(dangling.c_str(), nullptr, nullptr, 0600));
    EXPECT_FALSE(exists(nowhere));
  });
}

TEST(CreateFile, LeavesNothingWhenTheOwnerCannotBeSet) {
  box().run([] {
    const std::string f = kDir + "/orphan";
    EXPECT_FALSE(createFile(f.c_str(), "no_such_user_x", nullptr, 0600));
    EXPECT_FALSE(exists(f));
    EXPECT_FALSE(createFile(f.c_str(), nullptr, "no_such_group_x", 0600));
    EXPECT_FALSE(exists(f));
    // A directory at the path is not removed, and no file takes its place.
    ASSERT_EQ(0, mkdir(f.c_str(), 0755));
    EXPECT_FALSE(createFile(f.c_str(), nullptr, nullptr, 0600));
    EXPECT_TRUE(S_ISDIR(statOf(f).st_mode));
    EXPECT_FALSE(createFile(nullptr, nullptr, nullptr, 0600));
  });
}

TEST(CopyFile, NewDestinationGetsTheGivenOwnerAndMode) {
  box().run([] {
    addFileOwners();
    std::string data;
    for (int i = 0; i < 200000; ++i)
      data += char(i * 7);
    const std::string src = kDir + "/src", dst = kDir + "/dst";
    writeFile(src, data);
    ASSERT_TRUE(copyFile(src.c_str(), dst.c_str(), "wevown1", nullptr, 0640));
    EXPECT_EQ(data, readFile(dst));
    struct stat st = statOf(dst);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(uid_t(kOwnerUid), st.st_uid);
    EXPECT_EQ(gid_t(kOwnerGid), st.st_gid);
  });
}

TEST(CopyFile, ExistingDestinationKeepsItsOwnerAndMode) {
  box().run([] {
    addFileOwners();
    const std::string src = kDir + "/src", dst = kDir + "/dst";
    writeFile(src, "short");
    writeFile(dst, "a much longer previous content");
    ASSERT_EQ(0, chown(dst.c_str(), kOwnerUid, kOtherGid));
    ASSERT_EQ(0, chmod(dst.c_str(), 0604));
    ASSERT_TRUE(copyFile(src.c_str(), dst.c_str(), "root", "root", 0600));
    EXPECT_EQ("short", readFile(dst));
    struct stat st = statOf(dst);
    EXPECT_EQ(0604u, st.st_mode & 07777);
    EXPECT_EQ(uid_t(kOwnerUid), st.st_uid);
    EXPECT_EQ(gid_t(kOtherGid), st.st_gid);
  });
}

TEST(CopyFile, RefusesBadSourcesAndReportsFailedWrites) {
  box().run([] {
    const std::string src = kDir + "/src", dst = kDir + "/dst";
    writeFile(src, std::string(100000, 'x'));
    EXPECT_FALSE(copyFile((kDir + "/missing").c_str(), dst.c_str(), nullptr, nullptr, 0600));
    EXPECT_FALSE(copyFile(kDir.c_str(), dst.c_str(), nullptr, nullptr, 0600));
    EXPECT_FALSE(copyFile(nullptr, dst.c_str(), nullptr, nullptr, 0600));
    EXPECT_FALSE(copyFile(src.c_str(), nullptr, nullptr, nullptr, 0600));
    EXPECT_FALSE(exists(dst));
    // A destination that cannot take the bytes fails the copy.
    EXPECT_FALSE(copyFile(src.c_str(), "/dev/full", nullptr, nullptr, 0600));
    // So does a full file system, and the half-made copy is removed.
    const std::string small = kDir + "/small";
    ASSERT_EQ(0, mkdir(small.c_str(), 0755));
    ASSERT_EQ(0, mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k"));
    EXPECT_FALSE(copyFile(src.c_str(), (small + "/dst").c_str(), nullptr, nullptr, 0600));
    EXPECT_FALSE(exists(small + "/dst"));
  });
}

// A link in the place of the file copied to or cleared is refused: followed,
// it would overwrite or empty the file it points at.
TEST(CopyAndClearFile, RefuseALinkInTheFilesPlace) {
  box().run([] {
    const std::string src = kDir + "/src", target = kDir + "/target", link = kDir + "/link";
    writeFile(src, "copied");
    writeFile(target, "precious");
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    EXPECT_FALSE(copyFile(src.c_str(), link.c_str(), nullptr, nullptr, 0600));
    EXPECT_FALSE(clearFile(link.c_str()));
    EXPECT_EQ("precious", readFile(target));
  });
}

TEST(DeleteFile, RemovesFilesOnly) {
  box().run([] {
    const std::string f = kDir + "/f", d = kDir + "/d";
    writeFile(f, "x");
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    EXPECT_TRUE(deleteFile(f.c_str()));
    EXPECT_FALSE(exists(f));
    EXPECT_FALSE(deleteFile(f.c_str()));
    EXPECT_FALSE(deleteFile(d.c_str()));
    EXPECT_TRUE(exists(d));
    EXPECT_FALSE(deleteFile(nullptr));
  });
}

TEST(ClearFile, TruncatesOrCreatesPrivately) {
  box().run([] {
    const std::string f = kDir + "/log", fresh = kDir + "/fresh";
    writeFile(f, "lines\nof\nlog\n");
    ASSERT_EQ(0, chmod(f.c_str(), 0644));
    EXPECT_TRUE(clearFile(f.c_str()));
    EXPECT_EQ(0, statOf(f).st_size);
    EXPECT_EQ(0644u, statOf(f).st_mode & 07777);
    mode_t oldMask = umask(022);
    EXPECT_TRUE(clearFile(fresh.c_str()));
    umask(oldMask);
    EXPECT_EQ(0600u, statOf(fresh).st_mode & 07777);
    EXPECT_EQ(0, statOf(fresh).st_size);
    EXPECT_FALSE(clearFile(kDir.c_str()));
    EXPECT_FALSE(clearFile(nullptr));
  });
}

TEST(ClearFile, WaitsForAWriterThatHoldsTheLock) {
  box().run([] {
    const std::string f = kDir + "/locked.log";
    writeFile(f, "old\n");
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t writer = fork();
    if (writer == 0) {
      // Holds the lock, then appends a line while the clearing waits.
      int fd = open(f.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || lockf(fd, F_LOCK, 0) != 0)
        _exit(1);
      (void)!write(ready[1], "x", 1);
      usleep(200000);
      (void)!write(fd, "late\n", 5);
      lockf(fd, F_ULOCK, 0);
      _exit(0);
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    EXPECT_TRUE(clearFile(f.c_str()));
    int status = 0;
    waitpid(writer, &status, 0);
    EXPECT_EQ(0, status);
    // The clearing came after the writer's line, so nothing is left.
    EXPECT_EQ("", readFile(f));
    close(ready[0]);
    close(ready[1]);
  });
}

TEST(FileOwners, AreReadAsNamesAndTheWholeMode) {
  box().run([] {
    addFileOwners();
    const std::string f = kDir + "/owned";
    writeFile(f, "x");
    ASSERT_EQ(0, chown(f.c_str(), kOwnerUid, kOtherGid));
    ASSERT_EQ(0, chmod(f.c_str(), 0640));
    char *owner = nullptr, *group = nullptr;
    int mode = 0;
    ASSERT_TRUE(getFileOwnersAndPermissions(f.c_str(), &owner, &group, &mode));
    CStr o(owner), g(group);
    EXPECT_STREQ("wevown1", owner);
    EXPECT_STREQ("wevgrp2", group);
    EXPECT_EQ(0100640, mode);
    // The same names ls shows.
    EXPECT_EQ("wevown1 wevgrp2", sh("stat -c '%U %G' " + f));
    // Owners the databases do not know give no names.
    ASSERT_EQ(0, chown(f.c_str(), 54321, 54321));
    EXPECT_FALSE(getFileOwnersAndPermissions(f.c_str(), &owner, &group, &mode));
    EXPECT_FALSE(getFileOwnersAndPermissions((kDir + "/missing").c_str(), &owner, &group, &mode));
    EXPECT_FALSE(getFileOwnersAndPermissions(f.c_str(), nullptr, &group, &mode));
  });
}

} // namespace
