// schemadetach - removes a schema file from the schema files an instance's
// server loads. The path must be listed as typed, and the system's own
// schema files stay. Proxy-server instances are accepted.
#include "admin/tools/valuetool.h"
#include "support/include/catmsg.h"

namespace {

int check(valuetool::CfgInst &cfg, const char *file) {
  if (!cfg.doesSchemaFileExists(file)) {
    PrintMessageCmdLine(25, 1, 8, 1, 0, file);
    return 32;
  }
  if (cfg.isReservedSchemaFile(file)) {
    PrintMessageCmdLine(25, 1, 9, 1, 0, file);
    return 19;
  }
  return 0;
}

const valuetool::Definition kDefinition{
    {18, "schemadetach", __DATE__, __TIME__},
    true,
    [] { PrintMessageCmdLine(25, 1, 10, 1, 0); },
    check,
    [](const char *file, const char *instance) { PrintMessageCmdLine(25, 1, 7, 0, 0, file, instance); },
    [](const char *file) { PrintMessageCmdLine(25, 1, 4, 0, 1, file); },
    [](const char *file) { PrintMessageCmdLine(25, 1, 5, 0, 1, file); },
    [](const char *file) { PrintMessageCmdLine(25, 1, 6, 1, 1, file); },
    [](valuetool::CfgInst &cfg, char *file) { return cfg.removeSchemaFile(0, file); },
    [] { PrintMessageCmdLine(25, 1, 2, 1, 1); },
    [] { PrintMessageCmdLine(25, 1, 3, 1, 1); },
};

} // namespace

int main(int argc, char **argv) {
  return valuetool::run(argc, argv, kDefinition, valuetool::Ids<0x45090100, 0x45090200, 0x45090400, 0x45090300>{});
}
