// schemaattach - adds a schema file to the schema files an instance's
// server loads. The file must exist, be no directory and not be listed yet
// (the path as typed). Proxy-server instances are accepted. A file the
// server would not load (a name that is not one of its schema file names,
// or a definition that does not parse) is refused: with it the server
// would start serving its configuration only.
#include "admin/tools/valuetool.h"
#include "ossupport/include/osfiles.h"
#include "schema/include/schemamanager.h"
#include "support/include/catmsg.h"

#include <string>

namespace {

// The host takes the syntaxes and matching rules files as they are; the
// schema parser reads the others, by their names only.
bool takenAsItIs(const std::string &name) { return name == "V3.ldapsyntaxes" || name == "V3.matchingrules"; }

// 0 when the server would load the file, else the exit code after the
// message.
int loadable(const char *file) {
  const std::string path = file;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (takenAsItIs(name)) return 0;
  SchemaManager parser(dir);
  const int rc = parser.readFile(name);
  if (rc == 0) return 0;
  if (rc == 89) {
    PrintMessageCmdLine(14, 1, 12, 1, 0, file);
  } else {
    const std::string notes = parser.getDiagnosticsDir();
    PrintMessageCmdLine(14, 1, 13, 1, 0, file, notes.empty() ? "-" : notes.c_str());
  }
  return 89;
}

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
  return loadable(file);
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
