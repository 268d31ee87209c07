// schemadetach - removes a schema file from the schema files an instance's
// server loads. The path must be listed as typed, and the system's own
// schema files stay. Proxy-server instances are accepted.
//
// The server reads schema files by the system's names only, so a site's
// file (which schemaattach takes only under such a name) carries a
// reserved name too: it may go when it lies outside the directory of the
// instance's configuration and another listed file keeps that name.
#include "admin/tools/valuetool.h"
#include "support/include/catmsg.h"

#include <string.h>
#include <strings.h>

#include <cstdlib>
#include <string>

namespace {

std::string baseName(const std::string &path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? path : path.substr(at + 1);
}

std::string dirName(const std::string &path) {
  const size_t at = path.find_last_of("/\\");
  return at == std::string::npos ? "." : path.substr(0, at);
}

bool siteFileOfAReservedName(valuetool::CfgInst &cfg, const char *file) {
  char *config = cfg.getConfigFile();
  const std::string own = config ? dirName(config) : "";
  free(config);
  if (own.empty() || dirName(file) == own) return false;
  char **list = nullptr;
  int count = 0;
  if (cfg.querySchemaFiles(0, &list, &count) != 0 || list == nullptr) return false;
  const std::string name = baseName(file);
  bool another = false;
  for (int i = 0; i < count && list[i] != nullptr; ++i)
    if (strcmp(list[i], file) != 0 && strcasecmp(baseName(list[i]).c_str(), name.c_str()) == 0) another = true;
  cfg.freeSchemaFiles(list);
  free(list);
  return another;
}

int check(valuetool::CfgInst &cfg, const char *file) {
  if (!cfg.doesSchemaFileExists(file)) {
    PrintMessageCmdLine(25, 1, 8, 1, 0, file);
    return 32;
  }
  if (cfg.isReservedSchemaFile(file) && !siteFileOfAReservedName(cfg, file)) {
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
