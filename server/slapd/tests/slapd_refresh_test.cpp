// The re-read-configuration request against the program with the store: a
// suffix added to the store's entry over cn=configuration is served once
// xoprequest asks the server to read the entry's suffixes again; what the
// server only reads at its start is refused (53), as are callers who are no
// administrator (50) and values that are not the request's (2).
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/slapd_fixture.h"
#include "tests/support/slapd_store_fixture.h"
#include "tests/support/test_util.h"

namespace {

using namespace slapdtest;

class SlapdRefresh : public SlapdStoreFixture {};

TEST_F(SlapdRefresh, ANewSuffixIsServedAfterTheSuffixListIsReadAgain) {
  const int port = wevtest::freeLoopbackPort();
  Variation v = storeConfig(db_.user());
  v.add.push_back({"cn=Configuration", {{"orv-slapdPort", {std::to_string(port)}}}});
  writeConfig(v);
  sandboxed([&] {
    pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
    Running guard{pid};
    ASSERT_TRUE(waitFor("plain.err", "listening on", pid)) << log("plain.err");
    const std::string url = " -x -H ldap://127.0.0.1:" + std::to_string(port);
    const std::string root = url + " -D cn=root -w secret";
    const std::string xop = std::string(WEV_XOPREQUEST) + " -h 127.0.0.1 -p " + std::to_string(port);
    const std::string xopRoot = xop + " -D cn=root -w secret -op readconfig -scope ";
    // The DN and attribute as a client may spell them.
    const std::string entry = "'CN=directory,cn=RDBM backends,  cn=ORV Directory,cn=schemas,cn=configuration'";
    const std::string exop =
        "/usr/bin/python3 -c 'import ldap,sys; from ldap.extop import ExtendedRequest as R\n"
        "c=ldap.initialize(sys.argv[1]); c.simple_bind_s(\"cn=root\",\"secret\")\n"
        "try: c.extop_s(R(\"1.3.6.1.4.1.32473.1.12.28\", bytes.fromhex(sys.argv[2]))); print(\"code 0\")\n"
        "except ldap.LDAPError as e: print(\"code\", e.args[0][\"result\"], e.args[0].get(\"info\"))' "
        "ldap://127.0.0.1:" + std::to_string(port) + " ";
    const std::vector<CommandStep> steps = {
        {"ldapsearch -LLL" + url + " -b '' -s base supportedExtension namingContexts", 0,
         {"supportedExtension: 1.3.6.1.4.1.32473.1.12.28\n"}, {"o=Refreshed"}},
        {"printf 'dn: o=Example\\nobjectclass: organization\\no: Example\\n\\ndn: cn=user,o=Example\\n"
         "objectclass: person\\ncn: user\\nsn: u\\nuserPassword: userpw\\n' | ldapadd" + root,
         0, {}, {}},
        {"printf 'dn: " + std::string(kRdbmDn) +
             "\\nchangetype: modify\\nadd: orv-slapdSuffix\\norv-slapdSuffix: o=Refreshed\\n' | ldapmodify" + root,
         0, {}, {}},
        // In the file, not yet served.
        {"printf 'dn: o=Refreshed\\nobjectclass: organization\\no: Refreshed\\n' | ldapadd" + root + " 2>&1", 32,
         {}, {}},
        {xop + " -D cn=user,o=Example -w userpw -op readconfig -scope single " + entry + " orv-slapdSuffix 2>&1", 50,
         {"50 - "}, {"successfully"}},
        {xop + " -op readconfig -scope single " + entry + " orv-slapdSuffix 2>&1", 50, {"50 - "}, {}},
        // What only a start takes up.
        {xopRoot + "entire 2>&1", 53, {"msg: The server takes up this change at its next start."}, {"successfully"}},
        {xopRoot + "entry " + entry + " 2>&1", 53, {"53 - "}, {}},
        {xopRoot + "subtree " + entry + " 2>&1", 53, {"53 - "}, {}},
        {xopRoot + "single " + entry + " orv-slapdDbConnections 2>&1", 53, {"53 - "}, {}},
        {xopRoot + "single 'cn=SchemaDB, cn=LDCF Backends, cn=ORV Directory, cn=Schemas, cn=Configuration' "
                   "orv-slapdSuffix 2>&1",
         53, {"53 - "}, {}},
        // Values that are not the request's: nothing, a lone string, a
        // scope out of range, and a DN that is none.
        {exop + "''", 0, {"code 2 "}, {}},
        {exop + "040178", 0, {"code 2 "}, {}},
        {exop + "300802010904000400", 0, {"code 2 "}, {}},
        {exop + "30190201010403787878040f6f72762d736c617064537566666978", 0, {"code 2 "}, {}},
        {"ldapsearch -LLL" + url + " -b '' -s base namingContexts", 0, {}, {"o=Refreshed"}},
        // The suffix taken up; asking again changes nothing.
        {xopRoot + "single " + entry + " ORV-SLAPDSUFFIX 2>&1", 0,
         {"Configuration file successfully updated.", "msg: Suffixes taken up: o=Refreshed."}, {}},
        {xopRoot + "single " + entry + " orv-slapdsuffix 2>&1", 0, {"Configuration file successfully updated."},
         {"taken up"}},
        {"ldapsearch -LLL" + url + " -b '' -s base namingContexts", 0,
         {"namingContexts: o=Example\n", "namingContexts: o=Refreshed\n"}, {}},
        {"printf 'dn: o=Refreshed\\nobjectclass: organization\\no: Refreshed\\n\\ndn: cn=p1,o=Refreshed\\n"
         "objectclass: person\\ncn: p1\\nsn: s\\n' | ldapadd" + root,
         0, {}, {}},
        {"ldapsearch -LLL" + root + " -b o=Refreshed '(cn=p1)' sn", 0, {"dn: cn=p1,o=Refreshed", "sn: s"}, {}},
        {"ldapsearch -LLL" + root + " -b o=Example -s base 1.1", 0, {"dn: o=Example"}, {}},
        // A value removed from the file stays served until the next start.
        {"printf 'dn: " + std::string(kRdbmDn) +
             "\\nchangetype: modify\\ndelete: orv-slapdSuffix\\norv-slapdSuffix: o=Refreshed\\n' | ldapmodify" + root,
         0, {}, {}},
        {xopRoot + "single " + entry + " orv-slapdSuffix 2>&1", 0,
         {"msg: Removed suffixes stay served until the next start: o=Refreshed."}, {}},
        {"ldapsearch -LLL" + root + " -b o=Refreshed '(cn=p1)' sn", 0, {"dn: cn=p1,o=Refreshed"}, {}},
        // Several values at once: a lower one before its upper one in the
        // file, and one inside another back end's suffix, which only the
        // start decides on (53, the others taken up all the same).
        {"printf 'dn: " + std::string(kRdbmDn) +
             "\nchangetype: modify\nadd: orv-slapdSuffix\norv-slapdSuffix: ou=Lower,o=Second\n"
             "orv-slapdSuffix: o=Second\norv-slapdSuffix: cn=Inside,cn=Configuration\n' | ldapmodify" +
             root,
         0, {}, {}},
        {xopRoot + "single " + entry + " orv-slapdSuffix 2>&1", 53,
         {"Suffixes taken up: o=Second.", "Not taken up: cn=Inside,", "(inside a suffix of another back end)"},
         {"ou=Lower,o=Second"}},
        {"ldapsearch -LLL" + url + " -b '' -s base namingContexts", 0, {"namingContexts: o=Second\n"},
         {"ou=Lower", "cn=Inside"}},
        {"printf 'dn: o=Second\nobjectclass: organization\no: Second\n\ndn: ou=Lower,o=Second\n"
         "objectclass: organizationalUnit\nou: Lower\n' | ldapadd" + root,
         0, {}, {}},
        {"ldapsearch -LLL" + root + " -b ou=Lower,o=Second -s base 1.1", 0, {"dn: ou=Lower,o=Second"}, {}},
    };
    runSteps(steps);
    kill(pid, SIGTERM);
    EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
  });
  EXPECT_EQ(sessionsSettledAt(0), 0);
}

}  // namespace
