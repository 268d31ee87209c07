// The log operations in the server program: the plug-in loaded from the
// back end's plug-in line answers python3-ldap's extended requests (values
// encoded with pyasn1) for the administrator and refuses the anonymous;
// it finds the log files of the server's configuration, the audit file
// among them.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/slapd_fixture.h"
#include "tests/support/peer_skip.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;

class LogAccessWire : public SlapdFixture {};

const char kScript[] = R"PY(
import sys, ldap
from ldap.extop import ExtendedRequest
from pyasn1.type import univ
from pyasn1.codec.der import encoder, decoder

def req(*numbers):
    s = univ.SequenceOf(componentType=univ.Integer())
    for n in numbers:
        s.append(n)
    return encoder.encode(s)

def run(conn, name, oid, value, kind):
    try:
        _, v = conn.extop_s(ExtendedRequest(oid, value))
        if kind == 'i':
            v = int(decoder.decode(v, asn1Spec=univ.Integer())[0])
        elif v is not None:
            v = bytes(decoder.decode(v, asn1Spec=univ.OctetString())[0])
        print(name, 0, v)
    except ldap.LDAPError as e:
        print(name, e.args[0].get('result'), None)

url = sys.argv[1]
arc = '1.3.6.1.4.1.32473.1.12.'
anon = ldap.initialize(url)
anon.simple_bind_s('', '')
run(anon, 'anon-count', arc + '24', req(1), 'i')
root = ldap.initialize(url)
root.simple_bind_s('cn=root', 'secret')
run(root, 'count', arc + '24', req(1), 'i')
run(root, 'read', arc + '22', req(1, 0, 1), 's')
run(root, 'count4', arc + '24', req(4), 'i')
run(root, 'read4', arc + '22', req(4, 0, 0), 's')
run(root, 'type3', arc + '24', req(3), 'i')
run(root, 'range', arc + '22', req(8, 0, 10000), 's')
run(root, 'refresh', arc + '32', None, '')
)PY";

TEST_F(LogAccessWire, AdministratorCountsAndReadsAnonymousRefused) {
  if (access("/usr/bin/python3", X_OK) != 0 ||
      wevtest::runCommand("/usr/bin/python3 -c 'import ldap, pyasn1' 2>/dev/null") != 0)
    WEV_SKIP_PEER_ABSENT("python3-ldap with pyasn1");
  const int port = wevtest::freeLoopbackPort();
  const std::string lib = WEV_SLAPDTESTBE_PATH;
  writeConfig({{{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}}},
               {},
               {{kRdbmDn,
                 {{"orv-slapdPlugin",
                   {"database " + lib + " slapdtestbe_init",
                    std::string("audit ") + WEV_AUDITLOG_PATH + " audit_init",
                    std::string("extendedop ") + WEV_ACCESSLOG_PATH + " LogAccessInit"}}}}}});
  const std::string script = dir + "/logs.py";
  std::ofstream(script) << kScript;
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    std::string out;
    EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " + script + " ldap://127.0.0.1:" + std::to_string(port) +
                                      " >" + dir + "/logs.out 2>&1",
                                  &out),
              0)
        << log("logs.out");
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
  // The program runs in a child: its answers come back through a file,
  // one line per request. The server registers the files of its
  // configuration: its own log (1) and the audit file (4), whose first line
  // is the start event and which holds at least the records written before
  // the count.
  std::vector<std::string> got;
  {
    std::istringstream in(log("logs.out"));
    for (std::string line; std::getline(in, line);) got.push_back(line);
  }
  ASSERT_EQ(got.size(), 8u) << log("logs.out") << log("plain.err");
  const std::string audit = log("audit.log"), serverLog = readAll(home + "/logs/orvslapd.log");
  auto linesOf = [](const std::string& t) { return static_cast<long>(std::count(t.begin(), t.end(), '\n')); };
  auto counted = [&](const std::string& line, const std::string& name) {
    EXPECT_EQ(line.rfind(name + " 0 ", 0), 0u) << line;
    return atol(line.c_str() + name.size() + 3);
  };
  const std::string firstLine = audit.substr(0, audit.find('\n') + 1);
  ASSERT_NE(firstLine.find("--Server started.\n"), std::string::npos) << audit;
  std::string escaped;
  for (char c : firstLine) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  EXPECT_EQ(got[0], "anon-count 50 None");
  const long errors = counted(got[1], "count");
  EXPECT_GE(errors, 0);
  EXPECT_LE(errors, linesOf(serverLog));
  EXPECT_EQ(got[2].rfind("read 0 b'", 0), 0u) << got[2];
  const long audited = counted(got[3], "count4");
  EXPECT_GT(audited, 1);
  EXPECT_LE(audited, linesOf(audit)) << audit;
  EXPECT_EQ(got[4], "read4 0 b'" + escaped + "'");
  EXPECT_EQ(got[5], "type3 53 None");
  EXPECT_EQ(got[6], "range 53 None");
  EXPECT_EQ(got[7], "refresh 50 None");
}

}  // namespace
