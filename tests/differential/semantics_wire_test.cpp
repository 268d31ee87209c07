// Everyday requests on the wire, beside a slapd (back_mdb) holding the same
// directory: language-tagged attribute descriptions on add, modify, search
// and compare, and valid requests that must not end in operationsError
// (integer sort keys, a modify without changes, filters mixing unknown
// types, tagged presence tests and substrings). Each request goes to both
// servers through ldap-utils (python3-ldap for what the tools cannot send);
// the result codes and the entries must agree.
#include "tests/differential/side_by_side.h"

namespace {

using namespace sidebyside;

// kDirectory, people() and the change records below spell the suffix out themselves, so changing
// it here means changing it there as well.
const char kSuffix[] = "o=sem";

// The values are picked to tell right answers from near ones. As integers the uidNumbers sort 9,
// 20, 100, 5002; as text they would sort 100, 20, 5002, 9. ed is no posixAccount and so has no
// number at all, for the sorts on a key some entries lack. di's lang-en-gb lies close to the
// lang-en that the filters ask for.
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

// ours_only is handed on for checks that concern our server alone; left out, it is an empty
// std::function.
void expectSameAnswers(const std::string& prefix, const std::vector<Case>& cases,
                       const std::function<void(const Server&)>& ours_only = nullptr) {
  // The qualified name selects the shared function, which also takes the suffix and the directory,
  // over this wrapper of the same name.
  sidebyside::expectSameAnswers(prefix, {kSuffix, kDirectory}, cases, ours_only);
}

// Builds the ldapsearch arguments, with controls in front because options must precede the filter.
// Just the filter is quoted for the shell here; controls and attrs must bring their own quoting
// where they need it. Scope one leaves ou=people itself out of the results.
std::string people(const std::string& filter, const std::string& attrs = "cn", const std::string& controls = "") {
  return controls + " -b ou=people,o=sem -s one " + shellQuote(filter) + " " + attrs;
}

// The cases depend on their order, since the searches and compares read what the modifies left.
// For ann's cn;lang-fr, Anne and Annette are added, Anne is offered again, Annette is deleted and
// the delete of Zoe finds nothing, which leaves Anne for the filters (cn=Anne) and
// (cn;lang-fr=An*). No result is written down here: slapd's answer is the expected one.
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
        // Sends two change records over one administrator connection. printf '%s' passes the LDIF
        // on without interpreting it, and the pipeline's exit status is that of ldapmodify, its
        // last command.
        int set = wevtest::runCommand("printf '%s' " +
                         shellQuote("dn: ou=people,o=sem\nchangetype: modify\nadd: aclEntry\n"
                                    "aclEntry: group:CN=ANYBODY:normal:rsc\n\n"
                                    "dn: uid=ann,ou=people,o=sem\nchangetype: modify\nadd: carLicense\n"
                                    "carLicense: AA 1\n-\nadd: carLicense;lang-en\ncarLicense;lang-en: AA 1 GB\n") +
                         " | ldapmodify" + ours.bind(), &out);
        // Without the values in place, the anonymous reads below would find no carLicense for the
        // wrong reason, so a failure has to end the check here.
        ASSERT_EQ(set, 0) << out;
        const std::string read = " -b uid=ann,ou=people,o=sem -s base '(objectclass=*)' ";
        // Four ways of asking for the value: all user attributes, the plain name, the tagged name,
        // and the name next to an attribute that anybody may read. The quotes keep the shell from
        // expanding * and from ending the command at the semicolon.
        for (const char* attrs : {"'*'", "carLicense", "'carLicense;lang-en'", "cn carLicense"}) {
          SCOPED_TRACE(attrs);
          Answer admin = run("ldapsearch -LLL -o ldif-wrap=no" + ours.bind() + read + attrs);
          // The administrator's read is the control: it shows that the value is there and that
          // lower case is the spelling to look for, without which its absence below would prove
          // nothing.
          EXPECT_NE(admin.entries.find("carlicense;lang-en: aa 1 gb"), std::string::npos) << admin.entries;
          // -x without a bind DN makes this an anonymous request.
          Answer anybody = run("ldapsearch -LLL -o ldif-wrap=no -x -H " + ours.url + read + attrs);
          // Withheld values must not turn into an error or hide the entry: the search succeeds and
          // returns the DN, with carLicense simply left out.
          EXPECT_EQ(anybody.code, 0);
          EXPECT_NE(anybody.entries.find("dn: uid=ann"), std::string::npos) << anybody.entries;
          // Looks for the bare name, so it catches the untagged and the tagged description alike.
          EXPECT_EQ(anybody.entries.find("carlicense"), std::string::npos) << anybody.entries;
        }
      });
}

// Most of these cases mix filter parts of different kinds. A comparison on an unknown type is
// Undefined in LDAP, neither true nor false, and stays so when negated once or twice, while an OR
// can still be true through another branch.
TEST(SemanticsWire, ValidRequestsAreServed) {
  // The "!" marks the sort control critical, so a server that cannot sort must refuse the request
  // instead of returning unsorted entries. page starts with a space because it is appended to a
  // sort option. With two entries a page, the four people in kDirectory who have a uidNumber take
  // two pages, and its five inetOrgPerson entries take three.
  const std::string sort = "-E '!sss=uidNumber'", page = " -E pr=2/noprompt";
  // Traced on kDirectory, the longest filter leaves bob alone: gidNumber<=5001 admits ann and bob,
  // the negated tag presence removes ann for her cn;lang-en, and "Bob Baker" contains an "a".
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
