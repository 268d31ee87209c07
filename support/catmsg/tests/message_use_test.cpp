/*
 * message_use_test.cpp - every catalog message the programs print has a
 * text of its own, and every call passes the arguments the text inserts.
 *
 * The sources of the project are read for the calls of the message
 * functions (PrintMessage, slapi_printmessage, the configuration reader's
 * message and messageInt); each call's catalog and number are resolved
 * (literals, named constants, the arms of a conditional, the elements of a
 * constant table), its text taken from the built-in tables, and its
 * arguments checked against the text's inserts: the same count, and the
 * same kind (string, int, long) where the argument's type shows in the
 * source.
 */
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/catmsg/arg_types.h"
#include "support/catmsg/tests/catmsg_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace catmsgtest;
using catmsg::ArgType;

// A message function: where its catalog, number and first insert stand.
struct Form {
  const char *name;
  int catalog, number, first;
  bool qualified_only; // plain "message(" only where the reader's header is included
};

const Form kForms[] = {
    {"PrintMessage", 0, 2, 3, false},
    {"PrintMessageCmdLine", 0, 2, 5, false},
    {"getPrintedMessage", 2, 4, 5, false},
    {"slapi_printmessage", 0, 2, 3, false},
    {"hostrt::message", 0, 2, 3, false},
    {"hostrt::messageInt", 0, 2, 3, false},
    {"message", 0, 2, 3, true},
    {"messageInt", 0, 2, 3, true},
};

struct Call {
  std::string where; // file:line
  std::vector<std::string> args;
  const Form *form;
};

// The text with comments blanked and line breaks kept, so that offsets
// still give the line; string and character literals are kept.
std::string strip_comments(const std::string &s) {
  std::string out = s;
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '"' || s[i] == '\'') {
      const char q = s[i++];
      while (i < s.size() && s[i] != q) i += s[i] == '\\' ? 2 : 1;
      ++i;
    } else if (s.compare(i, 2, "//") == 0) {
      while (i < s.size() && s[i] != '\n') out[i++] = ' ';
    } else if (s.compare(i, 2, "/*") == 0) {
      const size_t end = s.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? s.size() : end + 2;
      for (; i < stop; ++i)
        if (s[i] != '\n') out[i] = ' ';
    } else {
      ++i;
    }
  }
  return out;
}

std::string squeeze(const std::string &s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// The top-level arguments of the call whose "(" is at open; false when the
// text ends first.
bool split_args(const std::string &s, size_t open, std::vector<std::string> *args) {
  int depth = 0;
  std::string cur;
  for (size_t i = open + 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      const size_t start = i++;
      while (i < s.size() && s[i] != c) i += s[i] == '\\' ? 2 : 1;
      cur.append(s, start, i - start + 1);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) {
        if (!squeeze(cur).empty() || !args->empty()) args->push_back(squeeze(cur));
        return true;
      }
      --depth;
    }
    if (c == ',' && depth == 0) {
      args->push_back(squeeze(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  return false;
}

bool is_source(const fs::path &p) {
  const std::string e = p.extension().string();
  return e == ".cpp" || e == ".c" || e == ".h" || e == ".cc";
}

// The program sources: no tests, benchmarks, fuzzers, build trees, nor the
// message library itself.
std::vector<fs::path> project_sources() {
  std::vector<fs::path> out;
  const fs::path root = CATMSG_TEST_SOURCE_DIR;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory()) {
      const std::string rel = fs::relative(it->path(), root).string();
      if (name[0] == '.' || name.rfind("build", 0) == 0 || name == "tests" || name == "bench" ||
          name == "fuzz" || name == "third_party" || rel == "support/catmsg")
        it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && is_source(it->path())) out.push_back(it->path());
  }
  return out;
}

std::string read_all(const fs::path &p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Project {
  std::map<fs::path, std::string> text; // comments blanked
  std::vector<Call> calls;
};

const Project &project() {
  static const Project p = [] {
    Project pr;
    for (const fs::path &f : project_sources()) pr.text[f] = strip_comments(read_all(f));
    const std::string root = CATMSG_TEST_SOURCE_DIR;
    for (const auto &[file, s] : pr.text) {
      const bool reader = s.find("offline/hostrt/cfg_common.h\"") != std::string::npos ||
                          file.filename() == "cfg_common.cpp";
      for (const Form &form : kForms) {
        if (form.qualified_only && !reader) continue;
        const std::string name = form.name;
        for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at + 1)) {
          const char before = at ? s[at - 1] : ' ';
          if (std::isalnum(static_cast<unsigned char>(before)) || before == '_' || before == ':' ||
              before == '.' || before == '>')
            continue;
          size_t open = at + name.size();
          while (open < s.size() && s[open] == ' ') ++open;
          if (open >= s.size() || s[open] != '(') continue;
          // Declarations and definitions name a type before the function.
          size_t b = at;
          while (b > 0 && (s[b - 1] == ' ' || s[b - 1] == '*')) --b;
          size_t w = b;
          while (w > 0 && (std::isalnum(static_cast<unsigned char>(s[w - 1])) || s[w - 1] == '_')) --w;
          const std::string word = s.substr(w, b - w);
          if (word == "int" || word == "void" || word == "WEV_EXPORT" || word == "char") continue;
          Call c;
          c.form = &form;
          if (!split_args(s, open, &c.args)) continue;
          const long line = std::count(s.begin(), s.begin() + static_cast<long>(at), '\n') + 1;
          c.where = fs::relative(file, root).string() + ":" + std::to_string(line);
          pr.calls.push_back(std::move(c));
        }
      }
    }
    return pr;
  }();
  return p;
}

// A named integer constant: a macro, constexpr or const int in the file or
// anywhere in the project.
bool constant_value(const std::string &name, const std::string &file_text, long *v) {
  const std::regex re("(#define\\s+" + name + "\\s+|(constexpr|const)\\s+(int|long)\\s+" + name +
                      "\\s*=\\s*|enum\\s*[A-Za-z_0-9]*\\s*\\{[^}]*\\b" + name + "\\s*=\\s*)(-?[0-9]+)L?\\b");
  std::smatch m;
  if (std::regex_search(file_text, m, re)) {
    *v = std::stol(m[4]);
    return true;
  }
  for (const auto &[f, s] : project().text)
    if (s.find(name) != std::string::npos && std::regex_search(s, m, re)) {
      *v = std::stol(m[4]);
      return true;
    }
  return false;
}

// The values an expression for a catalog or a number can take; empty when
// they cannot be told from the source.
std::set<long> values_of(std::string e, const std::string &file_text) {
  e = squeeze(e);
  std::smatch m;
  if (std::regex_match(e, m, std::regex("[0-9]+"))) return {std::stol(e)};
  const size_t q = e.find('?');
  if (q != std::string::npos) {
    const size_t colon = e.find(':', q);
    if (colon == std::string::npos) return {};
    std::set<long> a = values_of(e.substr(q + 1, colon - q - 1), file_text);
    std::set<long> b = values_of(e.substr(colon + 1), file_text);
    if (a.empty() || b.empty()) return {};
    a.insert(b.begin(), b.end());
    return a;
  }
  if (std::regex_match(e, m, std::regex("[A-Za-z_][A-Za-z_0-9]*"))) {
    long v = 0;
    if (constant_value(e, file_text, &v)) return {v};
    return {};
  }
  // An element of a constant table: every element.
  if (std::regex_match(e, m, std::regex("([A-Za-z_][A-Za-z_0-9]*)\\[[^\\]]*\\]"))) {
    std::smatch t;
    const std::string table = m[1];
    if (std::regex_search(file_text, t, std::regex("const\\s+int\\s+" + table + "\\s*\\[\\s*\\]\\s*=\\s*\\{([^}]*)\\}"))) {
      std::set<long> out;
      std::stringstream items(t[1].str());
      for (std::string item; std::getline(items, item, ',');) {
        const std::set<long> one = values_of(item, file_text);
        if (one.size() != 1) return {};
        out.insert(*one.begin());
      }
      return out;
    }
  }
  return {};
}

// What the message functions can tell apart: strings, ints and longs.
enum class Kind { Unknown, String, Int, Long, Null };

const char *kind_name(Kind k) {
  switch (k) {
  case Kind::String: return "a string";
  case Kind::Int: return "an int";
  case Kind::Long: return "a long";
  case Kind::Null: return "a null pointer";
  default: return "unknown";
  }
}

Kind kind_of_type(std::string t) {
  t = squeeze(std::regex_replace(t, std::regex("\\b(const|signed|struct|static|volatile)\\b"), " "));
  if (t == "char *" || t == "char*" || t == "std::string") return Kind::String;
  if (t == "int" || t == "unsigned" || t == "unsigned int" || t == "short" || t == "bool" || t == "int32_t" ||
      t == "uint32_t" || t == "int16_t" || t == "uint16_t")
    return Kind::Int;
  if (t == "long" || t == "unsigned long" || t == "size_t" || t == "ssize_t" || t == "int64_t" ||
      t == "uint64_t" || t == "long long")
    return Kind::Long;
  return Kind::Unknown;
}

// The kind a name is declared with (a variable, a member, a parameter or a
// function), in the file first and then anywhere; Unknown when the
// declarations disagree or none is found.
Kind declared_kind(const std::string &name, const std::string &file_text) {
  static std::map<std::string, Kind> global_cache;
  const std::regex decl("(?:^|[;{}(,])\\s*((?:const\\s+|unsigned\\s+|struct\\s+|static\\s+)*"
                        "(?:char|int|long|short|bool|size_t|ssize_t|int32_t|uint32_t|int64_t|uint64_t|"
                        "std::string))\\s*(\\*?)\\s*(?:const\\s*)?(\\*?)\\s*" +
                        name + "\\s*(\\[[^\\]]*\\])?\\s*[;=,)\\[(]");
  auto scan = [&](const std::string &s) {
    std::set<Kind> kinds;
    if (s.find(name) == std::string::npos) return kinds;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), decl); it != std::sregex_iterator(); ++it) {
      const std::smatch &m = *it;
      std::string type = squeeze(m[1].str());
      const bool pointer = !m[2].str().empty() || !m[3].str().empty();
      const bool array = m[4].matched;
      if (!m[2].str().empty() && !m[3].str().empty()) {
        kinds.insert(Kind::Unknown); // a pointer to pointers
        continue;
      }
      if (pointer || array) {
        kinds.insert(type.find("char") != std::string::npos ? Kind::String : Kind::Unknown);
        continue;
      }
      kinds.insert(kind_of_type(type));
    }
    return kinds;
  };
  std::set<Kind> here = scan(file_text);
  if (here.size() == 1) return *here.begin();
  if (!here.empty()) return Kind::Unknown;
  auto cached = global_cache.find(name);
  if (cached != global_cache.end()) return cached->second;
  std::set<Kind> all;
  for (const auto &[f, s] : project().text) {
    std::set<Kind> k = scan(s);
    all.insert(k.begin(), k.end());
  }
  // A macro holding a number.
  std::smatch m;
  for (const auto &[f, s] : project().text)
    if (s.find(name) != std::string::npos &&
        std::regex_search(s, m, std::regex("#define\\s+" + name + "\\s+\\(?-?[0-9]+(L?)\\)?\\s")))
      all.insert(m[1].str().empty() ? Kind::Int : Kind::Long);
  const Kind k = all.size() == 1 ? *all.begin() : Kind::Unknown;
  global_cache[name] = k;
  return k;
}

Kind kind_of(std::string e, const std::string &file_text) {
  e = squeeze(e);
  std::smatch m;
  if (e.empty()) return Kind::Unknown;
  if (e == "nullptr" || e == "NULL" || e == "0L" || e == "(char*)0") return Kind::Null;
  if (e[0] == '"') return Kind::String;
  if (e.size() > 8 && e.compare(e.size() - 8, 8, ".c_str()") == 0) return Kind::String;
  if (std::regex_match(e, m, std::regex("-?[0-9]+"))) return Kind::Int;
  if (std::regex_match(e, m, std::regex("-?[0-9]+L"))) return Kind::Long;
  if (std::regex_match(e, m, std::regex("static_cast<([^>]*)>\\(.*\\)"))) return kind_of_type(m[1]);
  // A conditional: both arms, past the condition's own "?" and ":".
  const size_t q = e.find('?');
  if (q != std::string::npos) {
    int depth = 0;
    for (size_t i = q + 1; i < e.size(); ++i) {
      if (e[i] == '(' || e[i] == '[') ++depth;
      if (e[i] == ')' || e[i] == ']') --depth;
      if (e[i] == '?' && depth == 0) ++depth; // a nested conditional
      if (e[i] == ':' && depth == 0 && (i + 1 >= e.size() || e[i + 1] != ':') && e[i - 1] != ':') {
        const Kind a = kind_of(e.substr(q + 1, i - q - 1), file_text);
        const Kind b = kind_of(e.substr(i + 1), file_text);
        if (a == Kind::Null || b == Kind::Null) return Kind::Null;
        return a == b ? a : Kind::Unknown;
      }
      if (e[i] == ':' && depth > 0 && e[i - 1] != ':' && (i + 1 >= e.size() || e[i + 1] != ':')) --depth;
    }
    return Kind::Unknown;
  }
  if (e[0] == '*' || e[0] == '&' || e[0] == '(') return Kind::Unknown;
  // A name, a member (a.b, a->b) or a function call: the last name.
  std::string last = e;
  const size_t paren = last.find('(');
  if (paren != std::string::npos) last = last.substr(0, paren);
  if (last.find('[') != std::string::npos) return Kind::Unknown;
  const size_t cut = last.find_last_of(".>:");
  if (cut != std::string::npos) last = last.substr(cut + 1);
  if (!std::regex_match(last, m, std::regex("[A-Za-z_][A-Za-z_0-9]*"))) return Kind::Unknown;
  return declared_kind(last, file_text);
}

Kind kind_of_insert(ArgType t) {
  switch (t) {
  case ArgType::String: return Kind::String;
  case ArgType::Int: case ArgType::UInt: case ArgType::ShortInt: case ArgType::ShortUInt: return Kind::Int;
  case ArgType::LongInt: case ArgType::LongUInt: return Kind::Long;
  default: return Kind::Unknown;
  }
}

class MessageUse : public CatmsgTest {};

const std::string &text_of(const Call &c) {
  return project().text.at(fs::path(CATMSG_TEST_SOURCE_DIR) / c.where.substr(0, c.where.find(':')));
}

// The catalog and the numbers a call prints: false for the functions that
// pass their own catalog and number on; a catalog of -1 or no numbers when
// the source does not tell.
bool resolve(const Call &c, long *cat, std::set<long> *nums) {
  if (c.args.size() < static_cast<size_t>(c.form->first)) return false;
  const std::string &cat_arg = c.args[static_cast<size_t>(c.form->catalog)];
  if (cat_arg == "catalog" || cat_arg == "catid") return false;
  const std::set<long> cats = values_of(cat_arg, text_of(c));
  *cat = cats.size() == 1 && *cats.begin() >= 0 ? *cats.begin() : -1;
  *nums = values_of(c.args[static_cast<size_t>(c.form->number)], text_of(c));
  return true;
}

// The scan finds the calls it must: the store's, the transaction
// extension's, the configuration reader's and the server start's.
TEST_F(MessageUse, TheScanFindsTheMessageCalls) {
  const Project &p = project();
  std::set<std::string> files;
  for (const Call &c : p.calls) files.insert(c.where.substr(0, c.where.find(':')));
  EXPECT_GT(p.calls.size(), 150u);
  for (const char *f : {"store/core/pool.cpp", "store/repltables/repl_entry_checks.cpp", "txn/src/tran_system.cpp",
                        "offline/hostrt/cfg_general.cpp", "offline/hostrt/cfg_backend.cpp",
                        "server/slapd/src/startup.cpp"})
    EXPECT_EQ(files.count(f), 1u) << f;
}

// Every message a program prints has its own text (not the placeholder of
// a number without one) that takes as many inserts as the call passes, of
// the kinds the call passes.
TEST_F(MessageUse, EveryPrintedMessageHasATextThatFitsItsArguments) {
  const Project &p = project();
  runInChild([&p] {
    InitPrintMessage();
    int checked = 0, typed = 0;
    for (const Call &c : p.calls) {
      SCOPED_TRACE(c.where);
      const std::string &file_text = text_of(c);
      ASSERT_GT(c.args.size(), static_cast<size_t>(c.form->first - 1)) << c.form->name;
      long cat = -1;
      std::set<long> nums;
      if (!resolve(c, &cat, &nums)) continue;
      if (cat < 0 || nums.empty()) {
        ADD_FAILURE() << "catalog " << c.args[static_cast<size_t>(c.form->catalog)] << " or number "
                      << c.args[static_cast<size_t>(c.form->number)] << " cannot be told from the source";
        continue;
      }
      ASSERT_LT(cat, CATMSG_NUM_CATALOGS);
      const cat_key *key = cat_keys[cat];
      const std::vector<std::string> inserts(c.args.begin() + c.form->first, c.args.end());
      for (long n : nums) {
        ASSERT_GE(n, 1);
        ASSERT_LE(n, key->count) << "catalog " << cat;
        const std::string text = key->table[n];
        const std::string id = std::to_string(cat) + "/" + std::to_string(n);
        EXPECT_EQ(text.find(std::string(key->table[0]) + " message " + std::to_string(n) + "."), std::string::npos)
            << "message " << id << " has no text";
        catmsg::ArgTypes types;
        ASSERT_EQ(catmsg::process_fmt(text.c_str(), &types), 0) << id << ": " << text;
        EXPECT_EQ(static_cast<size_t>(types.count), inserts.size())
            << "message " << id << " inserts " << types.count << " arguments, the call passes " << inserts.size()
            << ": " << text;
        for (size_t i = 0; i < inserts.size() && i < static_cast<size_t>(types.count); ++i) {
          const Kind want = kind_of_insert(types.type[i + 1]);
          const Kind have = kind_of(inserts[i], file_text);
          EXPECT_NE(have, Kind::Null) << "message " << id << " argument " << i + 1 << " is a null pointer";
          if (have == Kind::Unknown || have == Kind::Null || want == Kind::Unknown) continue;
          ++typed;
          EXPECT_EQ(kind_name(have), kind_name(want))
              << "message " << id << " argument " << i + 1 << " (" << inserts[i] << "): " << text;
        }
        ++checked;
      }
    }
    EXPECT_GT(checked, 150);
    // Most arguments' types show in the source; a scan that tells none
    // apart checks nothing.
    EXPECT_GT(typed, 120);
  });
}

// The catalog files of this build (what an installed server reads) hold
// the same texts as the built-in tables.
TEST_F(MessageUse, TheCatalogFilesHoldTheSameTexts) {
  const Project &p = project();
  use_built_catalogs();
  runInChild(
      [&p] {
        InitPrintMessage();
        int checked = 0;
        for (const Call &c : p.calls) {
          long cat = -1;
          std::set<long> nums;
          if (!resolve(c, &cat, &nums) || cat < 0 || cat >= CATMSG_NUM_CATALOGS) continue;
          for (long n : nums) {
            if (n < 1 || n > cat_keys[cat]->count) continue;
            const char *text = getmessage(static_cast<int>(n), static_cast<int>(cat), 1);
            EXPECT_STREQ(text, cat_keys[cat]->table[n]) << c.where;
            EXPECT_NE(text, cat_keys[cat]->table[n]) << c.where << ": not from the file";
            ++checked;
          }
        }
        EXPECT_GT(checked, 150);
      },
      err_file());
  EXPECT_EQ(err(), "");
}

} // namespace
