// The audit trail of an instance made with scripts/instance.py --audit: the
// server records every operation of unmodified LDAP clients in the audit
// file, which the instance's owner owns although only root may write its
// folder, appends to it across a restart, and the administrator reads the
// file and the server's own log through the log-reading operations.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/instance_run.h"
#include "tests/support/peer_skip.h"
#include "tests/support/test_util.h"

namespace {

// python3-ldap's extended requests, values encoded with pyasn1: one line
// per request, "name code value".
const char kReader[] = R"PY(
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
        else:
            v = bytes(decoder.decode(v, asn1Spec=univ.OctetString())[0]).decode()
        print(name, 0, repr(v))
    except ldap.LDAPError as e:
        print(name, e.args[0].get('result'), None)

arc = '1.3.6.1.4.1.32473.1.12.'
c = ldap.initialize(sys.argv[1])
c.simple_bind_s('cn=admin', 'secret')
run(c, 'audit-count', arc + '24', req(4), 'i')
run(c, 'audit-first', arc + '22', req(4, 0, 0), 's')
run(c, 'server-count', arc + '24', req(1), 'i')
)PY";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

int countOf(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(AuditTrail, InstanceWithAuditRecordsOperationsTheLogReaderReadsThem) {
  if (wevtest::runCommand("/usr/bin/python3 -c 'import ldap, pyasn1' 2>/dev/null") != 0)
    WEV_SKIP_PEER_ABSENT("python3-ldap with pyasn1");
  e2e::sandboxed("audittrail", [&](const std::string& dir, int port) {
    // A folder only root may write: the script makes the file for the owner.
    const std::string trail = dir + "/trail", file = trail + "/audit.log";
    ASSERT_EQ(mkdir(trail.c_str(), 0755), 0);
    e2e::Instance inst(dir + "/inst", port, "o=au");
    inst.extraArgs = {"--audit", file};
    ASSERT_TRUE(inst.start()) << inst.output();
    std::string out;
    ASSERT_TRUE(e2e::addEntries(inst,
                                "dn: o=au\nobjectclass: organization\no: au\n\n"
                                "dn: cn=Ann,o=au\nobjectclass: person\ncn: Ann\nsn: Smith\n",
                                &out));
    const std::string bind = " -x -H " + inst.url() + " -D cn=admin -w secret";
    EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + bind + " -b o=au '(sn=Smith)' cn 2>&1", &out), 0) << out;
    EXPECT_EQ(wevtest::runCommand("printf 'dn: cn=Ann,o=au\\nchangetype: modify\\nreplace: sn\\nsn: Jones\\n' | "
                                  "ldapmodify" + bind + " 2>&1",
                                  &out),
              0)
        << out;
    EXPECT_EQ(wevtest::runCommand("ldapcompare" + bind + " cn=Ann,o=au sn:Jones 2>&1", &out), 6) << out;
    EXPECT_EQ(wevtest::runCommand("ldapmodrdn -r" + bind + " cn=Ann,o=au cn=Anne 2>&1", &out), 0) << out;
    EXPECT_EQ(wevtest::runCommand("ldapdelete" + bind + " cn=Anne,o=au 2>&1", &out), 0) << out;
    const std::string script = dir + "/reader.py";
    std::ofstream(script) << kReader;
    EXPECT_EQ(wevtest::runCommand("/usr/bin/python3 " + script + " " + inst.url() + " > " + dir + "/reader.out 2>&1"),
              0)
        << e2e::readFile(dir + "/reader.out");
    // The record with an operation's result goes out after its answer: the
    // last one may still be on its way when the client is done.
    wevtest::waitFor([&] { return e2e::readFile(file).find("Log: Slapd") != std::string::npos; });
    EXPECT_EQ(inst.stop(), 0) << inst.output();

    // The owner's account is the sandbox's.
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const passwd* owner = getpwnam("wevldap");
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(st.st_uid, owner->pw_uid);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string audit = e2e::readFile(file);
    const std::vector<std::string> lines = linesOf(audit);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("--Server started."), std::string::npos) << audit;
    // Each operation before it runs and with its result.
    for (const char* op : {"Add", "Search", "Modify", "Compare", "ModifyDN", "Delete", "extended operation", "Unbind"})
      EXPECT_GE(countOf(audit, std::string(" ") + op + "--bindDN: "), 2) << op << "\n" << audit;
    EXPECT_EQ(countOf(audit, " Add--bindDN: "), 4) << audit;
    EXPECT_NE(audit.find("entry: cn=Ann,o=au"), std::string::npos) << audit;
    // The log reader's requests name the log they read.
    EXPECT_NE(audit.find("Log: Audit"), std::string::npos) << audit;
    EXPECT_NE(audit.find("Log: Slapd"), std::string::npos) << audit;
    EXPECT_NE(audit.find("--Server stopped."), std::string::npos) << audit;

    // What the administrator read: the number of lines then (the reader's
    // own first record included), the start event, the server's log.
    const std::vector<std::string> got = linesOf(e2e::readFile(dir + "/reader.out"));
    ASSERT_EQ(got.size(), 3u) << e2e::readFile(dir + "/reader.out");
    ASSERT_EQ(got[0].rfind("audit-count 0 ", 0), 0u) << got[0];
    const long counted = atol(got[0].c_str() + 14);
    EXPECT_GT(counted, 20);
    EXPECT_LT(counted, static_cast<long>(lines.size()));
    EXPECT_EQ(got[1], "audit-first 0 '" + lines[0] + "\\n'");
    ASSERT_EQ(got[2].rfind("server-count 0 ", 0), 0u) << got[2];
    EXPECT_GE(atol(got[2].c_str() + 15), 0);

    // A second start appends to the same file.
    ASSERT_TRUE(inst.start()) << inst.output();
    EXPECT_EQ(inst.stop(), 0) << inst.output();
    const std::string again = e2e::readFile(file);
    EXPECT_EQ(again.compare(0, audit.size(), audit), 0);
    EXPECT_EQ(countOf(again, "--Server started."), 2) << again;
    // Another audit file for the same instance is refused.
    inst.extraArgs = {"--audit", trail + "/other.log"};
    EXPECT_FALSE(inst.start());
    EXPECT_NE(inst.output().find("--audit cannot change it"), std::string::npos) << inst.output();
  });
}

}  // namespace
