// manager_read.cpp - SchemaManager::readFile: one schema file into the
// tables, and the diagnostics of a file that does not parse.
#include "schema/include/schemamanager.h"
#include "schema/common/private_file.h"
#include "schema/common/trace_scope.h"
#include "schema/src/diagnostics.h"

#include <sstream>
#include <type_traits>

using schematrace::Scope;
using schematrace::Scope43;

namespace {

bool knownFile(const std::string &name) {
  static const char *const kFiles[] = {"V3.user.at",   "V3.user.oc",   "V3.orv.at",
                                       "V3.orv.oc",    "V3.system.at", "V3.system.oc",
                                       "V3.modifiedschema", "V3.config.at", "V3.config.oc"};
  for (const char *f : kFiles)
    if (name == f)
      return true;
  return false;
}

// The current token with quoted text taken as a word: a quoted keyword
// never starts a definition.
int effective(SchemaLexan &lx, int token) { return lx.isQuoted() ? SCHEMA_TOKEN_ID : token; }

} // namespace

void SchemaManager::reportParseError(const std::string &fileName, const std::string &caseLine,
                                     const char *defFile, const std::string &defLine) {
  SCHEMA_DEBUG_GLOBAL("readFile: There was an error parsing the file, %s.\n", fileName.c_str());
  if (!caseLine.empty())
    SCHEMA_DEBUG_GLOBAL("%s", caseLine.c_str());
  std::string dir = schemadiag::makeDirectory();
  if (dir.empty()) {
    SCHEMA_DEBUG_GLOBAL("readFile: unable to create a directory for the diagnostics\n");
    diagnosticsDir.clear();
    return;
  }
  if (defFile && !schemafile::writePrivateFile(dir + "/" + defFile, defLine))
    SCHEMA_DEBUG_GLOBAL("readFile: unable to open file %s/%s\n", dir.c_str(), defFile);
  std::ostringstream state;
  lexer->dump(5, state);
  if (!schemafile::writePrivateFile(dir + "/lexan.txt", state.str()))
    SCHEMA_DEBUG_GLOBAL("readFile: unable to open file %s/lexan.txt\n", dir.c_str());
  lexer->dumpTable(dir + "/table.txt");
  diagnosticsDir = dir;
  SCHEMA_DEBUG_GLOBAL("readFile: diagnostics of %s written to %s\n", fileName.c_str(), dir.c_str());
}

int SchemaManager::readFile(const std::string &fileName) {
  Scope<0x53051000> t(this);
  lexer = std::make_unique<SchemaLexan>(directory, fileName);
  if (!lexer->fileIsOpen()) {
    SCHEMA_DEBUG(t, "readFile: Could not open file to be parsed\n");
    return t.rc = 1;
  }
  if (!knownFile(fileName)) {
    SCHEMA_DEBUG(t, "readFile: Unexpected file name given, %s\n", fileName.c_str());
    return t.rc = 89;
  }
  OidSet *fileSet = setOfFile(fileName);
  SCHEMA_DEBUG(t, "readFile: Parsing file: %s in directory: %s \n", fileName.c_str(), directory.c_str());

  // Reads one definition of type T; false (with the diagnostics written)
  // when it does not parse. inBlock drops the empty one before a "}".
  auto readOne = [&](auto *tag, int errorCase, bool inBlock) -> bool {
    using T = std::remove_pointer_t<decltype(tag)>;
    auto def = std::make_shared<T>();
    if (!def->parse(lexer.get())) {
      std::string what, defName;
      const char *defFile;
      if constexpr (std::is_same_v<T, ORVAttribute>) {
        what = "orv attribute", defName = def->getOidAndName(), defFile = "orvattr.txt";
      } else if constexpr (std::is_same_v<T, ObjectClass>) {
        what = "objectclass", defName = def->getFirstName(), defFile = "objectclass.txt";
      } else {
        what = "attribute", defName = def->getFirstNameLower(), defFile = "attr.txt";
      }
      std::ostringstream line;
      def->dump(line);
      reportParseError(fileName,
                       "readFile: (" + std::to_string(errorCase) +
                           ").Error occured while parsing the " + what + ": " + defName + "\n",
                       defFile, line.str());
      return false;
    }
    std::string oid = def->getOid();
    if (inBlock && oid.empty())
      return true;
    if constexpr (std::is_same_v<T, ORVAttribute>) {
      orvAttrTable.emplace(oid, def);
    } else if constexpr (std::is_same_v<T, ObjectClass>) {
      ocTable.emplace(def->getFirstNameLower(), def);
      ocOidTable.emplace(oid, def);
    } else {
      attrTable.emplace(def->getFirstNameLower(), def);
      attrOidTable.emplace(oid, def);
    }
    if (fileSet)
      fileSet->insert(oid);
    return true;
  };
  auto readKind = [&](auto *tag, const char *label) -> bool {
    int tok = effective(*lexer, lexer->lexan());
    if (tok == '=')
      return readOne(tag, 1, false);
    if (tok == '{') {
      do {
        if (!readOne(tag, 2, true))
          return false;
      } while (effective(*lexer, lexer->getCurrentToken()) != '}' &&
               lexer->getCurrentToken() != SCHEMA_TOKEN_DONE);
      // A block cut off by the end of the input is no block.
      if (lexer->getCurrentToken() == SCHEMA_TOKEN_DONE) {
        reportParseError(fileName, std::string("readFile: (3).") + label +
                                       ": Error occured as } was not found\n",
                         nullptr, "");
        return false;
      }
      return true;
    }
    reportParseError(fileName,
                     std::string("readFile: (3).") + label + ": Error occured as } was not found\n",
                     nullptr, "");
    return false;
  };

  int tok = effective(*lexer, lexer->lexan());
  while (tok != SCHEMA_TOKEN_DONE) {
    bool ok = true;
    switch (tok) {
    case SCHEMA_TOKEN_ATTRIBUTETYPES:
      ok = readKind(static_cast<Attribute *>(nullptr), "ATTR");
      break;
    case SCHEMA_TOKEN_ORVATTRIBUTETYPES:
      ok = readKind(static_cast<ORVAttribute *>(nullptr), "ORVATTR");
      break;
    case SCHEMA_TOKEN_OBJECTCLASSES:
      ok = readKind(static_cast<ObjectClass *>(nullptr), "OBJECTCLASS");
      break;
    default:
      // Text outside definitions is passed over up to the next keyword.
      tok = effective(*lexer, lexer->lexan());
      continue;
    }
    if (!ok)
      return t.rc = 1;
    tok = effective(*lexer, lexer->getCurrentToken());
  }

  // A read error ends the input as its end does; what was read is not the
  // whole file.
  if (lexer->lexan() == SCHEMA_TOKEN_DONE && !lexer->readFailed()) {
    lexer.reset();
    diagnosticsDir.clear();
    SCHEMA_DEBUG(t, "readFile: Successfully parsed the file, %s.\n", fileName.c_str());
    return t.rc = 0;
  }
  reportParseError(fileName, "", nullptr, "");
  return t.rc = 1;
}
