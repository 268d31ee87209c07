// The definition classes: parsing the RFC 4512 forms (and what the first
// releases lost), the written line, the printout and the comparisons.
#include "schema/include/schemadefs.h"
#include "schema/include/schemalexan.h"
#include "schema/tests/schema_test_util.h"

#include <gtest/gtest.h>

namespace {

using schematest::line;
using schematest::parseOne;
using Strings = std::vector<std::string>;

// Checks the three definition classes from text to object and back. The helpers at, oc and orv
// each parse one definition whose text starts after the keyword, report success through ok and, on
// request, the token the lexer stands on afterwards. The tests use that token to show where a
// definition ended and whether reading could go on from there. Round trips write a parsed object
// with line, cut the keyword off, parse the rest and compare both objects. Expected lines and
// printouts are compared to the last blank, so a change in spacing shows up here.
Attribute at(const std::string &text, bool *ok, int *current = nullptr) {
  return parseOne<Attribute>("attributetypes", text, ok, current);
}
ObjectClass oc(const std::string &text, bool *ok, int *current = nullptr) {
  return parseOne<ObjectClass>("objectclasses", text, ok, current);
}
ORVAttribute orv(const std::string &text, bool *ok, int *current = nullptr) {
  return parseOne<ORVAttribute>("ORVAttributetypes", text, ok, current);
}

TEST(AttributeType, ParsesTheElements) {
  bool ok;
  int cur;
  // The word after the closing parenthesis is there to show that parsing ends one token further
  // on, at an ID. The elements not given must come out as defaults: usage userApplications,
  // modifiable by users, not single-valued.
  Attribute a = at("=( 2.5.4.3 NAME ( 'cn' 'commonName' ) SUP name ) next\n", &ok, &cur);
  EXPECT_TRUE(ok);
  EXPECT_EQ(SCHEMA_TOKEN_ID, cur);  // the token after ")"
  EXPECT_EQ("2.5.4.3", a.getOid());
  EXPECT_EQ((Strings{"cn", "commonName"}), a.getNames());
  EXPECT_EQ((Strings{"name"}), a.getSuperior());
  EXPECT_EQ("userApplications", a.getUsage());
  EXPECT_TRUE(a.isUserModifiable());
  EXPECT_FALSE(a.isSingleValue());

  // Uses the remaining elements in one definition. The bound {32768} stays part of the syntax
  // text, and NO-USER-MODIFICATION turns off a flag that is on by default.
  a = at("=( 1.2.3 NAME 'x' DESC 'd' OBSOLETE EQUALITY caseIgnoreMatch ORDERING 2.5.13.3 "
         "SUBSTR caseIgnoreSubstringsMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} "
         "SINGLE-VALUE COLLECTIVE NO-USER-MODIFICATION USAGE directoryOperation )\n",
         &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ("d", a.getDescription());
  EXPECT_TRUE(a.isObsolete());
  EXPECT_EQ("caseIgnoreMatch", a.getEquality());
  EXPECT_EQ("2.5.13.3", a.getOrdering());
  EXPECT_EQ("caseIgnoreSubstringsMatch", a.getSubstr());
  EXPECT_EQ("1.3.6.1.4.1.1466.115.121.1.15{32768}", a.getSyntax());
  EXPECT_TRUE(a.isSingleValue());
  EXPECT_TRUE(a.isCollective());
  EXPECT_FALSE(a.isUserModifiable());
  EXPECT_EQ("directoryOperation", a.getUsage());

  // An exact repeat of a name is dropped but a different spelling is kept, so three names become
  // two. DESC does not take the number 42, and the description stays empty.
  a = at("=( 1.2.3 NAME ( 'cn' 'cn' 'CN' ) DESC 42 )\n", &ok);
  EXPECT_EQ((Strings{"cn", "CN"}), a.getNames());
  EXPECT_EQ("", a.getDescription());
  EXPECT_EQ("1.2.3", a.getOid());  // the stray number does not become the OID
}

TEST(AttributeType, KeepsWhatEarlierReleasesLost) {
  bool ok;
  // Extensions never replace the OID, wherever they stand.
  Attribute a = at("=( 1.2.3 NAME 'x' SYNTAX 1.2 X-ORIGIN 'y' )\n", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ("1.2.3", a.getOid());
  EXPECT_EQ("1.2", a.getSyntax());
  // The whole X-ORIGIN list has to be skipped: neither of its quoted texts may join the names, and
  // SYNTAX after it must still be read.
  a = at("=( 1.2.3 NAME 'x' X-ORIGIN ( 'RFC 1' 'y' ) SYNTAX 1.2 )\n", &ok);
  EXPECT_EQ("1.2.3", a.getOid());
  EXPECT_EQ((Strings{"x"}), a.getNames());
  EXPECT_EQ("1.2", a.getSyntax());
  // Several superiors in a list.
  a = at("=( 1.2.3 NAME 'x' SUP ( a $ b ) )\n", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ("1.2.3", a.getOid());
  EXPECT_EQ((Strings{"a", "b"}), a.getSuperior());
  // A quoted name that spells a keyword keeps its spelling.
  a = at("=( 1.2.3 NAME ( 'attributeTypes' 'SUP' ) )\n", &ok);
  EXPECT_EQ((Strings{"attributeTypes", "SUP"}), a.getNames());
  // A single name followed by ")" ends the definition there.
  int cur;
  // The current token is the keyword of the second definition, so nothing of that one has been
  // used up.
  a = at("=( 1.2.3 NAME 'x' )\nattributetypes=( 1.2.4 NAME 'y' )\n", &ok, &cur);
  EXPECT_TRUE(ok);
  EXPECT_EQ((Strings{"x"}), a.getNames());
  EXPECT_EQ(SCHEMA_TOKEN_ATTRIBUTETYPES, cur);
}

TEST(AttributeType, EndsOfADefinition) {
  bool ok;
  int cur;
  // The closing parenthesis is missing. The next keyword ends the definition with false and
  // remains the current token, so a reader can carry on with the following definition.
  at("=( 1.2.3 NAME 'a' SYNTAX 1.2\nattributetypes=( 1.2.4 )\n", &ok, &cur);
  EXPECT_FALSE(ok);
  EXPECT_EQ(SCHEMA_TOKEN_ATTRIBUTETYPES, cur);
  // Here the input ends instead, first after a complete element and then inside a name list.
  at("=( 1.2.3 NAME 'a' SYNTAX 1.2\n", &ok);
  EXPECT_FALSE(ok);
  at("=( 1.2.3 NAME ( 'a' 'b'", &ok);
  EXPECT_FALSE(ok);
  // A bound that is not a number makes the whole definition fail.
  at("=( 1.2.3 SYNTAX 1.2{x} )\n", &ok);
  EXPECT_FALSE(ok);
  // In the form with braces, the closing brace ends the definition successfully even without a
  // parenthesis before it, and it stays the current token.
  Attribute a = at("{ ( 1.2.3 NAME 'a' COLLECTIVE }\n", &ok, &cur);
  EXPECT_TRUE(ok);
  EXPECT_EQ('}', cur);
  EXPECT_TRUE(a.isCollective());
  // An attribute without names must give empty strings rather than read from an empty list.
  EXPECT_EQ("", Attribute().getFirstName());
  EXPECT_EQ("", Attribute().getFirstNameLower());
}

TEST(AttributeType, WrittenLineAndRoundTrip) {
  bool ok;
  // An attribute type puts even a single name in parentheses, as the second line below shows,
  // while an object class writes it bare. USAGE is written although the input left it out.
  Attribute cn = at("=( 2.5.4.3 NAME ( 'cn' 'commonName' ) DESC 'common name' SUP name )\n", &ok);
  EXPECT_EQ("attributetypes=( 2.5.4.3 NAME ( 'cn' 'commonName'  )  DESC 'common name' SUP name "
            "USAGE userApplications  )\n",
            line(cn));
  Attribute x = at("=( 1.2.3 NAME 'x' SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} SINGLE-VALUE )\n",
                   &ok);
  EXPECT_EQ("attributetypes=( 1.2.3 NAME ( 'x'  ) SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{32768} "
            "SINGLE-VALUE USAGE userApplications  )\n",
            line(x));
  // The description in the second definition carries bytes beyond ASCII, parentheses and a dollar
  // sign, which must pass through as plain text. Its literal is split after \x9f because the e
  // that follows is a hex digit and would become part of the escape.
  const char *defs[] = {
      "=( 2.5.4.3 NAME ( 'cn' 'commonName' ) DESC 'common name' SUP name )\n",
      "=( 1.2.3 NAME 'x' DESC 'Gr\xc3\xbc\xc3\x9f" "e (a) $b' OBSOLETE SUP ( a $ b $ c ) "
      "EQUALITY e ORDERING o SUBSTR s SYNTAX 1.2{5} SINGLE-VALUE COLLECTIVE "
      "NO-USER-MODIFICATION USAGE dSAOperation )\n",
      "=( 1.2.4 )\n",
  };
  for (const char *d : defs) {
    Attribute first = at(d, &ok);
    ASSERT_TRUE(ok) << d;
    std::string written = line(first);
    // The keyword is cut off because at supplies it separately; the remaining text starts with
    // "=(" like the definitions above.
    Attribute again = at(written.substr(std::string("attributetypes").size()), &ok);
    ASSERT_TRUE(ok) << written;
    EXPECT_TRUE(first.attrsEqual(again)) << written;
    // attrsEqual ignores the case and order of superiors, so they are also compared directly,
    // which catches a changed spelling or sequence.
    EXPECT_EQ(first.getSuperior(), again.getSuperior()) << written;
    EXPECT_EQ(written, line(again));
  }
}

TEST(AttributeType, EqualityAndReportText) {
  bool ok;
  Attribute a = at("=( 2.5.4.3 NAME ( 'cn' 'commonName' ) )\n", &ok);
  EXPECT_EQ("OID --> 2.5.4.3\nName --> cn, commonName\n\n", a.getOidAndName());
  // Without names the label stays and nothing follows it.
  EXPECT_EQ("OID --> 1\nName --> \n\n", at("=( 1 )\n", &ok).getOidAndName());
  // Each pair is parsed and compared in the order given. Names ignore case, but the OID does not,
  // and two blanks in a description differ from one. The repeated name 'a' is stored once, giving
  // one name against two, so that pair is unequal. Superiors keep repeats: a and a against a and b
  // are two each, and everything on the left is found on the right, so they count as equal.
  // Leaving out USAGE means userApplications, which is not x.
  struct Pair {
    const char *a, *b;
    bool equal;
  } pairs[] = {
      {"( 1 NAME 'CN' )", "( 1 NAME 'cn' )", true},
      {"( cnOID NAME 'x' )", "( CNOID NAME 'x' )", false},
      {"( 1 DESC 'a b' )", "( 1 DESC 'a  b' )", false},
      {"( 1 NAME ( 'a' 'a' ) )", "( 1 NAME ( 'a' 'b' ) )", false},  // repeated names are kept once
      {"( 1 SUP ( a $ a ) )", "( 1 SUP ( a $ b ) )", true},        // equal as counted sets
      {"( 1 SUP ( a $ b ) )", "( 1 SUP ( B $ A ) )", true},
      {"( 1 SINGLE-VALUE )", "( 1 )", false},
      {"( 1 USAGE x )", "( 1 )", false},
  };
  for (const Pair &p : pairs) {
    Attribute x = at(std::string("=") + p.a + "\n", &ok);
    Attribute y = at(std::string("=") + p.b + "\n", &ok);
    EXPECT_EQ(p.equal, x.attrsEqual(y)) << p.a << " / " << p.b;
  }
}

TEST(AttributeType, Printout) {
  bool ok;
  Attribute a = at("=( 1.2 NAME ( 'a' 'b' ) SUP c EQUALITY e )\n", &ok);
  // Capturing has to start before dump writes to standard output, and GetCapturedStdout ends it.
  // Each name is followed by a blank, hence the blank before the line break after "a b".
  testing::internal::CaptureStdout();
  a.dump();
  EXPECT_EQ("oid --> 1.2\nnames --> a b \ndescription --> \nequality --> e\nsyntax --> \n"
            "ordering --> \nsubstr --> \nsuperior --> c \nusage --> userApplications\n",
            testing::internal::GetCapturedStdout());
}

TEST(ObjectClassDef, ParsesTheElements) {
  bool ok;
  ObjectClass p = oc("=( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) "
                     "MAY ( userPassword $ telephoneNumber ) )\n",
                     &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ("2.5.6.6", p.getOid());
  EXPECT_EQ((Strings{"person"}), p.getNames());
  EXPECT_EQ((Strings{"top"}), p.getSuperior());
  // parse stores the token itself as the kind, so this number and the 1006 below tie the test to
  // the values of the STRUCTURAL and AUXILIARY tokens.
  EXPECT_EQ(1009, p.getStructuralType());
  EXPECT_EQ((Strings{"sn", "cn"}), p.getReqAttrs());
  EXPECT_EQ((Strings{"userPassword", "telephoneNumber"}), p.getOptAttrs());

  // An object class keeps a repeated name, where an attribute type drops it. Of two kind words the
  // later one wins, and MUST accepts a single name without parentheses.
  ObjectClass c = oc("=( 1 NAME ( 'a' 'a' ) SUP ( top $ person ) STRUCTURAL AUXILIARY MUST cn )\n",
                     &ok);
  EXPECT_EQ((Strings{"a", "a"}), c.getNames());
  EXPECT_EQ((Strings{"top", "person"}), c.getSuperior());
  EXPECT_EQ(1006, c.getStructuralType());
  EXPECT_EQ((Strings{"cn"}), c.getReqAttrs());
}

TEST(ObjectClassDef, KeepsWhatEarlierReleasesLost) {
  bool ok;
  // Numeric OIDs in SUP and MUST must go to their own lists and leave the definition's OID alone.
  // The MAY list names two attributes that are spelled like section keywords and must be taken as
  // ordinary names.
  ObjectClass c = oc("=( 1.2 SUP 2.5.6.0 MUST ( 2.5.4.3 $ cn ) MAY ( objectClasses $ "
                     "attributeTypes ) X-ORIGIN 'RFC 4512' )\n",
                     &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ("1.2", c.getOid());
  EXPECT_EQ((Strings{"2.5.6.0"}), c.getSuperior());
  EXPECT_EQ((Strings{"2.5.4.3", "cn"}), c.getReqAttrs());
  EXPECT_EQ((Strings{"objectClasses", "attributeTypes"}), c.getOptAttrs());
  // A list not closed before the next definition ends this one with false.
  int cur;
  // The current token shows that the list reader stopped at the second keyword and did not swallow
  // it as another attribute.
  oc("=( 1.2 NAME 'a' MAY ( b $ c\nobjectclasses=( 1.3 )\n", &ok, &cur);
  EXPECT_FALSE(ok);
  EXPECT_EQ(SCHEMA_TOKEN_OBJECTCLASSES, cur);
}

TEST(ObjectClassDef, EndsOfADefinition) {
  bool ok;
  int cur;
  // Fails on the brace right after the OID, which opens a bound that is not a number.
  oc("=( 1.2.3{x )\n", &ok);
  EXPECT_FALSE(ok);
  oc("=( 1.2 NAME ( 'a'", &ok);
  EXPECT_FALSE(ok);
  // An opening parenthesis where an element is expected ends the definition with success and stays
  // the current token.
  oc("{ ( 1.2 NAME 'a' ( 1.3 ) }\n", &ok, &cur);
  EXPECT_TRUE(ok);
  EXPECT_EQ('(', cur);
  EXPECT_EQ("", ObjectClass().getFirstName());
}

TEST(ObjectClassDef, WrittenLinesAndRoundTrip) {
  bool ok;
  // SUP is given as a bare name and written back as a list in parentheses. The name is written
  // without them because there is only one.
  ObjectClass p = oc("=( 2.5.6.6 NAME 'person' SUP top STRUCTURAL MUST ( sn $ cn ) "
                     "MAY ( userPassword ) )\n",
                     &ok);
  EXPECT_EQ("objectclasses=( 2.5.6.6 NAME 'person' SUP ( top ) STRUCTURAL MUST ( sn $ cn ) "
            "MAY ( userPassword ) )\n",
            line(p));
  ObjectClass top = oc("=( 2.5.6.0 NAME 'top' DESC 'top of the superclass chain' ABSTRACT "
                       "MUST objectClass )\n",
                       &ok);
  // The two blanks before DESC are expected: the name is followed by one and DESC is preceded by
  // another.
  EXPECT_EQ("objectclasses=( 2.5.6.0 NAME 'top'  DESC 'top of the superclass chain' ABSTRACT "
            "MUST ( objectClass ) )\n",
            line(top));
  // With nothing but an OID, NAME is written without a value and the kind falls back to
  // STRUCTURAL. The same definition is in the round trip below, which shows that an empty NAME can
  // be read again.
  ObjectClass bare = oc("=( 1.2.4 )\n", &ok);
  EXPECT_EQ("objectclasses=( 1.2.4 NAME STRUCTURAL )\n", line(bare));
  const char *defs[] = {
      "=( 1.2.4 )\n",
      "=( 1.2.5 NAME ( 'a' 'b' ) DESC 'x' OBSOLETE SUP ( top $ 2.5.6.6 ) AUXILIARY MUST ( c ) "
      "MAY ( d $ 2.5.4.3 ) )\n",
  };
  for (const char *d : defs) {
    ObjectClass first = oc(d, &ok);
    std::string written = line(first);
    ObjectClass again = oc(written.substr(std::string("objectclasses").size()), &ok);
    ASSERT_TRUE(ok) << written;
    EXPECT_TRUE(first.objsEqual(again)) << written;
    // Comparing the text as well catches differences objsEqual ignores, such as the order or case
    // of a list.
    EXPECT_EQ(written, line(again));
  }
}

TEST(ObjectClassDef, EqualityAndPrintout) {
  bool ok;
  // a and b differ in the case and order of MAY and are equal; c has two superiors where a has
  // none.
  ObjectClass a = oc("=( 1 MAY ( cn $ sn ) )\n", &ok);
  ObjectClass b = oc("=( 1 MAY ( SN $ CN ) )\n", &ok);
  ObjectClass c = oc("=( 1 SUP ( top $ x ) MAY ( cn $ sn ) )\n", &ok);
  EXPECT_TRUE(a.objsEqual(b));
  EXPECT_FALSE(a.objsEqual(c));
  // Without a kind word an object class is structural, so it differs from an abstract one.
  EXPECT_FALSE(oc("=( 1 ABSTRACT )\n", &ok).objsEqual(oc("=( 1 )\n", &ok)));
  testing::internal::CaptureStdout();
  c.dump();
  EXPECT_EQ("\n\noid --> 1\nnames --> \ndescription --> \nsuperior --> top x \n"
            "structural type --> STRUCTURAL\nObsolete --> NO\nrequired Attrs --> \n"
            "optional Attrs --> cn sn \n\n\n",
            testing::internal::GetCapturedStdout());
}

TEST(StoreRecord, ParsesAndWrites) {
  bool ok;
  // No blank is needed between DBNAME and the parenthesis, and both identical column names are
  // kept.
  ORVAttribute r = orv("=( 2.5.4.3 DBNAME( 'CN' 'CN' ) ACCESS-CLASS normal LENGTH 256 "
                       "EQUALITY ORDERING SUBSTR APPROX )\n",
                       &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ("2.5.4.3", r.getOid());
  EXPECT_EQ((Strings{"CN", "CN"}), r.getDbNames());
  EXPECT_EQ("256", r.getLength());
  EXPECT_TRUE(r.hasEqualityIndex() && r.hasOrderingIndex() && r.hasSubstrIndex() &&
              r.hasApproxIndex());
  EXPECT_FALSE(r.hasReverseIndex());
  EXPECT_EQ("ORVAttributetypes=( 2.5.4.3 DBNAME ( 'CN' 'CN'  ) ACCESS-CLASS normal LENGTH 256 "
            "EQUALITY ORDERING SUBSTR APPROX )\n",
            line(r));
  EXPECT_EQ("OID --> 2.5.4.3\nName --> CN, CN\n\n", r.getOidAndName());
  // LENGTH 0 is not written back, while the default access class is, although the input does not
  // mention it.
  EXPECT_EQ("ORVAttributetypes=( 1.2.3 ACCESS-CLASS normal )\n",
            line(*std::make_unique<ORVAttribute>(orv("=( 1.2.3 LENGTH 0 )\n", &ok))));

  // The name list is not closed before LENGTH. The names read so far are kept, LENGTH is still
  // taken as the next element, and the single closing parenthesis ends the definition.
  r = orv("=( 1.2 ACCESS-CLASS sensitive REVERSE DBNAME ( 'a' 'b' LENGTH 64 )\n", &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ((Strings{"a", "b"}), r.getDbNames());
  EXPECT_EQ("64", r.getLength());
  EXPECT_EQ("sensitive", r.getAccessClass());
  EXPECT_TRUE(r.hasReverseIndex());
  // NAME and DESC do not belong here; their texts do not become the OID.
  r = orv("=( 1.2 NAME 'n' DESC 'd' )\n", &ok);
  EXPECT_EQ("1.2", r.getOid());
  // Input that ends inside the name list fails, unlike the unclosed list above that is followed by
  // another element.
  orv("=( 1.2 DBNAME ( 'a'", &ok);
  EXPECT_FALSE(ok);

  // 17 is the length of "ORVAttributetypes", which orv passes on its own.
  ORVAttribute again = orv(line(r).substr(17), &ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(r.orvAttrsEqual(again));
}

TEST(StoreRecord, EqualityAndPrintout) {
  bool ok;
  // Column names are compared without regard to case, and repeats count on both sides.
  EXPECT_TRUE(orv("=( 1 DBNAME ( 'CN' 'CN' ) )\n", &ok)
                  .orvAttrsEqual(orv("=( 1 DBNAME ( 'cn' 'cn' ) )\n", &ok)));
  // Lengths are compared as text, so a leading zero makes two records unequal.
  EXPECT_FALSE(orv("=( 1 LENGTH 256 )\n", &ok).orvAttrsEqual(orv("=( 1 LENGTH 0256 )\n", &ok)));
  // Shows the defaults in the printout: access class normal, length 0 and NO for the index kinds
  // not named.
  ORVAttribute r = orv("=( 1 DBNAME ( 'A' ) SUBSTR )\n", &ok);
  testing::internal::CaptureStdout();
  r.dump();
  EXPECT_EQ("oid --> 1\naccessClass --> normal\nlength --> 0\nequality --> NO\nordering --> NO\n"
            "substr --> YES\napprox --> NO\nreverse --> NO\nnames--> A \n",
            testing::internal::GetCapturedStdout());
}

} // namespace
