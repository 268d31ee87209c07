// The README's proxy walkthrough run as written: three of our servers (a
// supplier and its replica for one partition of o=sample, one server for
// the other) and a proxy in front of them, made, loaded and stopped by the
// script itself, in the instance sandbox, on ports of the test's own.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "tests/support/readme_walkthrough.h"

namespace {

// The DNs of the people ("dn: cn=...") of an LDIF text, in lower case.
std::set<std::string> people(const std::string& ldif) {
  std::set<std::string> found;
  std::istringstream in(ldif);
  for (std::string line; std::getline(in, line);) {
    for (char& c : line) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (line.rfind("dn: cn=", 0) == 0) found.insert(line.substr(4));
  }
  return found;
}

// How many lines of text are line.
size_t linesThatAre(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

TEST(ProxyReadme, TheProxyWalkthroughRunsAsWritten) {
  const std::string script =
      e2e::walkthrough(e2e::readFile(e2e::sourceTree() + "/README.md"), "<!-- proxy walkthrough -->");
  ASSERT_NE(script.find("--proxy-target"), std::string::npos) << script;
  e2e::sandboxed("pxyreadme", [&](const std::string& dir, int) {
    for (const char* name : {"insta", "instb", "instc", "instp"}) wevtest::privateInstanceOwner(name);
    std::string out;
    const int rc = e2e::runWalkthrough(
        dir, script,
        e2e::freePorts({"PORT_A", "SECURE_A", "PORT_B", "SECURE_B", "PORT_C", "SECURE_C", "PORT_P", "SECURE_P"}), 900,
        {"p", "a", "b", "c"}, &out);
    const std::string work = dir + "/work/";
    EXPECT_EQ(rc, 0) << out << "\nA:\n" << e2e::readFile(work + "a.log") << "\nB:\n" << e2e::readFile(work + "b.log")
                     << "\nC:\n" << e2e::readFile(work + "c.log") << "\nP:\n" << e2e::readFile(work + "p.log");
    // The split gave each partition people, and the search through the
    // proxy found every one of both, and nothing else.
    const std::set<std::string> one = people(e2e::readFile(work + "part1.ldif")),
                                two = people(e2e::readFile(work + "part2.ldif"));
    EXPECT_FALSE(one.empty());
    EXPECT_FALSE(two.empty());
    std::set<std::string> both = one;
    both.insert(two.begin(), two.end());
    EXPECT_EQ(both.size(), 20u);
    EXPECT_EQ(people(e2e::readFile(work + "people.ldif")), both) << out;
    // The change made through the proxy is on the partition's replica and
    // its supplier, and reads back through the proxy started again by its
    // creation command.
    EXPECT_EQ(linesThatAre(out, "description: changed through the proxy"), 3u) << out;
  });
}

}  // namespace
