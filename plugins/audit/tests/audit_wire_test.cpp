// The audit log in the server program, driven by unmodified LDAP clients:
// the plug-in loaded from the back end's plug-in line writes one record per
// selected operation, a client's newline stays inside its record, and the
// server's start and stop events are lines of their own.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/slapd_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;

class AuditWire : public SlapdFixture {};

const char kAuditDn[] = "cn=Audit, cn=Log Management, cn=Configuration";

TEST_F(AuditWire, RecordsOfTheSelectedOperations) {
  const int port = wevtest::freeLoopbackPort();
  const std::string lib = WEV_SLAPDTESTBE_PATH;
  writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}},
                {kAuditDn, {{"orv-auditAdd", {"true"}}, {"orv-auditDelete", {"true"}}}}},
               {},
               {{kRdbmDn,
                 {{"orv-slapdPlugin",
                   {"database " + lib + " slapdtestbe_init", std::string("audit ") + WEV_AUDITLOG_PATH + " audit_init"}}}},
                {kAuditDn, {{"orv-auditSearch", {"true"}}, {"orv-auditVersion", {"3"}}}}}});
  // No audit file yet: the server makes it, as the instance owner.
  unlink((dir + "/audit.log").c_str());
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string url = " -H ldap://127.0.0.1:" + std::to_string(port);
    const std::string ldif = dir + "/add.ldif";
    std::ofstream(ldif) << "dn: o=Example\nobjectclass: top\nobjectclass: organization\no: Example\n\n"
                           "dn: cn=Ann, o=Example\nobjectclass: person\ncn: Ann\nsn: Smith\n";
    std::string out;
    EXPECT_EQ(wevtest::runCommand("ldapadd -x" + url + " -D cn=root -w secret -f " + ldif + " 2>&1", &out), 0)
        << out;
    // A filter value holding a newline and a forged record start.
    EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL" + url +
                                      " -b o=Example \"$(printf '(cn=a\\nAuditV3--forged)')\" cn 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_EQ(wevtest::runCommand("ldapdelete -x" + url + " -D cn=root -w secret 'cn=Ann, o=Example' 2>&1", &out),
              0)
        << out;
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
    // The owner's account is the sandbox's.
    struct stat st {};
    ASSERT_EQ(stat((dir + "/audit.log").c_str(), &st), 0);
    const passwd* owner = getpwnam(kInstance);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(st.st_uid, owner->pw_uid) << "the audit file belongs to the instance owner";
  });
  std::string audit = log("audit.log");
  std::istringstream in(audit);
  std::vector<std::string> headers;
  int events = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("AuditV3--", 0) == 0) headers.push_back(line);
    else if (line.find("--Server st") != std::string::npos) ++events;
  }
  auto count = [&](const std::string& op) {
    int n = 0;
    for (const auto& h : headers) n += h.find(" " + op + "--bindDN: ") != std::string::npos;
    return n;
  };
  // One record before and one after each operation.
  EXPECT_EQ(count("Add"), 4) << audit;
  EXPECT_EQ(count("Search"), 2) << audit;
  EXPECT_EQ(count("Delete"), 2) << audit;
  EXPECT_EQ(count("Bind"), 6) << audit;
  EXPECT_EQ(count("Modify"), 0) << audit;
  EXPECT_EQ(static_cast<int>(headers.size()), count("Add") + count("Search") + count("Delete") + count("Bind"))
      << audit;
  // The newline is an escape inside the filter line (the host's filter text
  // or the plug-in's \XX), never a line of its own.
  const size_t filter = audit.find("filter: (cn=a\\0");
  ASSERT_NE(filter, std::string::npos) << audit;
  EXPECT_EQ(audit.compare(filter + 16, 17, "AuditV3--forged)\n"), 0) << audit;
  EXPECT_EQ(audit.find("\nAuditV3--forged"), std::string::npos) << audit;
  EXPECT_NE(audit.find("entry: cn=Ann, o=Example\n"), std::string::npos) << audit;
  EXPECT_EQ(events, 2) << audit;  // started and stopped
}

}  // namespace
