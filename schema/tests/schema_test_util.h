// schema_test_util.h - a temporary schema directory for the tests, and the
// tokens a lexer gives for a text.
#ifndef WEV_SCHEMA_TESTS_UTIL_H
#define WEV_SCHEMA_TESTS_UTIL_H

#include "schema/include/schemalexan.h"
#include "tests/support/slapd_peer.h"

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace schematest {

class SchemaDir {
public:
  SchemaDir() : path(wevtest::makeTempDir("schematest")) {}
  ~SchemaDir() { wevtest::removeTree(path); }
  SchemaDir(const SchemaDir &) = delete;
  SchemaDir &operator=(const SchemaDir &) = delete;

  void write(const std::string &name, const std::string &text) const {
    std::ofstream out(path + "/" + name, std::ios::binary);
    out << text;
  }
  std::string read(const std::string &name) const {
    std::ifstream in(path + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string file(const std::string &name) const { return path + "/" + name; }

  const std::string path;
};

using Token = std::pair<int, std::string>;

// Every token up to DONE with its text ("" for one without).
inline std::vector<Token> tokens(const std::string &text) {
  SchemaDir dir;
  dir.write("in", text);
  SchemaLexan lx(dir.path, "in");
  std::vector<Token> out;
  for (int t = lx.lexan(); t != SCHEMA_TOKEN_DONE; t = lx.lexan()) {
    std::string value;
    lx.getStringValue(lx.getTokenValIndex(), value);
    out.emplace_back(t, value);
    if (out.size() > 1000)
      break;
  }
  return out;
}

// The schema file line a definition writes.
template <class Def> std::string line(Def &def) {
  std::ostringstream out;
  def.dump(out);
  return out.str();
}

// Parses one definition of type Def from text, given as what follows its
// keyword ("=( ... )"); result of parse() in *ok.
template <class Def> Def parseOne(const std::string &keyword, const std::string &text, bool *ok,
                                  int *current = nullptr) {
  SchemaDir dir;
  dir.write("in", keyword + text);
  SchemaLexan lx(dir.path, "in");
  lx.lexan();  // the keyword
  lx.lexan();  // "="
  Def def;
  *ok = def.parse(&lx);
  if (current)
    *current = lx.getCurrentToken();
  return def;
}

} // namespace schematest

#endif
