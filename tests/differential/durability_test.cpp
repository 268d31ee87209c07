// A server killed with SIGKILL during a stream of adds on several
// connections restarts and serves every add it acknowledged: none lost,
// none twice, and nothing but the adds in flight at the kill besides.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/instance_run.h"
#include "tests/support/test_util.h"

namespace {

std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

TEST(Durability, AcknowledgedAddsSurviveASigkilledServer) {
  const int kWorkers = 4;
  e2e::sandboxed("durability", [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, "o=dur");
    ASSERT_TRUE(ours.start()) << ours.output();
    const std::string bind = " -x -H " + ours.url() + " -D cn=admin -w secret";
    std::string out;
    if (!e2e::addEntries(ours, "dn: o=dur\nobjectclass: organization\no: dur\n\n"
                              "dn: ou=s,o=dur\nobjectclass: organizationalUnit\nou: s\n", &out))
      return;

    const std::string acked = dir + "/acked";
    pid_t stream = e2e::spawnPython({std::string(WEV_DIFF_DIR) + "/add_stream.py", ours.url(), "cn=admin", "secret",
                                     "ou=s,o=dur", std::to_string(kWorkers)},
                                    acked);
    // Kill the server once a fair number of adds went through; the stream
    // is still adding on every connection then.
    wevtest::waitFor([&] { return lines(e2e::readFile(acked)).size() >= 200; }, std::chrono::seconds(60));
    pid_t server = ours.serverPid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(kill(server, SIGKILL), 0);
    EXPECT_EQ(e2e::waitExit(stream), 0);
    ours.waitEnd();
    const std::set<std::string> done = lines(e2e::readFile(acked));
    ASSERT_GE(done.size(), 200u) << e2e::readFile(acked);

    ASSERT_TRUE(ours.start()) << ours.output();
    out.clear();
    ASSERT_EQ(wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no" + bind + " -b ou=s,o=dur -s one '(sn=Stream)' uid",
                                  &out),
              0)
        << out;
    std::map<std::string, int> served;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("uid: ", 0) == 0) ++served[line.substr(5)];
    for (const std::string& uid : done) EXPECT_EQ(served.count(uid), 1u) << uid << " was acknowledged, then lost";
    for (const auto& [uid, n] : served) EXPECT_EQ(n, 1) << uid << " is served " << n << " times";
    // Beyond the acknowledged adds, at most the one in flight per connection.
    EXPECT_LE(served.size(), done.size() + kWorkers);
    // Each entry's own search finds it once (its rows are whole).
    for (const char* uid : {"w0-0", "w1-10", "w3-20"}) {
      out.clear();
      EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL" + bind + " -b o=dur '(uid=" + std::string(uid) + ")' 1.1", &out),
                0);
      EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2) << out;  // "dn: ..." and the blank line
    }
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

}  // namespace
