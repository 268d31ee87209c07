// values_test.cpp - value copies, the duplicate-free value set, attributes
// and the sorted attribute list.
#include "config/model/ldif_attribute.h"
#include "config/tests/test_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using cfgtest::innermost;
using cfgtest::raised;

// Gives the values in the set's own order and in the form str() prints, so one comparison checks
// content, order and canonical spelling.
std::vector<std::string> texts(const LDIF_Values &set) {
  std::vector<std::string> out;
  for (const LDIF_Value &v : set.values)
    out.push_back(v.str());
  return out;
}

// The names come back as plain std::string, whose comparison respects case. A test can therefore
// see which spelling survived a merge.
std::vector<std::string> names(const LDIF_Attributes &list) {
  std::vector<std::string> out;
  for (const LDIF_Attribute &a : list.attrs)
    out.push_back(a.name);
  return out;
}

using V = std::vector<std::string>;

TEST(LdifValue, CopiesOwnTheirBinaryFormAndDn) {
  // The source lives on the heap so that it can be destroyed before the copy is read. A copy that
  // shared the buffer would fail the address check and then read freed memory.
  auto port = std::make_unique<LDIF_Value>(getAttrType("orv-slapdPort"), "389", nullptr);
  LDIF_Value copy = *port;
  ASSERT_NE(copy.binary, nullptr);
  EXPECT_NE(copy.binary.get(), port->binary.get());
  port.reset();
  int32_t n = 0;
  // The binary form of this integer type is four bytes in the host's byte order. memcpy reads it
  // without assuming anything about the buffer's alignment.
  std::memcpy(&n, copy.binary.get(), 4);
  EXPECT_EQ(n, 389);
  EXPECT_EQ(copy.binaryLength, 4);

  auto dn = std::make_unique<LDIF_Value>(getAttrType("orv-slapdSuffix"), "o=x", nullptr);
  // The target starts out with another type and text, so the assignment has to replace the type as
  // well as bring its own parsed DN.
  LDIF_Value dnCopy(getAttrType("cn"), "y", nullptr);
  dnCopy = *dn;
  ASSERT_NE(dnCopy.dn, nullptr);
  EXPECT_NE(dnCopy.dn.get(), dn->dn.get());
  dn.reset();
  EXPECT_EQ(dnCopy.dn->str(), "o=x");
  EXPECT_EQ(dnCopy.attrType, getAttrType("orv-slapdSuffix"));
}

TEST(LdifValue, InconsistentValuesAreNotCopied) {
  LDIF_Value v(getAttrType("orv-slapdPort"), "389", nullptr);
  // Only the buffer goes; binaryLength still says 4. The copy constructor refuses a length without
  // a buffer, and further down the reverse case, a buffer whose length is 0.
  v.binary.reset();
  LDIF_Exception e = raised([&] { LDIF_Value c = v; });
  EXPECT_EQ(e.ldapErr, 80);
  EXPECT_EQ(e.msg, "Invalid LDIF_Value detected: binaryLength != 0");
  v.setBinary("abcd", 4);
  v.binaryLength = 0;
  e = raised([&] { LDIF_Value c = v; });
  EXPECT_EQ(e.msg, "Invalid LDIF_Value detected: binaryLength < 1");
  EXPECT_EQ(e.attrName, "orv-slapdPort");

  // Without a type neither constructor can build a value. The text form reports the text it was
  // given, while the binary form reports the word "binary" in place of the bytes.
  LDIF_Exception n = raised([] { LDIF_Value x(nullptr, "a", nullptr); });
  EXPECT_EQ(n.msg, "Illegal LDIF_Value( string ) constructor: attrType undefined");
  EXPECT_EQ(n.attrValue, "a");
  n = raised([] { LDIF_Value x(nullptr, "a", 1, nullptr); });
  EXPECT_EQ(n.msg, "Illegal LDIF_Value( binary ) constructor: attrType undefined");
  EXPECT_EQ(n.attrValue, "binary");

  // The type is copied to a local so that clearing its function pointers cannot disturb the shared
  // definition of cn. The value is built first, while the pointers are still set, and sees the
  // change because it refers to the type by address.
  _AttrType broken = *getAttrType("cn");
  LDIF_Value b(&broken, "x", nullptr);
  broken.toStr = nullptr;
  broken.match = nullptr;
  EXPECT_EQ(raised([&] { b.str(); }).msg, "Invalid LDIF_Value detected: attrType->toStr == NULL");
  EXPECT_EQ(raised([&] { b.compare(b); }).msg,
            "Invalid LDIF_Value detected: attrType->match == NULL");
}

TEST(LdifValue, RefusalsNameTheValueAndItsType) {
  // 70000 is a well-formed integer, so it fails on range (1015) and not on syntax (1016, as for
  // "x"). The outer exception adds the attribute name, the text and the type; the reason itself is
  // found one level down, in cause.
  LDIF_Exception e = raised([] { LDIF_Value v(getAttrType("orv-slapdPort"), "70000", nullptr); });
  EXPECT_EQ(e.ldapErr, 21);
  EXPECT_EQ(e.extErr, 1015);
  EXPECT_EQ(e.attrName, "orv-slapdPort");
  EXPECT_EQ(e.attrValue, "70000");
  EXPECT_EQ(e.attrType, getAttrType("orv-slapdPort"));
  ASSERT_NE(e.cause, nullptr) << "the syntax's own exception is the cause";
  EXPECT_EQ(e.cause->msg, "Integer value out of range");
}

// What counts as a duplicate depends on the attribute type. objectclass ignores case, so "TOP" is
// dropped and the first spelling stays; charset respects it, so "abc" and "ABC" are both kept.
// Removal uses the same match, and a value that is not there is ignored.
TEST(LdifValues, DuplicatesAndLetterCase) {
  LDIF_Values cis("objectclass", nullptr);
  cis += std::string("top");
  cis += std::string("top");
  cis += std::string("TOP");
  cis += std::string("container");
  EXPECT_EQ(texts(cis), (V{"top", "container"}));
  cis -= "CONTAINER";
  EXPECT_EQ(texts(cis), (V{"top"}));
  cis -= "absent";
  EXPECT_EQ(texts(cis), (V{"top"}));

  LDIF_Values ces("charset", nullptr);
  ces += std::string("abc");
  ces += std::string("ABC");
  ces -= "Abc";
  EXPECT_EQ(texts(ces), (V{"abc", "ABC"}));

  // An empty name falls back to defaultAttrType, which keeps values that differ only in case.
  LDIF_Values unnamed("", nullptr);
  EXPECT_EQ(unnamed.attrType, defaultAttrType);
  unnamed += std::string("a");
  unnamed += std::string("A");
  EXPECT_EQ(texts(unnamed), (V{"a", "A"}));
}

TEST(LdifValues, TextFormAndCanonicalValues) {
  // DN values are matched as DNs: "cn=a, o=x" equals "CN=A,O=X" despite its case and spacing, so
  // it adds nothing. The printed form has one space after the comma but keeps the letter case of
  // the first value.
  LDIF_Values suffix("orv-slapdSuffix", nullptr);
  suffix += std::string("CN=A,O=X");
  suffix += std::string("o=y");
  suffix += std::string("cn=a, o=x");
  EXPECT_EQ(suffix.str(), "orv-slapdSuffix: CN=A, O=X\norv-slapdSuffix: o=y\n");
  EXPECT_EQ(LDIF_Values("cn", nullptr).str(), "");

  // Integers are compared and printed by number: "+007" becomes 7, which makes the second value a
  // duplicate. The set prints the name as the caller spelled it.
  LDIF_Values workers("ORV-slapdWorkers", nullptr);
  workers += std::string("+007");
  workers += std::string("7");
  EXPECT_EQ(workers.str(), "ORV-slapdWorkers: 7\n");
}

TEST(LdifValues, RefusedTextsRaiseAndChangeNothing) {
  LDIF_Values ints("orv-slapdWorkers", nullptr);
  // Searching an empty set returns end() without checking the text. Once the set holds a value,
  // the same kind of search raises 1016, because the text must be parsed to be compared.
  EXPECT_EQ(ints.find("not a number"), ints.values.end()) << "nothing to compare with";
  LDIF_Exception e = raised([&] { ints += std::string("x"); });
  EXPECT_EQ(e.extErr, 1016);
  EXPECT_TRUE(ints.values.empty());
  // One good value is stored so that the next refusal can be seen to leave existing content alone,
  // not just an empty set.
  ints += std::string("3");
  e = raised([&] { ints.find("x"); });
  EXPECT_EQ(e.extErr, 1016);
  e = raised([&] { ints += std::string("y"); });
  EXPECT_EQ(e.extErr, 1016);
  EXPECT_EQ(e.attrType, ints.attrType);
  EXPECT_EQ(texts(ints), (V{"3"}));
  // The chain names the set, the value and the syntax.
  int depth = 0;
  for (const LDIF_Exception *p = &e; p; p = p->cause.get())
    ++depth;
  // Set, value and syntax each add a link, so at least three are needed. The test leaves room for
  // more.
  EXPECT_GE(depth, 3);
  EXPECT_EQ(innermost(e).msg, "Value is not valid integer syntax");
}

TEST(LdifValues, AssignmentAndMerging) {
  LDIF_Values a("cn", nullptr), b("orv-slapdWorkers", nullptr);
  a += std::string("x");
  b += std::string("1");
  b += std::string("2");
  // Assignment takes over the name, the type and the values; nothing of the former cn set remains.
  a = b;
  EXPECT_EQ(a.name, "orv-slapdWorkers");
  EXPECT_EQ(a.attrType, b.attrType);
  EXPECT_EQ(texts(a), (V{"1", "2"}));

  LDIF_Values c("orv-slapdWorkers", nullptr);
  c += std::string("2");
  // Merging appends only what is new, in the source's order: {2} and {1, 2} give {2, 1}.
  c += b;
  EXPECT_EQ(texts(c), (V{"2", "1"}));
  // Under cn the text stays "0003"; added to the integer set it becomes 3, so a value's own type
  // does not travel with it.
  LDIF_Value v(getAttrType("cn"), "0003", nullptr);
  c += v; // rebuilt under the set's type
  EXPECT_EQ(texts(c), (V{"2", "1", "3"}));
}

TEST(LdifAttribute, BuiltFromNamesAndLines) {
  LDIF_Attribute empty(nullptr, "cn");
  EXPECT_TRUE(empty.values.values.empty());
  EXPECT_EQ(empty.str(), "");

  LDIF_Line dnLine;
  // A dn line names an entry and is no attribute, so the constructor refuses it with 80 and 1000.
  dnLine.kind = LDIF_Line::dn;
  dnLine.name = "dn";
  LDIF_Exception e = raised([&] { LDIF_Attribute a(nullptr, dnLine); });
  EXPECT_EQ(e.ldapErr, 80);
  EXPECT_EQ(e.extErr, 1000);
  EXPECT_EQ(e.msg, "Illegal constructor LDIF_Attribute( LDIF_Line::dn );");
  LDIF_Line odd;
  // 9 is cast in as a kind the constructor has no name for, to reach its UNKNOWN message.
  odd.kind = static_cast<LDIF_Line::Type>(9);
  EXPECT_EQ(raised([&] { LDIF_Attribute a(nullptr, odd); }).msg,
            "Illegal constructor LDIF_Attribute( LDIF_Line::UNKNOWN );");

  LDIF_Line line;
  line.kind = LDIF_Line::attribute;
  line.name = "orv-slapdPort";
  line.value = "";
  EXPECT_EQ(raised([&] { LDIF_Attribute a(nullptr, line); }).extErr, 1016)
      << "an empty value goes through the syntax too";
  // The same line with its empty value is accepted once the name is description: whether empty is
  // valid is up to the type's syntax. The comment is printed ahead of the attribute's lines.
  line.name = "description";
  LDIF_Comment note;
  LDIF_Line c;
  c.kind = LDIF_Line::comment;
  c.value = "# about it";
  note += c;
  LDIF_Attribute desc(nullptr, line, note);
  EXPECT_EQ(desc.str(), "# about it\ndescription: \n");
}

TEST(LdifAttribute, MergingSameNamesOnly) {
  LDIF_Attribute a(nullptr, "objectclass", "top");
  LDIF_Comment ca, cb;
  LDIF_Line l;
  l.kind = LDIF_Line::comment;
  l.value = "# first";
  ca += l;
  l.value = "# second";
  cb += l;
  a += ca;
  LDIF_Attribute b(nullptr, "objectClass", "TOP");
  b += std::string("container");
  b += cb;
  // The names differ only in case, so b merges: its comment follows a's, "TOP" is a duplicate of
  // "top", and "container" is added under a's spelling of the name.
  a += b;
  EXPECT_EQ(a.str(), "# first\n# second\nobjectclass: top\nobjectclass: container\n");
  LDIF_Attribute other(nullptr, "cn", "z");
  // An attribute of another name is ignored without an exception, and a keeps its two values.
  a += other;
  EXPECT_EQ(texts(a.values), (V{"top", "container"}));
  EXPECT_TRUE(a == "OBJECTCLASS");
  EXPECT_TRUE(a == std::string("objectClass"));
  EXPECT_TRUE(other < a);
}

TEST(LdifAttributes, SortedInsertionMergesEqualNames) {
  LDIF_Attributes list;
  list += LDIF_Attribute(nullptr, "b", "1");
  list += LDIF_Attribute(nullptr, "A", "2");
  list += LDIF_Attribute(nullptr, "c", "3");
  EXPECT_EQ(names(list), (V{"A", "b", "c"}));
  // "B" finds "b" without regard to case, so the list gains a value and not an entry. The first
  // spelling and the sorted position stay as they were.
  list += LDIF_Attribute(nullptr, "B", "4");
  EXPECT_EQ(names(list), (V{"A", "b", "c"}));
  EXPECT_EQ(texts(list.find("b")->values), (V{"1", "4"}));
  EXPECT_EQ(list.str(), "A: 2\nb: 1\nb: 4\nc: 3\n");

  LDIF_Attributes oc;
  oc += LDIF_Attribute(nullptr, "objectclass", "top");
  oc += LDIF_Attribute(nullptr, "objectClass", "top");
  oc += LDIF_Attribute(nullptr, "OBJECTCLASS", "other");
  ASSERT_EQ(oc.attrs.size(), 1u);
  EXPECT_EQ(oc.attrs[0].name, std::string("objectclass"));
  EXPECT_EQ(texts(oc.attrs[0].values), (V{"top", "other"}));
}

TEST(LdifAttributes, FindAndRemove) {
  LDIF_Attributes list;
  EXPECT_EQ(list.find("a"), list.attrs.end());
  list += LDIF_Attribute(nullptr, "orv-slapdPort", "389");
  for (const char *n : {"cn", "description", "objectclass"})
    list += LDIF_Attribute(nullptr, n, "x");
  EXPECT_EQ(list.find("OBJECTCLASS")->name, std::string("objectclass"));
  // The order is cn, description, objectclass, orv-slapdPort ("ob" before "or"), so these lookups
  // reach the last and the first element, where a binary search most easily goes wrong.
  EXPECT_EQ(list.find("ORV-SLAPDPORT"), list.attrs.end() - 1);
  EXPECT_EQ(list.find("CN"), list.attrs.begin());
  // The three misses fall after the last name, before the first, and between description and
  // objectclass. In the last two cases the place found by order holds another name, so equality
  // has to be checked as well.
  EXPECT_EQ(list.find("zzz"), list.attrs.end());
  EXPECT_EQ(list.find("aaa"), list.attrs.end());
  EXPECT_EQ(list.find("dx"), list.attrs.end());
  // Removal goes by name alone: the operand has no values and other letter case, yet the stored
  // description goes with its value.
  list -= LDIF_Attribute(nullptr, "Description");
  EXPECT_EQ(names(list), (V{"cn", "objectclass", "orv-slapdPort"}));
  list -= LDIF_Attribute(nullptr, "absent");
  EXPECT_EQ(list.attrs.size(), 3u);
}

TEST(LdifAttributes, MergingTwoLists) {
  LDIF_Attributes mine, theirs;
  for (const char *n : {"c", "e", "g"})
    mine += LDIF_Attribute(nullptr, n, "m");
  // The names are chosen to fall before the first of mine (a, b), between two (d, f), on an equal
  // one (C, G) and after the last (h, i), so each path of a merge is taken.
  for (const char *n : {"a", "b", "C", "d", "f", "G", "h", "i"})
    theirs += LDIF_Attribute(nullptr, n, "t");
  mine += theirs;
  EXPECT_EQ(names(mine), (V{"a", "b", "c", "d", "e", "f", "g", "h", "i"}));
  // For a shared name the receiving list's values come first; e, present only in mine, is
  // unchanged.
  EXPECT_EQ(texts(mine.find("c")->values), (V{"m", "t"}));
  EXPECT_EQ(texts(mine.find("e")->values), (V{"m"}));
  EXPECT_EQ(texts(mine.find("g")->values), (V{"m", "t"}));
  LDIF_Attributes none;
  // An empty receiver has nothing to compare against and must take over the whole list.
  none += mine;
  EXPECT_EQ(names(none), names(mine));
}

} // namespace
