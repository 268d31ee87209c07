// suite_e2e_test.cpp - one administrator's day, on loopback in a sandbox
// with an installation of the build: two instances made with instcreate and
// dbattach, each with a database instance (a PostgreSQL cluster) of its
// own; 10,000 generated entries with groups and access rules bulk-loaded
// into the first with massimport; both servers started through the script
// runner; then, with unmodified ldap-utils and python3-ldap, searches under
// the loaded access rules, simple, DIGEST-MD5 and CRAM-MD5 binds, paged
// results for users and the audit log switched on over cn=configuration
// (the audit file read back through the log-reading operations), the change
// log read, the server stopped and started through the administration
// daemon with servctl, a password changed with pwchange under the password
// policy, a backup made with dbsave and restored with dbreload, an LDIF
// split with splitsetup whose pieces load into the two servers, the first
// server replicating to the second and to a slapd, a proxy instance
// (scripts/instance.py) with o=sample hashed over two partitions in front
// of the first and its replica, changes made through it read on the
// replicas, and a backup of an earlier release migrated with instcreate
// instmigrate into a third instance its server runs on.
//
// The day is one ordered list of steps over one shared state (the steps
// build on each other: the load needs the instances, the restore the load);
// a new step goes into the list where its prerequisites hold.
#include "admin/cmdtools/include/cmdtools.h"
#include "admin/cmdtools/include/instsetup.h"
#include "admin/cmdtools/tests/instsetup_env.h"
#include "admin/instance/include/cfginst.h"
#include "admin/instance/include/instutils.h"
#include "admin/tools/tests/tool_run.h"
#include "admin/upgrade/tests/backups.h"
#include "admin/upgrade/tests/install_env.h"
#include "client/include/dnhash.h"
#include "platform/qx7/admin/tests/admin_env.h"
#include "tests/support/instance_run.h"
#include "tests/support/peer_skip.h"
#include "tests/support/read_file.h"
#include "tests/support/shell_quote.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using tooltest::run;
using wevtest::shellQuote;
using WEVInstanceUtils::CfgInst;
using WEVInstanceUtils::ServerInstanceRepository;

const char kAdmin[] = "cn=root";
const char kAdminPassword[] = "Adm-pw-1234";
const char kSuffix[] = "o=sample";
const char kSplitSuffix[] = "o=split";
const int kEntries = 10000;
// The department whose people only its manager may read (the loaded rules).
const char kClosedUnit[] = "ou=Legal, ou=People, o=sample";

struct Inst {
  std::string name;
  int port, securePort, adminPort, adminSecurePort;
  std::string dbPassword;
  std::string home() const { return "/home/" + name + "/wevslapd-" + name; }
  std::string url() const { return "ldap://127.0.0.1:" + std::to_string(port); }
  std::string config() const { return home() + "/etc/orvslapd.conf"; }
};

const Inst kFirst{"inst1", 1389, 1636, 13538, 13539, "Db-pw-4711"};
const Inst kSecond{"inst2", 2389, 2636, 23538, 23539, "Db-pw-4712"};
const Inst kMigrated{"inst3", 3389, 3636, 33538, 33539, "Db-pw-4713"};

int countOf(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A shell command; its exit status, and its output (both streams) in *out
// in place of what it held.
int sh(const std::string &command, std::string *out = nullptr) {
  if (out) out->clear();
  return wevtest::runCommand(command, out);
}

// A DN or a tool's answer compared without blanks, line ends or letter
// case (upper: as the server's normal form writes DNs).
std::string folded(const std::string &text, bool upper = false) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n')
      out += static_cast<char>(upper ? toupper(static_cast<unsigned char>(c)) : tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// An LDAP client tool against an instance, as its administrator unless
// bind is given; its exit status, standard output and error in *out.
int ldap(const Inst &inst, const std::string &tool, const std::string &rest, std::string *out,
         const std::string &bind = "") {
  const std::string who = bind.empty() ? std::string(" -D ") + kAdmin + " -w " + kAdminPassword : bind;
  return sh(tool + " -x -H " + inst.url() + who + " " + rest + " 2>&1", out);
}

// Applies LDIF change records to an instance as its administrator.
int modify(const Inst &inst, const std::string &ldif, std::string *out) {
  const std::string file = "/home/change.ldif";
  std::ofstream(file) << ldif;
  return ldap(inst, "ldapmodify", "-f " + file, out);
}

// The entries under base an administrator's paged search finds.
int entriesUnder(const Inst &inst, const std::string &base) {
  std::string out;
  if (ldap(inst, "ldapsearch -LLL -E pr=1000/noprompt", "-b " + shellQuote(base) + " '(objectclass=*)' 1.1", &out) !=
      0)
    return -1;
  return countOf(out, "\ndn: ") + (out.rfind("dn: ", 0) == 0 ? 1 : 0);
}

void startServer(const Inst &inst) { tooltest::startServer(inst.name, inst.port); }

void stopServer(const Inst &inst) { ServerInstanceRepository().stopInstance(inst.name.c_str(), true); }

// The server's process is the server program the runner started with the
// instance's words.
void expectRunnerStarted(const Inst &inst) {
  std::string pid;
  ASSERT_EQ(sh("cat " + inst.home() + "/tmp/slapd.pid", &pid), 0);
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  std::string cmdline = wevtest::readFile("/proc/" + pid + "/cmdline");
  for (char &c : cmdline)
    if (c == '\0') c = ' ';
  EXPECT_EQ(cmdline, setuptest::kInstall + "/sbin/orvslapd -I " + inst.name + " -f " + inst.config() + " ");
}

// Stops the database instance of each name when the day ends, however it
// ends: no cluster outlives the sandbox.
struct StopDatabases {
  std::vector<std::string> names;
  ~StopDatabases() {
    for (const std::string &n : names) {
      setenv("QX7INSTANCE", n.c_str(), 1);
      qx7admtest::StopAtEnd stop;
    }
  }
};

// Stops every server of the day at its end.
struct StopServers {
  ~StopServers() {
    for (const Inst *i : {&kFirst, &kSecond, &kMigrated}) stopServer(*i);
  }
};

// The generated directory with access rules: everybody reads the suffix and
// what lies below it, except the closed unit, which only its manager reads
// (an access-id rule that propagates), and ou=Groups, which the managers'
// group may write. The people's passwords are "pw-<uid>".
std::string bulkLdif(std::string *manager, std::string *managerUid) {
  std::string text;
  EXPECT_EQ(sh(std::string("/usr/bin/python3 ") + WEV_SAMPLE_SCRIPT + " --entries " +
                                    std::to_string(kEntries) + " --suffix " + kSuffix,
                                &text),
            0)
      << text;
  // The first person of the closed unit is its manager.
  const size_t at = text.find(std::string(", ") + kClosedUnit + "\n");
  EXPECT_NE(at, std::string::npos);
  const size_t start = text.rfind("dn: uid=", at);
  *manager = text.substr(start + 4, at + 2 + strlen(kClosedUnit) - start - 4);
  *managerUid = manager->substr(4, manager->find(',') - 4);
  const std::string upper = folded(*manager, true);
  auto addTo = [&](const std::string &dn, const std::string &lines) {
    const size_t e = text.find("dn: " + dn + "\n");
    ASSERT_NE(e, std::string::npos) << dn;
    const size_t end = text.find("\n\n", e);
    text.insert(end == std::string::npos ? text.size() : end, "\n" + lines);
  };
  addTo(kSuffix, "aclentry: group:CN=ANYBODY:normal:rsc\naclpropagate: TRUE\nentryowner: access-id:CN=ROOT");
  addTo(kClosedUnit, "aclentry: access-id:" + upper + ":normal:rwsc\naclpropagate: TRUE");
  return text;
}

struct Day {
  std::string manager, managerUid, host;
  std::string member;  // the first member of group0000
  int closedCount = 0;  // what the manager's search of the closed unit finds
  std::string auditFile;
  // The slapd the first server supplies, kept for the steps after the
  // replication's.
  std::unique_ptr<wevtest::SlapdPeer> slapd;
};

// Each instance: made by instcreate, its directory database by dbattach,
// its administrator and suffixes; the first with a change log
// (changelogon). Each has its own database instance, run by its owner.
void makeInstances(Day &) {
  for (const Inst *i : {&kFirst, &kSecond}) {
    SCOPED_TRACE(i->name);
    setenv("QX7INSTANCE", i->name.c_str(), 1);
    const tooltest::Result made =
        run("instcreate", {"-I", i->name, "-e", "seed-of-" + i->name + "-0123456789", "-p", std::to_string(i->port),
                           "-s", std::to_string(i->securePort), "-a", std::to_string(i->adminPort), "-c",
                           std::to_string(i->adminSecurePort), "-i", "127.0.0.1", "-n"});
    ASSERT_EQ(made.status, 0) << made.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    const tooltest::Result attached =
        run("dbattach", {"-I", i->name, "-a", i->name, "-w", i->dbPassword, "-t", "LDAPDB", "-l", "/home/" + i->name,
                         "-n"});
    ASSERT_EQ(attached.status, 0) << attached.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    {
      CfgInst cfg(i->name.c_str(), nullptr, true);
      ASSERT_EQ(cfg.setAdminDNPW(kAdmin, kAdminPassword), 0);
      for (const char *s : {kSuffix, kSplitSuffix}) {
        std::string suffix = s;
        ASSERT_EQ(cfg.addSuffix(suffix.data()), 0) << s;
      }
    }
    if (i == &kFirst) {
      const tooltest::Result on = run("changelogon", {"-I", i->name, "-m", "100000", "-n"});
      ASSERT_EQ(on.status, 0) << on.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
    }
  }
  const tooltest::Result listed = run("instlist", {"-r"});
  const std::string lines = listed.err + listed.out;
  EXPECT_TRUE(contains(lines, "inst1#6.0#/home/inst1#")) << lines;
  EXPECT_TRUE(contains(lines, "#127.0.0.1#1389#1636#13538#13539#")) << lines;
  EXPECT_TRUE(contains(lines, "inst2#6.0#/home/inst2#")) << lines;
  EXPECT_TRUE(contains(lines, "#127.0.0.1#2389#2636#23538#23539#")) << lines;
  // Two clusters, each its owner's.
  std::string one, two;
  EXPECT_EQ(sh("pgrep -u inst1 -x postgres", &one), 0);
  EXPECT_EQ(sh("pgrep -u inst2 -x postgres", &two), 0);
  EXPECT_NE(one, two);
  setenv("QX7INSTANCE", "inst1", 1);
  EXPECT_TRUE(cmdDoesDatabaseExist("inst1", "ldapclog")) << "the change log's database";
}

// The server's first start makes the store's tables; the loader then writes
// 10,000 entries into them with the server stopped.
void bulkLoad(Day &day) {
  ASSERT_NO_FATAL_FAILURE(startServer(kFirst));
  stopServer(kFirst);
  const std::string ldif = bulkLdif(&day.manager, &day.managerUid);
  const size_t group = ldif.find("dn: cn=group0000,");
  ASSERT_NE(group, std::string::npos);
  const size_t member = ldif.find("\nmember: ", group) + 9;
  day.member = ldif.substr(member, ldif.find('\n', member) - member);
  ASSERT_FALSE(day.managerUid.empty());
  const std::string input = "/home/inst1/bulk.ldif";
  std::ofstream(input) << ldif;
  ASSERT_EQ(sh("chown inst1 " + input), 0);
  std::string out;
  const int rc = sh(std::string("cd / && QX7INSTANCE=inst1 NLSPATH='") + WEV_CATALOG_DIR +
                                         "/%N' TISDIR='" + WEV_TEST_TISDIR + "' LANG=C.UTF-8 " +
                                         getenv("WEV_BUILD_BIN") + "/massimport -I inst1 -i " + input +
                                         " </dev/null 2>&1",
                                     &out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_TRUE(contains(out, std::to_string(kEntries) + " of " + std::to_string(kEntries) + " entries")) << out;
}

// Both servers through the script runner; the first serves what was loaded.
void startBoth(Day &) {
  for (const Inst *i : {&kFirst, &kSecond}) {
    SCOPED_TRACE(i->name);
    ASSERT_NO_FATAL_FAILURE(startServer(*i));
    ASSERT_NO_FATAL_FAILURE(expectRunnerStarted(*i));
    std::string out;
    ASSERT_EQ(ldap(*i, "ldapsearch -LLL", "-b '' -s base namingcontexts", &out), 0) << out;
    EXPECT_TRUE(contains(out, "namingContexts: o=sample")) << out;
    EXPECT_TRUE(contains(out, "namingContexts: o=split")) << out;
  }
  EXPECT_EQ(entriesUnder(kFirst, kSuffix), kEntries);
  EXPECT_EQ(entriesUnder(kSecond, kSuffix), -1) << "the second instance holds nothing yet (32)";
}

// The manager's paged search of the closed unit with python3-ldap: the
// entries it found, or "refused <result code>".
int pagedAsManager(const Day &day, std::string *out) {
  const std::string script = "/home/paged.py";
  std::ofstream(script) << "import sys, ldap\n"
                           "from ldap.controls import SimplePagedResultsControl\n"
                           "c = ldap.initialize(sys.argv[1])\n"
                           "c.simple_bind_s(sys.argv[2], sys.argv[3])\n"
                           "ctrl = SimplePagedResultsControl(True, size=10, cookie='')\n"
                           "n = 0\n"
                           "try:\n"
                           "    while True:\n"
                           "        m = c.search_ext(sys.argv[4], ldap.SCOPE_ONELEVEL,\n"
                           "                         '(&(objectclass=person)(uid=a*))', ['1.1'], serverctrls=[ctrl])\n"
                           "        _, data, _, ctrls = c.result3(m)\n"
                           "        n += len(data)\n"
                           "        ctrl.cookie = [x for x in ctrls if x.controlType == ctrl.controlType][0].cookie\n"
                           "        if not ctrl.cookie:\n"
                           "            break\n"
                           "    print(n)\n"
                           "except ldap.LDAPError as e:\n"
                           "    print('refused', e.args[0].get('result'))\n";
  return sh("/usr/bin/python3 " + script + " " + kFirst.url() + " " + shellQuote(day.manager) + " pw-" +
                day.managerUid + " " + shellQuote(kClosedUnit),
            out);
}

// Searches under the loaded rules, and the groups.
void searches(Day &day) {
  std::string out;
  // A person of an open unit, anonymously, by an indexed value.
  ASSERT_EQ(sh("ldapsearch -LLL -x -H " + kFirst.url() +
                                    " -b o=sample '(uid=*00001)' uid mail 2>&1",
                                &out),
            0)
      << out;
  EXPECT_EQ(countOf(out, "dn: uid="), 1) << out;
  EXPECT_TRUE(contains(out, "mail: ")) << out;
  // The closed unit: nothing for anybody, everything for its manager.
  ASSERT_EQ(sh("ldapsearch -LLL -x -H " + kFirst.url() + " -b " + shellQuote(kClosedUnit) +
                                    " -s one '(objectclass=person)' 1.1 2>&1",
                                &out),
            0)
      << out;
  EXPECT_EQ(countOf(out, "dn: "), 0) << out;
  // A user's search stops at the server's size limit (500): the manager
  // asks for fewer, and finds what the administrator finds.
  const std::string asManager = " -D " + shellQuote(day.manager) + " -w pw-" + day.managerUid;
  const std::string some = " -s one '(&(objectclass=person)(uid=a*))' 1.1";
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b " + shellQuote(kClosedUnit) + some, &out), 0) << out;
  const int closed = countOf(out, "dn: ");
  EXPECT_GT(closed, 20) << out.substr(0, 2000);
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b " + shellQuote(kClosedUnit) + some, &out, asManager), 0) << out;
  EXPECT_EQ(countOf(out, "dn: "), closed) << out.substr(0, 2000);
  // The groups with their members, found by a member.
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL -E pr=500/noprompt",
                 "-b 'ou=Groups, o=sample' -s one '(objectclass=groupOfNames)' 1.1", &out),
            0)
      << out;
  EXPECT_GT(countOf(out, "dn: "), 100) << out.substr(0, 2000);
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b 'ou=Groups, o=sample' " + shellQuote("(member=" + day.member + ")") +
                                                " member",
                 &out),
            0)
      << out;
  EXPECT_TRUE(contains(out, "dn: cn=group0000, ou=Groups, o=sample\n")) << out;
  EXPECT_TRUE(contains(out, "member: " + day.member + "\n")) << out;

  // python3-ldap: paged results are the administrators' until the
  // configuration allows them to others (the configuration step).
  day.closedCount = closed;
  ASSERT_EQ(pagedAsManager(day, &out), 0) << out;
  EXPECT_EQ(out, "refused 50\n");
}

// Simple, DIGEST-MD5 and CRAM-MD5 binds of a loaded person; a wrong
// password fails each.
void binds(Day &day) {
  // The digest covers the host's name, which must lead to the server.
  const std::string hosts = wevtest::readFile("/etc/hosts");
  std::ofstream("/etc/hosts") << "127.0.0.1 " << day.host << "\n" << hosts;
  const std::string url = " -H ldap://" + day.host + ":" + std::to_string(kFirst.port);
  const std::string lower = folded(day.manager);
  const std::string pw = "pw-" + day.managerUid;
  struct Case {
    std::string what, command;
    int status;
  };
  const Case cases[] = {
      {"simple", "ldapwhoami -x" + url + " -D " + shellQuote(day.manager) + " -w " + pw, 0},
      {"simple, wrong password", "ldapwhoami -x" + url + " -D " + shellQuote(day.manager) + " -w nope", 49},
      {"DIGEST-MD5", "ldapwhoami -Q -N -Y DIGEST-MD5" + url + " -U " + day.managerUid + " -w " + pw, 0},
      {"DIGEST-MD5, wrong password", "ldapwhoami -Q -N -Y DIGEST-MD5" + url + " -U " + day.managerUid + " -w nope",
       49},
      {"CRAM-MD5", "ldapwhoami -Q -N -Y CRAM-MD5" + url + " -D " + shellQuote(day.manager) + " -U " + day.managerUid +
                       " -w " + pw,
       0},
      {"CRAM-MD5 administrator", "ldapwhoami -Q -N -Y CRAM-MD5" + url + " -D cn=root -U root -w " + kAdminPassword,
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    const int rc = sh(c.command + " 2>&1", &out);
    EXPECT_EQ(rc, c.status) << out;
    if (c.status == 0) {
      EXPECT_EQ(folded(out), "dn:" + (c.what == "CRAM-MD5 administrator" ? std::string("cn=root") : lower)) << out;
    }
  }
}

// Two settings changed over cn=configuration: paged results allowed to
// users, and the audit log switched on. The configuration file keeps them;
// the restarted server follows them: the manager's paged search now runs,
// and the administrator reads the operations in the audit file through the
// log-reading operations.
void settingsOverConfiguration(Day &day) {
  day.auditFile = kFirst.home() + "/logs/audit.log";
  std::string out;
  ASSERT_EQ(modify(kFirst,
                   "dn: cn=Audit, cn=Log Management, cn=Configuration\nchangetype: modify\n"
                   "add: objectclass\nobjectclass: orv-auditConfig\n-\n"
                   "replace: orv-audit\norv-audit: TRUE\n-\nreplace: orv-auditVersion\norv-auditVersion: 3\n-\n"
                   "replace: orv-auditFailedOpOnly\norv-auditFailedOpOnly: FALSE\n-\n"
                   "replace: orv-auditBind\norv-auditBind: TRUE\n-\nreplace: orv-auditSearch\norv-auditSearch: TRUE\n-\n"
                   "replace: orv-auditModify\norv-auditModify: TRUE\n-\nreplace: orv-auditExtOp\norv-auditExtOp: TRUE\n-\n"
                   "replace: orv-slapdLog\norv-slapdLog: " +
                       day.auditFile +
                       "\n\n"
                       "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\n"
                       "changetype: modify\nadd: orv-slapdPlugin\norv-slapdPlugin: audit libauditlog.so audit_init\n-\n"
                       "replace: orv-slapdPagedResAllowNonAdmin\norv-slapdPagedResAllowNonAdmin: TRUE\n",
                   &out),
            0)
      << out;
  // Read back over LDAP and in the file.
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b 'cn=Audit, cn=Log Management, cn=Configuration' -s base orv-audit",
                 &out),
            0)
      << out;
  EXPECT_TRUE(contains(out, "orv-audit: TRUE")) << out;
  const std::string file = wevtest::readFile(kFirst.config());
  EXPECT_TRUE(contains(file, "orv-slapdPlugin: audit libauditlog.so audit_init")) << file;
  EXPECT_TRUE(contains(file, "orv-slapdLog: " + day.auditFile)) << file;
  EXPECT_TRUE(contains(file, "orv-slapdPagedResAllowNonAdmin: TRUE")) << file;

  stopServer(kFirst);
  ASSERT_NO_FATAL_FAILURE(startServer(kFirst));
  ASSERT_EQ(pagedAsManager(day, &out), 0) << out;
  EXPECT_EQ(out, std::to_string(day.closedCount) + "\n");
  EXPECT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b o=sample " + shellQuote("(uid=" + day.managerUid + ")") + " 1.1", &out),
            0)
      << out;
  const std::string script = "/home/audit.py";
  std::ofstream(script) << "import sys, ldap\n"
                           "from ldap.extop import ExtendedRequest\n"
                           "from pyasn1.type import univ\n"
                           "from pyasn1.codec.der import encoder, decoder\n"
                           "def req(*numbers):\n"
                           "    s = univ.SequenceOf(componentType=univ.Integer())\n"
                           "    for n in numbers:\n"
                           "        s.append(n)\n"
                           "    return encoder.encode(s)\n"
                           "arc = '1.3.6.1.4.1.32473.1.12.'\n"
                           "c = ldap.initialize(sys.argv[1])\n"
                           "c.simple_bind_s(sys.argv[2], sys.argv[3])\n"
                           "_, v = c.extop_s(ExtendedRequest(arc + '24', req(4)))\n"
                           "n = int(decoder.decode(v, asn1Spec=univ.Integer())[0])\n"
                           "_, v = c.extop_s(ExtendedRequest(arc + '22', req(4, 0, n - 1)))\n"
                           "sys.stdout.write(bytes(decoder.decode(v, asn1Spec=univ.OctetString())[0]).decode())\n";
  ASSERT_EQ(sh("/usr/bin/python3 " + script + " " + kFirst.url() + " " + kAdmin + " " +
                                    kAdminPassword + " 2>&1",
                                &out),
            0)
      << out;
  EXPECT_TRUE(contains(out, "--Server started.")) << out;
  // The audit names bind DNs in their normal form.
  EXPECT_TRUE(contains(out, "Search--bindDN: CN=ROOT--")) << out;
  EXPECT_TRUE(contains(out, "filter: (&(objectclass=person)(uid=a*))")) << out;
  EXPECT_TRUE(contains(out, "uid=" + day.managerUid)) << out;
  const std::string onDisk = wevtest::readFile(day.auditFile);
  EXPECT_TRUE(contains(onDisk, out.substr(0, out.find('\n')))) << "what was read is the file's";
}

// The changes of a change-log search's answer (unwrapped LDIF) one after
// another, each decoded (base 64: each ends in a line end).
std::string changesIn(const std::string &ldif) {
  std::string all;
  for (size_t at = ldif.find("changes:: "); at != std::string::npos; at = ldif.find("changes:: ", at + 1)) {
    std::string one;
    EXPECT_EQ(sh("echo " + ldif.substr(at + 10, ldif.find('\n', at) - at - 10) + " | base64 -d", &one), 0);
    all += one;
  }
  return all;
}

// A change, then the change log's entry of it.
void changeLog(Day &day) {
  std::string out;
  ASSERT_EQ(modify(kFirst, "dn: " + day.manager + "\nchangetype: modify\nreplace: title\ntitle: Chief counsel\n", &out),
            0)
      << out;
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL -o ldif-wrap=no", "-b cn=changelog '(changetype=modify)' targetdn changes",
                 &out),
            0)
      << out;
  EXPECT_TRUE(contains(folded(out), "targetdn:" + folded(day.manager))) << out;
  // The change itself, as LDIF.
  EXPECT_EQ(changesIn(out), "replace: title\ntitle: Chief counsel\n-\n") << out;
  // Anonymous readers see no change log.
  ASSERT_EQ(sh("ldapsearch -LLL -x -H " + kFirst.url() + " -b cn=changelog '(changetype=*)' 1.1 2>&1", &out), 0)
      << out;
  EXPECT_EQ(countOf(out, "dn: "), 0) << out;
}

// Whether a process runs (a zombie left to its parent does not).
bool running(int pid) {
  const std::string stat = wevtest::readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t r = stat.rfind(')');
  return pid > 0 && r != std::string::npos && stat.size() > r + 2 && stat[r + 2] != 'Z';
}

// Whether a process ends within a minute (scaled).
bool ends(int pid) {
  return wevtest::waitFor([pid] { return !running(pid); }, std::chrono::seconds(60));
}

int pidIn(const std::string &file) { return std::atoi(wevtest::readFile(file).c_str()); }

// Whether an anonymous root DSE search gets an answer.
bool answers(const Inst &inst) {
  return sh("ldapsearch -LLL -x -H " + inst.url() + " -b '' -s base namingcontexts >/dev/null 2>&1") == 0;
}

// The first instance's administration daemon stops and starts its server
// for servctl: the stopped server's process is gone and nothing answers on
// its port; the started one is the runner's again and serves what it held.
// The daemon then stops itself.
void serverControl(Day &day) {
  const std::string pidFile = kFirst.home() + "/tmp/adminsvcd.pid";
  const tooltest::Result started = run("adminsvcd", {"-I", kFirst.name});
  ASSERT_EQ(started.status, 0) << started.err;
  struct StopDaemon {
    std::string pidFile;
    ~StopDaemon() {
      const int p = pidIn(pidFile);
      if (running(p)) kill(p, SIGTERM);
    }
  } stopDaemon{pidFile};
  const auto servctl = [](const std::string &command) {
    return run("servctl", {"-h", "127.0.0.1", "-p", std::to_string(kFirst.adminPort), "-D", kAdmin, "-w",
                           kAdminPassword, command});
  };
  // The daemon listens a moment after its start.
  tooltest::Result r;
  wevtest::waitFor(
      [&] {
        r = servctl("status");
        if (r.status == 0) return true;
        usleep(100000);
        return false;
      },
      std::chrono::seconds(60));
  ASSERT_EQ(r.status, 0) << r.err << started.err;
  EXPECT_EQ(r.err, "orvslapd process is running.\n");

  const int before = pidIn(kFirst.home() + "/tmp/slapd.pid");
  ASSERT_TRUE(running(before));
  r = servctl("stop");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "orvslapd server is stopped\n");
  EXPECT_TRUE(ends(before)) << "the stopped server's process runs on";
  EXPECT_FALSE(answers(kFirst));
  r = servctl("status");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "orvslapd process is not running.\n");
  EXPECT_EQ(servctl("statusreturn").status, 2) << "the state as the exit code: stopped";

  r = servctl("start");
  ASSERT_EQ(r.status, 0) << r.err << wevtest::readFile(kFirst.home() + "/logs/orvslapd.log");
  EXPECT_EQ(r.err, "Start operation succeeded\n");
  EXPECT_TRUE(answers(kFirst));
  EXPECT_NE(pidIn(kFirst.home() + "/tmp/slapd.pid"), before);
  ASSERT_NO_FATAL_FAILURE(expectRunnerStarted(kFirst));
  EXPECT_EQ(servctl("statusreturn").status, 0) << "the state as the exit code: running";
  std::string out;
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b " + shellQuote(day.manager) + " -s base title", &out), 0) << out;
  EXPECT_TRUE(contains(out, "title: Chief counsel")) << "the last change, served again\n" << out;

  // The daemon's own stop goes without an answer; the server stays.
  const int daemon = pidIn(pidFile);
  ASSERT_TRUE(running(daemon));
  r = servctl("admstop");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Admin stop operation succeeded\n");
  EXPECT_TRUE(ends(daemon)) << "adminsvcd still runs";
  EXPECT_NE(servctl("status").status, 0) << "the stopped daemon answers";
  EXPECT_TRUE(answers(kFirst));
}

// The password policy switched on (long enough passwords, users may change
// their own), and a person made the owner of its entry, so that it may
// write its password; pwchange then refuses a short password with the
// policy's text and changes nothing, and changes it to a long one: the new
// password binds, the old one no longer does, and the logs do not show it.
void passwordChange(Day &day) {
  std::string out;
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL -o ldif-wrap=no", "-b o=sample '(uid=*00001)' uid", &out), 0) << out;
  ASSERT_EQ(countOf(out, "dn: "), 1) << out;
  const std::string dn = out.substr(4, out.find('\n') - 4);
  const size_t at = out.find("\nuid: ") + 6;
  const std::string oldPw = "pw-" + out.substr(at, out.find('\n', at) - at), newPw = "Changed-pw-2468";
  ASSERT_EQ(modify(kFirst,
                   "dn: cn=pwdpolicy\nchangetype: modify\nreplace: orv-pwdPolicy\norv-pwdPolicy: TRUE\n-\n"
                   "replace: pwdAllowUserChange\npwdAllowUserChange: TRUE\n-\n"
                   "replace: pwdMustChange\npwdMustChange: FALSE\n-\n"
                   "replace: pwdMinLength\npwdMinLength: 8\n-\nreplace: pwdCheckSyntax\npwdCheckSyntax: 2\n\n"
                   "dn: " + dn + "\nchangetype: modify\nadd: entryOwner\nentryOwner: access-id:" + dn + "\n",
                   &out),
            0)
      << out;
  const auto pwchange = [&](const std::string &current, const std::string &wanted) {
    return run("pwchange",
               {"-h", "127.0.0.1", "-p", std::to_string(kFirst.port), "-D", dn, "-w", current, "-n", wanted});
  };
  const auto bind = [&](const std::string &pw) {
    return ldap(kFirst, "ldapwhoami", "", &out, " -D " + shellQuote(dn) + " -w " + pw);
  };
  tooltest::Result r = pwchange(oldPw, "abc");
  EXPECT_EQ(r.err, "Constraint violation --- Error, Password too short\n");
  EXPECT_EQ(r.status, 19);
  EXPECT_EQ(bind(oldPw), 0) << "the refused change changed the password\n" << out;

  r = pwchange(oldPw, newPw);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(bind(newPw), 0) << out;
  EXPECT_EQ(folded(out), "dn:" + folded(dn)) << out;
  EXPECT_EQ(bind(oldPw), 49) << out;

  // Neither the change log nor the audit file holds the new password.
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL -o ldif-wrap=no",
                 "-b cn=changelog " + shellQuote("(targetdn=" + dn + ")") + " changes", &out),
            0)
      << out;
  const std::string changes = changesIn(out);
  EXPECT_TRUE(contains(changes, "add: userpassword\nuserpassword: *****\n")) << changes;
  EXPECT_FALSE(contains(changes, newPw)) << changes;
  EXPECT_FALSE(contains(wevtest::readFile(day.auditFile), newPw));
}

// dbsave with the server stopped; a deleted entry; dbreload brings it back
// with every other entry.
void backupRestore(Day &day) {
  stopServer(kFirst);
  ASSERT_EQ(sh("mkdir -p /home/backup/day && chown inst1 /home/backup/day"), 0);
  const tooltest::Result saved = run("dbsave", {"-I", "inst1", "-k", "/home/backup/day", "-n"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  ASSERT_NO_FATAL_FAILURE(startServer(kFirst));
  std::string out;
  ASSERT_EQ(ldap(kFirst, "ldapdelete", shellQuote(day.manager), &out), 0) << out;
  ASSERT_EQ(entriesUnder(kFirst, kSuffix), kEntries - 1);
  stopServer(kFirst);
  const tooltest::Result reloaded = run("dbreload", {"-I", "inst1", "-k", "/home/backup/day", "-n"});
  ASSERT_EQ(reloaded.status, 0) << reloaded.err;
  ASSERT_NO_FATAL_FAILURE(startServer(kFirst));
  EXPECT_EQ(entriesUnder(kFirst, kSuffix), kEntries);
  ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b " + shellQuote(day.manager) + " -s base title", &out), 0) << out;
  EXPECT_TRUE(contains(out, "title: Chief counsel")) << "the saved state: after the change, before the delete\n"
                                                    << out;
}

// splitsetup divides a directory over the two servers by the hash of the
// RDN below the people's base; the parent file goes to both, each server
// file (with the base entry) to its server; together they hold every entry.
void splitAndLoad(Day &) {
  std::string ldif;
  ASSERT_EQ(sh(std::string("/usr/bin/python3 ") + WEV_SAMPLE_SCRIPT +
                                    " --entries 400 --suffix o=split --seed 7",
                                &ldif),
            0)
      << ldif;
  ASSERT_EQ(sh("mkdir -p /home/split"), 0);
  std::ofstream("/home/split/in.ldif") << ldif;
  std::ofstream("/home/split/ddConfig") << "actiontype: splitonly\ninputfile: in.ldif\nsplitby: rdnhash\n"
                                           "defaultoutputfile: parent.ldif\n"
                                           "basedn: ou=People, o=split\n"
                                           "url: " << kFirst.url() << "\nfile: one.ldif\n"
                                           "url: " << kSecond.url() << "\nfile: two.ldif\n";
  std::string out;
  ASSERT_EQ(sh(std::string("cd /home/split && ") + getenv("WEV_BUILD_BIN") + "/splitsetup 2>&1", &out),
            0)
      << out;
  const std::string one = wevtest::readFile("/home/split/one.ldif"), two = wevtest::readFile("/home/split/two.ldif"),
                    parent = wevtest::readFile("/home/split/parent.ldif");
  const int inOne = countOf(one, "dn: "), inTwo = countOf(two, "dn: "), inParent = countOf(parent, "dn: ");
  EXPECT_GT(inOne, 0) << out;
  EXPECT_GT(inTwo, 0) << out;
  // Every entry in one file, but the base, which each server file holds.
  std::multiset<std::string> split;
  for (const std::string *f : {&one, &two, &parent})
    for (size_t at = f->find("dn: "); at != std::string::npos; at = f->find("dn: ", at + 1))
      split.insert(f->substr(at + 4, f->find('\n', at) - at - 4));
  std::multiset<std::string> given;
  for (size_t at = ldif.find("dn: "); at != std::string::npos; at = ldif.find("dn: ", at + 1))
    given.insert(ldif.substr(at + 4, ldif.find('\n', at) - at - 4));
  given.insert("ou=People, o=split");
  std::string diff;
  for (const std::string &dn : split)
    if (split.count(dn) != given.count(dn)) diff += dn + "\n";
  EXPECT_EQ(split, given) << diff;
  for (const auto &[inst, file] : {std::pair{&kFirst, "one.ldif"}, std::pair{&kSecond, "two.ldif"}}) {
    SCOPED_TRACE(inst->name);
    ASSERT_EQ(ldap(*inst, "ldapadd", "-f /home/split/parent.ldif", &out), 0) << out;
    ASSERT_EQ(ldap(*inst, "ldapadd", std::string("-f /home/split/") + file, &out), 0) << out;
  }
  EXPECT_EQ(entriesUnder(kFirst, kSplitSuffix), inParent + inOne);
  EXPECT_EQ(entriesUnder(kSecond, kSplitSuffix), inParent + inTwo);
  // A person of the second file is found on the second server only.
  const size_t at = two.find("dn: uid=");
  ASSERT_NE(at, std::string::npos) << two.substr(0, 1000);
  const std::string dn = two.substr(at + 4, two.find('\n', at) - at - 4);
  EXPECT_EQ(ldap(kSecond, "ldapsearch -LLL", "-b " + shellQuote(dn) + " -s base 1.1", &out), 0) << out;
  EXPECT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b " + shellQuote(dn) + " -s base 1.1", &out), 32) << out;
}

// The first server supplies o=sample to the second and to a slapd: the
// second takes the first as its master server (set over cn=configuration,
// followed after a restart); the replication entries go into the first's
// directory. Loopback only, so the agreements bind over ldap:// with the
// switch that allows it. A subtree made and changed on the first arrives
// on both consumers; the first's agreements tell what they sent.
const char kMasterDn[] = "cn=master";
const char kMasterPassword[] = "Master-pw-99";

std::string firstValue(const std::string &ldif, const std::string &type) {
  const size_t at = ldif.find(type + ": ");
  if (at == std::string::npos) return "";
  return ldif.substr(at + type.size() + 2, ldif.find('\n', at) - at - type.size() - 2);
}

// Whether what read answers shows the line want within two minutes
// (scaled); the last answer in *out. The overloads read the entry dn's sn
// on one of our servers or on the slapd.
bool arrived(const std::function<int(std::string *)> &read, const std::string &want, std::string *out) {
  return wevtest::waitFor(
      [&] {
        if (read(out) == 0 && contains(*out, want)) return true;
        usleep(100000);
        return false;
      },
      std::chrono::minutes(2));
}
bool arrived(const Inst &inst, const std::string &dn, const std::string &want, std::string *out) {
  return arrived(
      [&](std::string *text) { return ldap(inst, "ldapsearch -LLL", "-b " + shellQuote(dn) + " -s base sn", text); },
      want, out);
}
bool arrived(const wevtest::SlapdPeer &peer, const std::string &dn, const std::string &want, std::string *out) {
  return arrived([&](std::string *text) { return peer.ldapSearch("-b " + shellQuote(dn) + " -s base sn", text); }, want,
                 out);
}

void replication(Day &day) {
  wevtest::SlapdPeer::Options o;
  o.suffix = kSuffix;
  o.rootDn = "cn=admin,o=sample";
  day.slapd = std::make_unique<wevtest::SlapdPeer>(o);
  const wevtest::SlapdPeer &peer = *day.slapd;
  WEV_REQUIRE_SLAPD(peer);
  setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
  std::string out;
  // The second server: its master server, its own top entry.
  ASSERT_EQ(modify(kSecond,
                   std::string("dn: cn=Master Server, cn=Configuration\nchangetype: add\n"
                               "objectclass: top\nobjectclass: orv-slapdReplication\ncn: Master Server\n"
                               "orv-slapdMasterDN: ") + kMasterDn + "\norv-slapdMasterPW: " + kMasterPassword + "\n",
                   &out),
            0)
      << out;
  EXPECT_FALSE(contains(wevtest::readFile(kSecond.config()), kMasterPassword)) << "kept encoded";
  stopServer(kSecond);
  ASSERT_NO_FATAL_FAILURE(startServer(kSecond));
  ASSERT_EQ(modify(kSecond, "dn: o=sample\nchangetype: add\nobjectclass: organization\no: sample\n", &out), 0) << out;
  // The first server restarts with the switch in its environment.
  stopServer(kFirst);
  ASSERT_NO_FATAL_FAILURE(startServer(kFirst));
  std::string ids[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ldap(i ? kSecond : kFirst, "ldapsearch -LLL", "-b '' -s base orv-serverId", &out), 0) << out;
    ids[i] = firstValue(out, "orv-serverId");
    ASSERT_FALSE(ids[i].empty()) << out;
  }
  // The replication entries' DNs are written without blanks: the status
  // of an agreement is found by its DN as written.
  const std::string group = "orv-replicaGroup=default,o=sample";
  const std::string own = "cn=" + ids[0] + "," + group;
  auto subentry = [&](const std::string &id, bool master) {
    return "dn: cn=" + id + "," + group + "\nchangetype: add\nobjectclass: orv-replicaSubentry\ncn: " + id +
           "\norv-replicaServerId: " + id + "\norv-replicationServerIsMaster: " + (master ? "TRUE" : "FALSE") +
           "\n\n";
  };
  ASSERT_EQ(modify(kFirst,
                   "dn: o=sample\nchangetype: modify\nadd: objectclass\nobjectclass: orv-replicationContext\n\n"
                   "dn: " + group + "\nchangetype: add\nobjectclass: orv-replicaGroup\norv-replicaGroup: default\n\n" +
                       subentry(ids[0], true) + subentry(ids[1], false) +
                       "dn: cn=toSecond, o=sample\nchangetype: add\nobjectclass: orv-replicationCredentialsSimple\n"
                       "cn: toSecond\nreplicaBindDn: " + kMasterDn + "\nreplicaCredentials: " + kMasterPassword +
                       "\n\n"
                       "dn: cn=toSlapd, o=sample\nchangetype: add\nobjectclass: orv-replicationCredentialsSimple\n"
                       "cn: toSlapd\nreplicaBindDn: cn=admin,o=sample\nreplicaCredentials: secret\n\n"
                       "dn: cn=second," + own + "\nchangetype: add\nobjectclass: orv-replicationAgreement\n"
                       "cn: second\norv-replicaUrl: " + kSecond.url() + "\norv-replicaConsumerId: " + ids[1] +
                       "\norv-replicaCredentialsDn: cn=toSecond, o=sample\n\n"
                       "dn: cn=slapd," + own + "\nchangetype: add\nobjectclass: orv-replicationAgreement\n"
                       "cn: slapd\norv-replicaUrl: " + peer.url() +
                       "\norv-replicaCredentialsDn: cn=toSlapd, o=sample\n",
                   &out),
            0)
      << out;
  // The changes: a unit and a person added, the person changed and renamed.
  ASSERT_EQ(modify(kFirst,
                   "dn: ou=Replicated, o=sample\nchangetype: add\nobjectclass: organizationalUnit\nou: Replicated\n\n"
                   "dn: cn=Rita, ou=Replicated, o=sample\nchangetype: add\nobjectclass: person\ncn: Rita\nsn: Old\n\n"
                   "dn: cn=Rita, ou=Replicated, o=sample\nchangetype: modify\nreplace: sn\nsn: New\n\n"
                   "dn: cn=Rita, ou=Replicated, o=sample\nchangetype: modrdn\nnewrdn: cn=Rita Last\ndeleteoldrdn: 1\n",
                   &out),
            0)
      << out;
  const std::string renamed = "cn=Rita Last,ou=Replicated,o=sample";
  EXPECT_TRUE(arrived(kSecond, renamed, "sn: New", &out)) << out;
  EXPECT_TRUE(arrived(peer, renamed, "sn: New", &out)) << out;
  // The old name is gone on both; the topology stays the first's on slapd.
  EXPECT_EQ(ldap(kSecond, "ldapsearch -LLL", "-b 'cn=Rita, ou=Replicated, o=sample' -s base 1.1", &out), 32) << out;
  peer.ldapSearch("-b o=sample '(objectclass=*)' 1.1", &out);
  EXPECT_FALSE(contains(folded(out), "orv-replicagroup")) << out;
  EXPECT_FALSE(contains(folded(out), "cn=rita,ou")) << out;
  // The supplier's view: nothing pending for either consumer.
  for (const char *agreement : {"second", "slapd"}) {
    SCOPED_TRACE(agreement);
    ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL",
                   "-o ldif-wrap=no -b " + shellQuote(std::string("cn=") + agreement + "," + own) +
                       " -s base orv-replicationPendingChangeCount orv-replicationState orv-replicationLastResult",
                   &out),
              0)
        << out;
    const std::string got = folded(out);
    EXPECT_TRUE(contains(got, "orv-replicationstate:ready")) << out;
    // The last change sent was the rename, answered 0.
    EXPECT_TRUE(contains(got, "0modifydncn=rita,ou=replicated,o=sample")) << out;
    // Nothing left to send: the count "0" and 14 blanks, base-64 encoded.
    EXPECT_TRUE(contains(out, "orv-replicationPendingChangeCount:: MCAgICAgICAgICAgICAg")) << out;
  }
  unsetenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT");
}

// A proxy instance made with scripts/instance.py in front of the suite's
// servers, o=sample hashed over two partitions: partition 1 held by the
// first server and its replica the second (one server group: the proxy
// learns from their replication entries that only the first takes
// writes), partition 2 by the first alone, the one server that takes
// writes below o=sample. An entry of each partition added and changed
// through the proxy is on the first server and arrives on both consumers;
// the proxy serves it, and the loaded entries, back.
const Inst kProxy{"pxy", 4389, 4636, 0, 0, ""};

// The first "cn=<prefix><n>,o=sample" in partition index of two.
std::string nameIn(int index, const std::string &prefix) {
  for (int n = 0;; ++n) {
    const std::string dn = "cn=" + prefix + std::to_string(n) + ",o=sample";
    if (get_hash_value_from_dn(folded(dn, true).c_str(), "O=SAMPLE", 2) == index) return dn;
  }
}

void proxyInFront(Day &day) {
  if (!day.slapd || !day.slapd->ok()) return;  // the replication step said why
  // A proxy asks its servers for group evaluation and account status, the
  // store's extended operations (found by cn=localhost), which the
  // instance tools' configuration leaves out: set over cn=configuration,
  // followed after a restart (the first's with the switch its agreements
  // bind with).
  std::string out;
  setenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT", "1", 1);
  for (const Inst *i : {&kSecond, &kFirst}) {
    SCOPED_TRACE(i->name);
    ASSERT_EQ(modify(*i,
                     "dn: cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration\n"
                     "changetype: modify\nadd: orv-slapdPlugin\norv-slapdPlugin: extendedop libsqlstore.so "
                     "initGroupEval\norv-slapdPlugin: extendedop libsqlstore.so initAccountStatus\n-\n"
                     "add: orv-slapdSuffix\norv-slapdSuffix: cn=localhost\n",
                     &out),
              0)
        << out;
    stopServer(*i);
    ASSERT_NO_FATAL_FAILURE(startServer(*i));
  }
  unsetenv("ORVSLAPD_REPL_ALLOW_PLAINTEXT");
  ASSERT_EQ(sh("mkdir -p /home/proxy && chmod 0711 /home/proxy"), 0);
  std::ofstream("/home/proxy/admin.pw") << kAdminPassword << "\n";
  wevtest::privateInstanceOwner(kProxy.name);
  e2e::Instance proxy("/home/proxy/" + kProxy.name, kProxy.port, kSuffix);
  const std::string base = std::string(";") + kSuffix + "=";
  proxy.extraArgs = {"--name", kProxy.name, "--secure-port", std::to_string(kProxy.securePort), "--admin-dn", kAdmin,
                     "--password-file", "/home/proxy/admin.pw", "--proxy-partitions", std::string(kSuffix) + "=2",
                     "--proxy-target", kFirst.url() + base + "1", "--proxy-target", kSecond.url() + base + "1",
                     "--proxy-target", kFirst.url() + base + "2"};
  ASSERT_TRUE(proxy.start()) << proxy.output();
  const std::string conf = wevtest::readFile("/home/proxy/" + kProxy.name + "/wevslapd-" + kProxy.name +
                                             "/etc/orvslapd.conf");
  EXPECT_TRUE(contains(conf, "orv-slapdProxyNumPartitions: 2")) << conf;
  EXPECT_FALSE(contains(conf, kAdminPassword)) << "the back-end password is kept encoded";
  // A loaded entry, read through the proxy.
  ASSERT_EQ(ldap(kProxy, "ldapsearch -LLL", "-b " + shellQuote(day.manager) + " -s base title", &out), 0)
      << out << proxy.output();
  EXPECT_TRUE(contains(out, "title: Chief counsel")) << out;
  // One person in each partition, added and changed through the proxy.
  const std::string dns[] = {nameIn(1, "proxied"), nameIn(2, "proxied")};
  std::string ldif;
  for (const std::string &dn : dns) {
    const std::string cn = dn.substr(3, dn.find(',') - 3);
    ldif += "dn: " + dn + "\nchangetype: add\nobjectclass: person\ncn: " + cn + "\nsn: Old\n\n" + "dn: " + dn +
            "\nchangetype: modify\nreplace: sn\nsn: Proxied\n\n";
  }
  ASSERT_EQ(modify(kProxy, ldif, &out), 0) << out << proxy.output();
  for (const std::string &dn : dns) {
    SCOPED_TRACE(dn);
    // On the server that took it, at once; on its replicas once sent.
    ASSERT_EQ(ldap(kFirst, "ldapsearch -LLL", "-b " + shellQuote(dn) + " -s base sn", &out), 0) << out;
    EXPECT_TRUE(contains(out, "sn: Proxied")) << out;
    EXPECT_TRUE(arrived(kSecond, dn, "sn: Proxied", &out)) << out;
    EXPECT_TRUE(arrived(*day.slapd, dn, "sn: Proxied", &out)) << out;
    // Through the proxy (partition 1's reads may go to the replica).
    EXPECT_TRUE(arrived(kProxy, dn, "sn: Proxied", &out)) << out;
  }
  EXPECT_EQ(proxy.stop(), 0) << proxy.output();
}

// A backup of an earlier release becomes a new instance with instcreate
// instmigrate; its server serves the backup's own schema definition.
void migrateEarlierRelease(Day &) {
  ASSERT_NO_FATAL_FAILURE(uptest::installEarlierReleases());
  uptest::BackupOptions opt;
  opt.database = false;
  opt.changeLog = false;
  opt.collision = false;
  uptest::makeBackup("/home/backup-5.2", "5.2", opt);
  setenv("QX7INSTANCE", kMigrated.name.c_str(), 1);
  const tooltest::Result made =
      run("instcreate", {"instmigrate", "-I", kMigrated.name, "-u", "/home/backup-5.2", "-e",
                         "seed-of-inst3-0123456789", "-i", "127.0.0.1", "-p", std::to_string(kMigrated.port), "-s",
                         std::to_string(kMigrated.securePort), "-a", std::to_string(kMigrated.adminPort), "-c",
                         std::to_string(kMigrated.adminSecurePort), "-n"});
  ASSERT_EQ(made.status, 0) << made.err << wevtest::readFile("/var/wevldap/qx7clicmds.log");
  EXPECT_TRUE(contains(made.err, "QMZMIG027I")) << made.err;
  ASSERT_EQ(CfgInst(kMigrated.name.c_str(), nullptr, true).setAdminDNPW(kAdmin, kAdminPassword), 0);
  ASSERT_NO_FATAL_FAILURE(startServer(kMigrated));
  std::string out;
  EXPECT_EQ(ldap(kMigrated, "ldapsearch -LLL", "-b cn=schema -s base attributetypes", &out), 0) << out.substr(0, 500);
  EXPECT_TRUE(contains(out, uptest::kAddedAttr)) << "the migrated schema is served";
  EXPECT_TRUE(contains(wevtest::readFile(kMigrated.home() + "/etc/V3.user.at"), uptest::kAddedAttrOid));
  stopServer(kMigrated);
}

TEST(AdministratorsDay, FromEmptyMachineToMigratedRelease) {
  if (sh("/usr/bin/python3 -c 'import ldap, pyasn1' 2>/dev/null") != 0)
    WEV_SKIP_PEER_ABSENT("python3-ldap with pyasn1");
  Day day;
  {
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    day.host = host;
  }
  setuptest::withInstall(
      [&] {
        ASSERT_EQ(sh("usermod -aG wevldap inst1 && usermod -aG wevldap inst2 && "
                                      "usermod -aG wevldap inst3 && usermod -aG inst1,inst2,inst3 root"),
                  0);
        StopDatabases databases{{kFirst.name, kSecond.name, kMigrated.name}};
        StopServers servers;
        // The slapd goes before the sandbox does, however the day ends.
        struct StopSlapd {
          Day &day;
          ~StopSlapd() { day.slapd.reset(); }
        } slapd{day};
        ASSERT_EQ(loadDbUtilsShared(), 0);
        cmdSetQX7CommandLogFile("/var/wevldap/qx7clicmds.log");
        cmdSetQX7LogFile("/var/wevldap/qx7cli.log");
        // In the order an administrator goes; each needs those before it.
        const std::pair<const char *, void (*)(Day &)> steps[] = {
            {"make two instances", makeInstances},
            {"bulk load", bulkLoad},
            {"start both through the runner", startBoth},
            {"searches", searches},
            {"binds", binds},
            {"settings over cn=configuration, the audit log", settingsOverConfiguration},
            {"change log", changeLog},
            {"server control through the administration daemon", serverControl},
            {"a password change under the password policy", passwordChange},
            {"backup and restore", backupRestore},
            {"split and load", splitAndLoad},
            {"replication to our second server and to slapd", replication},
            {"a proxy with two hashed partitions in front", proxyInFront},
            {"migrate an earlier release", migrateEarlierRelease},
        };
        for (const auto &[name, step] : steps) {
          SCOPED_TRACE(name);
          step(day);
          ASSERT_FALSE(::testing::Test::HasFatalFailure()) << "the day stops at: " << name;
        }
      },
      [] {
        ASSERT_NO_FATAL_FAILURE(qx7admtest::makeInstall());
        for (const Inst *i : {&kFirst, &kSecond, &kMigrated}) qx7admtest::addUser(i->name, i->dbPassword);
      });
}

} // namespace
