// line_test.cpp - logical lines: kinds, names and values, continuation
// lines, carriage returns, "::" values, invalid lines, line numbers, and
// comment blocks; read from memory and from a real file.
#include "config/model/ldif_line.h"
#include "config/tests/test_env.h"
#include "tests/support/test_util.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cfgtest::raised;

struct Read {
  LDIF_Line::Type kind;
  std::string name, value;
  bool valid;
  int lineNumber, last;
};

std::vector<Read> readAll(std::istream &in) {
  std::vector<Read> out;
  int last = 0;
  for (;;) {
    LDIF_Line line;
    int next = line.next(in, last);
    if (line.kind == LDIF_Line::endOfFile) {
      EXPECT_EQ(next, last) << "nothing read, nothing counted";
      return out;
    }
    out.push_back({line.kind, line.name, line.value, line.valid, line.lineNumber, next});
    last = next;
  }
}

std::vector<Read> readAll(const std::string &text) {
  std::istringstream in(text);
  return readAll(in);
}

// The one logical line that a text holds.
Read only(const std::string &text) {
  std::vector<Read> all = readAll(text);
  EXPECT_EQ(all.size(), 1u) << "'" << text << "'";
  return all.empty() ? Read{} : all[0];
}

TEST(LdifLine, KindsNamesAndValues) {
  using L = LDIF_Line;
  struct {
    std::string text;
    L::Type kind;
    std::string name, value;
    bool valid;
  } cases[] = {
      {"dn: cn=SSL, cn=Configuration", L::dn, "dn", "cn=SSL, cn=Configuration", true},
      {"DN :cn=x", L::dn, "DN", "cn=x", true},
      {"Dn:cn=x", L::dn, "Dn", "cn=x", true},
      {"dns: x", L::attribute, "dns", "x", true},
      {"cn:   value with blanks   ", L::attribute, "cn", "value with blanks", true},
      {"description:: aGVsbG8=", L::attribute, "description", "aGVsbG8=", true},
      {"description::: x", L::attribute, "description", "x", true},
      {"url: ldap://h:389/o=x", L::attribute, "url", "ldap://h:389/o=x", true},
      {"  lead: x", L::attribute, "  lead", "x", true},
      {"empty:", L::attribute, "empty", "", true},
      {"abc", L::attribute, "abc", "", false},
      {"dnfoo", L::dn, "dnfoo", "", false},
      {": x", L::attribute, ": x", "", false},
      {"#comment: with colon", L::comment, "", "#comment: with colon", true},
      {"# note ", L::comment, "", "# note ", true},
      {"", L::blankLine, "", "", true},
      {" \t ", L::blankLine, "", "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    Read r = only(c.text + "\n");
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.name, c.name);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(r.valid, c.valid);
    EXPECT_EQ(r.lineNumber, 1);
    EXPECT_EQ(r.last, 1);
  }
}

TEST(LdifLine, ContinuationLines) {
  struct {
    std::string text;
    std::vector<std::string> values;
  } cases[] = {
      {"attr: a\n b\n\tc\n", {"abc"}},
      {"attr: a\n  b\n", {"a b"}},
      {"attr: a\n   \nother: x\n", {"a", "x"}},
      {"attr: a\n\nother: x\n", {"a", "", "x"}},
      {"attr: a\n # note\n", {"a# note"}},
      {"abc\n def\n", {"abc: def"}},
      {"# comment\n continued?\n", {"# comment", " continued?: "}},
      {"attr: a\n b", {"ab"}},
      {"attr: last line without line feed", {"last line without line feed"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("'" + c.text + "'");
    std::istringstream in(c.text);
    std::vector<std::string> values;
    int last = 0;
    for (LDIF_Line line; (last = line.next(in, last)), line.kind != LDIF_Line::endOfFile;) {
      if (!line.valid)
        line.changeToInvalidAttr();
      values.push_back(line.value);
    }
    EXPECT_EQ(values, c.values);
  }
}

TEST(LdifLine, ALineThatLooksLikeACommentOnlyContinues) {
  // After an attribute line, " # note" continues it; elsewhere it is no
  // comment but an invalid line.
  std::vector<Read> r = readAll(" # note\n");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].valid);
  EXPECT_EQ(r[0].kind, LDIF_Line::attribute);
  r = readAll("# comment\n continued\n");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].kind, LDIF_Line::comment);
  EXPECT_EQ(r[0].value, "# comment");
  EXPECT_FALSE(r[1].valid) << "a comment is never continued";
}

TEST(LdifLine, LineNumbersCountPhysicalLines) {
  std::vector<Read> r = readAll("version: 1\n# c\n\ncharset: x\nattr: a\n b\n c\nnext: d\n");
  ASSERT_EQ(r.size(), 6u);
  std::vector<std::pair<int, int>> numbers;
  for (const Read &x : r)
    numbers.emplace_back(x.lineNumber, x.last);
  EXPECT_EQ(numbers,
            (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 7}, {8, 8}}));
  EXPECT_EQ(r[4].value, "abc");
}

TEST(LdifLine, CarriageReturnsAreDropped) {
  std::vector<Read> r = readAll("dn: cn=a\r\ncn: x\ry\r\n\r\n desc: z\r\n");
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].value, "cn=a");
  EXPECT_EQ(r[1].value, "xy");
  EXPECT_EQ(r[2].kind, LDIF_Line::blankLine);
  EXPECT_EQ(r[3].name, " desc") << "whitespace before a name is kept";

  std::wstring w = L"\ra\r\rb\r";
  w_stripCarriageReturn(w);
  EXPECT_EQ(w, L"ab");
}

TEST(LdifLine, ReadsAFileWithContinuationsAndCrlf) {
  const std::string dir = wevtest::makeTempDir("ldifline");
  const std::string path = dir + "/orvslapd.conf";
  {
    std::ofstream out(path, std::ios::binary);
    out << "version: 1\r\n"
           "dn: cn=Configuration\r\n"
           "orv-slapdIpAddress: 127.0.0.1,\r\n"
           " ::1\r\n"
           "orv-slapdAdminPW:: e2lNQVNLfT4xMjM8\r\n"
           "\r\n"
           "#end\r\n";
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<Read> r = readAll(in);
  wevtest::removeTree(dir);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r[2].name, "orv-slapdIpAddress");
  EXPECT_EQ(r[2].value, "127.0.0.1,::1");
  EXPECT_EQ(r[2].last, 4);
  EXPECT_EQ(r[3].value, "e2lNQVNLfT4xMjM8") << "a \"::\" value is kept as written";
  EXPECT_EQ(r[3].lineNumber, 5);
  EXPECT_EQ(r[4].kind, LDIF_Line::blankLine);
  EXPECT_EQ(r[5].value, "#end");
}

TEST(LdifLine, TextInvalidInTheLocaleIsRefused) {
  std::istringstream in("cn: ok\ncn: caf\xC3\n");
  LDIF_Line line;
  int last = line.next(in, 0);
  EXPECT_EQ(line.value, "ok");
  EXPECT_EQ(last, 1);
  LDIF_Exception e = raised([&] { line.next(in, last); });
  EXPECT_EQ(e.ldapErr, 162) << "refused as the line of its own number";
  EXPECT_EQ(e.extErr, 162);
  std::istringstream cont("cn: ok\n caf\xFF\n");
  EXPECT_EQ(raised([&] { line.next(cont, 0); }).ldapErr, 162) << "in a continuation line too";
}

// Gives its text, then fails as a read error or a failed allocation does
// inside a stream: by throwing from underflow.
class FailingBuffer : public std::streambuf {
public:
  explicit FailingBuffer(std::string text) : text_(std::move(text)) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

protected:
  int_type underflow() override { throw std::bad_alloc(); }
  // The reader marks and returns to the start of a line.
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    if (dir == std::ios_base::cur && off == 0)
      return gptr() - eback();
    return pos_type(off_type(-1));
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
    setg(eback(), eback() + off_type(pos), egptr());
    return pos;
  }

private:
  std::string text_;
};

// A read that fails is an error, never the end of the input: the lines
// read so far must not pass for the whole file.
TEST(LdifLine, AFailedReadIsNotTheEnd) {
  for (const char *text : {"cn: ok\ncn: cut", "cn: ok\ncn: x\n cut", "cn: ok\n", ""}) {
    SCOPED_TRACE(text);
    FailingBuffer buf(text);
    std::istream in(&buf);
    LDIF_Exception e = raised([&] {
      for (int last = 0;;) {
        LDIF_Line line;
        int next = line.next(in, last);
        if (line.kind == LDIF_Line::endOfFile)
          return;
        last = next;
      }
    });
    EXPECT_EQ(e.ldapErr, 80);
  }
}

TEST(LdifLine, TextFormAndInvalidLineConversion) {
  std::istringstream in("abc\ncn: x\n# c\n \t\n");
  LDIF_Line line;
  int last = line.next(in, 0);
  line.changeToInvalidAttr();
  EXPECT_EQ(line.name, "orv-slapdInvalidLine");
  EXPECT_EQ(line.value, "abc: ");
  EXPECT_EQ(line.kind, LDIF_Line::attribute);
  EXPECT_FALSE(line.valid);
  EXPECT_EQ(line.str(), "orv-slapdInvalidLine: abc: ");
  last = line.next(in, last);
  EXPECT_EQ(line.str(), "cn: x");
  line.changeToInvalidAttr();
  EXPECT_EQ(line.value, "cn: x") << "a refused attribute line keeps its text";
  last = line.next(in, last);
  EXPECT_EQ(line.str(), "# c");
  line.next(in, last);
  EXPECT_EQ(line.kind, LDIF_Line::blankLine);
  EXPECT_EQ(line.str(), "");
  LDIF_Line fresh;
  EXPECT_EQ(fresh.kind, LDIF_Line::endOfFile);
  EXPECT_EQ(fresh.str(), "");
}

TEST(LdifComment, HoldsOnlyCommentAndBlankLines) {
  std::istringstream in("# one\n\t \ndn: cn=x\ncn: y\n# two\n");
  LDIF_Comment block;
  int last = 0;
  for (LDIF_Line line; (last = line.next(in, last)), line.kind != LDIF_Line::endOfFile;)
    block += line;
  ASSERT_EQ(block.lines.size(), 3u);
  EXPECT_EQ(block.str(), "# one\n\n# two\n");
  std::ostringstream os;
  os << block;
  EXPECT_EQ(os.str(), block.str());

  LDIF_Comment more;
  more += block;
  more += block;
  EXPECT_EQ(more.lines.size(), 6u);
  EXPECT_EQ(more.clear().lines.size(), 0u);
  EXPECT_EQ(more.str(), "");
}

} // namespace
