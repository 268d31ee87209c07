// Everyday requests on the wire, beside a slapd (back_mdb) holding the same
// directory: language-tagged attribute descriptions on add, modify, search
// and compare, and valid requests that must not end in operationsError
// (integer sort keys, a modify without changes, filters mixing unknown
// types, tagged presence tests and substrings). Each request goes to both
// servers through ldap-utils (python3-ldap for what the tools cannot send);
// the result codes and the entries must agree.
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

namespace {

using wevtest::shellQuote;

const char kSuffix[] = "o=sem";

const char kDirectory[] =
    "dn: o=sem\nobjectclass: organization\no: sem\n\n"
    "dn: ou=people,o=sem\nobjectclass: organizationalUnit\nou: people\n\n"
    "dn: uid=ann,ou=people,o=sem\nobjectclass: inetOrgPerson\nobjectclass: posixAccount\nuid: ann\n"
    "cn: Ann Archer\ncn;lang-en: Ann\nsn: Archer\nsn;lang-fr: Archere\nuidNumber: 100\ngidNumber: 5000\n"
    "homeDirectory: /home/ann\n\n"
    "dn: uid=bob,ou=people,o=sem\nobjectclass: inetOrgPerson\nobjectclass: posixAccount\nuid: bob\n"
    "cn: Bob Baker\nsn: Baker\nuidNumber: 9\ngidNumber: 5001\nhomeDirectory: /home/bob\n\n"
    "dn: uid=cy,ou=people,o=sem\nobjectclass: inetOrgPerson\nobjectclass: posixAccount\nuid: cy\n"
    "cn: Cy Cole\ncn;lang-de: Zy\nsn: Cole\nuidNumber: 5002\ngidNumber: 5002\nhomeDirectory: /home/cy\n\n"
    "dn: uid=di,ou=people,o=sem\nobjectclass: inetOrgPerson\nobjectclass: posixAccount\nuid: di\n"
    "cn: Di Dunn\ncn;lang-en-gb: Diana\nsn: Dunn\nuidNumber: 20\ngidNumber: 7000\nhomeDirectory: /home/di\n\n"
    "dn: uid=ed,ou=people,o=sem\nobjectclass: inetOrgPerson\nuid: ed\ncn: Ed Eto\nsn: Eto\n";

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

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string normalised(const std::string& out, bool ordered) {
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
Answer run(const std::string& command, bool ordered = false) {
  Answer a;
  std::string out;
  a.code = wevtest::runCommand("( " + command + " 2>/dev/null )", &out);
  a.entries = normalised(out, ordered);
  return a;
}

enum class Kind { Modify, Search, SortedSearch, Compare, EmptyModify };

struct Case {
  const char* name;
  Kind kind;
  // Modify: the LDIF; searches: base, scope, filter, attributes and
  // controls as ldapsearch arguments; compare: "DN attr:value"; empty
  // modify: the DN.
  std::string request;
};

Answer ask(const Server& s, const Case& c) {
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
  }
  return {};
}

// Runs the cases in order against both servers (ours bound as cn=admin)
// and expects the same answers; then runs ours_only against ours.
void expectSameAnswers(const std::string& prefix, const std::vector<Case>& cases,
                       const std::function<void(const Server&)>& ours_only = nullptr) {
  wevtest::SlapdPeer::Options o;
  o.suffix = kSuffix;
  o.rootDn = "cn=admin,o=sem";
  o.schemas = {"core", "cosine", "inetorgperson", "nis"};
  o.modules = {"sssvlv"};
  o.extraDatabaseConfig = "overlay sssvlv\n";
  o.addSuffixEntry = false;
  wevtest::SlapdPeer slapd(o);
  WEV_REQUIRE_SLAPD(slapd);
  std::string out;
  ASSERT_EQ(slapd.ldapAdd(kDirectory, &out), 0) << out;

  e2e::sandboxed(prefix, [&](const std::string& dir, int port) {
    e2e::Instance ours(dir + "/inst", port, kSuffix);
    ASSERT_TRUE(ours.start()) << ours.output();
    if (!e2e::addEntries(ours, kDirectory, &out)) return;
    const Server a{ours.url(), "cn=admin", "secret"}, b{slapd.url(), "cn=admin,o=sem", "secret"};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Answer ra = ask(a, c), rb = ask(b, c);
      // slapd's sort overlay may answer a page asked for at once after the
      // last one as busy (51), a request not performed: slapd is asked
      // again. Our answers are taken as they come.
      for (int again = 0; rb.code == 51 && again < 5; ++again) rb = ask(b, c);
      EXPECT_EQ(ra.code, rb.code) << c.request;
      EXPECT_EQ(ra.entries, rb.entries) << c.request << " (result " << ra.code << ")";
    }
    if (ours_only) ours_only(a);
    EXPECT_EQ(ours.stop(), 0) << ours.output();
  });
}

std::string people(const std::string& filter, const std::string& attrs = "cn", const std::string& controls = "") {
  return controls + " -b ou=people,o=sem -s one " + shellQuote(filter) + " " + attrs;
}

TEST(SemanticsWire, LanguageTaggedValuesAsSlapdServesThem) {
  const std::string ann = "dn: uid=ann,ou=people,o=sem\nchangetype: modify\n";
  expectSameAnswers(
      "langtag",
      {
          // A table first written and read without tags takes its tag
          // column while searches have read it.
          {"an untagged value in a table of its own", Kind::Modify,
           "dn: uid=bob,ou=people,o=sem\nchangetype: modify\nadd: title\ntitle: Boss\n"},
          {"a search reading that table", Kind::Search, people("(title=Boss)", "title")},
          {"a tagged value in that table", Kind::Modify,
           "dn: uid=bob,ou=people,o=sem\nchangetype: modify\nadd: title;lang-fr\ntitle;lang-fr: Chef\n"},
          {"the table's values under either description", Kind::Search, people("(title=Chef)", "title")},
          {"an add with tagged values", Kind::Modify,
           "dn: uid=fay,ou=people,o=sem\nchangetype: add\nobjectclass: inetOrgPerson\nuid: fay\ncn: Fay Fox\n"
           "cn;lang-en: Fay\ncn;lang-fr: Fee\nsn: Fox\ndescription;lang-de: Fuchs\n"},
          {"the added entry", Kind::Search, people("(uid=fay)", "cn sn description")},
          {"a modify adding a tagged value", Kind::Modify, ann + "add: cn;lang-fr\ncn;lang-fr: Anne\n"},
          {"a modify adding a second value under a tag", Kind::Modify, ann + "add: cn;lang-fr\ncn;lang-fr: Annette\n"},
          {"a modify adding a tagged value already there", Kind::Modify, ann + "add: cn;lang-fr\ncn;lang-fr: Anne\n"},
          {"a modify deleting one tagged value", Kind::Modify, ann + "delete: cn;lang-fr\ncn;lang-fr: Annette\n"},
          {"a modify deleting a tagged value not there", Kind::Modify, ann + "delete: cn;lang-fr\ncn;lang-fr: Zoe\n"},
          {"a modify replacing the values of one tag", Kind::Modify, ann + "replace: sn;lang-fr\nsn;lang-fr: Archier\n"},
          {"a modify deleting a tag's values", Kind::Modify, "dn: uid=cy,ou=people,o=sem\nchangetype: modify\n"
                                                             "delete: cn;lang-de\n"},
          {"a modify deleting a tag absent from the entry", Kind::Modify, ann + "delete: cn;lang-ja\n"},
          {"a modify replacing the untagged values", Kind::Modify, "dn: uid=di,ou=people,o=sem\nchangetype: modify\n"
                                                                   "replace: cn\ncn: Diana Dunn\n"},
          {"the entries after the modifies", Kind::Search, people("(objectclass=*)", "cn sn")},
          {"a tagged equality filter", Kind::Search, people("(cn;lang-en=Ann)")},
          {"a tagged filter under another tag", Kind::Search, people("(cn;lang-fr=Ann)")},
          {"an untagged filter matching a tagged value", Kind::Search, people("(cn=Anne)")},
          {"an untagged filter matching an untagged value", Kind::Search, people("(cn=Ann Archer)")},
          {"a tagged presence filter", Kind::Search, people("(cn;lang-en=*)")},
          {"a tagged substrings filter", Kind::Search, people("(cn;lang-fr=An*)")},
          {"a tagged filter with a tag in upper case", Kind::Search, people("(CN;LANG-EN=ann)")},
          {"a tagged filter negated", Kind::Search, people("(!(cn;lang-en=*))", "uid")},
          {"a tagged attribute list", Kind::Search, people("(objectclass=*)", "cn;lang-en")},
          {"a tagged attribute list with a tag nobody holds", Kind::Search, people("(objectclass=*)", "cn;lang-ja")},
          {"an untagged attribute list brings every tag", Kind::Search, people("(uid=ann)", "cn sn")},
          {"a compare on a tagged value", Kind::Compare, "uid=ann,ou=people,o=sem cn;lang-en:Ann"},
          {"a compare on a tagged value under another tag", Kind::Compare, "uid=ann,ou=people,o=sem cn;lang-fr:Ann"},
          {"an untagged compare on a tagged value", Kind::Compare, "uid=ann,ou=people,o=sem cn:Anne"},
          {"an untagged compare on an untagged value", Kind::Compare, "uid=ann,ou=people,o=sem cn:Ann Archer"},
      },
      // What access control keeps from a requester it keeps under every
      // tag (carLicense is sensitive; anybody may read the normal types).
      [](const Server& ours) {
        std::string out;
        int set = wevtest::runCommand("printf '%s' " +
                         shellQuote("dn: ou=people,o=sem\nchangetype: modify\nadd: aclEntry\n"
                                    "aclEntry: group:CN=ANYBODY:normal:rsc\n\n"
                                    "dn: uid=ann,ou=people,o=sem\nchangetype: modify\nadd: carLicense\n"
                                    "carLicense: AA 1\n-\nadd: carLicense;lang-en\ncarLicense;lang-en: AA 1 GB\n") +
                         " | ldapmodify" + ours.bind(), &out);
        ASSERT_EQ(set, 0) << out;
        const std::string read = " -b uid=ann,ou=people,o=sem -s base '(objectclass=*)' ";
        for (const char* attrs : {"'*'", "carLicense", "'carLicense;lang-en'", "cn carLicense"}) {
          SCOPED_TRACE(attrs);
          Answer admin = run("ldapsearch -LLL -o ldif-wrap=no" + ours.bind() + read + attrs);
          EXPECT_NE(admin.entries.find("carlicense;lang-en: aa 1 gb"), std::string::npos) << admin.entries;
          Answer anybody = run("ldapsearch -LLL -o ldif-wrap=no -x -H " + ours.url + read + attrs);
          EXPECT_EQ(anybody.code, 0);
          EXPECT_NE(anybody.entries.find("dn: uid=ann"), std::string::npos) << anybody.entries;
          EXPECT_EQ(anybody.entries.find("carlicense"), std::string::npos) << anybody.entries;
        }
      });
}

TEST(SemanticsWire, ValidRequestsAreServed) {
  const std::string sort = "-E '!sss=uidNumber'", page = " -E pr=2/noprompt";
  expectSameAnswers(
      "validreq",
      {
          {"a sort on an integer type", Kind::SortedSearch, people("(uidNumber=*)", "uidNumber", sort)},
          {"a reverse sort on an integer type", Kind::SortedSearch,
           people("(uidNumber=*)", "uidNumber", "-E '!sss=-uidNumber'")},
          {"a sort on an integer type with paging", Kind::SortedSearch,
           people("(uidNumber=*)", "uidNumber", sort + page)},
          {"a sort on an integer type then a string", Kind::SortedSearch,
           people("(objectclass=posixAccount)", "uid", "-E '!sss=gidNumber/uid:caseIgnoreOrderingMatch'")},
          {"a sort on an integer type some entries lack", Kind::SortedSearch,
           people("(objectclass=inetOrgPerson)", "uidNumber", sort)},
          {"a reverse sort on an integer type some entries lack", Kind::SortedSearch,
           people("(objectclass=inetOrgPerson)", "uidNumber", "-E '!sss=-uidNumber'")},
          {"a reverse sort on an integer type with paging", Kind::SortedSearch,
           people("(objectclass=inetOrgPerson)", "uidNumber", "-E '!sss=-uidNumber'" + page)},
          {"a modify without changes", Kind::EmptyModify, "uid=ann,ou=people,o=sem"},
          {"the entry after it", Kind::Search, people("(uid=ann)", "cn sn uidNumber")},
          {"unknown type, tagged presence and substrings", Kind::Search,
           people("(&(|(noSuchAttribute=x)(gidNumber<=5001)(cn;lang-en=*))(!(cn;lang-en=*))(cn=*a*))", "uid")},
          {"unknown type or substrings", Kind::Search, people("(|(noSuchAttribute=x)(cn=*a*))", "uid")},
          {"unknown type and presence", Kind::Search, people("(&(noSuchAttribute=x)(cn=*))", "uid")},
          {"unknown type negated", Kind::Search, people("(!(noSuchAttribute=x))", "uid")},
          {"unknown type's presence or a tagged presence", Kind::Search,
           people("(|(noSuchAttribute=*)(cn;lang-en=*))", "uid")},
          {"tagged presence and substrings", Kind::Search, people("(&(cn;lang-en=*)(cn=*a*))", "uid")},
          {"ordering or tagged presence", Kind::Search, people("(|(gidNumber<=5001)(cn;lang-en=*))", "uid")},
          {"tagged presence negated", Kind::Search, people("(!(cn;lang-en=*))", "uid")},
          {"tagged presence negated and substrings", Kind::Search, people("(&(!(cn;lang-en=*))(cn=*a*))", "uid")},
          {"unknown type or ordering, and substrings", Kind::Search,
           people("(&(|(noSuchAttribute=x)(gidNumber<=5001))(cn=*a*))", "uid")},
          {"tagged equality or unknown substrings", Kind::Search,
           people("(|(cn;lang-en=Ann)(noSuchAttribute=*x*))", "uid")},
          {"unknown type inside two negations", Kind::Search, people("(!(!(noSuchAttribute=x)))", "uid")},
      });
}

}  // namespace
