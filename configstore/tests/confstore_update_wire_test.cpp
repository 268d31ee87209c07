// Add and modify of the configuration over the wire: orvslapd in
// configuration-only mode (no replication plug-in, so only the schema and
// configuration back ends serve) on an instance of the sandbox, with
// python3-ldap and ldap-utils as the clients of the root administrator
// and of administration-group members. The instance's file is read
// between the requests: a refusal leaves it byte for byte, a change keeps
// the previous file as the save file and the file's mode.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/slapd_fixture.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"

namespace {

using namespace slapdtest;

// Inputs: URL, then one request a line: identity (root, m1, m2), kind
// (add, modify), DN, then the JSON of the attributes ([[type, [values]]])
// or of the modifications ([[op, type, [values]]]). Output per request:
// the result code, a blank and the server's text.
const char kRequests[] = R"PY(
import sys, binascii, json, ldap
lines = [binascii.unhexlify(l.strip()).decode() for l in open(sys.argv[1]) if l.strip()]
url = lines[0]
who = {'root': ('cn=root', 'secret'), 'm1': ('cn=member1,o=example', 'memberpw1'),
       'm2': ('cn=member2,o=example', 'memberpw2')}
conns = {}
ops = {'add': ldap.MOD_ADD, 'delete': ldap.MOD_DELETE, 'replace': ldap.MOD_REPLACE}
for line in lines[1:]:
    ident, kind, dn, payload = line.split('\t')
    if ident not in conns:
        c = ldap.initialize(url)
        c.simple_bind_s(*who[ident])
        conns[ident] = c
    c = conns[ident]
    data = json.loads(payload)
    try:
        if kind == 'add':
            c.add_s(dn, [(t, [v.encode() for v in vs]) for t, vs in data])
        else:
            c.modify_s(dn, [(ops[o], t, [v.encode() for v in vs] or None) for o, t, vs in data])
        print('0 ')
    except ldap.LDAPError as e:
        d = e.args[0]
        print('%d %s' % (d.get('result', -1), d.get('info', '')))
)PY";

// One request and the answer it must get. The who field is a key of the script's identity table,
// and json holds an attribute list for add and a modification list for a modify. rc is the
// expected LDAP result code. An empty text means that the server's message is not compared, so a
// row may stop at the code.
struct Request {
  const char* who;
  const char* kind;
  std::string dn;
  std::string json;
  int rc;
  std::string text = {};
};

// SetUp writes a configuration for each test, serve runs a server on it, and send talks to that
// server, so send belongs inside the body given to serve. A test that needs more environment for
// the server sets it before calling serve.
class ConfStoreUpdateWire : public SlapdFixture {
 protected:
  // The base SetUp has to run first, because the error log path below is built from dir. The port
  // is chosen before writeConfig since it goes both into orv-slapdPort and into the URL that the
  // clients use.
  void SetUp() override {
    SlapdFixture::SetUp();
    // No replication plug-in: configuration-only mode.
    replicaLibrary = false;
    port_ = wevtest::freeLoopbackPort();
    url_ = "ldap://127.0.0.1:" + std::to_string(port_);
    // Builds one administration-group member. "1" gives the entry cn=Member1 with the
    // administrator DN cn=member1,o=example and the password memberpw1. The script's identity
    // table holds the same DNs and passwords for m1 and m2, so the two must change together.
    auto member = [](const char* n) {
      return std::pair<std::string, Attrs>{
          std::string("cn=Member") + n + ", cn=AdminGroup, cn=Configuration",
          {{"objectclass", {"top", "orv-slapdConfigEntry", "orv-slapdAdminGroupMember"}},
           {"cn", {std::string("Member") + n}},
           {"orv-slapdAdminDN", {std::string("cn=member") + n + ",o=example"}},
           {"orv-slapdAdminPW", {std::string("memberpw") + n}}}};
    };
    Variation v;
    v.add = {{"cn=Configuration", {{"orv-slapdPort", {std::to_string(port_)}},
                                   {"orv-slapdAdminGroupEnabled", {"true"}}}}};
    // Whole entries, with the parent cn=AdminGroup ahead of its members. The supplier is there so
    // that its DN is already taken when a test tries to give it to a new member, and the error log
    // entry is the target of the refused log paths.
    v.extra = {{"cn=AdminGroup, cn=Configuration", {{"objectclass", {"top", "container"}}, {"cn", {"AdminGroup"}}}},
               member("1"),
               member("2"),
               {"cn=Supplier, cn=Configuration",
                {{"objectclass", {"top", "orv-slapdSupplier"}},
                 {"cn", {"Supplier"}},
                 {"orv-slapdMasterDN", {"cn=supplier,o=example"}},
                 {"orv-slapdMasterPW", {"supplierpw1"}}}},
               {"cn=Error Log, cn=Log Management, cn=Configuration",
                {{"objectclass", {"top", "orv-slapdLogConfig"}},
                 {"cn", {"Error Log"}},
                 {"orv-slapdLog", {dir + "/error.log"}}}}};
    writeConfig(v);
    // Sets a known mode once the file is written. The first test compares the mode with 0600 again
    // after its changes, so another value here needs the same value there.
    ASSERT_EQ(chmod(config.c_str(), 0600), 0);
    // Stays empty when no Python with the ldap module is found. Each test looks at this before it
    // starts a server and skips itself then.
    python_ = wevtest::pythonWith("ldap");
  }

  // Sends the requests in order (one connection per identity) and checks
  // each code and, where given, text.
  void send(const std::vector<Request>& requests) {
    // The first line is the URL, then comes one line for each request, its four fields joined by
    // tabs. The script splits on tabs and unpacks exactly four parts, so no field may hold a raw
    // tab.
    std::vector<std::string> in = {url_};
    for (const Request& r : requests) in.push_back(std::string(r.who) + "\t" + r.kind + "\t" + r.dn + "\t" + r.json);
    auto lines = wevtest::runPython(python_, kRequests, in);
    ASSERT_TRUE(lines.has_value());
    // One answer line is due for each request, or the index below would pair answers with the
    // wrong requests. The ASSERTs here leave send alone: the calling test carries on with its next
    // statement after such a failure.
    ASSERT_EQ(lines->size(), requests.size()) << ::testing::PrintToString(*lines);
    for (size_t i = 0; i < requests.size(); ++i) {
      const Request& r = requests[i];
      const std::string& got = (*lines)[i];
      // atoi stops at the blank, so "68 some text" yields 68. The script prints -1 for an LDAP
      // error that carries no result code, which matches none of the expected codes.
      EXPECT_EQ(atoi(got.c_str()), r.rc) << r.who << " " << r.kind << " " << r.dn << " " << r.json << ": " << got;
      if (!r.text.empty()) {
        // Takes what follows the first blank: "19 IP address ..." becomes "IP address ...". If the
        // line had no blank, npos + 1 would wrap to 0 and the whole line would be compared.
        EXPECT_EQ(got.substr(got.find(' ') + 1), r.text) << r.dn;
      }
    }
  }

  // Runs body with the server up.
  void serve(const std::function<void()>& body) {
    // Starts the server in the sandbox, waits until it listens, runs body and stops it. A fatal
    // assertion inside body returns from body alone, so the shutdown below is still carried out
    // and checked.
    sandboxed([&] {
      pid_t pid = launch({"-I", kInstance}, "plain", WEV_SLAPD_PLAIN_PROGRAM);
      Running guard{pid};
      // The clients connect without retrying, so body must not run before the listening message is
      // in the log. The line after it checks that leaving out the replication plug-in really gave
      // configuration-only mode, which the expected codes are written for.
      ASSERT_TRUE(waitFor("plain.err", "listening on ldap://", pid)) << log("plain.err");
      ASSERT_TRUE(contains(log("plain.err"), "configuration only mode")) << log("plain.err");
      body();
      // An orderly end is part of every test that uses serve: SIGTERM has to lead to exit status
      // 0. A server that died during body is noticed here too, even if the requests had passed.
      kill(pid, SIGTERM);
      EXPECT_EQ(waitExit(pid), 0) << log("plain.err");
    });
  }

  // Zero until SetUp picks a free loopback port. The configuration file and url_ carry the same
  // number.
  int port_ = 0;
  std::string url_, python_;
};

// Used first by the refused adds and later by one that must succeed. If one of the refused adds
// created the entry, the later add would get 68 in place of 0.
const char kMember3[] = "cn=Member3, cn=AdminGroup, cn=Configuration";

// Builds the attribute list of a group member. extra is raw JSON, one or more [type, [values]]
// pairs separated by commas and without an outer bracket, such as ["orv-slapdAdminDN",
// ["cn=root"]]. It must not be empty, since the comma before it would then leave invalid JSON. cn
// is pasted in unescaped, so it cannot hold quotes or backslashes.
std::string memberJson(const std::string& cn, const std::string& extra) {
  return R"([["objectclass", ["top", "orv-slapdConfigEntry", "orv-slapdAdminGroupMember"]], ["cn", [")" + cn +
         R"("]], )" + extra + "]";
}

// The order of the steps matters, because every send starts a new script that binds again with the
// passwords of its table. Member1's password is changed in the second change, so m1 is not used
// after that. Member2's new DN differs from the old one in case and blanks only, so m2 can still
// bind for the policy step. There m2 makes its one request before its own password is replaced.
TEST_F(ConfStoreUpdateWire, RefusalsLeaveTheFileAndChangesKeepASaveFile) {
  if (python_.empty()) WEV_SKIP_PEER_ABSENT("python3-ldap");
  serve([&] {
    // Three refused log paths below are other spellings of this file: through the symbolic link
    // link.log, through sub/.. and in upper case. The file, the directory sub and the link are
    // made first, so that the link has a target and sub/.. can be resolved.
    const std::string audit = dir + "/audit.log";
    std::ofstream(audit).flush();
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(symlink(audit.c_str(), (dir + "/link.log").c_str()), 0);
    const std::string errorLog = "cn=Error Log, cn=Log Management, cn=Configuration";
    // Wraps a path as a modification that replaces orv-slapdLog. The path goes into the JSON
    // unescaped, which works as long as it has no quote or backslash.
    auto logTo = [](const std::string& path) { return R"([["replace", "orv-slapdLog", [")" + path + R"("]]])"; };
    // Read while the server is already listening, so whatever start-up may write to the file
    // counts as part of the starting state and not as the effect of a request.
    const std::string before = readAll(config);
    // The codes are those of LDAP: 68 entry already exists, 65 object class violation, 32 no such
    // object, 53 unwilling to perform, 80 other, 50 insufficient access, 19 constraint violation.
    // DNs are compared without regard to case and blanks, so "CN = Root" collides with cn=root and
    // gives 68. m1 is refused when it replaces its password twice in one request, while the single
    // replacement further down succeeds.
    send({
        // Existence first: an existing entry with an attribute its classes
        // do not allow is 68; the same entry new is the schema's refusal.
        {"root", "add", "cn=Front End, cn=Configuration",
         R"([["objectclass", ["top", "orv-slapdFrontEnd"]], ["cn", ["Front End"]], ["orv-slapdDbName", ["x"]]])", 68},
        {"root", "add", "cn=Front End2, cn=Configuration",
         R"([["objectclass", ["top", "orv-slapdFrontEnd"]], ["cn", ["Front End2"]], ["orv-slapdDbName", ["x"]]])", 65},
        {"root", "add", "cn=X, cn=Nowhere, cn=Configuration", R"([["objectclass", ["top", "container"]], ["cn", ["X"]]])",
         32},
        {"root", "add", "cn=Ctx, cn=Configuration",
         R"([["objectclass", ["top", "container", "orv-replicationContext"]], ["cn", ["Ctx"]]])", 53},
        {"root", "add", kMember3, memberJson("Member3", R"(["orv-slapdAdminDN", ["CN = Root"]])"), 68},
        {"root", "add", kMember3, memberJson("Member3", R"(["orv-slapdAdminDN", ["cn=Supplier, o=Example"]])"), 68},
        {"root", "add", kMember3,
         memberJson("Member3", R"(["orv-slapdAdminDN", ["cn=member3,o=example"]], ["orv-slapdKrbAdminDN", ["alice"]])"),
         80},
        {"m1", "add", kMember3, memberJson("Member3", R"(["orv-slapdAdminDN", ["cn=member3,o=example"]])"), 50},
        {"m1", "add", "cn=Admin Audit, cn=Log Management, cn=Configuration",
         R"([["objectclass", ["top", "orv-auditConfig"]], ["cn", ["Admin Audit"]]])", 50},
        {"m1", "modify", "cn=Member1, cn=AdminGroup, cn=Configuration",
         R"([["replace", "orv-slapdAdminPW", ["newpw1"]], ["replace", "orv-slapdAdminPW", ["newpw2"]]])", 50},
        {"m1", "modify", "cn=Member2, cn=AdminGroup, cn=Configuration",
         R"([["replace", "orv-slapdAdminPW", ["newpw1"]]])", 50},
        {"m1", "modify", "cn=Configuration", R"([["replace", "orv-slapdAdminPW", ["newpw1"]]])", 50},
        {"m1", "modify", "cn=Configuration", R"([["delete", "orv-slapdAdminGroupEnabled", []]])", 50},
        {"m1", "modify", kRdbmDn, R"([["add", "orv-slapdPlugin", ["preoperation /tmp/x.so x_init"]]])", 50},
        {"root", "modify", "cn=Member2, cn=AdminGroup, cn=Configuration",
         R"([["replace", "orv-slapdAdminDN", ["CN=ROOT"]]])", 68},
        {"root", "modify", "cn=Configuration", R"([["replace", "orv-slapdIpAddress", ["192.0.2.1"]]])", 19,
         "IP address 192.0.2.1 is not defined for this system."},
        {"root", "modify", errorLog, logTo(dir + "/link.log"), 53},
        {"root", "modify", errorLog, logTo(dir + "/sub/../audit.log"), 53},
        {"root", "modify", errorLog, logTo(dir + "/AUDIT.LOG"), 53},
        {"root", "modify", "cn=Nothing, cn=Configuration", R"([["add", "description", ["x"]]])", 32},
    });
    // One comparison covers the whole list above. It tells that some refused request wrote to the
    // file, not which one; to find it, send the rows one at a time.
    EXPECT_EQ(readAll(config), before) << "a refusal leaves the file as it was";

    // Changes: each keeps the file before it as the save file.
    struct Change {
      // Sent by itself in the loop below. The rows build on each other: Member3 and Member4 stay
      // in the file and later requests are judged against them.
      Request r;
      // Text the file must hold after the change. Empty means that only the difference from the
      // previous file is checked, as for the password and for the deleted address, which is looked
      // for after the loop.
      std::string present;
    } changes[] = {
        {{"m1", "modify", "cn=Configuration", R"([["replace", "orv-slapdSizeLimit", ["800"]]])", 0},
         "orv-slapdSizeLimit: 800"},
        {{"m1", "modify", "cn=Member1, cn=AdminGroup, cn=Configuration",
          R"([["replace", "orv-slapdAdminPW", ["newpw1"]]])", 0},
         ""},
        {{"root", "modify", "cn=Member2, cn=AdminGroup, cn=Configuration",
          R"([["replace", "orv-slapdAdminDN", ["CN=member2, O=example"]]])", 0},
         "orv-slapdAdminDN: CN=member2, O=example"},
        {{"root", "modify", "cn=Configuration", R"([["delete", "orv-slapdIpAddress", []]])", 0}, ""},
        {{"root", "add", kMember3,
          memberJson("Member3", R"(["orv-slapdAdminDN", ["cn=member3,o=example"]], )"
                                R"(["orv-slapdKrbAdminDN", ["orv-kn=Alice@EXAMPLE.COM"]], )"
                                R"(["orv-slapdDigestAdminUser", ["Alice"]])"),
          0},
         "orv-slapdKrbAdminDN: orv-kn=Alice@EXAMPLE.COM"},
        {{"root", "add", "cn=Member4, cn=AdminGroup, cn=Configuration",
          memberJson("Member4", R"(["orv-slapdAdminDN", ["cn=member4,o=example"]], )"
                                R"(["orv-slapdDigestAdminUser", ["alice"]])"),
          0},
         "orv-slapdDigestAdminUser: alice"},
        {{"root", "modify", "cn=Configuration",
          R"([["add", "orv-slapdSetenv", ["TZ=UTC"]], ["add", "orv-slapdSetenv", ["LANG=C"]]])", 0},
         "orv-slapdSetenv: LANG=C"},
    };
    // Each change gets its own send, because the file is compared with its save file after every
    // step. Sent together, the intermediate states could not be read, and the last save file would
    // match just the state before the final change.
    for (const Change& c : changes) {
      const std::string previous = readAll(config);
      send({c.r});
      const std::string now = readAll(config);
      // This check also covers the rows without a present text: an answer of 0 with an unchanged
      // file fails here.
      EXPECT_TRUE(now != previous) << c.r.dn;
      EXPECT_TRUE(readAll(config + ".save") == previous) << "the save file is the previous one: " << c.r.dn;
      if (!c.present.empty()) {
        EXPECT_TRUE(contains(now, c.present)) << c.present << "\n" << now;
      }
    }
    // Searches the whole file, so the attribute may be left in no entry at all. It completes the
    // row that deleted it, whose present text is empty.
    EXPECT_FALSE(contains(readAll(config), "orv-slapdIpAddress"));
    // The last change added two values of one attribute in a single request. The loop looked for
    // the second, LANG=C; finding the first as well shows that the second add did not displace it.
    EXPECT_TRUE(contains(readAll(config), "orv-slapdSetenv: TZ=UTC")) << readAll(config);
    send({{"root", "add", "cn=Member5, cn=AdminGroup, cn=Configuration",
           memberJson("Member5", R"(["orv-slapdAdminDN", ["cn=member5,o=example"]], )"
                                 R"(["orv-slapdKrbAdminDN", ["orv-kerberosName=alice@example.com"]])"),
           68}});
    struct stat st;
    ASSERT_EQ(stat(config.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a regular
    // file's 0100600 becomes 0600. By now seven changes have replaced the contents, so a mode lost
    // in any one of them and not restored shows up here.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The administrator password policy: on, a short password is refused;
    // off, it is not checked.
    send({{"root", "add", "cn=PwdPolicy Admin, cn=Configuration",
           R"([["objectclass", ["top", "orv-slapdPwdPolicyAdmin"]], ["cn", ["PwdPolicy Admin"]], )"
           R"(["orv-slapdConfigPwdPolicyOn", ["true"]], ["pwdMinLength", ["8"]]])",
           0},
          {"m2", "modify", "cn=PwdPolicy Admin, cn=Configuration",
           R"([["replace", "orv-slapdConfigPwdPolicyOn", ["false"]]])", 50},
          {"root", "modify", "cn=Member2, cn=AdminGroup, cn=Configuration",
           R"([["replace", "orv-slapdAdminPW", ["short"]]])", 19},
          {"root", "modify", "cn=Member2, cn=AdminGroup, cn=Configuration",
           R"([["replace", "orv-slapdAdminPW", ["longer123"]]])", 0},
          {"root", "modify", "cn=PwdPolicy Admin, cn=Configuration",
           R"([["replace", "orv-slapdConfigPwdPolicyOn", ["false"]]])", 0},
          {"root", "modify", "cn=Member2, cn=AdminGroup, cn=Configuration",
           R"([["replace", "orv-slapdAdminPW", ["short"]]])", 0}});

    // ldap-utils: the same codes, the address text on the client's screen.
    std::string out;
    // The shell reports the status of the last command in the pipe, which is ldapmodify, and that
    // tool exits with the LDAP result code, here 19. The doubled backslashes leave \n for printf
    // to turn into line ends.
    EXPECT_EQ(wevtest::runCommand("printf 'dn: cn=Configuration\\nchangetype: modify\\nreplace: orv-slapdIpAddress\\n"
                                  "orv-slapdIpAddress: 192.0.2.1\\n' | ldapmodify -x -H " +
                                      url_ + " -D cn=root -w secret 2>&1",
                                  &out),
              19)
        << out;
    EXPECT_TRUE(contains(out, "IP address 192.0.2.1 is not defined for this system.")) << out;
    out.clear();
    // A plain container below cn=Configuration under a name not used before, so the second client
    // is seen to succeed as well as to be refused.
    EXPECT_EQ(wevtest::runCommand("printf 'dn: cn=New, cn=Configuration\\nobjectclass: top\\nobjectclass: container\\n"
                                  "cn: New\\n' | ldapadd -x -H " +
                                      url_ + " -D cn=root -w secret 2>&1",
                                  &out),
              0)
        << out;
  });
}

// Inputs: URL and seconds. Eight clients each add values to an entry of
// their own for that long while eight others search the whole
// configuration; then every entry must hold every value whose add was
// answered 0, and no search may have failed.
const char kLoad[] = R"PY(
import sys, binascii, threading, time, ldap
lines = [binascii.unhexlify(l.strip()).decode() for l in open(sys.argv[1]) if l.strip()]
url, seconds = lines[0], float(lines[1])
base = 'cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration'
def connect():
    c = ldap.initialize(url)
    c.simple_bind_s('cn=root', 'secret')
    return c
c = connect()
for i in range(8):
    c.add_s('cn=Load%d, %s' % (i, base), [('objectclass', [b'top', b'orv-slapdRdbmBackend']),
                                           ('cn', [b'Load%d' % i])])
done = [[] for _ in range(8)]
errors = []
searches = [0]
stop = time.time() + seconds
def modifier(i):
    conn = connect()
    n = 0
    while time.time() < stop:
        v = 'o=v%d' % n
        try:
            conn.modify_s('cn=Load%d, %s' % (i, base), [(ldap.MOD_ADD, 'orv-slapdSuffix', [v.encode()])])
            done[i].append(v)
        except ldap.LDAPError as e:
            errors.append('modify %d: %s' % (i, e))
        n += 1
def searcher():
    conn = connect()
    while time.time() < stop:
        try:
            r = conn.search_s('cn=configuration', ldap.SCOPE_SUBTREE, '(objectclass=*)', ['cn'])
            if len(r) < 20:
                errors.append('search: %d entries' % len(r))
            searches[0] += 1
        except ldap.LDAPError as e:
            errors.append('search: %s' % e)
threads = [threading.Thread(target=modifier, args=(i,)) for i in range(8)] + \
          [threading.Thread(target=searcher) for _ in range(8)]
for t in threads: t.start()
for t in threads: t.join()
lost = 0
for i in range(8):
    got = c.search_s('cn=Load%d, %s' % (i, base), ldap.SCOPE_BASE, '(objectclass=*)', ['orv-slapdSuffix'])
    have = set(v.decode().lower() for v in got[0][1].get('orv-slapdSuffix', []))
    lost += len(set(v.lower() for v in done[i]) - have)
print('modifies %d searches %d lost %d errors %d %s' % (sum(len(d) for d in done), searches[0], lost,
                                                        len(errors), errors[:3]))
)PY";

// Sixteen clients at once for 20 seconds: the configuration mutex lets
// every change land and every search see a whole file.
TEST_F(ConfStoreUpdateWire, ConcurrentClientsLoseNoChange) {
  if (python_.empty()) WEV_SKIP_PEER_ABSENT("python3-ldap");
  serve([&] {
    // The second input is the running time in seconds. The script spends it with all its threads
    // at work and then reads the eight entries back, so the test takes a little longer than that.
    auto lines = wevtest::runPython(python_, kLoad, {url_, "20"});
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 1u) << ::testing::PrintToString(*lines);
    const std::string& r = (*lines)[0];
    // The script's one line reads like "modifies 400 searches 90 lost 0 errors 0 []". The blanks
    // around the text make the numbers match whole, so "lost 10" does not pass. A search that
    // returns fewer than 20 entries counts as an error, which is how a half-written file would
    // show.
    EXPECT_TRUE(contains(r, " lost 0 errors 0 ")) << r;
    // Without a single successful modify nothing could be lost, and the check above would pass for
    // no reason. "modifies 10 " does not match, as the 0 has to follow the blank directly. The
    // next line does the same for the searches.
    EXPECT_FALSE(contains(r, "modifies 0 ")) << r;
    EXPECT_FALSE(contains(r, "searches 0 ")) << r;
  });
}

// Inputs: URL. Adds an entry with a non-ASCII value and reads it back;
// prints the value as the server sent it, hex-encoded.
const char kLatin[] = R"PY(
import sys, binascii, ldap
lines = [binascii.unhexlify(l.strip()).decode() for l in open(sys.argv[1]) if l.strip()]
c = ldap.initialize(lines[0])
c.simple_bind_s('cn=root', 'secret')
dn = 'cn=M\u00fcller, cn=Configuration'
c.add_s(dn, [('objectclass', [b'top', b'container']), ('cn', ['M\u00fcller'.encode()])])
c.modify_s(dn, [(ldap.MOD_ADD, 'cn', ['Stra\u00dfe'.encode()])])
r = c.search_s(dn, ldap.SCOPE_BASE, '(objectclass=*)', ['cn'])
print(r[0][0].encode().hex())
print(' '.join(v.hex() for v in sorted(r[0][1]['cn'])))
)PY";

// Under a Latin-1 locale the file holds the values in Latin-1; clients
// send and get UTF-8.
TEST_F(ConfStoreUpdateWire, NonAsciiValuesAreLatin1InTheFile) {
  if (python_.empty()) WEV_SKIP_PEER_ABSENT("python3-ldap");
  const std::string locpath = CONFSTORE_TEST_LOCPATH;
  // glibc opens the compiled LC_CTYPE file below LOCPATH. If it cannot be read, the locale cannot
  // be set and the Latin-1 expectations below would not apply, so the test is skipped.
  if (access((locpath + "/de_DE.ISO-8859-1/LC_CTYPE").c_str(), R_OK) != 0)
    WEV_SKIP_PEER_ABSENT("the de_DE locale source of localedef");
  // The code-set tables of the text services convert between the two.
  extraEnv = {{"LOCPATH", locpath},
              {"LANG", "de_DE.ISO-8859-1"},
              {"LC_ALL", "de_DE.ISO-8859-1"},
              {"TISDIR", CONFSTORE_TEST_TISDIR}};
  // The environment has to be complete before this call, because serve launches the server.
  serve([&] {
    auto lines = wevtest::runPython(python_, kLatin, {url_});
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 2u) << ::testing::PrintToString(*lines);
    EXPECT_EQ((*lines)[0], wevtest::hexOf("cn=M\xc3\xbcller, cn=Configuration"));
    // The script sorts the values as bytes, so M (4D) comes before S (53). The literal is split
    // before the final e because that letter is a hex digit and would otherwise be read as part of
    // the escape.
    EXPECT_EQ((*lines)[1], wevtest::hexOf("M\xc3\xbcller") + " " + wevtest::hexOf("Stra\xc3\x9f" "e"));
    // Read after an add and a modify, so the first value has been written, read back and written
    // again. A conversion applied twice or missed on one of these ways would change the bytes
    // checked below.
    const std::string stored = readAll(config);
    EXPECT_TRUE(contains(stored, "dn: cn=M\xfcller, cn=Configuration\n")) << stored;
    EXPECT_TRUE(contains(stored, "cn: Stra\xdf" "e\n")) << stored;
    // C3 is the first byte of both letters in UTF-8: C3 BC for the u with diaeresis and C3 9F for
    // the sharp s. Latin-1 has the single bytes FC and DF for them.
    EXPECT_FALSE(contains(stored, "\xc3")) << "no UTF-8 in the file";
  });
}

}  // namespace
