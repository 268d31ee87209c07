// Requests sent to our server and to a slapd (back_mdb) holding the same
// directory, through ldap-utils (python3-ldap for what the tools cannot
// send); the result codes and the entries must agree. Shared by the wire
// tests beside slapd.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/instance_run.h"
#include "tests/support/peer_skip.h"
#include "tests/support/shell_quote.h"
#include "tests/support/slapd_peer.h"
#include "tests/support/test_util.h"

namespace sidebyside {

using wevtest::shellQuote;

// One server as the tools reach it.
struct Server {
  std::string url, dn, pw;

  std::string bind() const { return " -x -H " + url + " -D " + shellQuote(dn) + " -w " + shellQuote(pw) + " "; }
};

// What a request gave: the tool's exit status (the result code) and its
// entries in one spelling (lower case, no spaces after commas in DNs, the
// lines of each entry sorted; the entries sorted unless ordered).
struct Answer {
  int code = -1;
  std::string entries;
  bool operator==(const Answer& o) const { return code == o.code && entries == o.entries; }
};

inline std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

inline std::string normalised(const std::string& out, bool ordered) {
  std::vector<std::string> entries;
  std::vector<std::string> lines;
  auto flush = [&] {
    if (lines.empty()) return;
    std::sort(lines.begin(), lines.end());
    std::string e;
    for (auto& l : lines) e += l + "\n";
    entries.push_back(e);
    lines.clear();
  };
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      flush();
      continue;
    }
    if (line[0] == '#') continue;
    line = lower(line);
    if (line.compare(0, 4, "dn: ") == 0)
      for (size_t p; (p = line.find(", ")) != std::string::npos;) line.erase(p + 1, 1);
    lines.push_back(line);
  }
  flush();
  if (!ordered) std::sort(entries.begin(), entries.end());
  std::string all;
  for (auto& e : entries) all += e + "\n";
  return all;
}

// The tool's output without its diagnostics (texts differ between servers).
inline Answer run(const std::string& command, bool ordered = false) {
  Answer a;
  std::string out;
  a.code = wevtest::runCommand("( " + command + " 2>/dev/null )", &out);
  a.entries = normalised(out, ordered);
  return a;
}

enum class Kind { Modify, Search, SortedSearch, Compare, EmptyModify, Python, RestartOurs };

struct Case {
  const char* name;
  Kind kind;
  // Modify: the LDIF; searches: base, scope, filter, attributes and
  // controls as ldapsearch arguments; compare: "DN attr:value"; empty
  // modify: the DN; python: statements run with the bound connection c
  // (module ldap imported), whose output is compared and whose exit
  // status is the code; restart: none (our server stops and starts again,
  // its caches empty).
  std::string request;
  // Where this system means to answer otherwise (tests/differential's
  // README lists why): our result code, the entries not compared. -1: the
  // answers must agree.
  int oursCode = -1;
};

inline Answer ask(const Server& s, const Case& c) {
  switch (c.kind) {
    case Kind::Modify:
      return run("printf '%s' " + shellQuote(c.request) + " | ldapmodify" + s.bind());
    case Kind::Search:
    case Kind::SortedSearch:
      return run("ldapsearch -LLL -o ldif-wrap=no" + s.bind() + c.request, c.kind == Kind::SortedSearch);
    case Kind::Compare:
      return run("ldapcompare" + s.bind() + c.request);
    case Kind::EmptyModify: {
      // ldapmodify sends no modify request without changes.
      const std::string py =
          "import ldap,sys\n"
          "c=ldap.initialize(sys.argv[1]); c.simple_bind_s(sys.argv[2], sys.argv[3])\n"
          "try:\n  c.modify_s(sys.argv[4], []); sys.exit(0)\n"
          "except ldap.LDAPError as e:\n  sys.exit(e.args[0].get('result', 255))\n";
      return run("/usr/bin/python3 -c " + shellQuote(py) + " " + s.url + " " + shellQuote(s.dn) + " " +
                 shellQuote(s.pw) + " " + shellQuote(c.request));
    }
    case Kind::RestartOurs:
      return {};
    case Kind::Python: {
      const std::string py =
          "import ldap,sys\n"
          "c=ldap.initialize(sys.argv[1]); c.simple_bind_s(sys.argv[2], sys.argv[3])\n" +
          c.request;
      return run("/usr/bin/python3 -c " + shellQuote(py) + " " + s.url + " " + shellQuote(s.dn) + " " +
                 shellQuote(s.pw));
    }
  }
  return {};
}

// The directory both servers hold: our server's administrator is
// cn=admin, slapd's the root DN cn=admin,<suffix>.
struct Directory {
  std::string suffix;
  std::string ldif;
  // Where the two spell access control apart: the entries ours gets after
  // ldif (its ACL attributes), the entries slapd gets after it, and
  // slapd's access lines.
  std::string oursLdif, slapdLdif, slapdAccess;
};

// Runs the cases in order against both servers and expects the same
// answers (or, for a case with oursCode, that code from ours); then runs
// ours_only against ours.
inline void expectSameAnswers(const std::string& prefix, const Directory& d, const std::vector<Case>& cases,
                              const std::function<void(const Server&)>& ours_only = nullptr) {
  wevtest::SlapdPeer::Options o;
  o.suffix = d.suffix;
  o.rootDn = "cn=admin," + d.suffix;
  o.schemas = {"core", "cosine", "inetorgperson", "nis"};
  o.modules = {"sssvlv"};
  o.extraDatabaseConfig = "overlay sssvlv\n" + d.slapdAccess;
  o.addSuffixEntry = false;
  wevtest::SlapdPeer slapd(o);
  WEV_REQUIRE_SLAPD(slapd);
  std::string out;
  ASSERT_EQ(slapd.ldapAdd(d.ldif, &out), 0) << out;
  if (!d.slapdLdif.empty()) ASSERT_EQ(slapd.ldapAdd(d.slapdLdif, &out), 0) << out;

  e2e::sandboxed(prefix, [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, d.suffix.c_str());
    ASSERT_TRUE(ours.start()) << ours.output();
    if (!e2e::addEntries(ours, d.ldif, &out)) return;
    if (!d.oursLdif.empty() && !e2e::addEntries(ours, d.oursLdif, &out)) return;
    const Server a{ours.url(), "cn=admin", "secret"}, b{slapd.url(), o.rootDn, "secret"};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.kind == Kind::RestartOurs) {
        ASSERT_EQ(ours.stop(), 0) << ours.output();
        ASSERT_TRUE(ours.start()) << ours.output();
        continue;
      }
      Answer ra = ask(a, c), rb = ask(b, c);
      // slapd's sort overlay may answer a page asked for at once after the
      // last one as busy (51), a request not performed: slapd is asked
      // again. Our answers are taken as they come.
      for (int again = 0; rb.code == 51 && again < 5; ++again) rb = ask(b, c);
      if (c.oursCode >= 0) {
        EXPECT_EQ(ra.code, c.oursCode) << c.request << " (slapd: " << rb.code << ")";
        continue;
      }
      EXPECT_EQ(ra.code, rb.code) << c.request;
      EXPECT_EQ(ra.entries, rb.entries) << c.request << " (result " << ra.code << ")";
    }
    if (ours_only) ours_only(a);
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

}  // namespace sidebyside
