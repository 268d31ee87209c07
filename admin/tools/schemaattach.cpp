// schemaattach - adds a schema file to the schema files an instance's
// server loads. The file must exist, be no directory and not be listed yet
// (the path as typed). Proxy-server instances are accepted.
#include "admin/tools/valuetool.h"
#include "ossupport/include/osfiles.h"
#include "support/include/catmsg.h"

namespace {

int check(valuetool::CfgInst &cfg, const char *file) {
  if (!doesFileExist(file)) {
    PrintMessageCmdLine(14, 1, 8, 1, 0, file);
    return 32;
  }
  if (isDirectory(file)) {
    PrintMessageCmdLine(14, 1, 11, 1, 0, file);
    return 89;
  }
  if (cfg.doesSchemaFileExists(file)) {
    PrintMessageCmdLine(14, 1, 9, 1, 0, file);
    return 68;
  }
  return 0;
}

const valuetool::Definition kDefinition{
    {17, "schemaattach", __DATE__, __TIME__},
    true,
    [] { PrintMessageCmdLine(14, 1, 10, 1, 0); },
    check,
    [](const char *file, const char *instance) { PrintMessageCmdLine(14, 1, 7, 0, 0, file, instance); },
    [](const char *file) { PrintMessageCmdLine(14, 1, 4, 0, 1, file); },
    [](const char *file) { PrintMessageCmdLine(14, 1, 5, 0, 1, file); },
    [](const char *file) { PrintMessageCmdLine(14, 1, 6, 1, 1, file); },
    [](valuetool::CfgInst &cfg, char *file) { return cfg.addSchemaFile(0, file); },
    [] { PrintMessageCmdLine(14, 1, 2, 1, 1); },
    [] { PrintMessageCmdLine(14, 1, 3, 1, 1); },
};

} // namespace

int main(int argc, char **argv) {
  return valuetool::run(argc, argv, kDefinition, valuetool::Ids<0x45080100, 0x45080200, 0x45080400, 0x45080300>{});
}
