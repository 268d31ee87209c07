// A hostile client against our server on the store, and the store's
// database lost under traffic. The client (hostile_wire.py, raw BER) sends
// names with a NUL, passwords with a NUL after the right one, bytes that
// are no UTF-8, DNs longer than the store holds, a filter of 100,000 terms
// and sort controls the server cannot honour; each is refused with its code
// (or, for the sort, answered as RFC 2891 says) before the store runs SQL
// for it. Then PostgreSQL is killed under a stream of adds: the server ends
// by itself, cleanly (its clients told, its process-id file gone, the cause
// printed, status 75), and once started again it serves every acknowledged
// add once.
#include <gtest/gtest.h>
#include <signal.h>

#include <dirent.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0 && !has(e2e::readFile("/proc/" + std::to_string(pid) + "/stat"), ") Z"); }

// Kills the postmaster and its children at once (a crash, not a stop).
bool killDatabase(const std::string& pgdata) {
  pid_t postmaster = atoi(e2e::readFile(pgdata + "/postmaster.pid").c_str());
  if (postmaster <= 0) return false;
  std::vector<pid_t> victims = {postmaster};
  DIR* d = opendir("/proc");
  while (dirent* e = d ? readdir(d) : nullptr) {
    pid_t p = atoi(e->d_name);
    if (p <= 0) continue;
    std::string stat = e2e::readFile("/proc/" + std::string(e->d_name) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == postmaster) victims.push_back(p);
  }
  if (d) closedir(d);
  for (pid_t p : victims) kill(p, SIGKILL);
  return true;
}

TEST(HostileWire, HostileRequestsAreRefusedBeforeTheStore) {
  e2e::sandboxed("hostile", [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, "o=hostile");
    ASSERT_TRUE(ours.start()) << ours.output();
    std::string out;
    if (!e2e::addEntries(ours, "dn: o=hostile\nobjectclass: organization\no: hostile\n", &out)) return;
    const pid_t server = ours.serverPid();
    out.clear();
    int rc = wevtest::runCommand(std::string("/usr/bin/python3 ") + WEV_DIFF_DIR + "/hostile_wire.py " + ours.url() +
                                     " o=hostile inputs 2>&1",
                                 &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_FALSE(has(out, "FAIL")) << out;
    EXPECT_TRUE(has(out, "ok sort.known-rule")) << out;  // the run went to its end
    EXPECT_TRUE(alive(server)) << ours.output();
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

TEST(HostileWire, ADatabaseOutageEndsTheServerCleanly) {
  const int kWorkers = 4;
  e2e::sandboxed("outage", [&](const std::string& dir, int port) {
    const std::string inst = dir + "/inst";
    e2e::Instance ours(inst, port, "o=outage");
    ASSERT_TRUE(ours.start()) << ours.output();
    const std::string bind = " -x -H " + ours.url() + " -D cn=admin -w secret";
    std::string out;
    if (!e2e::addEntries(ours, "dn: o=outage\nobjectclass: organization\no: outage\n\n"
                               "dn: ou=s,o=outage\nobjectclass: organizationalUnit\nou: s\n",
                         &out))
      return;
    const pid_t server = ours.serverPid();
    ASSERT_GT(server, 0);
    const std::string pidFile = inst + "/wevslapd-wevldap/tmp/slapd.pid";
    ASSERT_TRUE(has(e2e::readFile(pidFile), std::to_string(server))) << e2e::readFile(pidFile);

    // A bound client that only listens, and a stream of adds.
    const std::string heard = dir + "/notice";
    pid_t listener = e2e::spawnPython({std::string(WEV_DIFF_DIR) + "/hostile_wire.py", ours.url(), "o=outage", "notice"},
                                      heard);
    const std::string acked = dir + "/acked";
    pid_t stream = e2e::spawnPython({std::string(WEV_DIFF_DIR) + "/add_stream.py", ours.url(), "cn=admin", "secret",
                                     "ou=s,o=outage", std::to_string(kWorkers)},
                                    acked);
    wevtest::waitFor([&] { return lines(e2e::readFile(acked)).size() >= 100 && has(e2e::readFile(heard), "bound"); },
                     std::chrono::seconds(60));
    ASSERT_TRUE(has(e2e::readFile(heard), "bound")) << e2e::readFile(heard);
    ASSERT_TRUE(killDatabase(e2e::databaseHome(inst) + "/data"));
    EXPECT_EQ(e2e::waitExit(stream), 0);
    // Requests meet the lost connections until every one is marked dead;
    // then the server ends by itself.
    const std::string limit = std::to_string(5 * wevtest::timeScale());
    wevtest::waitFor(
        [&] {
          if (!alive(server)) return true;
          wevtest::runCommand("timeout " + limit + " ldapsearch -LLL" + bind +
                              " -b ou=s,o=outage -s one '(uid=w0-1)' 1.1 >/dev/null 2>&1");
          usleep(250000);
          return false;
        },
        std::chrono::seconds(60));
    ASSERT_FALSE(alive(server)) << "the server went on without its database\n" << ours.output();
    EXPECT_GE(e2e::waitExit(listener, 30), 0);
    const std::string log = ours.output();
    EXPECT_FALSE(has(log, "terminate called")) << log;
    EXPECT_TRUE(has(log, "connections to the database are lost (exit status 75)")) << log;
    // Told before the connection went: the notice of disconnection, unavailable.
    EXPECT_TRUE(has(e2e::readFile(heard), "tag=0x78 rc=52 name=1.3.6.1.4.1.1466.20036")) << e2e::readFile(heard);
    // The process-id file went with the server (a server started again
    // writes its own).
    const std::string left = e2e::readFile(pidFile);
    EXPECT_FALSE(has(left, std::to_string(server))) << left;
    ours.stop();  // the script, and a server it may have started again

    // Started again (with its database), the server serves, and holds every
    // acknowledged add once.
    const std::set<std::string> done = lines(e2e::readFile(acked));
    ASSERT_GE(done.size(), 100u);
    ASSERT_TRUE(ours.start()) << ours.output();
    out.clear();
    ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no" + bind + " -b ou=s,o=outage -s one '(sn=Stream)' uid",
                                  &out),
              0)
        << out;
    std::map<std::string, int> served;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("uid: ", 0) == 0) ++served[line.substr(5)];
    for (const std::string& uid : done) EXPECT_EQ(served.count(uid), 1u) << uid << " was acknowledged, then lost";
    for (const auto& [uid, n] : served) EXPECT_EQ(n, 1) << uid << " is served " << n << " times";
    EXPECT_LE(served.size(), done.size() + kWorkers);
    if (!e2e::addEntries(ours, "dn: uid=after,ou=s,o=outage\nobjectclass: inetOrgPerson\nuid: after\ncn: after\nsn: a\n",
                         &out))
      return;
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

}  // namespace
