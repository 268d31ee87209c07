// Requests on which our server once answered otherwise than slapd
// (back_mdb) holding the same directory: filters and matching, search
// scopes, schema checks on updates, their result codes and texts, matched
// DNs, the spelling of types and the form of passwords. Each request goes
// to both servers; the answers must agree, but where this system means to
// answer otherwise (the README's table of intended differences).
#include "tests/differential/side_by_side.h"

namespace {

using namespace sidebyside;

const char kSuffix[] = "o=agree";

// The values are picked to tell rules apart. Bob's cn holds two spaces in a row and Cyclone none,
// for the folding of spaces; uidNumber 100 and 9 sort one way as numbers and the other way as
// text; cy and di have no uidNumber, so negated filters meet entries lacking the type. The text
// ends in a single newline, so a test that appends entries has to put a blank line first, as
// MatchedDns does.
const char kDirectory[] =
    "dn: o=agree\nobjectclass: organization\no: agree\n\n"
    "dn: ou=people,o=agree\nobjectclass: organizationalUnit\nou: people\n\n"
    "dn: uid=ann,ou=people,o=agree\nobjectclass: inetOrgPerson\nobjectclass: posixAccount\nuid: ann\n"
    "cn: Ann Archer\nsn: Archer\nemployeeNumber: 1001\nuidNumber: 100\ngidNumber: 5000\n"
    "homeDirectory: /home/ann\nuserPassword: annsecret\n\n"
    "dn: uid=bob,ou=people,o=agree\nobjectclass: inetOrgPerson\nobjectclass: posixAccount\nuid: bob\n"
    "cn: Bobbie  Baker\nsn: Baker\nemployeeNumber: 1002\nuidNumber: 9\ngidNumber: 5001\nhomeDirectory: /home/bob\n\n"
    "dn: uid=cy,ou=people,o=agree\nobjectclass: inetOrgPerson\nuid: cy\ncn: Cyclone\nsn: Moore\n"
    "employeeNumber: 1003\n\n"
    "dn: uid=di,ou=people,o=agree\nobjectclass: inetOrgPerson\nuid: di\ncn: Di Dee Dunn\nsn: Zed\n";

// Runs cases against the common directory above; a test needing other entries or access rules
// builds its own Directory and calls the sidebyside function itself. ours_only receives our server
// alone, for checks that slapd would answer differently. Those checks may rely on what the cases
// left behind: the one in ResultCodes reads a group that the last cases renamed.
void expectSameAnswers(const std::string& prefix, const std::vector<Case>& cases,
                       const std::function<void(const Server&)>& ours_only = nullptr) {
  sidebyside::expectSameAnswers(prefix, {kSuffix, kDirectory}, cases, ours_only);
}

// Builds the argument tail of an ldapsearch below ou=people. The filter is quoted, as its
// parentheses, bars and stars mean something to the shell; attrs is not, so "uid cn" becomes two
// arguments and a star in it would need quotes from the caller. The default scope "one" leaves out
// ou=people itself, so a negated filter does not return the base entry.
std::string people(const std::string& filter, const std::string& attrs = "uid", const std::string& scope = "one") {
  return " -b ou=people,o=agree -s " + scope + " " + shellQuote(filter) + " " + attrs;
}

// Filters are three-valued: an undefined part stays undefined when negated, so (!(sn>=M)) selects
// nobody, while an "or" still succeeds through its other branch and (|(sn<=M)(uid=cy)) selects cy.
// Many forms are asked at one-level and again at base scope, so that both ways of searching are
// held to the same rules. The cases are searches and change nothing, so their order is free.
TEST(AgreementWire, FiltersAndMatching) {
  // Both end in a space so that a filter, quoted by hand, can follow directly. Bob's cn has an
  // inner space to match and cy's "Cyclone" has none, which gives the base-scope cases one hit and
  // one miss.
  const std::string bob = " -b uid=bob,ou=people,o=agree -s base ", cy = " -b uid=cy,ou=people,o=agree -s base ";
  // Two values traced: (cn=*  dee   dun*) folds to the inner piece " dee dun", which lies in "Di
  // Dee Dunn". With (uidNumber>=10) compared as numbers, ann's 100 passes and bob's 9 fails;
  // compared as text, "9" would sort after "10" and bob would be found too.
  expectSameAnswers(
      "filters",
      {
          // Substrings keep their inner spaces, runs of them folded.
          {"an inner piece ending in a space", Kind::Search, people("(cn=*e *)")},
          {"an inner piece of one space", Kind::Search, people("(cn=* *)")},
          {"an inner piece of spaces", Kind::Search, people("(cn=*   *)")},
          {"an initial piece ending in a space", Kind::Search, people("(cn=bobbie *)")},
          {"a final piece starting with a space", Kind::Search, people("(cn=* baker)")},
          {"an inner piece with a run of spaces", Kind::Search, people("(cn=*  dee   dun*)")},
          {"an initial piece starting with spaces", Kind::Search, people("(cn=  ann*)")},
          {"a final piece ending in spaces", Kind::Search, people("(cn=*archer  )")},
          {"pieces without spaces", Kind::Search, people("(cn=*n*r*)")},
          {"an inner space at base scope", Kind::Search, bob + "'(cn=*e *)' uid"},
          {"an inner space at base scope, no match", Kind::Search, cy + "'(cn=* *)' uid"},
          // >= and <= need an ordering rule: without one they are undefined.
          {"greater-or-equal on a type without ordering", Kind::Search, people("(sn>=M)")},
          {"less-or-equal on a type without ordering", Kind::Search, people("(employeeNumber<=1002)")},
          {"undefined ordering negated", Kind::Search, people("(!(sn>=M))")},
          {"undefined ordering or equality", Kind::Search, people("(|(sn<=M)(uid=cy))")},
          {"undefined ordering and presence", Kind::Search, people("(&(uid=*)(sn>=A))")},
          {"ordering on an integer type", Kind::Search, people("(uidNumber>=10)")},
          {"undefined ordering at base scope", Kind::Search, cy + "'(sn>=A)' uid"},
          // An assertion value the syntax refuses is undefined, no error.
          {"a number that is none", Kind::Search, people("(uidNumber=notanumber)")},
          {"a number that is none, negated", Kind::Search, people("(!(uidNumber=notanumber))")},
          {"a number that is none, or equality", Kind::Search, people("(|(uidNumber=x1)(uid=cy))")},
          {"an ordering on a number that is none", Kind::Search, people("(uidNumber>=ten)")},
          {"substrings of a number", Kind::Search, people("(uidNumber=10*)")},
          {"substrings of a number, or equality", Kind::Search, people("(|(uidNumber=*0)(uid=di))")},
          {"a binary type's equality", Kind::Search, people("(userPassword=x)")},
          {"a binary type's presence", Kind::Search, people("(userPassword=*)")},
          {"a number that is none at base scope", Kind::Search, bob + "'(uidNumber=nine)' uid"},
          {"a number", Kind::Search, people("(uidNumber=9)")},
          {"a string that is no UTF-8", Kind::Search, people("(|(cn=\\ff\\fe)(uid=cy))")},
          // An extensible match naming the type's own equality rule.
          {"a rule by name", Kind::Search, people("(uid:caseIgnoreMatch:=ANN)")},
          {"a rule by OID", Kind::Search, people("(uid:2.5.13.2:=Bob)")},
          {"an integer rule", Kind::Search, people("(uidNumber:integerMatch:=9)")},
          {"a rule by name at base scope", Kind::Search, bob + "'(cn:caseIgnoreMatch:=bobbie baker)' uid"},
          {"a rule by name, negated", Kind::Search, people("(!(uid:caseIgnoreMatch:=ann))")},
          // A type by any of its names or its OID.
          {"presence by another name at base scope", Kind::Search, bob + "'(commonName=*)' uid"},
          {"presence by OID at base scope", Kind::Search, bob + "'(2.5.4.3=*)' uid"},
          {"equality by another name at base scope", Kind::Search, bob + "'(surname=baker)' uid"},
          {"substrings by OID at base scope", Kind::Search, bob + "'(2.5.4.4=bak*)' uid"},
          {"equality by another name", Kind::Search, people("(commonName=ann archer)")},
          {"presence by OID", Kind::Search, people("(2.5.4.4=*)")},
          {"the name in upper case at base scope", Kind::Search, bob + "'(COMMONNAME=*)' uid"},
      });
}

// The cases run in order and build on each other: an add is followed by a search that shows what
// was really stored. The person entry cn=Multi+sn=Valued is sent without sn, which its class
// requires, so the value can come only from the RDN. That entry must get its password before the
// bind that uses it.
TEST(AgreementWire, SchemaChecksOfAdds) {
  // LDIF wants the changetype straight after the dn line, so this goes between the dn and the
  // attributes.
  const std::string add = "changetype: add\n";
  // A number at the end of a case is the result code our server is to give where it means to
  // differ from slapd: the 0 of the first case says that ours accepts the entry. For uid=Case,
  // sent with "uid: case", the last search shows whether the naming value was recognised as
  // already present or was stored a second time.
  expectSameAnswers(
      "addchecks",
      {
          // The store's own classes (identity-mapping domains, static
          // groups) join other structural classes: no single chain.
          {"two structural classes of two chains", Kind::Modify,
           "dn: uid=two,ou=people,o=agree\n" + add +
               "objectclass: inetOrgPerson\nobjectclass: organizationalUnit\nuid: two\ncn: Two\nsn: Two\nou: two\n",
           0},
          {"structural classes of one chain", Kind::Modify,
           "dn: uid=chain,ou=people,o=agree\n" + add +
               "objectclass: person\nobjectclass: organizationalPerson\nobjectclass: inetOrgPerson\nuid: chain\n"
               "cn: Chain\nsn: Chain\n"},
          {"an RDN of an undefined type", Kind::Modify,
           "dn: fooBar=x,ou=people,o=agree\n" + add + "objectclass: organizationalUnit\nou: x\n"},
          {"an RDN value the attributes lack", Kind::Modify,
           "dn: uid=rm,ou=people,o=agree\n" + add + "objectclass: inetOrgPerson\nuid: other\ncn: Rm\nsn: Rm\n"},
          {"the entry by its RDN value", Kind::Search, people("(uid=rm)", "uid cn")},
          {"a multi-valued RDN whose types the attributes lack", Kind::Modify,
           "dn: cn=Multi+sn=Valued,ou=people,o=agree\n" + add + "objectclass: person\ncn: Other\n"},
          {"the entry by both RDN values", Kind::Search, people("(&(cn=multi)(sn=valued))", "cn sn")},
          // A multi-valued RDN names the entry in either order of its AVAs.
          {"a password for it", Kind::Modify,
           "dn: sn=Valued+cn=Multi,ou=people,o=agree\nchangetype: modify\nadd: userPassword\nuserPassword: multi1\n"},
          {"the entry by its AVAs in the other order", Kind::Search,
           " -b 'sn=Valued+cn=Multi,ou=people,o=agree' -s base '(objectclass=*)' cn sn"},
          {"a compare by the other order", Kind::Compare, "'sn=Valued+cn=Multi,ou=people,o=agree' sn:Valued"},
          {"a bind by the other order", Kind::Python,
           "c.simple_bind_s('sn=Valued+cn=Multi,ou=people,o=agree', 'multi1'); print('bound: yes')\n"},
          {"an RDN value held in another case", Kind::Modify,
           "dn: uid=Case,ou=people,o=agree\n" + add + "objectclass: inetOrgPerson\nuid: case\ncn: Case\nsn: C\n"},
          {"the entry holding it once", Kind::Search, people("(uid=case)", "uid")},
      });
}

// Order matters here. The refused changes to ann come first and are followed by reads of her
// entry, so that a refusal that still altered something shows up. Then the group is made with ann
// and bob as members, bob is renamed, and the group itself is renamed last.
TEST(AgreementWire, ResultCodes) {
  // At 300 characters longCn exceeds every cn in the directory, the longest being the 13 of
  // "Bobbie  Baker". The comparison is thus false rather than undefined, and its negation should
  // take in all four people. The string ann is the head of a modify, to which a case appends its
  // change.
  const std::string ann = "dn: uid=ann,ou=people,o=agree\nchangetype: modify\n", longCn(300, 'x');
  // Of the codes expected from our server, 21 is invalidAttributeSyntax, 65 objectClassViolation
  // and 16 noSuchAttribute; the 0 means that deleting a member value the group lacks succeeds, and
  // the search after it shows the members left as they were. The last search asks for cn and not
  // for member, because the two servers hold different member values once bob is renamed.
  expectSameAnswers(
      "codes",
      {
          // An equality value longer than any stored value matches none.
          {"an equality value past the column", Kind::Search, people("(cn=" + longCn + ")")},
          {"an equality value past the column, negated", Kind::Search, people("(!(cn=" + longCn + "))")},
          {"an equality value past the column at base scope", Kind::Search,
           " -b uid=ann,ou=people,o=agree -s base '(cn=" + longCn + ")' uid"},
          // slapd has no owner type (17); ours refuses the value.
          {"an owner the syntax forbids", Kind::Modify, ann + "add: entryOwner\nentryOwner: access-id:cn=anybody\n",
           21},
          {"the entry unchanged", Kind::Search, people("(uid=ann)", "uid cn sn")},
          // Where this system answers otherwise by design.
          {"an add with an undefined type", Kind::Modify,
           "dn: uid=un,ou=people,o=agree\nchangetype: add\nobjectclass: inetOrgPerson\nuid: un\ncn: Un\nsn: Un\n"
           "noSuchType: x\n",
           65},
          {"a modify of an undefined type", Kind::Modify, ann + "add: noSuchType\nnoSuchType: x\n", 16},
          {"a compare of an undefined type", Kind::Compare, "uid=ann,ou=people,o=agree noSuchType:x", 16},
          {"a replaced structural class", Kind::Modify,
           ann + "replace: objectclass\nobjectclass: organizationalUnit\nobjectclass: posixAccount\n", 65},
          {"a description past its column", Kind::Modify,
           ann + "replace: description\ndescription: " + std::string(1100, 'd') + "\n", 65},
          {"the entry after the refusals", Kind::Search, people("(uid=ann)", "uid cn sn objectclass")},
          {"a group", Kind::Modify,
           "dn: cn=team,o=agree\nchangetype: add\nobjectclass: groupOfNames\ncn: team\n"
           "member: uid=ann,ou=people,o=agree\nmember: uid=bob,ou=people,o=agree\n"},
          {"deleting a member value the group lacks", Kind::Modify,
           "dn: cn=team,o=agree\nchangetype: modify\ndelete: member\nmember: uid=nobody,ou=people,o=agree\n", 0},
          {"the group after it", Kind::Search, " -b cn=team,o=agree -s base '(objectclass=*)' member"},
          // The store renames the member values of a renamed entry (slapd
          // keeps them): the new DN as written, and the group stays
          // renamable.
          {"a member renamed", Kind::Modify,
           "dn: uid=bob,ou=people,o=agree\nchangetype: modrdn\nnewrdn: uid=Bob-Moved\ndeleteoldrdn: 1\n"},
          {"the group renamed", Kind::Modify, "dn: cn=team,o=agree\nchangetype: modrdn\nnewrdn: cn=crew\ndeleteoldrdn: 1\n"},
          {"the renamed group", Kind::Search, " -b cn=crew,o=agree -s base '(objectclass=*)' cn", },
      },
      [](const Server& ours) {
        std::string out;
        // Asked of our server alone, since slapd keeps the old DN in the group. Unwrapped LDIF
        // leaves each value on one line, which the search for a whole line below relies on.
        EXPECT_EQ(wevtest::runCommand("ldapsearch -LLL -o ldif-wrap=no" + ours.bind() +
                                          " -b cn=crew,o=agree -s base '(objectclass=*)' member",
                                      &out),
                  0);
        // The raw output is searched, not lower-cased lines, so the capitals of the new RDN count:
        // uid=bob,ou=people,o=agree must have become uid=Bob-Moved,ou=people,o=agree. The newline
        // at the end makes sure the value stops there.
        EXPECT_NE(out.find("member: uid=Bob-Moved,ou=people,o=agree\n"), std::string::npos) << out;
      });
}

TEST(AgreementWire, OperationalAttributes) {
  // Values such as the UUID and the timestamps differ between two servers by nature, so the python
  // code prints whether a type is there, or the names of the types, and not the values. The test
  // by endswith also accepts a type name with a prefix before entryuuid. RFC 3296 makes ref an
  // operational type, hence the two searches, one with '*' and one naming it; -M has the server
  // return the referral entry itself instead of a referral.
  expectSameAnswers(
      "operational",
      {
          // Operational types come only when named or with "+" (the
          // entry UUID is compared as present or not).
          {"all user attributes", Kind::Python,
           "for dn, e in c.search_s('uid=ann,ou=people,o=agree', 0, '(objectclass=*)', ['*']):\n"
           "  print('dn: ' + dn); print('has entryUUID: %s' % any(k.lower().endswith('entryuuid') for k in e))\n"},
          {"no attribute list", Kind::Python,
           "for dn, e in c.search_s('uid=ann,ou=people,o=agree', 0, '(objectclass=*)'):\n"
           "  print('dn: ' + dn); print('has entryUUID: %s' % any(k.lower().endswith('entryuuid') for k in e))\n"},
          {"a referral entry with ManageDsaIT", Kind::Modify,
           "dn: ou=away,o=agree\nchangetype: add\nobjectclass: referral\nobjectclass: extensibleObject\nou: away\n"
           "ref: ldap://elsewhere.example/ou=away,o=agree\n"},
          {"its user attributes", Kind::Search, " -M -b ou=away,o=agree -s base '(objectclass=*)' '*'"},
          {"its ref by name", Kind::Search, " -M -b ou=away,o=agree -s base '(objectclass=*)' ref"},
          {"a named operational type beside the user attributes", Kind::Python,
           "for dn, e in c.search_s('uid=ann,ou=people,o=agree', 0, '(objectclass=*)', ['*', 'creatorsName']):\n"
           "  print('dn: ' + dn); print('types: ' + ' '.join(sorted(k.lower() for k in e)))\n"},
          {"the operational types", Kind::Python,
           "for dn, e in c.search_s('uid=ann,ou=people,o=agree', 0, '(objectclass=*)', ['+']):\n"
           "  print('dn: ' + dn); print('has modifyTimestamp: %s' % ('modifytimestamp' in (k.lower() for k in e)))\n"},
      });
}

// caseIgnoreMatch folds the letters of every script the values hold, not
// only Latin-1.
TEST(AgreementWire, CaseIgnoreBeyondLatin1) {
  // Head of a modify of cy; the changes of the cases pile up on this one entry, so the later
  // searches and the delete depend on the adds before them.
  const std::string cy = "dn: uid=cy,ou=people,o=agree\nchangetype: modify\n";
  // Under the rule the Greek description and its capitals are one value, so the second add offers
  // a duplicate, and the delete written in capitals must remove the value stored in small letters.
  // The last read shows both: had the folding missed, a description would be left. For the title,
  // ΛΌΓΟΣ folds to λόγοσ, and the stored λόγος reaches the same form only if its final sigma is
  // folded as well.
  expectSameAnswers(
      "caseignore",
      {
          {"a Greek value", Kind::Modify, cy + "add: description\ndescription: ελληνικά\n"},
          {"the same value in capitals", Kind::Modify, cy + "add: description\ndescription: ΕΛΛΗΝΙΚΆ\n"},
          {"a compare in capitals", Kind::Compare, "uid=cy,ou=people,o=agree description:ΕΛΛΗΝΙΚΆ"},
          {"a search in capitals", Kind::Search, people("(description=ΕΛΛΗΝΙΚΆ)")},
          {"a final sigma and a capital one", Kind::Modify, cy + "add: title\ntitle: λόγος\n"},
          // RFC 4518's case folding makes the final sigma a sigma; slapd
          // keeps them apart (the README's table).
          {"the title by its capitals", Kind::Search, people("(title=ΛΌΓΟΣ)", "uid title"), 0},
          {"the title as written", Kind::Search, people("(title=λόγος)", "uid title")},
          {"a Cyrillic value", Kind::Modify, cy + "add: cn\ncn: Привет мир\n"},
          {"its substrings in capitals", Kind::Search, people("(cn=ПРИВ*МИР)")},
          {"Latin Extended Additional", Kind::Modify, cy + "add: cn\ncn: Việt\n"},
          {"it in capitals", Kind::Search, people("(cn=VIỆT)")},
          {"a delete by the other case", Kind::Modify, cy + "delete: description\ndescription: ΕΛΛΗΝΙΚΆ\n"},
          {"the entry after it", Kind::Search, people("(uid=cy)", "uid description title")},
      });
}

// The configuration back end applies a modify's changes in order as the
// store and slapd do, and keeps to the client's size limit.
TEST(AgreementWire, ConfigurationBackEnd) {
  // This local name hides the function people within the test, which is why the searches here are
  // written out in full.
  const std::string people = "dn: ou=people,o=agree\nchangetype: modify\n";
  // Applied in order, description goes A; A and B; C; C and X; C; C and X. The result is C and X
  // only if each change sees the outcome of the one before it: grouping the changes by kind, or
  // dropping the last add because X had been there already, would end elsewhere. The text has no
  // dn, so that it serves both an ordinary entry and the configuration entry.
  const std::string changes = "replace: description\ndescription: A\n-\nadd: description\ndescription: B\n-\n"
                              "replace: description\ndescription: C\n-\nadd: description\ndescription: X\n-\n"
                              "delete: description\ndescription: X\n-\nadd: description\ndescription: X\n";
  // The first case puts the changes through the store and through slapd, which fixes the result
  // that the configuration entry has to match afterwards. The directory holds six entries, so a
  // limit of 2 is sure to be exceeded; asking for 1.1 returns DNs without attributes.
  expectSameAnswers(
      "config",
      {
          {"replace, add, replace; add, delete, add", Kind::Modify, people + changes},
          {"the entry after them", Kind::Search, " -b ou=people,o=agree -s base '(objectclass=*)' description"},
          {"a size limit", Kind::Search, " -z 2 -b o=agree -s sub '(objectclass=*)' 1.1"},
      },
      [&](const Server& ours) {
        const std::string dn = "cn=Configuration";
        std::string out;
        // The newlines are already real ones in the quoted string. Passing it through '%s' keeps
        // printf from reading percent signs or backslashes in it as its own. Standard error is
        // joined to the output so that a failure shows the client's message.
        int rc = wevtest::runCommand("printf '%s' " + shellQuote("dn: " + dn + "\nchangetype: modify\n" + changes) +
                                         " | ldapmodify" + ours.bind() + " 2>&1",
                                     &out);
        EXPECT_EQ(rc, 0) << out;
        Answer after = run("ldapsearch -LLL -o ldif-wrap=no" + ours.bind() + " -b " + shellQuote(dn) +
                           " -s base '(objectclass=*)' description");
        EXPECT_EQ(after.code, 0);
        // The lines of an answer come lower-cased and sorted, which is why C and X appear in small
        // letters and the dn stands after the descriptions.
        EXPECT_EQ(after.entries, "description: c\ndescription: x\ndn: cn=configuration\n\n");
        Answer limited = run("ldapsearch -LLL" + ours.bind() + " -z 2 -b cn=configuration -s sub '(objectclass=*)' 1.1");
        // Code 4 is sizeLimitExceeded; the entries found up to the limit are still sent along with
        // it, and the next check counts them.
        EXPECT_EQ(limited.code, 4);
        // With no attributes an entry is its dn line and a blank line, so two entries make 2 x 2 =
        // 4 newlines. More would mean that the limit was overrun, fewer that it was cut short.
        EXPECT_EQ(std::count(limited.entries.begin(), limited.entries.end(), '\n'), 4) << limited.entries;  // 2 DNs
      });
}

// The matched DN of a noSuchObject answer: the nearest entry above the
// missing one, as its DN was written (the python code marks each capital
// with "^", the comparison being of lower-cased lines), and nothing of an
// entry the requester may not see.
TEST(AgreementWire, MatchedDns) {
  Directory d{kSuffix, kDirectory};
  // The leading newline supplies the blank line that kDirectory lacks at its end; without it
  // ou=Staff would run into di's entry. These names carry capitals so that an answer spelled from
  // the request, not from the entry, can be told apart.
  d.ldif += "\n"
            "dn: ou=Staff,o=agree\nobjectclass: organizationalUnit\nou: Staff\n\n"
            "dn: cn=Lead Person,ou=Staff,o=agree\nobjectclass: person\ncn: Lead Person\nsn: Person\n";
  // Only the administrators read below ou=Secret.
  const std::string secret = "dn: ou=Secret,o=agree\nobjectclass: organizationalUnit\nou: Secret\n";
  // Starts with a newline because it follows the lines of ou=Secret, with or without the access
  // lines between them, and needs a blank line before it.
  const std::string inside = "\ndn: cn=Inner,ou=Secret,o=agree\nobjectclass: person\ncn: Inner\nsn: Inner\n";
  // The access lines belong to ou=Secret and so must stand before the blank line that opens
  // inside. Granting rights to cn=nobody alone leaves an anonymous client none, and aclPropagate
  // carries this down to cn=Inner.
  d.oursLdif = secret + "aclEntry: access-id:CN=NOBODY,O=AGREE:normal:rsc\naclPropagate: TRUE\n" + inside;
  d.slapdLdif = secret + inside;
  // slapd uses the first access clause whose target fits, so the clause for the hidden subtree
  // must come before the general one; the other way round, everybody could read ou=Secret. The
  // rootdn is not subject to these clauses, which keeps the administrator's requests working.
  d.slapdAccess = "access to dn.subtree=\"ou=Secret,o=agree\" by * none\naccess to * by * read\n";
  // The requests named in ops at dn, as the administrator or anonymously
  // (slapd answers an anonymous update 8 before it looks for the entry: an
  // anonymous client only reads).
  auto requests = [](const std::string& dn, bool anonymous, const std::string& ops) {
    // The requests are lambdas, so only those named in ops are sent, and each has its own try, so
    // that one refusal does not stop the rest. The administrator's variant has no bind and relies
    // on c being bound already; the anonymous one drops that identity with an empty bind. "add
    // below" tries an entry under dn, so there it is the parent that is missing. The dn lands
    // inside single quotes of python code and must contain no quote or backslash.
    return std::string(anonymous ? "c.simple_bind_s('', '')\n" : "") +
           "def mark(s):\n  return ''.join('^' + ch if ch.isupper() else ch for ch in (s or ''))\n"
           "dn = '" + dn + "'\n"
           "requests = {\n"
           "    'search': lambda: c.search_s(dn, 0, '(objectclass=*)', ['1.1']),\n"
           "    'compare': lambda: c.compare_s(dn, 'cn', b'x'),\n"
           "    'modify': lambda: c.modify_s(dn, [(ldap.MOD_REPLACE, 'description', [b'x'])]),\n"
           "    'delete': lambda: c.delete_s(dn),\n"
           "    'rename': lambda: c.rename_s(dn, 'cn=Other'),\n"
           "    'add below': lambda: c.add_s('cn=New,' + dn, [('objectclass', [b'person']), ('cn', [b'New']),\n"
           "                                                  ('sn', [b'N'])]),\n"
           "}\n"
           "for what in '" + ops + "'.split(','):\n"
           "  try:\n"
           "    requests[what](); print(what + ': done')\n"
           "  except ldap.LDAPError as e:\n"
           "    r = e.args[0]\n"
           "    print('%s: %s matched %s' % (what, r.get('result'), mark(r.get('matched'))))\n";
  };
  // The anonymous cases use reads and the administrator's use all, or a list of their own where
  // rename must stay out.
  const std::string all = "search,compare,modify,delete,rename,add below", reads = "search,compare";
  // No dn asked for exists, so the requests fail and the matched DN is what gets compared. For
  // cn=Nobody,cn=Lead Person,ou=Staff,o=agree the nearest entry is printed as cn=^Lead
  // ^Person,ou=^Staff,o=agree. The request in capitals must give ou=^Staff,o=agree, the spelling
  // of the entry, and not that of the request.
  sidebyside::expectSameAnswers(
      "matched",
      d,
      {
          {"below an entry of two levels", Kind::Python,
           requests("cn=Nobody,cn=Lead Person,ou=Staff,o=agree", false, all)},
          // slapd's rename answers a missing parent without a matched DN.
          {"two levels below an entry", Kind::Python,
           requests("cn=a,cn=Nobody,ou=Staff,o=agree", false, "search,compare,modify,delete,add below")},
          {"below an entry written in another case", Kind::Python, requests("CN=NOBODY,OU=STAFF,O=AGREE", false, all)},
          {"below an entry, anonymously", Kind::Python, requests("cn=Nobody,ou=Staff,o=agree", true, reads)},
          {"below a hidden subtree's top, anonymously", Kind::Python,
           requests("cn=Nobody,ou=Secret,o=agree", true, reads)},
          {"below a hidden entry, anonymously", Kind::Python, requests("cn=a,cn=Inner,ou=Secret,o=agree", true, reads)},
          {"below a hidden entry, as the administrator", Kind::Python,
           requests("cn=a,cn=Inner,ou=Secret,o=agree", false, all)},
      });
}

// The types of an entry go out in the schema's spelling, whatever the
// spelling the entry was added with (the python code marks each capital
// with "^", the comparison being of lower-cased lines).
TEST(AgreementWire, AttributeNamesAsTheSchemaSpellsThem) {
  // attrs is pasted in as python source: either None, for no attribute list, or a list literal
  // with its own quotes.
  auto types = [](const std::string& dn, const std::string& attrs) {
    // The marks survive the lower-casing of the comparison: givenName is printed as given^Name and
    // compared as given^name, whereas givenname stays without a mark and so would differ.
    return "def mark(s):\n  return ''.join('^' + ch if ch.isupper() else ch for ch in s)\n"
           "for dn, e in c.search_s('" + dn + "', 0, '(objectclass=*)', " + attrs + "):\n"
           "  print('dn: ' + dn); print('types: ' + ' '.join(sorted(mark(k) for k in e)))\n";
  };
  const std::string ann = "uid=ann,ou=people,o=agree";
  // commonName and SurName are further names of cn and sn, so the first entry tests aliases as
  // well as capitals. Ann is read before and after a modify that brings in MAIL and TITLE, which
  // shows whether types added later are spelled by the schema too.
  expectSameAnswers(
      "spelling",
      {
          {"an entry added with mixed spellings", Kind::Modify,
           "dn: uid=Gil,ou=people,o=agree\nchangetype: add\nOBJECTCLASS: inetOrgPerson\nUID: Gil\n"
           "commonName: Gil Grant\nSurName: Grant\ngivenname: Gil\ntelephonenumber: 1\n"},
          {"its user attributes", Kind::Python, types("uid=Gil,ou=people,o=agree", "None")},
          {"all of them by '*'", Kind::Python, types("uid=Gil,ou=people,o=agree", "['*']")},
          {"named in other spellings", Kind::Python,
           types("uid=Gil,ou=people,o=agree", "['OBJECTCLASS', 'GivenName', 'cn', 'surname']")},
          {"an entry of the directory", Kind::Python, types(ann, "None")},
          {"its types after a modify in other spellings", Kind::Modify,
           "dn: " + ann + "\nchangetype: modify\nadd: MAIL\nMAIL: ann@agree\n-\nreplace: TITLE\nTITLE: chief\n"},
          {"the entry after it", Kind::Python, types(ann, "None")},
          {"an operational type by name", Kind::Python, types(ann, "['CREATORSNAME', 'modifytimestamp']")},
      });
}

// The administrator reads a password in one form, before and after a
// restart empties our caches: the value as the client gave it, as slapd
// shows its own clear values.
TEST(AgreementWire, PasswordsReadTheSameAcrossARestart) {
  // Both argument strings end in a space, so that attribute names can be added directly or left
  // out for a search without a list.
  const std::string pw = " -b uid=pw,ou=people,o=agree -s base '(objectclass=*)' ";
  const std::string ann = " -b uid=ann,ou=people,o=agree -s base '(objectclass=*)' ";
  // This list is run twice, so it may hold reads only: a change in it would make the second pass
  // start from another state. The one-level search takes in three entries with a password: ann
  // from the loaded directory, bob with his new one and the added pw.
  std::vector<Case> reads = {
      {"a password added by the test", Kind::Search, pw + "userPassword"},
      {"it with the user attributes", Kind::Search, pw + "'*'"},
      {"it without an attribute list", Kind::Search, pw},
      {"a password of the loaded directory", Kind::Search, ann + "userPassword"},
      {"a password replaced", Kind::Search, " -b uid=bob,ou=people,o=agree -s base '(objectclass=*)' userPassword"},
      {"the passwords of a one-level search", Kind::Search, people("(userPassword=*)", "userPassword")},
  };
  // The passwords are written before the first pass of reads, giving one value added with its
  // entry and one replaced by a modify.
  std::vector<Case> cases = {
      {"an entry with a password", Kind::Modify,
       "dn: uid=pw,ou=people,o=agree\nchangetype: add\nobjectclass: inetOrgPerson\nuid: pw\ncn: Pw\nsn: Pw\n"
       "userPassword: pw-secret\n"},
      {"a new password", Kind::Modify,
       "dn: uid=bob,ou=people,o=agree\nchangetype: modify\nreplace: userPassword\nuserPassword: bob-new\n"},
  };
  cases.insert(cases.end(), reads.begin(), reads.end());
  // Only our server restarts and slapd's data does not change, so a password shown in another form
  // afterwards appears as a difference in the second pass.
  cases.push_back({"our server restarted", Kind::RestartOurs, ""});
  // The loop variable is a copy, so renaming it leaves reads as it was. The six repeated cases
  // share one name, and the order of the list tells them apart.
  for (Case c : reads) {
    c.name = "after the restart";
    cases.push_back(c);
  }
  expectSameAnswers("passwords", cases);
}

// A schema refusal says why: its text names the type or class at fault
// (the texts themselves differ between the servers; where the codes
// differ by design, only the text is compared).
TEST(AgreementWire, SchemaRefusalsSayWhy) {
  // Python source put before each call, which defines attempt. It prints a line such as "add: 65
  // names sn: True", where the last word says whether the server's text contains the name,
  // capitals ignored. With code=False the number is left out, giving "add: names fooBar: True".
  // The text may arrive as bytes and is then decoded before the search.
  const std::string attempt =
      "def attempt(what, f, name, code=True):\n"
      "  try:\n"
      "    f(); print(what + ': done')\n"
      "  except ldap.LDAPError as e:\n"
      "    r = e.args[0]; info = r.get('info') or ''\n"
      "    if isinstance(info, bytes): info = info.decode()\n"
      "    shown = (' %s' % r.get('result')) if code else ''\n"
      "    print('%s:%s names %s: %s' % (what, shown, name, name.lower() in info.lower()))\n";
  // Unlike the strings of this name in other tests, it carries its own quotes, because it is
  // pasted into python code as a literal.
  const std::string ann = "'uid=ann,ou=people,o=agree'";
  // Each request is meant to fail on one fault alone: the rename keeps the old uid with delold=0,
  // so that dc is the only thing the classes object to. The undefined fooBar is compared without
  // its code, since our 65 for such an add is an intended difference. The final search names the
  // changed entries and those that should not have come into being, so a refusal that left traces
  // would show.
  expectSameAnswers(
      "why",
      {
          {"an add without a required attribute", Kind::Python,
           attempt + "attempt('add', lambda: c.add_s('cn=nosn,ou=people,o=agree', [('objectclass', [b'person']), "
                     "('cn', [b'nosn'])]), 'sn')\n"},
          {"an add with an attribute no class allows", Kind::Python,
           attempt + "attempt('add', lambda: c.add_s('ou=odd,ou=people,o=agree', [('objectclass', "
                     "[b'organizationalUnit']), ('ou', [b'odd']), ('uid', [b'x'])]), 'uid')\n"},
          {"an add with an undefined attribute", Kind::Python,
           attempt + "attempt('add', lambda: c.add_s('uid=undef,ou=people,o=agree', [('objectclass', "
                     "[b'inetOrgPerson']), ('uid', [b'undef']), ('cn', [b'u']), ('sn', [b'u']), "
                     "('fooBar', [b'x'])]), 'fooBar', False)\n"},
          {"a modify adding an attribute no class allows", Kind::Python,
           attempt + "attempt('modify', lambda: c.modify_s('ou=people,o=agree', [(ldap.MOD_ADD, 'uid', [b'x'])]), "
                     "'uid')\n"},
          {"a modify removing a required attribute", Kind::Python,
           attempt + "attempt('modify', lambda: c.modify_s(" + ann + ", [(ldap.MOD_DELETE, 'sn', None)]), 'sn')\n"},
          {"a rename to an RDN of a type no class allows", Kind::Python,
           attempt + "attempt('rename', lambda: c.rename_s('uid=cy,ou=people,o=agree', 'dc=cy', delold=0), 'dc')\n"},
          {"the entries unchanged", Kind::Search, people("(|(uid=ann)(uid=cy)(cn=nosn)(ou=odd)(uid=undef))", "uid sn")},
      });
}

TEST(AgreementWire, SearchScopes) {
  // The python code catches the protocol error, code 2, and prints nothing of the first search, so
  // a server that answers the scope 3 and one that refuses it give the same output. What is
  // compared is the second search: had the server dropped the connection after refusing, it would
  // raise an error in place of returning ann.
  expectSameAnswers(
      "scopes",
      {
          // The store knows the base, one-level and subtree scopes: it
          // answers the children scope 2 and the connection goes on.
          {"the children scope, then a search on the same connection", Kind::Python,
           "try:\n  c.search_s('ou=people,o=agree', 3, '(objectclass=*)', ['uid'])\n"
           "except ldap.PROTOCOL_ERROR:\n  pass\n"
           "for dn, e in c.search_s('uid=ann,ou=people,o=agree', 0, '(objectclass=*)', ['uid']):\n"
           "  print('dn: ' + dn); print('uid: ' + e['uid'][0].decode()); print()\n"},
      });
}

}  // namespace
