// metachars.cpp - the shell metacharacter checks.
//
// Not traced: the checks are called on every argument of the script runner
// before it does anything.
#include "ossupport/include/osmetachars.h"

#include <cstring>

namespace {
// In this order; blank and tab are deliberately not in the set.
const char kMetaChars[] = "&;`'\"|*?~<>^()[]{}$\n\r\\";
} // namespace

extern "C" bool checkForMetaChars(const char *text) {
  return text != nullptr && strpbrk(text, kMetaChars) != nullptr;
}

extern "C" bool checkOptionsForMetaChars(int count, char **argv) {
  if (count < 1 || argv == nullptr)
    return false;
  for (int i = 1; i < count; ++i) {
    if (argv[i] == nullptr)
      return false;
    if (checkForMetaChars(argv[i]))
      return true;
  }
  return false;
}
