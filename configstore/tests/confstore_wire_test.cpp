// The configuration back end over the wire, in an instance that
// scripts/instance.py makes in the sandbox (its PostgreSQL cluster, the
// store and orvslapd): standard clients search and delete under
// cn=configuration, python3-ldap's LDIF parser and a filter check on the
// file say what a filter selects, the store's attribute-cache loader finds
// its configuration.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "config/include/cfg_api.h"
#include "tests/support/peer_skip.h"
#include "tests/support/python_peer.h"
#include "tests/support/read_file.h"
#include "tests/support/sandbox.h"
#include "tests/support/test_util.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The script in a child (its own process group), its output collected.
class Script {
 public:
  // Starts the instance script with its output going into a pipe. If the pipe cannot be made, pid_
  // and fd_ keep their -1 and the destructor has nothing to release.
  explicit Script(const std::vector<std::string>& args) {
    int out[2];
    // Both ends close themselves at exec. The copies that dup2 puts on descriptors 1 and 2 do not
    // inherit that flag, so the script keeps just those two.
    if (pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child leads a group whose number is its own pid. The destructor can then signal the
      // script together with the processes it started that stayed in the group.
      setpgid(0, 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      // The database client's libraries, as the server's tests use them.
      setenv("LD_LIBRARY_PATH", WEV_RUN_PATH, 1);
      // The value -1 has every bit set. The last part of the test reads trace lines from
      // orvslapd.debug, so a narrower value could make those checks fail.
      setenv("LDAP_DEBUG", "-1", 1);
#if defined(__SANITIZE_ADDRESS__)
      // The Python interpreter is not built with AddressSanitizer, and the runtime insists on
      // being loaded ahead of other libraries. Leak detection is off so that memory still held at
      // exit does not turn into a failing status.
      setenv("LD_PRELOAD", WEV_ASAN_RUNTIME, 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
#endif
      std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(WEV_INSTANCE_SCRIPT)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the argument list by this null pointer.
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached when execv failed. _exit skips the exit handlers and the buffered output copied
      // from the test process, which would otherwise run and appear twice.
      _exit(127);
    }
    // As long as the parent held the write end, read would never report the end of the output, and
    // waitForLine would sit out its full time after the script had died.
    close(out[1]);
    fd_ = out[0];
  }
  // After a successful stop pid_ is -1 and the kill is skipped. When an assertion leaves the scope
  // early, the whole group gets SIGKILL. The test for a positive pid matters, since negating -1
  // would address process 1.
  ~Script() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  // Reads until a line starts with prefix (true), the end, or 180 s (scaled).
  bool waitForLine(const std::string& prefix) {
    // The deadline is fixed once, so a script that keeps printing other lines does not extend it.
    auto until = std::chrono::steady_clock::now() + wevtest::scaled(std::chrono::seconds(180));
    for (;;) {
      size_t start = 0;
      for (size_t nl; (nl = out_.find('\n', start)) != std::string::npos; start = nl + 1)
        if (out_.compare(start, prefix.size(), prefix) == 0) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // poll returns 0 when the time is up and a negative number on an error; both end the wait
      // with false, as does the end of the output below.
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return false;
      out_.append(buf, static_cast<size_t>(n));
    }
  }
  // Signals the script alone, not its group, and waits up to 60 seconds. Returns the exit status,
  // or 128 plus the signal number, so a death by SIGKILL gives 137. On -1 the pid is kept, and the
  // destructor then kills the group.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!wevtest::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, std::chrono::seconds(60)))
      return -1;
    // The child has been reaped and its number may be given to another process, so the destructor
    // must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Holds what waitForLine has read. stop reads nothing, so messages printed during the shutdown
  // are missing here.
  const std::string& output() const { return out_; }

 private:
  // Positive while there is a child that has not been reaped.
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string out_;
};

// Inputs: URL, bind DN, password, configuration file, then filters. For
// each filter: "same" when the server's entries under cn=configuration are
// those the filter selects from the file as python3-ldap's LDIF parser
// reads it, else what differs. Then, for the two passwords of the file,
// whether the server sent exactly the stored form.
const char kCheck[] = R"PY(
import sys, binascii, io, ldap, ldap.dn, ldif
lines = [binascii.unhexlify(l.strip()).decode() for l in open(sys.argv[1]) if l.strip()]
url, who, pw, path, filters = lines[0], lines[1], lines[2], lines[3], lines[4:]

def key(dn):
    return tuple(tuple((t.lower(), v.lower()) for t, v, _ in rdn) for rdn in ldap.dn.str2dn(dn))

class Reader(ldif.LDIFParser):
    def __init__(self, f):
        ldif.LDIFParser.__init__(self, f)
        self.entries = []
    def handle(self, dn, entry):
        self.entries.append((dn, {k.lower(): [v.decode() for v in vs] for k, vs in entry.items()}))

# The file's own top-level lines (charset, version) come before the first
# entry; the LDIF parser takes records that begin with a DN only.
text = open(path, 'rb').read()
r = Reader(io.BytesIO(text[text.index(b'dn:'):]))
r.parse()

def parse(s, i):
    assert s[i] == '('
    i += 1
    if s[i] in '&|':
        op, i, subs = s[i], i + 1, []
        while s[i] == '(':
            f, i = parse(s, i)
            subs.append(f)
        return (op, subs), i + 1
    if s[i] == '!':
        f, i = parse(s, i + 1)
        return ('!', f), i + 1
    j = s.index(')', i)
    item = s[i:j]
    for op in ('>=', '<=', '='):
        if op in item:
            a, v = item.split(op, 1)
            return (op, a.lower(), v), j + 1

def cmp(x, y):
    try:
        return (int(x) > int(y)) - (int(x) < int(y))
    except ValueError:
        x, y = x.lower(), y.lower()
        return (x > y) - (x < y)

def match(f, e):
    if f[0] == '&': return all(match(g, e) for g in f[1])
    if f[0] == '|': return any(match(g, e) for g in f[1])
    if f[0] == '!': return not match(f[1], e)
    op, a, v = f
    vals = e.get(a, [])
    if op == '>=': return any(cmp(x, v) >= 0 for x in vals)
    if op == '<=': return any(cmp(x, v) <= 0 for x in vals)
    if v == '*': return bool(vals)
    if '*' in v:
        parts = v.lower().split('*')
        def sub(x):
            x = x.lower()
            if not x.startswith(parts[0]): return False
            pos = len(parts[0])
            for p in parts[1:-1]:
                pos = x.find(p, pos)
                if pos < 0: return False
                pos += len(p)
            return x.endswith(parts[-1]) and len(x) - len(parts[-1]) >= pos
        return any(sub(x) for x in vals)
    if a == 'orv-slapdadmindn': return any(key(x) == key(v) for x in vals)
    return any(x.lower() == v.lower() for x in vals)

c = ldap.initialize(url)
c.simple_bind_s(who, pw)
for f in filters:
    got = sorted(key(dn) for dn, _ in c.search_s('cn=configuration', ldap.SCOPE_SUBTREE, f))
    tree, _ = parse(f, 0)
    want = sorted(key(dn) for dn, e in r.entries if match(tree, e))
    print('same' if got == want else 'differs %s: server %s file %s' % (f, got, want))
for dn, e in r.entries:
    for a in ('orv-slapdadminpw', 'orv-slapddbuserpw'):
        if a in e:
            sent = c.search_s(dn, ldap.SCOPE_BASE, '(objectclass=*)', [a])
            vals = [v.decode() for vs in sent[0][1].values() for v in vs] if sent else []
            print('%s stored=%s' % (a, vals == e[a]))
)PY";

// Changes the instance's file as an administrator would with an editor.
int change(const std::string& path, const char* dn, int op, const char* type, const char* value) {
  // Makes a single modification with a single value through the configuration library, without a
  // server. If the bind fails, the modify is skipped and the bind's code is returned; the handle
  // is released either way. The test calls this between its two runs of the instance, when no
  // server is working on the file.
  CFG* h = cfg_init();
  cfg_set_option(h, CFG_OPT_CONFIG_FILE, path.c_str());
  int rc = cfg_bind_s(h, nullptr, nullptr, 128);
  char* vals[] = {const_cast<char*>(value), nullptr};
  LDAPMod m{};
  m.mod_op = op;
  m.mod_type = const_cast<char*>(type);
  m.mod_values = vals;
  LDAPMod* mods[] = {&m, nullptr};
  if (rc == 0) rc = cfg_modify_s(h, dn, mods);
  cfg_unbind(h);
  return rc;
}

int addEntry(const std::string& path, const char* dn, const std::vector<std::pair<const char*, const char*>>& attrs) {
  CFG* h = cfg_init();
  cfg_set_option(h, CFG_OPT_CONFIG_FILE, path.c_str());
  int rc = cfg_bind_s(h, nullptr, nullptr, 128);
  // mods and vals get their full size before the loop, because ptrs and mod_values keep addresses
  // inside them. Growing them with push_back could move the elements and leave those pointers
  // dangling.
  std::vector<LDAPMod> mods(attrs.size());
  std::vector<std::vector<char*>> vals(attrs.size());
  std::vector<LDAPMod*> ptrs;
  for (size_t i = 0; i < attrs.size(); ++i) {
    vals[i] = {const_cast<char*>(attrs[i].second), nullptr};
    // Zero is LDAP_MOD_ADD with string values, so the library reads mod_values. Each pair becomes
    // a modification of its own with one value.
    mods[i].mod_op = 0;
    mods[i].mod_type = const_cast<char*>(attrs[i].first);
    mods[i].mod_values = vals[i].data();
    ptrs.push_back(&mods[i]);
  }
  ptrs.push_back(nullptr);
  if (rc == 0) rc = cfg_add_s(h, dn, ptrs.data());
  cfg_unbind(h);
  return rc;
}

// The entry that carries the plug-in line. The test removes that line from the file and later
// checks that the entry itself cannot be deleted over the wire.
const char kConfigDb[] = "cn=ConfigDB, cn=Config Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";
const char kRdbm[] = "cn=Directory, cn=RDBM Backends, cn=ORV Directory, cn=Schemas, cn=Configuration";

// Runs the instance twice in one directory. The first run checks searches and access with the file
// as the script made it. Then the server is stopped, the file is edited, and the second run checks
// the group members' view, the deletes and the attribute cache. The user added below o=sample in
// the first run stays in the store.
TEST(ConfStoreWire, AnInstanceServesItsConfiguration) {
  const std::string python = wevtest::pythonWith("ldap");
  if (python.empty()) WEV_SKIP_PEER_ABSENT("python3-ldap");
  const std::string dir = wevtest::makeTempDir("confstore-wire");
  // Mode 0711 lets other users pass through the directory to the instance without listing it.
  ASSERT_EQ(chmod(dir.c_str(), 0711), 0);
  const std::string inst = dir + "/inst";
  const int port = wevtest::freeLoopbackPort();
  const std::string url = "ldap://127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> args = {"--dir", inst, "--port", std::to_string(port), "--no-sample",
                                         "--build", WEV_BUILD_DIR};
  const std::string conf = inst + "/wevslapd-wevldap/etc/orvslapd.conf";
  const std::string pwFile = inst + "/admin.pw";
  // The -y option takes the complete contents of the file as the password, and the Python check
  // gets the same contents through readFile, so both clients bind alike.
  const std::string root = " -x -H " + url + " -D cn=admin -y " + pwFile;
  wevtest::instanceScriptSandbox(WEV_BUILD_DIR).run([&] {
    wevtest::privateInstanceOwner("wevldap");
    {
      // The inner scope ends the first script before the file is edited, even if stop has failed.
      Script script(args);
      ASSERT_TRUE(script.waitForLine(url)) << script.output();
      EXPECT_TRUE(contains(wevtest::readFile(conf), "orv-slapdPlugin: database libconfstore.so config_backend_init"));
      // The administrator: every entry, the filters as the file says,
      // passwords as stored.
      const std::string password = wevtest::readFile(pwFile);
      // The script takes the first four inputs by position, in this order, and treats all that
      // follow as filters.
      std::vector<std::string> in = {url, "cn=admin", password, conf};
      // The filters cover each operator of the script's own matcher. The pair >=10 and <=10 needs
      // a numeric comparison, as text would put 9 after 10. CN=ADMIN must match cn=admin as a DN,
      // and (cn=nothing) must give an empty result on both sides.
      for (const char* f : {"(objectclass=*)", "(cn=ConfigDB)", "(&(objectclass=container)(cn=*Backends))",
                            "(|(cn=Front End)(orv-slapdDbName=*))", "(!(objectclass=container))", "(cn=*o*)",
                            "(&(orv-slapdDbConnections>=10)(orv-slapdDbConnections<=10))",
                            "(orv-slapdAdminDN=CN=ADMIN)", "(cn=nothing)"})
        in.push_back(f);
      auto lines = wevtest::runPython(python, kCheck, in);
      ASSERT_TRUE(lines.has_value());
      // Thirteen inputs less the four fixed ones leave nine filters, and two password lines
      // follow, which makes eleven. A new filter needs no change here, but another entry with one
      // of the two password attributes would.
      ASSERT_EQ(lines->size(), in.size() - 4 + 2) << ::testing::PrintToString(*lines);
      for (const std::string& l : *lines) EXPECT_TRUE(l == "same" || contains(l, "stored=True")) << l;
      std::string out;
      EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + root + " -b cn=configuration -s base orv-slapdAdminPW", &out),
                0)
          << out;
      // The attribute may be returned, but in its stored form; the clear password must not appear
      // in the output.
      EXPECT_FALSE(contains(out, password)) << out;

      // Anonymous and a user: 50; a missing base: 32.
      out.clear();
      // The command line tools exit with the LDAP result code, so the expected numbers can be
      // compared with the exit status directly.
      EXPECT_EQ(wevtest::runCommand("ldapsearch -x -LLL -H " + url + " -b cn=configuration 2>&1", &out), 50) << out;
      out.clear();
      EXPECT_EQ(wevtest::runCommand("printf 'dn: o=sample\\nobjectclass: organization\\no: sample\\n\\n"
                                    "dn: cn=someone,o=sample\\nobjectclass: person\\ncn: someone\\nsn: one\\n"
                                    "userpassword: userpw1\\n' | ldapadd" +
                                        root + " 2>&1",
                                    &out),
                0)
          << out;
      const std::string userBind = " -x -H " + url + " -D cn=someone,o=sample -w userpw1";
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + userBind + " -b cn=configuration 2>&1", &out), 50) << out;
      out.clear();
      // For this user the delete is answered 32, while the search just before gave 50.
      EXPECT_EQ(wevtest::runCommand("ldapdelete" + userBind + " 'cn=Log Management,cn=configuration' 2>&1", &out),
                32)
          << out;
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + root + " -b 'cn=nowhere,cn=configuration' 2>&1", &out), 32)
          << out;
      // No entry of the configuration is an identity to bind as.
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapwhoami -x -H " + url + " -D 'cn=Front End,cn=configuration' -w any 2>&1", &out),
                49)
          << out;
      // The server has to be down before the edits that follow, and its clean exit status is
      // checked on the way.
      EXPECT_EQ(script.stop(), 0) << script.output();
    }

    // An older instance (no plug-in line) with an administration group and
    // a cached attribute of the store.
    ASSERT_EQ(change(conf, kConfigDb, LDAP_MOD_DELETE, "orv-slapdPlugin", "database libconfstore.so config_backend_init"),
              0);
    // Makes sure the line is really gone; otherwise the later check that the next start adds it
    // would prove nothing.
    ASSERT_FALSE(contains(wevtest::readFile(conf), "libconfstore"));
    // The parent entry comes first, as the two members are added below it.
    ASSERT_EQ(addEntry(conf, "cn=AdminGroup, cn=Configuration", {{"objectclass", "container"}, {"cn", "AdminGroup"}}),
              0);
    for (const char* n : {"1", "2"})
      ASSERT_EQ(addEntry(conf, (std::string("cn=Member") + n + ", cn=AdminGroup, cn=Configuration").c_str(),
                         {{"objectclass", "orv-slapdAdminGroupMember"},
                          {"cn", (std::string("Member") + n).c_str()},
                          {"orv-slapdAdminDN", (std::string("cn=member") + n + ",o=sample").c_str()},
                          {"orv-slapdAdminPW", (std::string("memberpw") + n).c_str()}}),
                0);
    // Together with the size on the next line this gives the loader an attribute to cache. The uid
    // search at the end depends on this choice.
    ASSERT_EQ(change(conf, kRdbm, LDAP_MOD_ADD, "orv-slapdCachedAttribute", "uid"), 0);
    ASSERT_EQ(change(conf, kRdbm, LDAP_MOD_ADD, "orv-slapdCachedAttributeSize", "1024"), 0);
    {
      Script script(args);
      ASSERT_TRUE(script.waitForLine(url)) << script.output();
      EXPECT_TRUE(contains(wevtest::readFile(conf), "libconfstore.so")) << "the next start adds the line";
      const std::string member = " -x -H " + url + " -D cn=member1,o=sample -w memberpw1";
      // One search as Member1 with its exit status and the texts the output must and must not
      // hold. The searches run without -LLL, since the counts come from the comment lines that
      // ldapsearch prints. Those comments also repeat the filter and the requested attributes, so
      // the password and salt rows look for the name followed by a colon and a blank. "#
      // numResponses: 1" means that the result came without any entry.
      struct Step {
        std::string args;
        int status;
        std::vector<std::string> present, absent;
      } steps[] = {
          {" -b cn=configuration -s base", 0, {"dn: cn=Configuration", "orv-slapdPort:", "# numEntries: 1"},
           {"orv-slapdAdminDN", "orv-slapdAdminPW", "orv-slapdAdminGroupEnabled"}},
          {" -b 'cn=AdminGroup,cn=configuration'", 0, {"# numEntries: 3", "cn: Member2"}, {}},
          {" -b 'cn=Member1,cn=AdminGroup,cn=configuration' -s base", 0, {"orv-slapdAdminPW:"}, {}},
          {" -b 'cn=Member2,cn=AdminGroup,cn=configuration' -s base", 0, {"orv-slapdAdminDN:"},
           {"orv-slapdAdminPW"}},
          {" -b 'cn=AdminGroup,cn=configuration' orv-slapdAdminPW", 0, {"# numEntries: 2", "dn: cn=Member1"},
           {"dn: cn=Member2"}},
          // The server's own credentials are the root administrator's:
          // neither read nor found by a filter.
          {" -b cn=configuration '(orv-slapdDbUserPW=*)' orv-slapdDbUserPW", 0, {"# numResponses: 1"},
           {"orv-slapdDbUserPW: ", "dn: "}},
          {" -b cn=configuration -s base orv-slapdCryptoSalt orv-slapdCryptoSync", 0, {},
           {"orv-slapdCryptoSalt: ", "orv-slapdCryptoSync: "}},
      };
      for (const Step& s : steps) {
        std::string out;
        EXPECT_EQ(wevtest::runCommand("ldapsearch" + member + s.args + " 2>&1", &out), s.status) << s.args << out;
        for (const auto& p : s.present) EXPECT_TRUE(contains(out, p)) << s.args << "\n" << out;
        for (const auto& a : s.absent) EXPECT_FALSE(contains(out, a)) << s.args << "\n" << out;
        // Member1 may see its own password attribute, so this check on every step makes sure that
        // no clear password is in it.
        EXPECT_FALSE(contains(out, "memberpw")) << out;
      }
      {
        std::string out;
        // The same search as the root administrator finds the attribute. This shows that the
        // member's empty result came from its rights and not from a missing value.
        EXPECT_EQ(wevtest::runCommand("ldapsearch" + root + " -b cn=configuration '(orv-slapdDbUserPW=*)' "
                                      "orv-slapdDbUserPW 2>&1", &out),
                  0)
            << out;
        EXPECT_TRUE(contains(out, "orv-slapdDbUserPW: ")) << out;
      }
      // Deletes over the wire: the file stays on a refusal.
      const std::string before = wevtest::readFile(conf);
      std::string out;
      EXPECT_EQ(wevtest::runCommand("ldapdelete" + member + " 'cn=Member2,cn=AdminGroup,cn=configuration' 2>&1", &out),
                50)
          << out;
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapdelete" + root + " '" + std::string(kConfigDb) + "' 2>&1", &out), 53) << out;
      EXPECT_EQ(wevtest::readFile(conf), before);
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapdelete" + root + " 'cn=Member2,cn=AdminGroup,cn=configuration' 2>&1", &out),
                0)
          << out;
      EXPECT_FALSE(contains(wevtest::readFile(conf), "Member2"));
      EXPECT_EQ(wevtest::readFile(conf + ".save"), before);

      // The loader found its configuration through its internal search and
      // loaded the cache; a uid search is answered from it.
      const std::string debug = inst + "/wevslapd-wevldap/logs/orvslapd.debug";
      // Polled, because the cache may be loaded after the script has printed the URL.
      EXPECT_TRUE(wevtest::waitFor([&] { return contains(wevtest::readFile(debug), "AC: Loading attrcache"); }))
          << "no attribute cache was loaded";
      out.clear();
      // No entry has this uid, and a search that finds nothing still exits with 0. What counts is
      // the trace line checked next, which shows that the filter was resolved from the cache.
      EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + root + " -b o=sample '(uid=nobody)' 2>&1", &out), 0) << out;
      EXPECT_TRUE(contains(wevtest::readFile(debug), "AC: resolve filter using attr cache returned rc = 0, used_attr_cache = 1"))
          << "the uid search did not use the cache";
      EXPECT_EQ(script.stop(), 0) << script.output();
    }
  });
  // After a failure the directory stays, with the configuration file and the server's logs in it.
  if (!::testing::Test::HasFailure()) wevtest::removeTree(dir);
}

}  // namespace
