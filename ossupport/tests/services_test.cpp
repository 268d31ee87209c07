// The services table, edited at its fixed path inside a sandbox and read
// back by the system's own look-up.
#include "ossupport/include/osetc.h"
#include "ossupport/tests/os_test_util.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ostest::readFile;
using ostest::sh;
using ostest::writeFile;
using WEVOSUtils::EtcServices;

const char kPath[] = "/etc/services";

wevtest::Sandbox etcBox() {
  wevtest::Sandbox b;
  b.copyOnWrite = {"/etc"};
  return b;
}

// Asks the system's resolver instead of the class's own parser, so a line only the class could
// read would be noticed. The exit status is ignored because a missing entry is an expected result
// here and simply gives an empty string.
std::string lookUp(const std::string &name) {
  std::string out;
  wevtest::runCommand("getent services " + name + " 2>/dev/null", &out);
  return out;
}

TEST(EtcServices, LoadsNamesAndPortsOnly) {
  etcBox().run([] {
    // Between the usable lines stand a comment, a blank line, a name starting with a digit and an
    // entry without a port number. The telnet line has leading blanks and a trailing comment, and
    // x appears once for each protocol.
    writeFile(kPath, "ftp\t\t21/tcp\n"
                     "# comment 99/tcp\n"
                     "\n"
                     "   telnet\t23/tcp   # remote login\n"
                     "9bad 1/tcp\n"
                     "noport /tcp\n"
                     "x 5000/tcp\n"
                     "x 5000/udp\n");
    EtcServices s;
    EXPECT_FALSE(s.doesServiceExist("ftp"));  // nothing read yet
    ASSERT_EQ(0, s.readEtcServices());
    EXPECT_EQ(21, s.getServicePort("ftp"));
    EXPECT_EQ(23, s.getServicePort("telnet"));
    EXPECT_EQ(5000, s.getServicePort("x"));
    EXPECT_EQ(-1, s.getServicePort("9bad"));
    EXPECT_EQ(-1, s.getServicePort("noport"));
    EXPECT_EQ(-1, s.getServicePort("FTP"));  // case counts
    int records = 0;
    // The entry returned is a node of the loaded list, so following next from the first record
    // visits all the later ones. A rejected line that had been kept would raise the count.
    for (auto *e = s.getServicesEntry("ftp"); e != nullptr; e = e->next)
      ++records;
    EXPECT_EQ(4, records);  // ftp, telnet and x twice, in file order

    // Both lines of x go from the file; one record stays loaded.
    ASSERT_EQ(0, s.deleteService("x"));
    EXPECT_EQ(std::string::npos, readFile(kPath).find("x 5000"));
    EXPECT_TRUE(s.doesServiceExist("x"));
    // Words that occur only in comments are not services, so deleting them reports 32, not found.
    EXPECT_EQ(32, s.deleteService("comment"));
    EXPECT_EQ(32, s.deleteService("remote"));

    unlink(kPath);
    // A failed read also drops what was loaded before: ftp was known until here and is gone
    // afterwards.
    EXPECT_EQ(32, s.readEtcServices());
    EXPECT_EQ(-1, s.getServicePort("ftp"));
  });
}

TEST(EtcServices, AddedEntriesAreSeenByTheSystemAndRemovedAgain) {
  etcBox().run([] {
    // A last line without its line end, and a mode and owner to keep.
    writeFile(kPath, "ftp 21/tcp\nwevtaken 3700/tcp\nwevtaken2 3701/tcp");
    ASSERT_EQ(0, chown(kPath, 0, 4));
    ASSERT_EQ(0, chmod(kPath, 0640));
    EtcServices s;
    ASSERT_EQ(0, s.readEtcServices());
    // The search passes over the loaded ports 3700 and 3701 and returns 3702. Once that is added,
    // the next search starts at 3703 and finds it free.
    int port = s.findAvaliablePort(EtcServices::INIT_PORT_INDEX);
    EXPECT_EQ(3702, port);
    ASSERT_EQ(0, s.addService("wevqx7c", port));
    ASSERT_EQ(0, s.addService("wevqx7i", s.findAvaliablePort(port + 1)));
    // The missing line end is supplied before the first new entry; without it the new name would
    // run into "3701/tcp" and spoil both entries.
    EXPECT_EQ("ftp 21/tcp\nwevtaken 3700/tcp\nwevtaken2 3701/tcp\nwevqx7c\t3702/tcp\n"
              "wevqx7i\t3703/tcp\n",
              readFile(kPath));
    EXPECT_NE(std::string::npos, lookUp("wevqx7c").find("3702/tcp"));
    EXPECT_NE(std::string::npos, lookUp("wevtaken2").find("3701/tcp"));
    // Rewriting the table must carry over mode and group, or programs that could read it before
    // might lose access.
    struct stat st = ostest::statOf(kPath);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(4u, st.st_gid);

    // A name already present gives 68 even with a free port. A port that is taken, or outside 1 to
    // 65535, gives 52; 65535 itself is accepted.
    EXPECT_EQ(68, s.addService("wevqx7c", 4000));
    EXPECT_EQ(52, s.addService("other", 3702));
    EXPECT_EQ(52, s.addService("other", 0));
    EXPECT_EQ(52, s.addService("other", 65536));
    EXPECT_EQ(0, s.addService("top", 65535));

    ASSERT_EQ(0, s.deleteService("wevqx7c"));
    EXPECT_EQ("", lookUp("wevqx7c"));
    EXPECT_NE(std::string::npos, lookUp("wevqx7i").find("3703/tcp"));
    EXPECT_FALSE(s.doesServiceExist("wevqx7c"));
    EXPECT_EQ(0640u, ostest::statOf(kPath).st_mode & 07777);
    EXPECT_FALSE(ostest::exists(EtcServices::ETC_SERVICES_FILE_BACKUP));
  });
}

TEST(EtcServices, FieldsThatWouldAddLinesOrFieldsAreRefused) {
  etcBox().run([] {
    writeFile(kPath, "ftp 21/tcp\n");
    EtcServices s;
    ASSERT_EQ(0, s.readEtcServices());
    // One character over the limit: 91 is refused here and 90 is accepted below.
    const std::string tooLong(91, 'n');
    // A line end would smuggle in a second entry such as "evil 1/tcp", a blank or tab would shift
    // the fields, and "#" would turn the rest into a comment.
    const char *names[] = {"a\nevil 1/tcp", "a\rb", "a b", "a\tb", "a#b", "",
                           "9abc",          "-x",   tooLong.c_str()};
    for (const char *n : names)
      EXPECT_EQ(89, s.addService(n, 4000)) << n;
    EXPECT_EQ(89, s.addService(nullptr, 4000));
    // A refusal happens before anything is written, so the file is still exactly as it was.
    EXPECT_EQ("ftp 21/tcp\n", readFile(kPath));
    EXPECT_EQ(0, s.addService(std::string(90, 'n').c_str(), 4000));
    EXPECT_EQ(4000, s.getServicePort(std::string(90, 'n').c_str()));
  });
}

TEST(EtcServices, PortSearchStaysInRange) {
  etcBox().run([] {
    writeFile(kPath, "a 1/tcp\nb 2/tcp\nc 65535/tcp\n");
    EtcServices s;
    ASSERT_EQ(0, s.readEtcServices());
    // Port 0 is not a valid answer and 1 and 2 are taken, so 3 is the first free one. From 65535,
    // which is taken, the search ends with -1 and does not wrap round to the low ports.
    EXPECT_EQ(3, s.findAvaliablePort(0));
    EXPECT_EQ(-1, s.findAvaliablePort(65535));
    EXPECT_EQ(-1, s.findAvaliablePort(65536));
    EXPECT_FALSE(s.isPortAvaliable(400000));
  });
}

TEST(EtcServices, ConcurrentEditorsKeepEachOthersEntries) {
  etcBox().run([] {
    writeFile("/etc/services.real", "ftp 21/tcp\n");
    unlink(kPath);
    ASSERT_EQ(0, symlink("services.real", kPath));
    // Every editor loaded the table before any of them wrote.
    constexpr int kEditors = 8;
    // The pipe is a starting gate: nothing is ever written to it, and the editors' reads return at
    // end of file once every write end is closed.
    int go[2];
    ASSERT_EQ(0, pipe(go));
    std::vector<pid_t> editors;
    for (int i = 0; i < kEditors; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        // Each child must close its inherited write end; a copy left open would keep all the
        // editors waiting forever.
        close(go[1]);
        EtcServices s;
        int rc = s.readEtcServices();
        char c;
        (void)!read(go[0], &c, 1);
        if (rc == 0)
          rc = s.addService(("wevsvc" + std::to_string(i)).c_str(), 6000 + i);
        // The result travels as the exit status, and _exit keeps the child from running the rest
        // of the test program.
        _exit(rc);
      }
      editors.push_back(pid);
    }
    close(go[0]);
    close(go[1]);  // all start at once
    for (pid_t pid : editors) {
      int status = 0;
      waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EtcServices s;
    ASSERT_EQ(0, s.readEtcServices());
    // Names and ports differ for each editor, so no add may be refused. An editor that wrote back
    // only its own loaded list would erase the others' entries, and those would read as -1 here.
    for (int i = 0; i < kEditors; ++i)
      EXPECT_EQ(6000 + i, s.getServicePort(("wevsvc" + std::to_string(i)).c_str()));
    EXPECT_EQ(21, s.getServicePort("ftp"));
    // The link stays a link; its target was replaced.
    EXPECT_TRUE(S_ISLNK(ostest::statOf(kPath).st_mode));
  });
}

TEST(EtcServices, AFailedWriteLeavesTheTableIntact) {
  etcBox().run([] {
    // A table on a small file system that is then filled up.
    ASSERT_EQ(0, mount("none", "/etc", "tmpfs", 0, "size=64k"));
    std::string original;
    // The 200 lines come to 3090 bytes, well within the 64k of the file system.
    for (int i = 0; i < 200; ++i)
      original += "svc" + std::to_string(i) + "\t" + std::to_string(5000 + i) + "/tcp\n";
    writeFile(kPath, original);
    EtcServices s;
    ASSERT_EQ(0, s.readEtcServices());
    int fd = open("/etc/filler", O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    // Writes until the file system refuses more. The filler stays in place, so the space remains
    // used during the edits below.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    // Even a deletion needs room, since the shortened table is written out in full before it
    // replaces the old one; both edits therefore report 50.
    EXPECT_EQ(50, s.deleteService("svc7"));
    EXPECT_EQ(50, s.addService("wevnew", 4000));
    EXPECT_EQ(original, readFile(kPath));
    EXPECT_TRUE(s.doesServiceExist("svc7"));  // the list is as it was
    EXPECT_FALSE(s.doesServiceExist("wevnew"));
    EXPECT_EQ("filler\nservices", sh("ls /etc"));  // no temporary left behind
  });
}

} // namespace
