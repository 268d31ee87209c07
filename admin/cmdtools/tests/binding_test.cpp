// binding_test.cpp - the database administration library as the tools
// bind it: the wrappers before it is loaded, the loading rules (missing,
// not root's, lacking an entry point, the build's own, loaded once), and
// the wrappers' messages against a real instance in the sandbox.
#include "admin/cmdtools/include/cmdtools.h"

#include "admin/cmdtools/tests/cmdtools_test_util.h"
#include "dbadmin/tests/debug_capture.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "support/include/catmsg.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

using cmdtest::StderrCapture;

// A function with a return value cannot use ASSERT, so a missing variable is reported and an empty
// string returned, as a std::string cannot be made from a null pointer.
std::string buildLib() {
  const char *lib = getenv("WEV_BUILD_LIB");
  EXPECT_NE(lib, nullptr) << "WEV_BUILD_LIB must name the build's libraries (ctest sets it)";
  return lib ? lib : "";
}

// A sandbox of its own for each test: the library and its pointers are
// process-wide and loaded once.
void isolated(const std::function<void()> &body) {
  wevtest::Sandbox box;
  // Both tests that use this sandbox put their logs in this directory, and the loading test its
  // installation as well.
  box.empty = {"/var/wevtest"};
  box.run(body);
}

TEST(DbBinding, WrappersBeforeLoadingAnswerTheirUnsetValuesSilently) {
  isolated([] {
    dbadmtest::DebugCapture debug("/var/wevtest/debug.log");
    StderrCapture err;
    // Confirms that nothing in this process has loaded the library yet; otherwise the calls below
    // would reach real functions.
    ASSERT_EQ(g_pLoadDBUtils, nullptr);
    char *stamp = nullptr;
    EXPECT_FALSE(cmdDoesQX7InstanceExist("i"));
    EXPECT_EQ(cmdGetQX7LogFile(), nullptr);
    cmdSetQX7LogFile("/var/wevtest/cli.log");
    EXPECT_EQ(cmdGetQX7CommandLogFile(), nullptr);
    cmdSetQX7CommandLogFile("/var/wevtest/cmds.log");
    // The unset value follows the return type: wrappers returning int answer 1, those returning
    // bool answer false and those returning a pointer answer null. A caller can thus treat a
    // library that was not loaded like any other failure.
    EXPECT_EQ(cmdSetQX7Instance("i"), 1);
    EXPECT_EQ(cmdCreateQX7Instance("i", "u"), 1);
    EXPECT_EQ(cmdDropQX7Instance("i", true), 1);
    EXPECT_FALSE(cmdStartQX7Instance("i"));
    EXPECT_FALSE(cmdStopQX7Instance("i"));
    EXPECT_FALSE(cmdUncatalogInstanceNode("i"));
    EXPECT_FALSE(cmdUnCatalogRemoteNode("i"));
    EXPECT_FALSE(cmdCatalogInstanceNode("i"));
    EXPECT_FALSE(cmdCatalogRemoteNode("h", "s"));
    EXPECT_FALSE(cmdSetNullQX7COMM("o", "i"));
    EXPECT_FALSE(cmdSetQX7COMM("o", "i", "TCPIP"));
    EXPECT_FALSE(cmdUpdateDatabaseManager("i", "u", "p", true));
    EXPECT_FALSE(cmdCallQx7empfa("i", "d", "u", "p"));
    EXPECT_FALSE(cmdRegTCPIPServices("i"));
    EXPECT_FALSE(cmdUnregTCPIPServices("i"));
    EXPECT_FALSE(cmdDoesDatabaseExist("i", "d"));
    EXPECT_FALSE(cmdIsDatabaseUTF8("d"));
    EXPECT_EQ(cmdGetDatabaseLocation("i", "d"), nullptr);
    EXPECT_FALSE(cmdCreateDatabase("i", "d", "a", "u", "p", "/l", true, false));
    EXPECT_FALSE(cmdDropDatabase("i", "d"));
    EXPECT_FALSE(cmdUpdateDatabase("i", "d", "u", "p", true));
    EXPECT_FALSE(cmdAddLocalLoopback("i", "d", "u", "/l", "a"));
    EXPECT_FALSE(cmdRemoveLocalLoopback("i", "a"));
    EXPECT_FALSE(cmdAddLocalLoopbackChglog("i", "d", "u", "/l", "a"));
    EXPECT_FALSE(cmdRemoveLocalLoopbackChglog("i", "a"));
    EXPECT_EQ(cmdBackupDatabase("i", "d", "u", "p", "/b", &stamp, nullptr), 1);
    // The output pointer stays null, so a caller finds no stamp after the failed call.
    EXPECT_EQ(stamp, nullptr);
    EXPECT_EQ(cmdRestoreDatabase("i", "i", "d", "d", "u", "p", "/b", "20261228093000"), 1);
    EXPECT_FALSE(cmdCatalogDatabase("d", "a", "n", "o", "/l"));
    EXPECT_FALSE(cmdUncatalogDatabase("a"));
    EXPECT_FALSE(cmdCatalogRemoteDatabase("i", "d", "a", "u", "p", "/l"));
    EXPECT_EQ(err.text(), "") << "no catalogued message";
    // The debug log gets what stderr does not. The lines are a sample of the wrappers and are
    // matched exactly as each one writes them, with their differences in spelling and punctuation.
    for (const char *line : {"cmdCreateQX7Instance: Called without initializing the function pointer.\n",
                             "cmdDropDatabasee: Called without initializing the function pointer.\n",
                             "cmdbackupDatabase: Called without initializing the function pointer.\n",
                             "cmdRestoreDatabase Called without initializing the function pointer.\n",
                             "cmdSetQX7COMM Called without initializing the function pointer.\n",
                             "cmdUncatalogRemoteNode: Called without initializing the function pointer.\n"})
      EXPECT_TRUE(debug.has(line)) << line;
  });
}

TEST(DbBinding, LoadingRules) {
  isolated([] {
    const std::string home = "/var/wevtest/install", lib = home + "/lib/libdbadmin.so";
    const std::string built = buildLib() + "/libdbadmin.so";
    ASSERT_EQ(wevtest::runCommand("mkdir -p " + home + "/lib"), 0);
    // The variable decides in which installation the loader looks, so it has to be set before the
    // first attempt.
    setenv("WEV_LDAP_HOME", home.c_str(), 1);
    InitPrintMessage();
    write_g_errorFile("/var/wevtest/tools.log");
    const std::string notLoaded = "QMZCTL055E Failed to load shared library 'libdbadmin.so'.\n";
    {
      StderrCapture err;
      // The loader answers 32 when it finds no library it will open, and 1 when the library opens
      // but lacks a name, as the partial library below shows.
      EXPECT_EQ(loadDbUtilsShared(), 32) << "missing";
      EXPECT_EQ(err.text(), notLoaded);
      EXPECT_EQ(g_pLoadDBUtils, nullptr);
    }
    // Root loads only a library that nobody but root may change.
    ASSERT_EQ(wevtest::runCommand("cp " + built + " " + lib), 0);
    // The file is a complete copy of the build's library, so its group-writable mode is the only
    // thing that can make the loader refuse it.
    ASSERT_EQ(chmod(lib.c_str(), 0775), 0);
    {
      StderrCapture err;
      EXPECT_EQ(loadDbUtilsShared(), 32) << "group-writable";
      EXPECT_EQ(err.text(), notLoaded);
    }
    ASSERT_EQ(chmod(lib.c_str(), 0755), 0);
    // The mode was put right first, so this time the owner alone is the reason for the refusal.
    ASSERT_EQ(chown(lib.c_str(), 65534, 65534), 0);
    {
      StderrCapture err;
      EXPECT_EQ(loadDbUtilsShared(), 32) << "not root's";
      EXPECT_EQ(g_pLoadDBUtils, nullptr);
    }
    // A library without the last entry point: unloaded again, and the
    // pointers it gave are gone with it.
    ASSERT_EQ(unlink(lib.c_str()), 0);
    // The old file was removed first because cp onto an existing file keeps its owner. The partial
    // library would then be refused with 32 for its ownership and never get as far as the missing
    // name.
    ASSERT_EQ(wevtest::runCommand(std::string("cp ") + CMDTOOLS_PARTIAL_DBADMIN + " " + lib), 0);
    {
      StderrCapture err;
      EXPECT_EQ(loadDbUtilsShared(), 1);
      EXPECT_EQ(err.text(), "QMZCTL056E Failed to load symbol 'setQX7COMM' from shared library 'libdbadmin.so'.\n");
      EXPECT_EQ(g_pLoadDBUtils, nullptr);
      // The library was opened and closed again, so a pointer left over from it would lead into
      // unmapped code. The wrappers have to answer as they did before any load.
      EXPECT_FALSE(cmdStartQX7Instance("i"));
      EXPECT_EQ(cmdCreateQX7Instance("i", "u"), 1);
      EXPECT_EQ(err.text().find("QMZCTL002I"), std::string::npos) << "nothing called";
    }
    EXPECT_NE(wevtest::readFile("/var/wevtest/tools.log").find("QMZCTL056E"), std::string::npos)
        << "also in the tools log";
    // The build's library: all 35 names bound, loaded once.
    ASSERT_EQ(unlink(lib.c_str()), 0);
    ASSERT_EQ(symlink(built.c_str(), lib.c_str()), 0);
    {
      dbadmtest::DebugCapture debug("/var/wevtest/debug.log");
      StderrCapture err;
      ASSERT_EQ(loadDbUtilsShared(), 0);
      EXPECT_NE(g_pLoadDBUtils, nullptr);
      EXPECT_EQ(err.text(), "");
      // Until a path is set, the loaded library sends its command log to /dev/null. The calls that
      // follow set and read both log paths, which shows that each setter is bound together with
      // its getter.
      EXPECT_STREQ(cmdGetQX7CommandLogFile(), "/dev/null");
      cmdSetQX7CommandLogFile("/var/wevtest/cmds.log");
      EXPECT_STREQ(cmdGetQX7CommandLogFile(), "/var/wevtest/cmds.log");
      cmdSetQX7LogFile("/var/wevtest/cli.log");
      EXPECT_STREQ(cmdGetQX7LogFile(), "/var/wevtest/cli.log");
      EXPECT_FALSE(cmdDoesQX7InstanceExist("nobody"));
      EXPECT_FALSE(cmdIsDatabaseUTF8(nullptr));
      EXPECT_FALSE(cmdSetQX7COMM(nullptr, nullptr, nullptr)) << "the last name is bound too";
      EXPECT_FALSE(debug.has("Called without initializing")) << debug.text();
    }
    ASSERT_EQ(unlink(lib.c_str()), 0);
    // With the file gone, another attempt to open it would return 32. The 0 and the unchanged
    // handle therefore show that the second call relies on the library already loaded.
    SharedLibHandle *first = g_pLoadDBUtils;
    EXPECT_EQ(loadDbUtilsShared(), 0) << "a second call opens nothing";
    EXPECT_EQ(g_pLoadDBUtils, first);
  });
}

// ---- against a real instance ----

const char kUser[] = "qxinst1";
const char kPassword[] = "S3cret-pw";

TEST(DbBinding, WrappersPrintEachStepOfARealInstance) {
  qx7admtest::sandbox().run([] {
    qx7admtest::StopAtEnd stop;
    ASSERT_NO_FATAL_FAILURE(qx7admtest::makeInstall());
    qx7admtest::addUser(kUser, kPassword);
    const std::string built = buildLib() + "/libdbadmin.so";
    ASSERT_EQ(wevtest::runCommand("mkdir -p /opt/ORV/ldap/V6.0/lib /var/qxdata/logs"), 0);
    ASSERT_EQ(symlink(built.c_str(), "/opt/ORV/ldap/V6.0/lib/libdbadmin.so"), 0);
    InitPrintMessage();
    ASSERT_EQ(loadDbUtilsShared(), 0);
    const std::string tools = "/var/qxdata/logs/wevtools.log";
    // From here on the messages also go to this file, which the checks below read to see what
    // reaches the tools log.
    write_g_errorFile(tools.c_str());
    cmdSetQX7CommandLogFile("/var/qxdata/logs/qx7clicmds.log");
    cmdSetQX7LogFile("/var/qxdata/logs/qx7cli.log");
    // The instance, current, started and with its local node, each step
    // told.
    {
      StderrCapture err;
      // The order matters: the instance must exist before it can be made current, started or
      // catalogued. Making it current prints nothing, so the six expected lines come from the
      // other three steps.
      ASSERT_EQ(cmdCreateQX7Instance(kUser, kUser), 0);
      ASSERT_EQ(cmdSetQX7Instance(kUser), 0);
      ASSERT_TRUE(cmdStartQX7Instance(kUser));
      ASSERT_TRUE(cmdCatalogInstanceNode(kUser));
      EXPECT_EQ(err.text(), "QMZCTL002I Creating database instance: 'qxinst1'.\n"
                            "QMZCTL003I Created database instance: 'qxinst1'.\n"
                            "QMZCTL008I Starting database manager for database instance: 'qxinst1'.\n"
                            "QMZCTL009I Started database manager for database instance: 'qxinst1'.\n"
                            "QMZCTL017I Cataloging database instance node: 'qxinst1'.\n"
                            "QMZCTL018I Cataloged database instance node: 'qxinst1'.\n");
      EXPECT_TRUE(cmdDoesQX7InstanceExist(kUser));
    }
    {
      StderrCapture err;
      // The instance exists already, so the same call now fails. The announcement is printed
      // before the attempt, and the error follows it.
      EXPECT_EQ(cmdCreateQX7Instance(kUser, kUser), 80);
      EXPECT_EQ(err.text(), "QMZCTL002I Creating database instance: 'qxinst1'.\n"
                            "QMZCTL004E Failed to create database instance: 'qxinst1'. The failure might have "
                            "occurred because the system was not set up correctly before using the tool.\n");
    }
    EXPECT_EQ(wevtest::readFile(tools).find("QMZCTL004E"), std::string::npos)
        << "the one failure that stays out of the tools log";
    // A location the instance's owner cannot write.
    ASSERT_EQ(mkdir("/var/qxdata/ro", 0755), 0);
    {
      StderrCapture err;
      // The directory was made by root with mode 0755, so the instance's owner cannot create
      // anything in it. The announcement is followed by the specific cause and only then by the
      // general failure.
      EXPECT_FALSE(cmdCreateDatabase(kUser, "OTHERDB", nullptr, kUser, kPassword, "/var/qxdata/ro", true, false));
      EXPECT_EQ(err.text(), "QMZCTL026I Creating database: 'OTHERDB'.\n"
                            "QMZCTL029E User 'qxinst1' does not have correct system permissions to create a "
                            "database in '/var/qxdata/ro'\n"
                            "QMZCTL028E Failed to create database: 'OTHERDB'. The failure might have occurred "
                            "because the system was not set up correctly before using the tool.\n");
    }
    const std::string log = wevtest::readFile(tools);
    const size_t a = log.find("QMZCTL026I"), b = log.find("QMZCTL029E"), c = log.find("QMZCTL028E");
    EXPECT_TRUE(a != std::string::npos && b != std::string::npos && c != std::string::npos && a < b && b < c)
        << "each step in the tools log too:\n"
        << log;
    // The failed creation must leave no database behind under that name.
    EXPECT_FALSE(cmdDoesDatabaseExist(kUser, "OTHERDB"));
    // A remote update attaches to the remote node; the messages still name
    // the instance.
    {
      dbadmtest::DebugCapture debug("/var/qxdata/logs/debug.log");
      StderrCapture err;
      // The last argument asks for the remote form. Only the local node was catalogued above, so
      // the attempt to use wevrnode has to fail.
      const bool remote = cmdUpdateDatabaseManager(kUser, kUser, kPassword, true);
      EXPECT_TRUE(debug.has("wevrnode")) << debug.text();
      const std::string out = err.text();
      EXPECT_EQ(out.find("QMZCTL020I Updating the database manager: 'qxinst1'.\n"), 0u) << out;
      // The expected closing message is chosen by the returned value, so this check ties the text
      // to the result. The result itself is checked separately at the end.
      EXPECT_NE(out.find(remote ? "QMZCTL021I Updated the database manager: 'qxinst1'.\n"
                                : "QMZCTL022E Failed to update the database manager: 'qxinst1'.\n"),
                std::string::npos)
          << out;
      EXPECT_FALSE(remote) << "no remote node is catalogued";
    }
  });
}

} // namespace
