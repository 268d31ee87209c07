// frame_test.cpp - the command-line rules every instance tool shares (shown
// on instcreate and instlist), and instlist's listings of registered
// instances in a sandbox: names, labelled blocks and raw lines.
#include "admin/cmdtools/tests/instance_env.h"
#include "admin/tools/tests/tool_run.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using tooltest::lines;
using tooltest::run;

bool registered(const std::string &name) {
  return wevtest::runCommand("grep -qi '^cn: " + name + "$' /opt/ORV/ldap/wevinstinfo/wevinstances.ldif") == 0;
}

TEST(ToolFrame, CommandLineRules) {
  insttest::inSandbox([] {
    // A file even root cannot write: on a file system mounted read-only.
    ASSERT_EQ(wevtest::runCommand("mkdir /var/wevldap/ro && mount -t tmpfs -o size=1m tmpfs /var/wevldap/ro && "
                                  "touch /var/wevldap/ro/out && mount -o remount,ro /var/wevldap/ro"),
              0);
    struct Case {
      std::vector<std::string> args;
      int status;
      const char *shown; // in what the tool printed
    };
    const Case cases[] = {
        {{"-?"}, 0, "Usage: instcreate [-I instancename"},
        {{"INSTCREATE", "-?"}, 0, "Usage: instcreate [-I instancename"},
        {{"-?", "-n"}, 89, "Usage: instcreate"},
        {{}, 89, "Usage: instcreate"},
        // A bare word is refused, never reported as a successful run.
        {{"inst1"}, 89, "Usage: instcreate"},
        {{"-x"}, 89, "Usage: instcreate"},
        {{"-q", "-x"}, 89, "Usage: instcreate"},
        {{"-I"}, 89, "Usage: instcreate"},
        {{"-q", "-I"}, 89, "Usage: instcreate"},
        {{"-b", "/var/wevldap"}, 89, "QMZCTL058E"},
        {{"-b", "/var/wevldap/ro/out"}, 89, "QMZCTL059E"},
        {{"-b", "/no/such/dir/out"}, 89, "QMZCTL060E"},
        {{"-v"}, 0, "Program: instcreate"},
        {{"-v", "-x"}, 0, "Program: instcreate"},
        {{"-p", "0"}, 89, "QMZICR005E"},
        {{"-s", "65536"}, 89, "QMZICR006E"},
        {{"-a", "port"}, 89, "QMZICR003E"},
        {{"-u", "/var/wevldap"}, 89, "Command to create"},
        {{"instmigrate"}, 89, "Usage: instmigrate [-I instancename -u backupdir"},
        {{"instmigrate", "-?"}, 0, "Usage: instmigrate"},
        {{"instmigrate", "-C"}, 89, "Usage: instmigrate"},
        {{"instmigrate", "-v"}, 0, "Program: instmigrate"},
        {{"instmigrate", "-I", "inst1", "-n"}, 89, "QMZMIG034E"},
        {{"instmigrate", "-I", "inst1", "-u", "/no/such/backup"}, 89, "QMZMIG003E"},
        // A directory that holds no backup is refused while parsing.
        {{"instmigrate", "-I", "inst1", "-u", "/var/wevldap", "-n", "-e", "seed-0123456789"}, 89, "QMZMIG020E"},
    };
    for (const Case &c : cases) {
      std::string line;
      for (const std::string &a : c.args) line += " [" + a + "]";
      const tooltest::Result r = run("instcreate", c.args);
      EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
      EXPECT_NE((r.err + r.out).find(c.shown), std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_FALSE(registered("inst1"));
    EXPECT_NE(access("/home/inst1", F_OK), 0);

    // -b takes every later message, the incomplete one included.
    const tooltest::Result b = run("instcreate", {"-b", "/var/wevldap/run.out", "-I", "bad!nm", "-e", "x"});
    EXPECT_EQ(b.status, 64);
    EXPECT_EQ(b.err, "");
    const std::string file = wevtest::readFile("/var/wevldap/run.out");
    EXPECT_NE(file.find("QMZICR008E"), std::string::npos) << file;
    EXPECT_NE(file.find("QMZICR024W"), std::string::npos) << file;

    // instlist lists without arguments; its own usage rules.
    EXPECT_EQ(run("instlist", {"-?"}).status, 0);
    EXPECT_EQ(run("instlist", {"list"}).status, 89);
    EXPECT_EQ(run("instlist", {"-n"}).status, 89);
    const tooltest::Result both = run("instlist", {"-a", "-r"});
    EXPECT_EQ(both.status, 89);
    EXPECT_EQ(both.err, "QMZILT018E The -a and -r options cannot be specified at the same time.\n");
  });
}

const char kHeader[] = "Directory server instances:";
const char kSeparator[] = "--------------------------------------";

std::vector<std::string> block(int number, const std::string &name, const std::string &addresses,
                               const std::string &ports, const std::string &type) {
  std::vector<std::string> out{"", kSeparator, "Instance " + std::to_string(number) + ":", "", "Name: " + name,
                               "Version: 6.0", "Location: /home/" + name, "Description: test instance",
                               "IP Addresses: " + addresses};
  const char *labels[] = {"Port: ", "Secure Port: ", "Admin Daemon Port: ", "Admin Daemon Secure Port: "};
  std::vector<std::string> p = lines(ports);
  for (int i = 0; i < 4; ++i) out.push_back(labels[i] + p[i]);
  out.push_back("Type: " + type);
  return out;
}

TEST(Instlist, ListsTheRegisteredInstances) {
  insttest::inSandbox([] {
    for (const char *mode : {"", "-a", "-r"}) {
      const tooltest::Result r = mode[0] ? run("instlist", {mode}) : run("instlist", {});
      EXPECT_EQ(r.status, 0) << mode << r.err;
      EXPECT_EQ(r.err, std::string(kHeader) + "\n") << mode;
      EXPECT_EQ(r.out, "");
    }

    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("inst1", 1389, 1636, 13538, 13539)));
    EXPECT_EQ(lines(run("instlist", {}).err), (std::vector<std::string>{kHeader, "inst1"}));

    // One whose configuration cannot be read, one proxy on two addresses.
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("inst2", 2389, 2636, 23538, 23539)));
    ASSERT_EQ(unlink((insttest::etcOf("inst2") + "/orvslapd.conf").c_str()), 0);
    insttest::InstanceSpec proxy = insttest::named("prox1", 3389, 3636, 33538, 33539);
    proxy.serverBackend = "proxy";
    proxy.addresses = {"127.0.0.1", "::1"};
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(proxy));

    EXPECT_EQ(lines(run("instlist", {}).err), (std::vector<std::string>{kHeader, "inst1", "inst2", "prox1"}));

    const std::string nd = "Not defined or inaccessible";
    std::vector<std::string> full{kHeader};
    for (const auto &b : {block(1, "inst1", "All available", "1389\n1636\n13538\n13539\n", "Directory Server"),
                          block(2, "inst2", nd, nd + "\n" + nd + "\n" + nd + "\n" + nd + "\n", "Directory Server"),
                          block(3, "prox1", "127.0.0.1,::1", "3389\n3636\n33538\n33539\n", "Proxy Server")})
      full.insert(full.end(), b.begin(), b.end());
    const tooltest::Result a = run("instlist", {"-a"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(lines(a.err), full);

    const tooltest::Result r = run("instlist", {"-r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lines(r.err),
              (std::vector<std::string>{
                  kHeader, "inst1#6.0#/home/inst1#test instance#All available#1389#1636#13538#13539#Directory Server",
                  "inst2#6.0#/home/inst2#test instance#" + nd + "#" + nd + "#" + nd + "#" + nd + "#" + nd +
                      "#Directory Server",
                  "prox1#6.0#/home/prox1#test instance#127.0.0.1,::1#3389#3636#33538#33539#Proxy Server"}));

    // -b takes the whole listing.
    const tooltest::Result b = run("instlist", {"-a", "-b", "/var/wevldap/list.out"});
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(lines(wevtest::readFile("/var/wevldap/list.out")), full);
  });
}

} // namespace
