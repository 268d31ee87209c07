// bridge_server_test.cpp - the instance natives on an instance made by
// instcreate in a sandbox with an installation of the build: every getter
// against the libraries and instlist; the server's state followed through a
// real orvslapd started and stopped; a password set through the bridge is
// the one the restarted server takes (ldapwhoami), an over-long one is
// refused and the one before still binds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "admin/bridge/tests/bridge_probe.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/tests/served_instance.h"
#include "admin/tools/tests/tool_run.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

namespace {

using bridgetest::Answer;
using bridgetest::one;
using bridgetest::probe;
using WEVInstanceUtils::ServerInstanceRepository;

const std::string kHome = tooltest::kServedHome;

// ldapwhoami's exit status binding as cn=root with password.
int bindStatus(const std::string& password) {
  std::string out;
  return wevtest::runCommand(std::string("ldapwhoami -x -H ldap://127.0.0.1:1389 -D ") + tooltest::kServedAdmin +
                                 " -w '" + password + "' 2>&1",
                             &out);
}

void start() {
  const std::string config = kHome + "/etc/orvslapd.conf";
  const char* extra[] = {"-d", "0", "-f", config.c_str()};
  ASSERT_EQ(ServerInstanceRepository().startInstance("inst1", 4, extra, true), 0);
  ASSERT_TRUE(tooltest::waitServing(1389)) << wevtest::readFile(kHome + "/logs/orvslapd.log");
}

void stop() { ASSERT_EQ(ServerInstanceRepository().stopInstance("inst1", true), 0); }

// The answers of the state natives, as "querySlapdStatus/isDirServerInstRunning".
std::string state() {
  std::string all;
  const bridgetest::Answers got = probe({"status", "inst1"}, all);
  return one(got, "querySlapdStatus").rc + "/" + one(got, "isDirServerInstRunning").rc;
}

TEST(BridgeServer, AnInstanceOfInstcreateAndItsServer) {
  tooltest::withServedInstance([] {
    // The getters against the libraries, and against what instlist
    // reports of the instance (name#version#location#description#
    // addresses#ports).
    std::map<std::string, Answer> want = bridgetest::libraryAnswers("inst1");
    const tooltest::Result listed = tooltest::run("instlist", {"-r"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> fields;
    {
      const std::string line = tooltest::lines(listed.err).back();
      size_t from = 0;
      for (size_t hash; (hash = line.find('#', from)) != std::string::npos; from = hash + 1)
        fields.push_back(line.substr(from, hash - from));
      fields.push_back(line.substr(from));
    }
    ASSERT_EQ(fields.size(), 10u) << listed.err;
    EXPECT_EQ(fields[0], "inst1");
    EXPECT_EQ(want["getInstanceVersion"].value, "<" + fields[1]);
    EXPECT_EQ(want["getInstanceLocation"].value, "<" + fields[2]);
    EXPECT_EQ(want["getInstanceDescription"].value, "<" + fields[3]);
    EXPECT_EQ(want["getServerInstanceIPList"].value, fields[4]);
    EXPECT_EQ(want["getSlapdPort"].value, "<" + fields[5]);
    EXPECT_EQ(want["getSlapdSecurePort"].value, "<" + fields[6]);
    EXPECT_EQ(want["getDaemonPort"].value, "<" + fields[7]);
    EXPECT_EQ(want["getDaemonSecurePort"].value, "<" + fields[8]);
    EXPECT_EQ(want["getDbInstance"].value, "<inst1");
    EXPECT_EQ(want["isDatabaseConfigured"].rc, "true");
    EXPECT_EQ(want["getAdminDN"].value, "<cn=root");

    std::string all;
    const bridgetest::Answers got = probe({"read", "inst1"}, all);
    EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
    bridgetest::expectAgree(want, got, all);
    EXPECT_EQ(one(got, "getInstanceName").value, "<inst1");

    // The server's state as the natives follow it.
    EXPECT_EQ(state(), "0/false");
    tooltest::StopServer stopServer{"inst1"};
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(state(), "1/true");
    EXPECT_EQ(bindStatus(tooltest::kServedAdminPassword), 0);

    // An over-long password is refused: after a restart the one before
    // still binds.
    all.clear();
    bridgetest::Answers set = probe({"setpw", "inst1", std::string(256, 'p')}, all);
    EXPECT_EQ(one(set, "setAdminPW").rc, "-1") << all;
    ASSERT_NO_FATAL_FAILURE(stop());
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(bindStatus(tooltest::kServedAdminPassword), 0);

    // A new one set through the bridge is the one the server takes.
    all.clear();
    set = probe({"setpw", "inst1", "N3w-adm-pw5"}, all);
    EXPECT_EQ(one(set, "setAdminPW").rc, "0") << all;
    EXPECT_EQ(one(set, "getAdminPW").value, "<N3w-adm-pw5");
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(state(), "0/false");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(bindStatus("N3w-adm-pw5"), 0);
    EXPECT_EQ(bindStatus(tooltest::kServedAdminPassword), 49) << "the old password still binds";
    ASSERT_NO_FATAL_FAILURE(stop());
    EXPECT_EQ(state(), "0/false");

    // The setters on this instance, each put back.
    ASSERT_NO_FATAL_FAILURE(bridgetest::checkSetters("inst1", bridgetest::libraryAnswers("inst1")));
  });
}

}  // namespace
