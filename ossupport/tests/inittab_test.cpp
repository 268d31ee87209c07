// The init table, at its fixed path inside a sandbox (this system has
// none), read back by a parser of the table's own format.
#include "ossupport/include/osetc.h"
#include "ossupport/tests/os_test_util.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ostest::CStr;
using ostest::readFile;
using ostest::str;
using ostest::writeFile;
using WEVOSUtils::EtcInittab;

const char kPath[] = "/etc/inittab";

wevtest::Sandbox etcBox() {
  wevtest::Sandbox b;
  b.copyOnWrite = {"/etc"};
  return b;
}

// The entries as init reads them: id:runlevels:action:process, comments
// and blank lines skipped; "" for a line that is no valid entry.
std::vector<std::string> initEntries(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> f;
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
      size_t c = line.find(':', pos);
      if (c == std::string::npos)
        break;
      f.push_back(line.substr(pos, c - pos));
      pos = c + 1;
    }
    if (f.size() != 3 || f[0].empty() || f[0].size() > 4) {
      out.push_back("");
      continue;
    }
    out.push_back(f[0] + "|" + f[1] + "|" + f[2] + "|" + line.substr(pos));
  }
  return out;
}

TEST(EtcInittab, LoadsEntriesWithColonsInTheCommand) {
  etcBox().run([] {
    writeFile(kPath, "# comment\n"
                     "\n"
                     "ap::sysinit:/sbin/setup --all now\n"
                     "x1:2345:respawn:/bin/run a:b:c\n"
                     ":bad:line\n"
                     "short:23\n");
    EtcInittab t;
    ASSERT_EQ(0, t.readInittab());
    auto *ap = t.getInittabEntry("ap");
    ASSERT_NE(nullptr, ap);
    EXPECT_STREQ("", ap->runlevels);
    EXPECT_STREQ("sysinit", ap->action);
    EXPECT_STREQ("/sbin/setup --all now", ap->command);
    EXPECT_STREQ("/bin/run a:b:c", t.getInittabEntry("x1")->command);
    auto *s = t.getInittabEntry("short");
    ASSERT_NE(nullptr, s);
    EXPECT_STREQ("23", s->runlevels);
    EXPECT_STREQ("", s->action);
    EXPECT_STREQ("", s->command);
    EXPECT_TRUE(t.isCommandRegistered("run a:b"));
    EXPECT_FALSE(t.isCommandRegistered("RUN"));
    EXPECT_EQ("x1", str(CStr(t.getEntryInitIDWithCommand("a:b:c"))));
    EXPECT_EQ(nullptr, t.getEntryInitIDWithCommand("nothing"));
  });
}

TEST(EtcInittab, RegistersAndUnregistersTheDaemon) {
  etcBox().run([] {
    writeFile(kPath, "id:2:initdefault:\nwev0:2345:once:/bin/old\nwev01:3:once:/bin/keep");
    ASSERT_EQ(0, chmod(kPath, 0600));
    EtcInittab t;
    ASSERT_EQ(0, t.readInittab());
    CStr id(t.findAvaliableID());
    ASSERT_EQ("wev1", str(id));
    const char cmd[] = "/opt/ORV/ldap/V6.0/sbin/adminsvcd -I inst1";
    ASSERT_EQ(0, t.addInittabEntry(id.get(), "2345", "once", cmd));
    EXPECT_TRUE(t.isCommandRegistered("-I inst1"));
    EXPECT_EQ(68, t.addInittabEntry("wev1", "2345", "once", "/bin/other"));
    std::vector<std::string> want = {"id|2|initdefault|", "wev0|2345|once|/bin/old",
                                     "wev01|3|once|/bin/keep", std::string("wev1|2345|once|") + cmd};
    want[2] = "";  // a five-character id is no entry for init
    EXPECT_EQ(want, initEntries(readFile(kPath)));
    EXPECT_EQ(0600u, ostest::statOf(kPath).st_mode & 07777);

    // Every line of the id goes; one whose id merely begins with it stays.
    writeFile(kPath, readFile(kPath) + "wev0:2:once:/bin/twin\n");
    CStr found(t.getEntryInitIDWithCommand("inst1"));
    ASSERT_EQ(0, t.deleteInittabEntry("wev0"));
    ASSERT_EQ(0, t.deleteInittabEntry(found.get()));
    EXPECT_EQ("id:2:initdefault:\nwev01:3:once:/bin/keep\n", readFile(kPath));
    EXPECT_EQ(32, t.deleteInittabEntry("wev1"));
    EXPECT_FALSE(ostest::exists(EtcInittab::ETC_INITTAB_FILE_BACKUP));
  });
}

TEST(EtcInittab, FieldsThatWouldAddLinesOrFieldsAreRefused) {
  etcBox().run([] {
    writeFile(kPath, "id:2:initdefault:\n");
    EtcInittab t;
    ASSERT_EQ(0, t.readInittab());
    const struct {
      const char *id, *levels, *action, *command;
    } bad[] = {
        {"w1", "2345", "once", "/bin/x\nr0:2345:respawn:/bin/evil"},
        {"w1", "2345", "once", "/bin/x\r"},
        {"w1", "2345", "once:x", "/bin/x"},
        {"w1", "23:45", "once", "/bin/x"},
        {"w:1", "2345", "once", "/bin/x"},
        {"w1\n", "2345", "once", "/bin/x"},
        {"w 1", "2345", "once", "/bin/x"},
        {"", "2345", "once", "/bin/x"},
        {"#w", "2345", "once", "/bin/x"},
        {"abcdefghijk", "2345", "once", "/bin/x"},
        {"w1", "2345", "o\tnce", "/bin/x"},
        {nullptr, "2345", "once", "/bin/x"},
        {"w1", "2345", "once", nullptr},
    };
    for (const auto &b : bad)
      EXPECT_EQ(89, t.addInittabEntry(b.id, b.levels, b.action, b.command))
          << (b.command ? b.command : "null");
    EXPECT_EQ("id:2:initdefault:\n", readFile(kPath));
    // A colon inside the command is its own business.
    EXPECT_EQ(0, t.addInittabEntry("w1", "2345", "once", "/bin/x a:b"));
  });
}

TEST(EtcInittab, HandsOutIdsInOrderUntilAllAreTaken) {
  etcBox().run([] {
    std::string text;
    const char suffixes[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 10; ++i)
      text += std::string("wev") + suffixes[i] + ":2:once:/bin/x\n";
    writeFile(kPath, text);
    EtcInittab t;
    ASSERT_EQ(0, t.readInittab());
    EXPECT_EQ("weva", str(CStr(t.findAvaliableID())));
    for (int i = 10; i < 36; ++i)
      text += std::string("wev") + suffixes[i] + ":2:once:/bin/x\n";
    writeFile(kPath, text);
    ASSERT_EQ(0, t.readInittab());
    EXPECT_EQ(nullptr, t.findAvaliableID());
    writeFile(kPath, "");
    ASSERT_EQ(0, t.readInittab());
    EXPECT_EQ("wev0", str(CStr(t.findAvaliableID())));
  });
}

} // namespace
