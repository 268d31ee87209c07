// The log operations in the server program: the plug-in loaded from the
// back end's plug-in line answers python3-ldap's extended requests (values
// encoded with pyasn1) for the administrator and refuses the anonymous;
// it finds the log files of the server's configuration, the audit file
// among them.
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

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

// Each request prints "<name> <result> <value>", a read's value in hex; a
// count also prints the lines of its file just before and just after it,
// as the plug-in counts them (one per read of at most 399 characters), so
// the count is checked against the file as it was while it was taken.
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

def lines(path):
    with open(path, 'rb') as f:
        return sum((len(line) + 398) // 399 for line in f)

def run(conn, name, oid, value, kind, path=None):
    before = lines(path) if path else None
    try:
        _, v = conn.extop_s(ExtendedRequest(oid, value))
        if kind == 'i':
            v = int(decoder.decode(v, asn1Spec=univ.Integer())[0])
        elif v is not None:
            v = bytes(decoder.decode(v, asn1Spec=univ.OctetString())[0]).hex()
        rc = 0
    except ldap.LDAPError as e:
        rc, v = e.args[0].get('result'), None
    if path:
        print(name, rc, v, before, lines(path))
    else:
        print(name, rc, v)

url, serverLog, auditLog = sys.argv[1:4]
arc = '1.3.6.1.4.1.32473.1.12.'
anon = ldap.initialize(url)
anon.simple_bind_s('', '')
run(anon, 'anon-count', arc + '24', req(1), 'i')
root = ldap.initialize(url)
root.simple_bind_s('cn=root', 'secret')
run(root, 'count', arc + '24', req(1), 'i', serverLog)
run(root, 'read', arc + '22', req(1, 0, 1), 's')
run(root, 'count4', arc + '24', req(4), 'i', auditLog)
run(root, 'read4', arc + '22', req(4, 0, 0), 's')
run(root, 'type3', arc + '24', req(3), 'i')
run(root, 'range', arc + '22', req(8, 0, 10000), 's')
run(root, 'refresh', arc + '32', None, '')
)PY";

std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The first n lines of a text, each with its new-line.
std::string firstLines(const std::string& text, int n) {
  size_t end = 0;
  for (int i = 0; i < n && end != std::string::npos; ++i) {
    end = text.find('\n', end);
    if (end != std::string::npos) ++end;
  }
  return end == std::string::npos ? text : text.substr(0, end);
}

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
  // The server's log, which it appends to, starts with lines the test
  // knows: the count takes the long one as two reads, the read gives the
  // first two.
  const std::string serverLogPath = home + "/logs/orvslapd.log";
  const std::string known = "first line\nsecond line\n" + std::string(500, 'x') + "\n";
  sandboxed([&] {
    std::ofstream(serverLogPath) << known;
    ASSERT_EQ(wevtest::runCommand("chown " + std::string(kInstance) + ": " + serverLogPath + " && chmod 660 " +
                                  serverLogPath),
              0);
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    std::string out;
    EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " + script + " ldap://127.0.0.1:" + std::to_string(port) + " " +
                                      serverLogPath + " " + dir + "/audit.log >" + dir + "/logs.out 2>&1",
                                  &out),
              0)
        << log("logs.out");
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
  // The program runs in a child: its answers come back through a file,
  // one line per request. The server registers the files of its
  // configuration: its own log (1) and the audit file (4), whose first line
  // is the start event. A count is what its file held while it was taken.
  std::vector<std::string> got;
  {
    std::istringstream in(log("logs.out"));
    for (std::string line; std::getline(in, line);) got.push_back(line);
  }
  ASSERT_EQ(got.size(), 8u) << log("logs.out") << log("plain.err");
  const std::string audit = log("audit.log"), serverLog = readAll(serverLogPath);
  // "<name> 0 <count> <lines before> <lines after>"
  auto countedWithin = [&](const std::string& line, const std::string& name) {
    long count = -1, before = -1, after = -1;
    EXPECT_EQ(line.rfind(name + " 0 ", 0), 0u) << line;
    EXPECT_EQ(sscanf(line.c_str() + name.size() + 3, "%ld %ld %ld", &count, &before, &after), 3) << line;
    EXPECT_LE(before, count) << line;
    EXPECT_LE(count, after) << line;
    return count;
  };
  const std::string firstLine = firstLines(audit, 1);
  ASSERT_NE(firstLine.find("--Server started.\n"), std::string::npos) << audit;
  EXPECT_EQ(got[0], "anon-count 50 None");
  const long logged = countedWithin(got[1], "count");
  EXPECT_GE(logged, 4) << serverLog;
  EXPECT_EQ(serverLog.rfind(known, 0), 0u) << serverLog;
  EXPECT_EQ(got[2], "read 0 " + hex("first line\nsecond line\n")) << serverLog;
  const long audited = countedWithin(got[3], "count4");
  EXPECT_GT(audited, 1) << audit;
  EXPECT_EQ(got[4], "read4 0 " + hex(firstLine)) << audit;
  EXPECT_EQ(got[5], "type3 53 None");
  EXPECT_EQ(got[6], "range 53 None");
  EXPECT_EQ(got[7], "refresh 50 None");
}

}  // namespace
