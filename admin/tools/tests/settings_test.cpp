// settings_test.cpp - the instance settings tools in a sandbox: stashgen's
// refusals and a regenerated stash that equals the one the instance was
// made with; adminpwset's password policy rules, the DN it settles on, and
// its refusals.
#include "admin/cmdtools/tests/instance_env.h"
#include "admin/confadmin/include/cfgadmin.h"
#include "admin/instance/include/cfginst.h"
#include "admin/tools/tests/tool_run.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "tests/support/read_file.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

namespace {

using insttest::etcOf;
using insttest::homeOf;
using tooltest::run;

// Renders arguments for failure messages. The brackets keep an empty argument or a leading blank
// visible, as in " [-i] [ all]", and each argument is cut to 40 characters so that a seed of 1017
// does not flood the output.
std::string describe(const std::vector<std::string> &args) {
  std::string line;
  for (const std::string &a : args) line += " [" + a.substr(0, 40) + "]";
  return line;
}

// Reads the bytes unchanged, for exact comparison. A file that cannot be opened gives an empty
// string rather than an error, so two unreadable files would compare equal; a test that relies on
// equality should know that its first reading was not empty.
std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- stashgen ----

const std::string kSeed = "seed-for-instance-inst1"; // the seed makeInstance used

// The salt inst1's directory key was made with.
std::string saltOfInstance() {
  // Starts null so that the checks below hold when the stash cannot be read; EXPECT records that
  // failure but lets the function go on.
  aes_key_data *kd = nullptr;
  EXPECT_EQ(setAESKeyData((etcOf("inst1") + "/orvslapddir.ksf").c_str(), &kd), 0);
  // Copied before the key data is released. Without a salt the result is empty, which the caller's
  // check for 12 characters turns into a stop.
  std::string salt = kd != nullptr && kd->cryptoSalt ? kd->cryptoSalt : "";
  freeAesKeyData(kd);
  return salt;
}

// Runs the table of refusals first, then the length limits of the seed, a declined question and a
// location that cannot be written. All but the last share one location, so the listing after the
// declined run also shows other files an earlier run left there.
TEST(Stashgen, RefusesBadOptionsAndTouchesNothing) {
  insttest::inSandbox([] {
    // The plain file afile exists but is no directory; as a location it must be refused with the
    // same message as a path that is missing.
    ASSERT_EQ(wevtest::runCommand("mkdir -p /var/wevldap/loc && touch /var/wevldap/afile"), 0);
    const std::string loc = "/var/wevldap/loc";
    struct Case {
      std::vector<std::string> args;
      int status;
      const char *shown;
    };
    // After the empty command line each row breaks one rule and keeps the others. A salt has
    // exactly 12 characters: "SALT-012345" has 11, "SALT-01234567" has 13, and "SALT 0123456" has
    // 12 but contains a blank. A seed of 11 characters, "seed-0123ab", is too short and one of
    // 1017 too long.
    const Case cases[] = {
        {{}, 89, "Usage: stashgen [-s salt"},
        {{"-n", "-l", loc, "-e", kSeed}, 89, "QMZKEY002E"},
        {{"-n", "-s", "SALT-0123456", "-e", kSeed}, 89, "QMZKEY003E"},
        {{"-n", "-s", "SALT-0123456", "-e", kSeed, "-l", "/var/wevldap/none"}, 50,
         "QMZKEY004E The specified directory, '/var/wevldap/none'"},
        {{"-n", "-s", "SALT-0123456", "-e", kSeed, "-l", "/var/wevldap/afile"}, 50, "QMZKEY004E"},
        {{"-n", "-s", "SALT-0123456", "-l", loc}, 89, "QMZKEY005E"},
        {{"-n", "-s", "SALT-012345", "-e", kSeed, "-l", loc}, 89, "QMZKEY008E"},
        {{"-n", "-s", "SALT-01234567", "-e", kSeed, "-l", loc}, 89, "QMZKEY008E"},
        {{"-n", "-s", "SALT 0123456", "-e", kSeed, "-l", loc}, 89, "QMZKEY008E"},
        {{"-n", "-s", "SALT-0123456", "-e", "seed-0123ab", "-l", loc}, 89, "QMZKEY007E"},
        {{"-n", "-s", "SALT-0123456", "-e", std::string(1017, 's'), "-l", loc}, 89, "QMZKEY007E"},
    };
    // The expected text is looked for in both streams joined, so a row does not depend on which of
    // them the tool writes to.
    for (const Case &c : cases) {
      const tooltest::Result r = run("stashgen", c.args);
      EXPECT_EQ(r.status, c.status) << describe(c.args) << "\n" << r.err;
      EXPECT_NE((r.err + r.out).find(c.shown), std::string::npos) << describe(c.args) << "\n" << r.err;
    }
    // A prompted seed longer than the prompt reader takes is refused, never
    // cut to what fits.
    const tooltest::Result longSeed =
        run("stashgen", {"-s", "SALT-0123456", "-l", loc}, std::string(600, 's') + "\n1\n");
    // 600 characters are well within the 1016 that -e accepts, so this refusal comes from the
    // prompt's own limit. The "1" after the seed would have confirmed the change, had the tool got
    // that far.
    EXPECT_EQ(longSeed.status, 89) << longSeed.err;
    EXPECT_NE(longSeed.err.find("QMZKEY007E"), std::string::npos) << longSeed.err;
    // The longest seed the rules allow is taken from -e.
    const tooltest::Result longest =
        run("stashgen", {"-n", "-s", "SALT-0123456", "-e", std::string(1016, 's'), "-l", loc});
    // The accepted side of the boundary: 1016 passes here where 1017 was refused in the table.
    EXPECT_EQ(longest.status, 0) << longest.err;
    // This run made a stash file. It has to go, or the check for an empty location after the
    // declined run would fail.
    ASSERT_EQ(wevtest::runCommand("rm -f /var/wevldap/loc/orvslapddir.ksf"), 0);

    // Declined: nothing made.
    const tooltest::Result declined = run("stashgen", {"-s", "SALT-0123456", "-e", kSeed, "-l", loc}, "2\n");
    EXPECT_EQ(declined.status, 88) << declined.err;
    // grep succeeds as soon as ls prints one name, so a status other than 0 means an empty
    // directory. With -A hidden names count too.
    EXPECT_NE(wevtest::runCommand("ls -A /var/wevldap/loc | grep -q ."), 0) << "files left in the location";

    // A location no file can be made in: message 10, nothing derived.
    ASSERT_EQ(wevtest::runCommand("mkdir /var/wevldap/ro && mount -t tmpfs -o size=1m,ro tmpfs /var/wevldap/ro"), 0);
    // The mount itself is read-only, which stops root as well; permission bits on the directory
    // would not.
    const tooltest::Result ro = run("stashgen", {"-n", "-s", "SALT-0123456", "-e", kSeed, "-l", "/var/wevldap/ro"});
    EXPECT_EQ(ro.status, 50) << ro.err;
    EXPECT_NE(ro.err.find("QMZKEY010E The directory key stash file /var/wevldap/ro/orvslapddir.ksf"),
              std::string::npos)
        << ro.err;
    EXPECT_NE(ro.err.find("QMZKEY013E"), std::string::npos) << ro.err;
    EXPECT_NE(ro.err.find("QMZKEY015W"), std::string::npos) << ro.err;
  });
}

// Replaces the instance's stash with one from another seed, then makes it again from the first
// seed and salt. Equal bytes at the end show that seed and salt alone settle the file's content.
TEST(Stashgen, RegeneratesTheInstancesKeyForItsOwner) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("inst1")));
    const std::string etc = etcOf("inst1"), stash = etc + "/orvslapddir.ksf";
    const std::string salt = saltOfInstance();
    // Guards the runs below: the salt goes back in through -s, which takes exactly 12 characters,
    // and an unreadable stash would have given an empty one.
    ASSERT_EQ(salt.size(), 12u);
    const std::string original = fileText(stash);
    ASSERT_FALSE(original.empty());

    // Another seed gives other key data, and replaces the file.
    tooltest::Result r = run("stashgen", {"-n", "-s", salt, "-e", "another-seed-0123", "-l", etc});
    ASSERT_EQ(r.status, 0) << r.err;
    // Needed for the comparison further down: if this run had left the file alone, the later
    // equality with the original would prove nothing.
    EXPECT_NE(fileText(stash), original);

    // The original seed and salt, the seed prompted for and the location
    // written with a trailing slash: the instance's key again.
    r = run("stashgen", {"-s", salt, "-l", etc + "/"}, kSeed + "\n1\n");
    // The first input line answers the seed prompt and the "1" confirms. Without -n both are read
    // from the input.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Enter encryption seed:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(kSeed), std::string::npos) << "the seed was shown";
    // The location was given with a trailing slash, yet the message must show the path with a
    // single one, as in stash.
    EXPECT_NE(r.err.find("QMZKEY012I Created directory key stash file: '" + stash + "'"), std::string::npos)
        << r.err;
    EXPECT_EQ(fileText(stash), original);
    // Beyond equal bytes, the file must also load through the reader of stash files. The pointer
    // starts null and the key data is released here.
    aes_key_data *kd = nullptr;
    EXPECT_EQ(setAESKeyData(stash.c_str(), &kd), 0);
    freeAesKeyData(kd);

    // Readable by the location's owner alone, and owned by that account.
    const insttest::Owners o = insttest::ownersOf(stash);
    // The owner expected is the account of the location, whoever ran the tool; mode 0600 leaves
    // reading and writing to that account alone.
    EXPECT_EQ(o.uid, insttest::uidOf("inst1"));
    EXPECT_EQ(o.gid, insttest::primaryGidOf("inst1"));
    EXPECT_EQ(o.mode, 0600u);
    // The dot after ksf stands for one more character, so the finished file does not match while a
    // name with something appended does.
    EXPECT_NE(wevtest::runCommand("ls -A " + etc + " | grep -q 'orvslapddir.ksf.'"), 0) << "a temporary file left";
  });
}

// ---- adminpwset ----

// Sets (value) or removes (null) an attribute of an instance's
// configuration.
void configure(const char *dn, const char *attribute, const char *value, const std::string &name = "inst1") {
  // Works on the file directly instead of through a tool, so a test can set up states such as a
  // missing administrator password.
  const std::string etc = etcOf(name);
  aes_key_data *kd = nullptr;
  // This is the configuration's key, orvslapdcfg.ksf, not the directory key orvslapddir.ksf that
  // stashgen makes.
  ASSERT_EQ(setAESKeyData((etc + "/orvslapdcfg.ksf").c_str(), &kd), 0);
  {
    // A string of its own because the constructor is handed writable characters. It is declared
    // before cfg and so outlives it.
    std::string path = etc + "/orvslapd.conf";
    // cfg was given the key data, so the enclosing block ends its life before freeAesKeyData
    // below.
    WEVConfigAdmin::CfgAdmin cfg(path.data(), kd);
    ASSERT_EQ(cfg.getBindStatus(), 0);
    if (value != nullptr)
      ASSERT_EQ(cfg.cfg_SetAttribute(dn, attribute, value, false), 0);
    else
      cfg.cfg_RemoveAttribute(dn, attribute);
  }
  // Must stay after the block above; moved inside it, the key data would be gone while cfg still
  // exists.
  freeAesKeyData(kd);
}

// An instance with the logs a tool opens in its home, where the sample
// configuration's paths would not be writable.
void makeWithLogs(const insttest::InstanceSpec &spec) {
  // An ASSERT that fails inside a helper returns from that helper only. The wrapper makes the
  // caller stop as well, and the same pattern is needed wherever these helpers are called.
  ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(spec));
  // Each name gives both the entry and the file: "Tools" becomes the entry cn=Tools below cn=Log
  // Management and the path logs/Tools.log in the instance's home.
  for (const char *log : {"Tools", "QX7CLI"}) {
    const std::string dn = std::string("cn=") + log + ", cn=Log Management, cn=Configuration";
    const std::string path = homeOf(spec.name) + "/logs/" + log + ".log";
    ASSERT_NO_FATAL_FAILURE(configure(dn.c_str(), "orv-slapdLog", path.c_str(), spec.name));
  }
}

void makeInst1() { makeWithLogs(insttest::named("inst1")); }

// The entry whose attributes switch the policy on and set its limits. The rules test removes
// pwdMinLength here and later turns the whole policy off.
const char kPolicy[] = "cn=PwdPolicy Admin, cn=Configuration";
// The entry that holds orv-slapdAdminDN and orv-slapdAdminPW; tests remove them to reach the cases
// in which nothing is configured.
const char kConfig[] = "cn=Configuration";

// An empty member means that the value is not configured or could not be read; the two are not
// told apart.
struct Admin {
  std::string dn, password;
};

// Opens the configuration anew on each call, so it reports what the tool has stored and not
// something read earlier. The getters hand out C strings that are released here with free, which
// accepts the null left by a getter that found nothing.
Admin configuredAdmin() {
  WEVInstanceUtils::CfgInst cfg("inst1", nullptr, true);
  char *dn = nullptr, *pw = nullptr;
  Admin a;
  if (cfg.getAdminDN(&dn) == 0 && dn) a.dn = dn;
  if (cfg.getAdminPW(&pw) == 0 && pw) a.password = pw;
  free(dn);
  free(pw);
  return a;
}

// The steps build on one another in one instance: first all rules with a current password, then
// without one, then without the minimum length, then with the policy off. Moving a step changes
// which rules apply to the passwords after it.
TEST(Adminpwset, PasswordPolicyRules) {
  insttest::inSandbox([] {
    // The policy of the sample configuration: at least 8 characters, 2
    // alphabetic, 1 other, at most 3 repeated, 4 not in the current
    // password "FirstAdminPw".
    ASSERT_NO_FATAL_FAILURE(makeInst1());
    // The row for different characters is worked out against this exact password, so a changed
    // start value has to be noticed here.
    ASSERT_EQ(configuredAdmin().password, "FirstAdminPw");
    struct Case {
      const char *password;
      int status;
      const char *shown; // null: accepted
    };
    // Each password breaks one rule only. "Short7x" has 7 characters, "12345678!" no letter,
    // "abcdefghij" nothing but letters, "aaaab1cdef" four times a in a row, and "FirstAdmin12"
    // brings just 1 and 2 that "FirstAdminPw" lacks, where 4 are needed. The blank that ends each
    // expected text keeps a limit of 8 from matching 80.
    const Case withCurrent[] = {
        {"Short7x", 19, "QMZDPW014E The password specified violates administrator password policy. A minimum of 8 "},
        {"12345678!", 19, "QMZDPW015E The password specified violates administrator password policy. A minimum of 2 "},
        {"abcdefghij", 19, "QMZDPW016E The password specified violates administrator password policy. A minimum of 1 "},
        {"aaaab1cdef", 19, "QMZDPW017E The password specified violates administrator password policy. A maximum of 3 "},
        {"FirstAdmin12", 19, "QMZDPW018E The password specified violates administrator password policy. A minimum of 4 "},
    };
    // The password is read back after every refusal, so a tool that reports the violation but
    // stores the value anyway is caught at the row concerned.
    for (const Case &c : withCurrent) {
      const tooltest::Result r = run("adminpwset", {"-I", "inst1", "-n", "-p", c.password});
      EXPECT_EQ(r.status, c.status) << c.password << "\n" << r.err;
      EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.password << "\n" << r.err;
      EXPECT_EQ(configuredAdmin().password, "FirstAdminPw") << c.password;
    }
    // Without a current password the different-characters rule is skipped.
    ASSERT_NO_FATAL_FAILURE(configure(kConfig, "orv-slapdAdminPW", nullptr));
    // The same password was refused above for having only two new characters; with nothing to
    // compare it with, it meets the remaining rules.
    tooltest::Result r = run("adminpwset", {"-I", "inst1", "-n", "-p", "FirstAdmin12"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(configuredAdmin().password, "FirstAdmin12");
    // A rule the policy entry does not set is not checked.
    ASSERT_NO_FATAL_FAILURE(configure(kPolicy, "pwdMinLength", nullptr));
    // Six characters, too short under the former minimum. The other rules still apply and are met:
    // four letters, two others, and S, h, 0 and ! are exactly the 4 characters that "FirstAdmin12"
    // does not have.
    r = run("adminpwset", {"-I", "inst1", "-n", "-p", "Sh0rt!"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The policy switched off: nothing is checked.
    ASSERT_NO_FATAL_FAILURE(configure(kPolicy, "orv-slapdConfigPwdPolicyOn", "false"));
    // One letter would fail the rules on other characters, so acceptance shows that the switch
    // turns off more than the minimum length removed above.
    r = run("adminpwset", {"-I", "inst1", "-n", "-p", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(configuredAdmin().password, "x");
  });
}

// Tells by the message numbers which values the tool meant to write, and by reading the
// configuration back which it did write. Every accepted password becomes the current one for the
// next step, so each new one also has to satisfy the different-characters rule against its
// predecessor.
TEST(Adminpwset, SettlesTheDNAndWritesOnlyWhatChanges) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInst1());
    const std::string conf = etcOf("inst1") + "/orvslapd.conf";
    // -u equal to the configured DN: the password alone.
    tooltest::Result r = run("adminpwset", {"-I", "inst1", "-n", "-u", "cn=root", "-p", "Second-pw1"});
    // With the DN unchanged, messages 004 and 009 must be missing while the password's 005 and 007
    // appear.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("QMZDPW004I"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("QMZDPW009I"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QMZDPW005I"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QMZDPW007I"), std::string::npos) << r.err;
    EXPECT_EQ(configuredAdmin().password, "Second-pw1");
    // The password never stands in the file, nor in what the tool wrote.
    EXPECT_EQ(fileText(conf).find("Second-pw1"), std::string::npos);
    // Both streams are searched, since a password echoed on either of them would be shown.
    EXPECT_EQ((r.err + r.out).find("Second-pw1"), std::string::npos);

    // A DN differing in case only is another DN: written.
    r = run("adminpwset", {"-I", "inst1", "-n", "-u", "CN=Root", "-p", "Third-pw12"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QMZDPW010I"), std::string::npos) << r.err;
    EXPECT_EQ(configuredAdmin().dn, "CN=Root");

    // No -u and no DN configured: cn=root and the password, prompted for
    // without echo, then the question answered.
    ASSERT_NO_FATAL_FAILURE(configure(kConfig, "orv-slapdAdminDN", nullptr));
    // "Fourth-pw12" just meets the policy: F, o, u and t are the 4 characters that "Third-pw12"
    // lacks. Changing either password can turn this step into a refusal.
    r = run("adminpwset", {"-I", "inst1"}, "Fourth-pw12\n1\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Enter the directory server administrator password:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Fourth-pw12"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("QMZDPW004I"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QMZDPW005I"), std::string::npos) << r.err;
    const Admin a = configuredAdmin();
    // The DN stored before was "CN=Root", so the lower case shows that the default was written and
    // not the removed value restored.
    EXPECT_EQ(a.dn, "cn=root");
    EXPECT_EQ(a.password, "Fourth-pw12");

    // Declined: nothing written.
    const std::string before = fileText(conf);
    // The password has more than 4 characters that the current one lacks, among them Z, y, x, q
    // and 9, so the policy lets it through and the answer "2" is what ends the run, with 88.
    r = run("adminpwset", {"-I", "inst1", "-u", "cn=other", "-p", "Zyxq-Fifth9"}, "2\n");
    EXPECT_EQ(r.status, 88) << r.err;
    EXPECT_EQ(fileText(conf), before);
  });
}

// One snapshot of the configuration is taken at the start and compared at the end, so a write by
// any of the refused runs in between shows.
TEST(Adminpwset, Refusals) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("inst1")));
    const std::string before = fileText(etcOf("inst1") + "/orvslapd.conf");
    // Under either switch the tool does not prompt, so a password missing from the command line is
    // an error and not a question.
    for (const char *quiet : {"-n", "-q"}) {
      const tooltest::Result r = run("adminpwset", {"-I", "inst1", quiet});
      EXPECT_EQ(r.status, 89) << quiet << "\n" << r.err;
      EXPECT_NE(r.err.find("QMZDPW003E The -p option is required."), std::string::npos) << r.err;
    }
    // The password would be acceptable; only the instance name is wrong, which gives 32 instead of
    // the 89 for bad options.
    tooltest::Result r = run("adminpwset", {"-I", "nobody", "-n", "-p", "Good-pw123"});
    EXPECT_EQ(r.status, 32) << r.err;
    r = run("adminpwset", {"-I", "inst1", "-x"});
    EXPECT_EQ(r.status, 89) << r.err;
    EXPECT_NE((r.err + r.out).find("Usage: adminpwset"), std::string::npos) << r.err;
    {
      // A running server: refused before any prompt.
      insttest::NamedProcess server("orvslapd");
      // The instance counts as running through a live process named orvslapd whose number stands
      // in its pid file. The block keeps that process alive for the run below.
      std::ofstream(homeOf("inst1") + "/tmp/slapd.pid") << server.pid() << "\n";
      r = run("adminpwset", {"-I", "inst1"}, "Good-pw123\n1\n");
      EXPECT_EQ(r.status, 51) << r.err;
      EXPECT_NE(r.err.find("QMZCTL088E"), std::string::npos) << r.err;
      // The input held a usable password and a confirmation, so the missing prompt text shows that
      // the server was checked for before anything was asked.
      EXPECT_EQ(r.out.find("Enter the directory"), std::string::npos) << r.out;
    }
    EXPECT_EQ(fileText(etcOf("inst1") + "/orvslapd.conf"), before);
  });
}

} // namespace

// ---- portset ----

struct Ports {
  // The order matters to the brace lists in the tests: server, secure server, daemon, secure
  // daemon. A port that could not be read stays 0, which equals none of the expected values.
  int port = 0, securePort = 0, adminPort = 0, adminSecurePort = 0;
  bool operator==(const Ports &) const = default;
};

// Reads all four from a configuration opened anew, so changes made by a tool run in between are
// seen.
Ports portsOf(const char *name) {
  WEVInstanceUtils::CfgInst cfg(name, nullptr, true);
  Ports p;
  cfg.getSlapdPort(&p.port);
  cfg.getSlapdSecurePort(&p.securePort);
  cfg.getDaemonPort(&p.adminPort);
  cfg.getDaemonSecurePort(&p.adminSecurePort);
  return p;
}

// inst2 is there to be collided with. After every refused run the four ports of inst1 are compared
// with the original set, which catches a change that was partly made before the refusal.
TEST(Portset, ChecksEveryPortBeforeChangingAny) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("inst1", 389, 636, 3538, 3539)));
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("inst2", 1389, 1636, 3540, 3541)));
    const Ports original{389, 636, 3538, 3539};
    ASSERT_TRUE(portsOf("inst1") == original);
    struct Case {
      std::vector<std::string> args;
      int status;
      const char *shown;
    };
    // 65536 is one above the highest port. 636 alone meets inst1's own secure port, hence message
    // 024. Exchanging 636 and 389 gives two different ports and passes that test, but is refused
    // with 025 for 636, which inst1 itself still holds and inst2 does not. 1389 is inst2's server
    // port, so a daemon port is also checked against ports of another kind.
    const Case cases[] = {
        {{"-I", "inst1", "-n"}, 89, "QMZPRT026E"},
        {{"-I", "inst1", "-n", "-p", "0"}, 89, "QMZPRT022E"},
        {{"-I", "inst1", "-n", "-p", "-5"}, 89, "QMZPRT022E"},
        {{"-I", "inst1", "-n", "-p", "65536"}, 89, "QMZPRT022E"},
        {{"-I", "inst1", "-n", "-p", "abc"}, 89, "QMZPRT022E"},
        // A refused value never falls back to an earlier one.
        {{"-I", "inst1", "-n", "-p", "2000", "-p", "abc"}, 89, "QMZPRT022E"},
        {{"-I", "inst1", "-n", "-s", "0"}, 89, "QMZPRT023E"},
        {{"-I", "inst1", "-n", "-a", "65536"}, 89, "QMZPRT020E"},
        {{"-I", "inst1", "-n", "-c", "x"}, 89, "QMZPRT021E"},
        {{"-I", "inst1", "-n", "-p", "2000", "-s", "2000"}, 19, "QMZPRT024E"},
        {{"-I", "inst1", "-n", "-p", "636"}, 19, "QMZPRT024E"},
        {{"-I", "inst1", "-n", "-p", "636", "-s", "389"}, 19, "QMZPRT025E Port '636'"},
        {{"-I", "inst1", "-n", "-a", "1389"}, 19, "QMZPRT025E Port '1389'"},
        {{"-I", "nobody", "-n", "-p", "2000"}, 32, "QMZCTL087E"},
    };
    for (const Case &c : cases) {
      const tooltest::Result r = run("portset", c.args);
      EXPECT_EQ(r.status, c.status) << describe(c.args) << "\n" << r.err;
      EXPECT_NE((r.err + r.out).find(c.shown), std::string::npos) << describe(c.args) << "\n" << r.err;
      EXPECT_TRUE(portsOf("inst1") == original) << describe(c.args);
    }
    tooltest::Result r = run("portset", {"-I", "inst1", "-p", "2000"}, "2\n");
    EXPECT_EQ(r.status, 88) << r.err;
    EXPECT_TRUE(portsOf("inst1") == original);
    {
      insttest::NamedProcess server("orvslapd");
      // As in the adminpwset test, the pid of a live process named orvslapd makes the instance
      // count as running.
      std::ofstream(homeOf("inst1") + "/tmp/slapd.pid") << server.pid() << "\n";
      r = run("portset", {"-I", "inst1", "-n", "-p", "2000"});
      EXPECT_EQ(r.status, 51) << r.err;
      // Message 004 announces the new port, as the successful run below shows; its absence means
      // the refusal came first.
      EXPECT_EQ(r.err.find("QMZPRT004I"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(portsOf("inst1") == original);

    // A leading number is the port; all four at once.
    r = run("portset", {"-I", "inst1", "-n", "-p", "1000x", "-s", "1001", "-a", "1002", "-c", "1003"});
    // "1000x" is read as 1000, whereas "abc" in the table has no leading digits and is refused.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QMZPRT004I The directory server instance's port will be set to '1000'"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("QMZPRT018I Set Admin Daemon secure port to '1003' for directory server instance: 'inst1'"),
              std::string::npos)
        << r.err;
    // The parentheses around the brace list are required: the macro would otherwise take its
    // commas as separators between arguments.
    EXPECT_TRUE(portsOf("inst1") == (Ports{1000, 1001, 1002, 1003}));
    EXPECT_TRUE(portsOf("inst2") == (Ports{1389, 1636, 3540, 3541}));

    // A running Admin Daemon is told to restart; the port is stored.
    insttest::NamedProcess daemon("adminsvcd");
    // Unlike the server above, a running daemon does not block the change, so this one may live
    // until the end of the test.
    std::ofstream(homeOf("inst1") + "/tmp/adminsvcd.pid") << daemon.pid() << "\n";
    r = run("portset", {"-I", "inst1", "-n", "-a", "2002"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The positions are kept to compare the order: the port has to be reported as set before the
    // request to restart.
    const size_t set = r.err.find("QMZPRT015I"), restart = r.err.find("QMZPRT027W");
    EXPECT_NE(set, std::string::npos) << r.err;
    // Not redundant with the comparison below: a message that is missing has the position npos,
    // the greatest value there is, and would pass as coming later.
    EXPECT_NE(restart, std::string::npos) << r.err;
    EXPECT_LT(set, restart) << r.err;
    EXPECT_EQ(portsOf("inst1").adminPort, 2002);
  });
}

// inst1 and inst2 listen on one address each, and inst3, given none, on all of them. A port number
// may repeat between the first two, but neither of them may share one with inst3.
TEST(Portset, SharesAPortOnlyOnDisjointAddresses) {
  insttest::inSandbox([] {
    insttest::InstanceSpec a = insttest::named("inst1", 389, 636, 3538, 3539);
    a.addresses = {"127.0.0.2"};
    insttest::InstanceSpec b = insttest::named("inst2", 1389, 1636, 3540, 3541);
    b.addresses = {"127.0.0.3"};
    insttest::InstanceSpec all = insttest::named("inst3", 2389, 2636, 3542, 3543);
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(a));
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(b));
    ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(all));
    tooltest::Result r = run("portset", {"-I", "inst1", "-n", "-p", "1389"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(portsOf("inst1").port, 1389);
    // Against an instance on all addresses, either way round.
    r = run("portset", {"-I", "inst1", "-n", "-s", "2636"});
    EXPECT_EQ(r.status, 19) << r.err;
    EXPECT_NE(r.err.find("QMZPRT025E Port '2636'"), std::string::npos) << r.err;
    // The reverse case: now the instance on all addresses asks for 1636, the secure port of inst2
    // on its single address.
    r = run("portset", {"-I", "inst3", "-n", "-p", "1636"});
    EXPECT_EQ(r.status, 19) << r.err;
    EXPECT_EQ(portsOf("inst3").port, 2389);
  });
}

// ---- hostset ----

std::vector<std::string> addressesOf(const char *name) {
  // An empty result means that no address is configured, which is how listening on all of them is
  // stored. A failed query looks the same, so tests that expect an empty list check the tool's
  // status as well.
  WEVInstanceUtils::CfgInst cfg(name, nullptr, true);
  char **list = nullptr;
  int count = 0;
  std::vector<std::string> out;
  if (cfg.getSlapdIPAddresses(&list, &count) == 0)
    for (int i = 0; i < count; ++i)
      if (list[i]) out.emplace_back(list[i]);
  // Two steps: the configuration object releases the strings and free releases the array that held
  // them. The results were copied before.
  if (list != nullptr) {
    cfg.freeIPAdresses(list);
    free(list);
  }
  return out;
}

using Addresses = std::vector<std::string>;

// A network of the test's own with 127.0.0.2 and 127.0.0.3 on its loopback
// device; inst1 on 127.0.0.2 and inst2 on 127.0.0.3 share port 2389, inst3
// listens on all addresses.
void withAddresses(const std::function<void()> &body) {
  // The closing true asks the sandbox for the separate network, without which the addresses added
  // here would land on the machine's own loopback device.
  insttest::inSandbox(
      [&] {
        ASSERT_EQ(wevtest::runCommand("ip link set lo up && ip addr add 127.0.0.2/32 dev lo && "
                                      "ip addr add 127.0.0.3/32 dev lo"),
                  0);
        insttest::InstanceSpec a = insttest::named("inst1", 2389, 2636, 3538, 3539);
        a.addresses = {"127.0.0.2"};
        insttest::InstanceSpec b = insttest::named("inst2", 2389, 1636, 3540, 3541);
        b.addresses = {"127.0.0.3"};
        ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(a));
        ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(b));
        ASSERT_NO_FATAL_FAILURE(insttest::makeInstance(insttest::named("inst3", 389, 636, 3542, 3543)));
        // Reached only when the three instances exist, since each ASSERT above leaves the lambda.
        body();
      },
      true);
}

// Goes from refusals to changes, and the changes build on one another: each starts from the
// address list the previous one left. Port 2389, shared by inst1 and inst2, is what makes some of
// the lists collide.
TEST(Hostset, ChecksAddressesAndPortsBeforeChanging) {
  withAddresses([] {
    struct Case {
      std::vector<std::string> args;
      int status;
      const char *shown;
    };
    const Case cases[] = {
        {{"-I", "nobody", "-n"}, 32, "QMZCTL087E"},
        {{"-I", "inst1", "-n"}, 89, "QMZHST010E"},
        {{"-I", "inst1", "-n", "-i", " all"}, 89, "QMZCTL062E"},
        {{"-I", "inst1", "-n", "-i", "127.0.0.2,10.9.9.9"}, 89, "QMZCTL062E"},
        // inst2 has port 2389 on 127.0.0.3; on all addresses inst1 would
        // meet it, whether by keyword or by an empty list.
        {{"-I", "inst1", "-n", "-i", "127.0.0.3"}, 19, "QMZHST009E"},
        {{"-I", "inst1", "-n", "-i", "all"}, 19, "QMZHST009E"},
        {{"-I", "inst1", "-n", "-i", ""}, 19, "QMZHST009E"},
    };
    for (const Case &c : cases) {
      const tooltest::Result r = run("hostset", c.args);
      EXPECT_EQ(r.status, c.status) << describe(c.args) << "\n" << r.err;
      EXPECT_NE((r.err + r.out).find(c.shown), std::string::npos) << describe(c.args) << "\n" << r.err;
      EXPECT_EQ(addressesOf("inst1"), Addresses{"127.0.0.2"}) << describe(c.args);
    }
    tooltest::Result r = run("hostset", {"-I", "inst1", "-i", "127.0.0.1"}, "2\n");
    EXPECT_EQ(r.status, 88) << r.err;
    EXPECT_EQ(addressesOf("inst1"), Addresses{"127.0.0.2"});

    // A kept address stays; blanks in a quoted list are dropped; a repeated
    // address is kept once.
    r = run("hostset", {"-I", "inst1", "-n", "-i", "127.0.0.1, 127.0.0.2,127.0.0.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QMZHST004I The directory server instance's IP address will be set to: '127.0.0.1'"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("QMZHST007I"), std::string::npos) << r.err;
    Addresses now = addressesOf("inst1");
    // Sorted because the order in which the addresses are stored is not under test.
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (Addresses{"127.0.0.1", "127.0.0.2"}));
    r = run("hostset", {"-I", "inst1", "-n", "-i", "127.0.0.1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(addressesOf("inst1"), Addresses{"127.0.0.1"});

    // From all addresses any of the machine's will do; ALL and an empty
    // list go back to all.
    r = run("hostset", {"-I", "inst3", "-n", "-i", "127.0.0.3"});
    EXPECT_EQ(r.status, 0) << r.err;
    // inst2 is on this address too, but with other ports, so nothing collides.
    EXPECT_EQ(addressesOf("inst3"), Addresses{"127.0.0.3"});
    r = run("hostset", {"-I", "inst3", "-n", "-i", "ALL"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QMZHST005I"), std::string::npos) << r.err;
    // All addresses are stored as no address, so the expected list is empty and not the word ALL.
    EXPECT_EQ(addressesOf("inst3"), Addresses{});
    // Sets a single address again; otherwise the empty list in the next run would ask for what is
    // already configured.
    ASSERT_EQ(run("hostset", {"-I", "inst3", "-n", "-i", "127.0.0.2"}).status, 0);
    r = run("hostset", {"-I", "inst3", "-n", "-i", ""});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(addressesOf("inst3"), Addresses{});

    // A running Admin Daemon is told to restart.
    insttest::NamedProcess daemon("adminsvcd");
    // Placed last because the process lives until the lambda ends and the runs above are meant to
    // go without a daemon.
    std::ofstream(homeOf("inst3") + "/tmp/adminsvcd.pid") << daemon.pid() << "\n";
    r = run("hostset", {"-I", "inst3", "-n", "-i", "127.0.0.2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QMZHST011W"), std::string::npos) << r.err;
  });
}

TEST(Hostset, AFailedChangeKeepsTheOldList) {
  withAddresses([] {
    // inst1's configuration on a file system with no room left: the change
    // cannot be written.
    const std::string etc = etcOf("inst1");
    // The mount hides the real directory, so its content is saved first and copied into the new
    // file system, whose top directory then needs inst1 as owner and its mode back. dd writes
    // until the 256k are used up and ends with an error, which the closing true hides from the
    // chain.
    ASSERT_EQ(wevtest::runCommand("cp -a " + etc + " /var/wevldap/etc.saved && mount -t tmpfs -o size=256k tmpfs " +
                                  etc + " && cp -a /var/wevldap/etc.saved/. " + etc + " && chown inst1: " + etc +
                                  " && chmod 0770 " + etc + " && (dd if=/dev/zero of=" + etc +
                                  "/filler bs=4k 2>/dev/null; true)"),
              0);
    // Read after the mount, so the text compared later comes from the copy the tool works on.
    const std::string before = fileText(etc + "/orvslapd.conf");
    const tooltest::Result r = run("hostset", {"-I", "inst1", "-n", "-i", "127.0.0.1"});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QMZHST008E"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("QMZHST003W"), std::string::npos) << r.err;
    // Byte equality catches a file that was cut short or half written; the address list below
    // shows that it can still be read.
    EXPECT_EQ(fileText(etc + "/orvslapd.conf"), before);
    EXPECT_EQ(addressesOf("inst1"), Addresses{"127.0.0.2"});
  });
}

// ---- schema file and suffix tools ----

struct Row {
  const char *tool;
  std::vector<std::string> args; // after -I <instance> -n
  int status;
  const char *shown;
};

// Puts the instance and -n before each row's own arguments. The rows run in order against the same
// instance and nothing is undone between them, so a row may depend on what an earlier one changed.
void runRows(const char *instance, const std::vector<Row> &rows) {
  for (const Row &row : rows) {
    std::vector<std::string> args{"-I", instance, "-n"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const tooltest::Result r = run(row.tool, args);
    EXPECT_EQ(r.status, row.status) << row.tool << describe(args) << "\n" << r.err;
    EXPECT_NE((r.err + r.out).find(row.shown), std::string::npos) << row.tool << describe(args) << "\n" << r.err;
  }
}

// Asks for one exact value: two spellings of the same path are separate entries, as the test below
// shows.
bool schemaListed(const char *instance, const char *file) {
  return WEVInstanceUtils::CfgInst(instance, nullptr, true).doesSchemaFileExists(file);
}

// Returns the suffixes in the spelling they are stored with, such as "o=Example", and in the order
// of the query; callers that expect more than one sort them first.
std::vector<std::string> suffixesOf(const char *instance) {
  WEVInstanceUtils::CfgInst cfg(instance, nullptr, true);
  char **list = nullptr;
  int count = 0;
  std::vector<std::string> out;
  if (cfg.querySuffixes(&list, &count) == 0)
    for (int i = 0; i < count; ++i)
      if (list[i]) out.emplace_back(list[i]);
  // The strings are the configuration's to free, the array the caller's.
  if (list != nullptr) {
    cfg.freeSuffixes(list);
    free(list);
  }
  return out;
}

// A schema file of the site: a name of the server's own in a directory of
// its own, one definition.
const char kSiteSchema[] = "/var/wevldap/site/V3.user.at";
// This text is put between double quotes in a shell command, so it may hold single quotes but no
// double quote, dollar sign or backquote.
const char kSiteDefinition[] =
    "attributetypes=( 1.3.6.1.4.1.32473.7.9 NAME 'siteAttr' DESC 'site' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )";

// Makes one good file and the variants the rows need: the same content under a name that is
// refused, the same content as V3.system.at, and a V3.user.at whose definition breaks off after
// NAME. The directory dir stands for a path that is no file.
void writeSiteSchemas() {
  ASSERT_EQ(wevtest::runCommand(std::string("mkdir -p /var/wevldap/dir /var/wevldap/site /var/wevldap/cut && "
                                            "echo \"") +
                                    kSiteDefinition + "\" > " + kSiteSchema + " && cp " + kSiteSchema +
                                    " /var/wevldap/site.at && cp " + kSiteSchema +
                                    " /var/wevldap/site/V3.system.at && echo \"attributetypes=( 1.3.6.1.4.1.32473.7.9 "
                                    "NAME\" > /var/wevldap/cut/V3.user.at"),
            0);
}

// Covers attaching and detaching in one instance because the later rows need the entries the
// earlier ones made.
TEST(SchemaTools, AttachAndDetachOneFile) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInst1());
    ASSERT_NO_FATAL_FAILURE(writeSiteSchemas());
    // The order carries the test. The site's file is attached, refused with 68 the second time,
    // and attached again as "/var/wevldap/./site/V3.user.at". With two entries of that name the
    // first can be detached; the second is then the last and is refused with 19.
    runRows("inst1", {
                         {"schemaattach", {}, 89, "QMZCSC010E"},
                         {"schemaattach", {"-s", "/var/wevldap/none.at"}, 32,
                          "QMZCSC008E The specified schema file '/var/wevldap/none.at'"},
                         {"schemaattach", {"-s", "/var/wevldap/dir"}, 89, "QMZCSC011E"},
                         // What the server would not load, with which it
                         // would serve its configuration only: a name not of
                         // its own, a definition that does not parse.
                         {"schemaattach", {"-s", "/var/wevldap/site.at"}, 89,
                          "QMZCSC012E The server does not load the schema file '/var/wevldap/site.at'"},
                         {"schemaattach", {"-s", "/var/wevldap/cut/V3.user.at"}, 89,
                          "QMZCSC013E The schema file '/var/wevldap/cut/V3.user.at' cannot be read or holds a "
                          "definition that does not parse"},
                         {"schemaattach", {"-s", kSiteSchema}, 0,
                          "QMZCSC005I Added schema file: '/var/wevldap/site/V3.user.at'"},
                         {"schemaattach", {"-s", kSiteSchema}, 68, "QMZCSC009E"},
                         // Another spelling of the path is another value.
                         {"schemaattach", {"-s", "/var/wevldap/./site/V3.user.at"}, 0, "QMZCSC005I"},
                         {"schemadetach", {}, 89, "QMZUSC010E"},
                         {"schemadetach", {"-s", "/var/wevldap/other.at"}, 32, "QMZUSC008E"},
                         {"schemadetach", {"-s", "/schema/V3.system.at"}, 19,
                          "QMZUSC009E Deletion of a system defined schema file '/schema/V3.system.at'"},
                         // The listing is tested first, and exactly.
                         {"schemadetach", {"-s", "/SCHEMA/V3.system.at"}, 32, "QMZUSC008E"},
                         // A site's file carries a reserved name: it goes
                         // while another listed file keeps that name, and
                         // the last one of the name stays.
                         {"schemadetach", {"-s", kSiteSchema}, 0, "QMZUSC005I"},
                         {"schemadetach", {"-s", "/var/wevldap/./site/V3.user.at"}, 19, "QMZUSC009E"},
                     });
    // The messages alone do not prove what was stored, so the list is checked: the refused files
    // and the detached one are missing, the second spelling and the system file are there.
    EXPECT_FALSE(schemaListed("inst1", kSiteSchema));
    EXPECT_FALSE(schemaListed("inst1", "/var/wevldap/site.at"));
    EXPECT_FALSE(schemaListed("inst1", "/var/wevldap/cut/V3.user.at"));
    EXPECT_TRUE(schemaListed("inst1", "/var/wevldap/./site/V3.user.at"));
    EXPECT_TRUE(schemaListed("inst1", "/schema/V3.system.at"));
    // Declined: nothing changes.
    const tooltest::Result r = run("schemaattach", {"-I", "inst1", "-s", kSiteSchema}, "2\n");
    // The file was detached by the rows above, so the tool gets past the check for a listed file
    // and reaches the question.
    EXPECT_EQ(r.status, 88) << r.err;
    EXPECT_NE(r.err.find("QMZCSC007I Schema file '/var/wevldap/site/V3.user.at' will be added to the configuration "
                         "file of the directory server instance 'inst1'"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(schemaListed("inst1", kSiteSchema));
  });
}

TEST(SuffixTools, NestedAndReservedSuffixes) {
  insttest::inSandbox([] {
    ASSERT_NO_FATAL_FAILURE(makeInst1());
    // The rows rely on exactly this start: "o=example" and "O = EXAMPLE" are meant to meet the
    // configured "o=Example".
    ASSERT_EQ(suffixesOf("inst1"), std::vector<std::string>{"o=Example"});
    // Case and blanks do not count when suffixes are compared, so "O = EXAMPLE" is already there.
    // cn=pwdpolicy is not configured and still gives 19, not 32, so here the reserved names are
    // tested before the listing, the other way round than in schemadetach. The row for
    // ou=x,o=sample has to come before o=sample is dropped.
    runRows("inst1", {
                         {"suffixadd", {}, 89, "QMZCSF009E"},
                         {"suffixadd", {"-s", "ou=people,o=example"}, 68,
                          "QMZCSF010E The suffix 'ou=people,o=example' is above or below the suffix 'o=Example'"},
                         {"suffixadd", {"-s", "O = EXAMPLE"}, 68, "QMZCSF008E"},
                         {"suffixadd", {"-s", "o=sample"}, 0, "QMZCSF005I Added suffix: 'o=sample'"},
                         {"suffixadd", {"-s", "cn=localhost"}, 0, "QMZCSF005I"},
                         {"suffixdrop", {}, 89, "QMZUSF010E"},
                         {"suffixdrop", {"-s", "CN=LocalHost"}, 19, "QMZUSF009E"},
                         {"suffixdrop", {"-s", "cn=pwdpolicy"}, 19, "QMZUSF009E"},
                         {"suffixdrop", {"-s", "o=none"}, 32, "QMZUSF008E"},
                         // Under a configured suffix: through the checks, then
                         // refused by the change.
                         {"suffixdrop", {"-s", "ou=x,o=sample"}, 68, "QMZUSF006E Failed to remove suffix"},
                         {"suffixdrop", {"-s", "o=sample"}, 0, "QMZUSF005I Removed suffix: 'o=sample'"},
                     });
    // cn=localhost stays because it could be added but not dropped, while o=sample was added and
    // removed again.
    std::vector<std::string> now = suffixesOf("inst1");
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (std::vector<std::string>{"cn=localhost", "o=Example"}));

    // -f: that file is checked and changed, the instance's own is not.
    const std::string other = etcOf("inst1") + "/other.conf";
    // With -p the copy keeps owner and mode of the instance's file.
    ASSERT_EQ(wevtest::runCommand("cp -p " + etcOf("inst1") + "/orvslapd.conf " + other), 0);
    const tooltest::Result r = run("suffixadd", {"-I", "inst1", "-n", "-f", other, "-s", "o=elsewhere"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(fileText(other).find("o=elsewhere"), std::string::npos);
    // Read from the instance's own file, which must still hold what it held before the run with
    // -f.
    now = suffixesOf("inst1");
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (std::vector<std::string>{"cn=localhost", "o=Example"}));
  });
}

// The same instance refuses both suffix tools with 19 and accepts both schema tools, which shows
// that the refusal depends on the tool.
TEST(SuffixTools, RefuseAProxyServerWhereTheSchemaToolsDoNot) {
  insttest::inSandbox([] {
    insttest::InstanceSpec proxy = insttest::named("inst2");
    proxy.serverBackend = "proxy";
    ASSERT_NO_FATAL_FAILURE(makeWithLogs(proxy));
    ASSERT_NO_FATAL_FAILURE(writeSiteSchemas());
    // The suffix to drop is one the instance has, so its refusal is due to the kind of server and
    // not to a missing suffix. The schema file shares its name with the listed
    // /schema/V3.system.at, which keeps that name in the list and lets the site's file be
    // detached.
    runRows("inst2", {
                         {"suffixadd", {"-s", "o=sample"}, 19, "QMZCTL097E"},
                         {"suffixdrop", {"-s", "o=example"}, 19, "QMZCTL097E"},
                         // A site's file of a name the instance lists too.
                         {"schemaattach", {"-s", "/var/wevldap/site/V3.system.at"}, 0, "QMZCSC005I"},
                         {"schemadetach", {"-s", "/var/wevldap/site/V3.system.at"}, 0, "QMZUSC005I"},
                     });
    // The suffix list is as it was made: neither refused run added or removed an entry.
    EXPECT_EQ(suffixesOf("inst2"), std::vector<std::string>{"o=Example"});
  });
}
