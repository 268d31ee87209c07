// suffixadd - adds a suffix to the suffixes of an instance's relational
// back end. A suffix equal to, above or below a configured one is refused;
// proxy-server instances have no such back end and are refused.
#include "admin/tools/valuetool.h"
#include "support/include/catmsg.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

// A DN as far as telling two suffixes apart goes: lower case, no blanks
// around the separators.
std::string folded(const char *dn) {
  std::string out;
  for (const char *p = dn; *p != '\0'; ++p) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (c == ' ' && (out.empty() || out.back() == ',' || out.back() == '=' || p[1] == ',' || p[1] == '=' ||
                     p[1] == ' ' || p[1] == '\0'))
      continue;
    out += c;
  }
  return out;
}

int check(valuetool::CfgInst &cfg, const char *suffix) {
  if (!cfg.doesSuffixExists(suffix)) return 0;
  // The same suffix, or one that would hold it or be held by it: each
  // refusal says which.
  char **list = nullptr;
  int count = 0;
  std::string other;
  if (cfg.querySuffixes(&list, &count) == 0 && list != nullptr) {
    const std::string mine = folded(suffix);
    for (int i = 0; i < count && list[i] != nullptr; ++i) {
      const std::string theirs = folded(list[i]);
      if (theirs == mine) {
        other.clear();
        break;
      }
      const auto below = [](const std::string &low, const std::string &high) {
        return low.size() > high.size() && low.compare(low.size() - high.size(), high.size(), high) == 0 &&
               low[low.size() - high.size() - 1] == ',';
      };
      if (other.empty() && (below(mine, theirs) || below(theirs, mine))) other = list[i];
    }
    cfg.freeSuffixes(list);  // the values; the array is the caller's
    free(list);
  }
  if (other.empty())
    PrintMessageCmdLine(15, 1, 8, 1, 0, suffix);
  else
    PrintMessageCmdLine(15, 1, 10, 1, 0, suffix, other.c_str());
  return 68;
}

const valuetool::Definition kDefinition{
    {15, "suffixadd", __DATE__, __TIME__},
    false,
    [] { PrintMessageCmdLine(15, 1, 9, 1, 0); },
    check,
    [](const char *suffix, const char *instance) { PrintMessageCmdLine(15, 1, 7, 0, 0, suffix, instance); },
    [](const char *suffix) { PrintMessageCmdLine(15, 1, 4, 0, 1, suffix); },
    [](const char *suffix) { PrintMessageCmdLine(15, 1, 5, 0, 1, suffix); },
    [](const char *suffix) { PrintMessageCmdLine(15, 1, 6, 1, 1, suffix); },
    [](valuetool::CfgInst &cfg, char *suffix) { return cfg.addSuffix(suffix); },
    [] { PrintMessageCmdLine(15, 1, 2, 1, 1); },
    [] { PrintMessageCmdLine(15, 1, 3, 1, 1); },
};

} // namespace

int main(int argc, char **argv) {
  return valuetool::run(argc, argv, kDefinition, valuetool::Ids<0x450A0100, 0x450A0200, 0x450A0400, 0x450A0300>{});
}
