// suffixadd - adds a suffix to the suffixes of an instance's relational
// back end. A suffix equal to, above or below a configured one is refused;
// proxy-server instances have no such back end and are refused.
#include "admin/tools/valuetool.h"
#include "support/include/catmsg.h"

namespace {

int check(valuetool::CfgInst &cfg, const char *suffix) {
  if (cfg.doesSuffixExists(suffix)) {
    PrintMessageCmdLine(15, 1, 8, 1, 0, suffix);
    return 68;
  }
  return 0;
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
