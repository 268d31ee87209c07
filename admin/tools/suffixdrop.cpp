// suffixdrop - removes a suffix from the suffixes of an instance's
// relational back end. The system's own suffixes stay; proxy-server
// instances have no such back end and are refused.
#include "admin/tools/valuetool.h"
#include "support/include/catmsg.h"

namespace {

int check(valuetool::CfgInst &cfg, const char *suffix) {
  if (cfg.isReservedSuffix(suffix)) {
    PrintMessageCmdLine(26, 1, 9, 1, 0, suffix);
    return 19;
  }
  if (!cfg.doesSuffixExists(suffix)) {
    PrintMessageCmdLine(26, 1, 8, 1, 0, suffix);
    return 32;
  }
  return 0;
}

const valuetool::Definition kDefinition{
    {16, "suffixdrop", __DATE__, __TIME__},
    false,
    [] { PrintMessageCmdLine(26, 1, 10, 1, 0); },
    check,
    [](const char *suffix, const char *instance) { PrintMessageCmdLine(26, 1, 7, 0, 0, suffix, instance); },
    [](const char *suffix) { PrintMessageCmdLine(26, 1, 4, 0, 1, suffix); },
    [](const char *suffix) { PrintMessageCmdLine(26, 1, 5, 0, 1, suffix); },
    [](const char *suffix) { PrintMessageCmdLine(26, 1, 6, 1, 1, suffix); },
    [](valuetool::CfgInst &cfg, char *suffix) { return cfg.removeSuffix(suffix); },
    [] { PrintMessageCmdLine(26, 1, 2, 1, 1); },
    [] { PrintMessageCmdLine(26, 1, 3, 1, 1); },
};

} // namespace

int main(int argc, char **argv) {
  return valuetool::run(argc, argv, kDefinition, valuetool::Ids<0x450B0100, 0x450B0200, 0x450B0400, 0x450B0300>{});
}
