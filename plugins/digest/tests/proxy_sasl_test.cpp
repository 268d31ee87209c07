// DIGEST-MD5 and CRAM-MD5 through our proxy: orvslapd as a proxy
// (scripts/instance.py --proxy-target) in front of one of our servers,
// with unmodified clients (ldap-utils over the Cyrus SASL modules). The
// proxy's mechanisms map the user through its back end and key the
// digests with the secrets the back end hands over, which are encrypted
// under the back end's directory key.
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/instance_run.h"
#include "tests/support/peer_skip.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"
#include "plugins/digest/tests/sasl_steps.h"

namespace {

using sasltest::hostName;
using sasltest::lower;
using sasltest::run;
using sasltest::Step;

std::string person(const std::string& uid, const std::string& pw) {
  return "dn: uid=" + uid + ",o=sample\nobjectclass: top\nobjectclass: person\nobjectclass: organizationalPerson\n"
         "objectclass: inetOrgPerson\nsn: x\ncn: x\nuid: " + uid + "\nuserPassword: " + pw + "\n\n";
}

TEST(SaslThroughProxy, UsersByNameAndByDnThroughOurProxy) {
  if (wevtest::runCommand("ls /usr/lib/*/sasl2/libdigestmd5.so* /usr/lib/*/sasl2/libcrammd5.so* >/dev/null 2>&1") != 0)
    WEV_SKIP_PEER_ABSENT("libsasl2-modules (the DIGEST-MD5 and CRAM-MD5 client modules)");
  const std::string host = hostName();
  e2e::sandboxed("pxy-sasl", [&](const std::string& dir, int port) {
    // The clients name the proxy by the host name (DIGEST-MD5's digest-uri
    // carries it): in the sandbox's copy of /etc/hosts it names loopback.
    const std::string hosts = e2e::readFile("/etc/hosts");
    std::ofstream("/etc/hosts") << "127.0.0.1 " << host << "\n" << hosts;
    wevtest::privateInstanceOwner("sxa");
    e2e::Instance back(dir + "/sxa", port, "o=sample");
    back.extraArgs = {"--name", "sxa"};
    ASSERT_TRUE(back.start()) << back.output();
    std::string out;
    ASSERT_TRUE(e2e::addEntries(back,
                                "dn: o=sample\nobjectclass: top\nobjectclass: organization\no: sample\n\n" +
                                    person("ann", "annsecret") + person("bob", "bobsecret"),
                                &out));
    wevtest::privateInstanceOwner("sxp");
    const int proxyPort = wevtest::freeLoopbackPort();
    e2e::Instance proxy(dir + "/sxp", proxyPort, "o=sample");
    // The proxy verifies the clients' digests itself with the secrets its
    // back end hands over: it shares the back end's directory key.
    proxy.extraArgs = {"--name", "sxp", "--proxy-partitions", "o=sample=1", "--proxy-target", back.url() + ";o=sample=1",
                       "--dir-key-stash", dir + "/sxa/wevslapd-sxa/etc/orvslapddir.ksf"};
    ASSERT_TRUE(proxy.start()) << proxy.output();

    const std::string url = " -H ldap://" + host + ":" + std::to_string(proxyPort);
    const std::string digest = "ldapwhoami -Q -N -Y DIGEST-MD5" + url;
    const std::string cram = "ldapwhoami -Q -N -Y CRAM-MD5" + url;
    const std::string ann = "uid=ann,o=sample";
    const std::vector<Step> steps = {
        {"DIGEST-MD5 by uid", digest + " -U ann -w annsecret", 0, ann},
        {"DIGEST-MD5 by uid, wrong password", digest + " -U ann -w nope", 49, ""},
        {"DIGEST-MD5 by DN", digest + " -U uid=ann,o=sample -w annsecret", 0, ann},
        {"DIGEST-MD5 by DN, wrong password", digest + " -U uid=ann,o=sample -w nope", 49, ""},
        {"CRAM-MD5 by uid", cram + " -U ann -w annsecret", 0, ann},
        {"CRAM-MD5 by uid, wrong secret", cram + " -U ann -w nope", 48, ""},
        {"CRAM-MD5 by DN", cram + " -U uid=ann,o=sample -w annsecret", 0, ann},
        {"CRAM-MD5 by DN, wrong secret", cram + " -U uid=ann,o=sample -w nope", 48, ""},
        {"CRAM-MD5 with a bind DN", cram + " -D uid=bob,o=sample -U bob -w bobsecret", 0, "uid=bob,o=sample"},
        {"simple bind", "ldapwhoami -x" + url + " -D uid=bob,o=sample -w bobsecret", 0, "uid=bob,o=sample"},
    };
    run(steps);
    // Once the back end reads its entries from its tables again (here
    // after a restart), it hands over the passwords in the form it gave
    // before, in clear (it decodes what it stores encrypted under its
    // directory key): the proxy's binds still verify.
    back.stop();
    ASSERT_TRUE(back.start()) << back.output();
    ASSERT_TRUE(wevtest::waitFor(
        [&] {
          std::string o;
          return wevtest::runCommand("ldapsearch -x -LLL" + url + " -D cn=admin -w secret -b uid=ann,o=sample -s base 1.1 2>&1",
                                     &o) == 0;
        },
        wevtest::scaled(std::chrono::seconds(60))));
    std::string shown;
    wevtest::runCommand("ldapsearch -x -LLL -H " + back.url() + " -D cn=admin -w secret -b uid=ann,o=sample -s base userPassword 2>&1",
                        &shown);
    EXPECT_NE(shown.find("userPassword:: YW5uc2VjcmV0\n"), std::string::npos) << shown;  // "annsecret"
    run(steps);
    // Later binds, after simple binds and searches of other users went
    // through the proxy's connections, still verify.
    {
      run({{"simple bind of another user", "ldapwhoami -x" + url + " -D uid=bob,o=sample -w bobsecret", 0, ""},
           {"search as another user",
            "ldapsearch -x -LLL" + url + " -D uid=bob,o=sample -w bobsecret -b o=sample '(uid=*)' 1.1", 0, ""}});
      run(steps);
    }
  });
}

}  // namespace
