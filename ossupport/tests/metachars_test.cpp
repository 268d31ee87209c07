// The shell metacharacter set and the checks built on it.
#include "ossupport/include/osmetachars.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MetaChars, EveryCharacterOfTheSetIsFound) {
  const std::string set = "&;`'\"|*?~<>^()[]{}$\n\r\\";
  ASSERT_EQ(22u, set.size());
  for (char c : set) {
    std::string text = std::string("abc") + c + "def";
    EXPECT_TRUE(checkForMetaChars(text.c_str())) << int(c);
  }
  // Everything else printable, blank and tab included, is plain text.
  for (int c = 1; c < 256; ++c) {
    if (set.find(char(c)) != std::string::npos)
      continue;
    std::string text(1, char(c));
    EXPECT_FALSE(checkForMetaChars(text.c_str())) << c;
  }
  EXPECT_FALSE(checkForMetaChars("two words\tand a -dash #!"));
  EXPECT_FALSE(checkForMetaChars(""));
  EXPECT_FALSE(checkForMetaChars(nullptr));
}

TEST(MetaChars, OptionsSkipTheProgramName) {
  char prog[] = "prog;x", plain[] = "-a", bad[] = "a|b", name[] = "prog";
  char *clean[] = {prog, plain, nullptr};
  EXPECT_FALSE(checkOptionsForMetaChars(2, clean));
  char *dirty[] = {name, bad, nullptr};
  EXPECT_TRUE(checkOptionsForMetaChars(2, dirty));
  // Only count - 1 entries after the name are looked at; a null one ends.
  char *late[] = {name, plain, bad};
  EXPECT_FALSE(checkOptionsForMetaChars(2, late));
  EXPECT_TRUE(checkOptionsForMetaChars(3, late));
  char *gap[] = {name, nullptr, bad};
  EXPECT_FALSE(checkOptionsForMetaChars(3, gap));
  EXPECT_FALSE(checkOptionsForMetaChars(0, dirty));
  EXPECT_FALSE(checkOptionsForMetaChars(2, nullptr));
}

} // namespace
