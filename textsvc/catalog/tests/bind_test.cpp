/*
 * bind_test.cpp - binding string arguments into messages: positions, the
 * inline reports of bad formats, catalog messages, and both buffer kinds.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "textsvc/catalog/tests/cat_writer.h"
#include "textsvc/include/tis_catalog.h"
#include "textsvc/tests/tis_test_env.h"

namespace {

// Returns a copy of the bound text, or "" when the call leaves no buffer. The buffer starts out
// null with its last field 1, so the call allocates it and it is freed here.
std::string bind(const char *catalog, const char *message, std::initializer_list<const char *> args,
                 int msgnum = 1) {
  std::vector<const char *> v(args);
  tis_msg_buffer b{nullptr, 0, 0, 1};
  real_msg_bind(catalog, message, msgnum, 1, static_cast<int>(v.size()), v.data(), &b);
  std::string out = b.text ? std::string(b.text, static_cast<size_t>(b.length)) : "";
  std::free(b.text);
  return out;
}

TEST(MessageBinding, PositionsAndInlineReports) {
  // Both arguments, "a" and "b", go to every case. A directive without a position takes the first
  // argument each time, position 0 takes all of them, and one past the last gives "(null)":
  // "%2.3.1$s!" becomes b, (null), a, then "!".
  struct Case {
    const char *message;
    const char *expected;
  } cases[] = {
      {"%1$s and %2$s", "a and b"},
      {"%s/%s", "a/a"},
      {"%1.2$s", "ab"},
      {"%0$s", "ab"},
      {"%3$s", "(null)"},
      {"%2.3.1$s!", "b(null)a!"},
      {"100%", "100*bogus format %*"},
      {"100%% sure", "100% sure"},
      {"%1s", "*expecting $*a"},
      {"%1$ls", "a"},
      {"%d", "*don't know what to do with fmt*"},
      {"%1$d.", "*don't know what to do with fmt*."},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(bind(nullptr, c.message, {"a", "b"}), c.expected) << c.message;
}

TEST(MessageBinding, ALongPositionRunIsReportedAndCopied) {
  const std::string run(400, '1');
  // The report replaces only the percent sign; the 400 digits and "$s" follow as plain text.
  const std::string msg = "%" + run + "$s";
  EXPECT_EQ(bind(nullptr, msg.c_str(), {"a"}), "*expecting positional #*" + run + "$s");
}

TEST(MessageBinding, NoTextAtAll) {
  EXPECT_EQ(bind(nullptr, nullptr, {}), "*no format string*");
}

TEST(MessageBinding, GrowsPastTheFirstAllocation) {
  const std::string big(1500, 'x');
  EXPECT_EQ(bind(nullptr, "<%1$s>", {big.c_str()}), "<" + big + ">");
}

TEST(MessageBinding, AFixedBufferKeepsWhatFits) {
  // Filled with '?' so that the terminating NUL can only come from the call: four bytes hold "012"
  // and the NUL, which the length of 3 leaves out.
  char area[4] = {'?', '?', '?', '?'};
  tis_msg_buffer b{area, 4, 0, 0};
  const char *none[] = {nullptr};
  real_msg_bind(nullptr, "0123456789", 1, 1, 0, none, &b);
  EXPECT_STREQ(area, "012");
  EXPECT_EQ(b.length, 3);
}

class CatalogBinding : public tistest::TisTest {};

TEST_F(CatalogBinding, TakesTheCatalogMessageElseTheDefault) {
  tistest::ScratchDir dir;
  cattest::CatalogImage img;
  img.sets[1][5] = "from catalog: %1$s";
  cattest::write_catalog(dir.path() + "/bindcat.cat", img);
  // %N stands for the catalog name, so "bindcat" leads to the file just written.
  setenv("NLSPATH", (dir.path() + "/%N.cat").c_str(), 1);
  EXPECT_EQ(bind("bindcat", "default %1$s", {"x"}, 5), "from catalog: x");
  // The catalog has no message 6, so the caller's text is bound instead, just as when no catalog
  // is found.
  EXPECT_EQ(bind("bindcat", "default %1$s", {"x"}, 6), "default x");
  EXPECT_EQ(bind("nosuchcatalog", "default %1$s", {"x"}, 5), "default x");
  // get_msg returns the text unbound, with its directive intact, in memory the caller frees.
  char *copy = get_msg("bindcat", nullptr, 5, 1);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "from catalog: %1$s");
  std::free(copy);
  EXPECT_EQ(get_msg("bindcat", nullptr, 6, 1), nullptr);
  unsetenv("NLSPATH");
}

} // namespace
