/*
 * loadcmd.cpp - parsing the load command (see loadcmd.h).
 */
#include "platform/qx7/admin/src/loadcmd.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>

namespace qx7adm {

namespace {

// Words split at blanks; a double-quoted run is one word without quotes.
std::vector<std::string> words(const std::string& s) {
  // A quote may open inside a word: "my dir"/a.del comes out as the single word my dir/a.del.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i >= s.size()) break;
    std::string w;
    while (i < s.size() && !isspace(static_cast<unsigned char>(s[i]))) {
      if (s[i] == '"') {
        size_t end = s.find('"', i + 1);
        // An unclosed quote takes the rest of the text. i then lands one past the end, which the <
        // tests of both loops treat as finished.
        if (end == std::string::npos) end = s.size();
        w.append(s, i + 1, end - i - 1);
        i = end + 1;
      } else {
        w += s[i++];
      }
    }
    // Pushed even when empty, so a bare pair of quotes still fills its place as an operand.
    out.push_back(w);
  }
  return out;
}

bool kw(const std::string& w, const char* k) { return strcasecmp(w.c_str(), k) == 0; }

std::string absolute(const std::string& p, const std::string& cwd) {
  if (p.empty() || p[0] == '/') return p;
  return cwd + (cwd.empty() || cwd.back() == '/' ? "" : "/") + p;
}

// Splits at commas and drops empty pieces: with cwd /w, a.del,,/x/b.del gives /w/a.del and
// /x/b.del. The quotes are already gone by now, so a comma inside them splits too.
std::vector<std::string> list(const std::string& w, const std::string& cwd) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t comma = w.find(',', start);
    std::string p = w.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!p.empty()) out.push_back(absolute(p, cwd));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Digits only, so a sign or an empty word fails. The limit of twelve characters keeps the value
// well inside a 64-bit long, and v is left alone on failure.
bool number(const std::string& w, long& v) {
  if (w.empty() || w.size() > 12) return false;
  for (unsigned char c : w)
    if (!isdigit(c)) return false;
  v = strtol(w.c_str(), nullptr, 10);
  return true;
}

// A name as PostgreSQL has it: ordinary names fold to lower case.
bool pgName(const std::string& raw, std::string& out) {
  // The dot is not in the accepted set, which is how a second dot in the target name gets refused.
  if (raw.empty() || raw.size() > 128) return false;
  out.clear();
  for (unsigned char c : raw) {
    if (!(isalnum(c) || c == '_' || c == '$' || c == '#' || c == '@')) return false;
    out += static_cast<char>(tolower(c));
  }
  return true;
}

// These words end the open-ended modifier list. LOBS is not among them, so LOBS FROM has to come
// before MODIFIED BY.
bool isClauseWord(const std::string& w) {
  for (const char* k : {"SAVECOUNT", "RESTARTCOUNT", "WARNINGCOUNT", "MESSAGES", "INSERT", "REPLACE", "RESTART"})
    if (kw(w, k)) return true;
  return false;
}

}  // namespace

bool isLoadCommand(const std::string& text) {
  auto w = words(text);
  return w.size() >= 2 && kw(w[0], "load") && kw(w[1], "from");
}

// Walks the words once with i as the cursor. Each failure assigns err through the comma operator
// and returns false; out may be partly filled by then and must not be used.
bool parseLoadCommand(const std::string& text, const std::string& cwd, LoadCommand& out, std::string& err) {
  auto w = words(text);
  out = LoadCommand();
  size_t i = 0;
  // Captures i by reference, so it counts from the current word. A clause lacking its operand
  // fails this test and ends in the "unexpected" branch.
  auto need = [&](size_t n) { return i + n <= w.size(); };
  if (!need(5) || !kw(w[0], "load") || !kw(w[1], "from")) return err = "not a load command", false;
  out.files = list(w[2], cwd);
  if (!kw(w[3], "of") || !kw(w[4], "del")) return err = "only OF DEL input is supported", false;
  i = 5;
  bool modeSeen = false;
  // Clauses come in any order, and a repeated one overwrites the earlier value. The mode word ends
  // the loop, so none of them is accepted after it.
  while (i < w.size() && !modeSeen) {
    if (kw(w[i], "lobs") && need(3) && kw(w[i + 1], "from")) {
      out.lobDirs = list(w[i + 2], cwd);
      i += 3;
    } else if (kw(w[i], "modified") && need(2) && kw(w[i + 1], "by")) {
      i += 2;
      while (i < w.size() && !isClauseWord(w[i])) {
        const std::string& m = w[i];
        if (kw(m, "lobsinfile")) out.lobsInFile = true;
        else if (kw(m, "delprioritychar") || kw(m, "fastparse")) {
        } else if (m.size() == 8 && strncasecmp(m.c_str(), "chardel", 7) == 0) out.charDel = m[7];
        else return err = "modifier \"" + m + "\" is not supported", false;
        ++i;
      }
    } else if (kw(w[i], "savecount") && need(2)) {
      if (!number(w[i + 1], out.saveCount)) return err = "bad SAVECOUNT", false;
      i += 2;
    } else if (kw(w[i], "restartcount") && need(2)) {
      // n only proves that the word is a number; the text itself is stored, with b and d raised to
      // upper case.
      long n;
      if (kw(w[i + 1], "b") || kw(w[i + 1], "d")) out.restartCount = static_cast<char>(toupper(w[i + 1][0]));
      else if (number(w[i + 1], n)) out.restartCount = w[i + 1];
      else return err = "bad RESTARTCOUNT", false;
      i += 2;
    } else if (kw(w[i], "warningcount") && need(2)) {
      if (!number(w[i + 1], out.warningCount)) return err = "bad WARNINGCOUNT", false;
      i += 2;
    } else if (kw(w[i], "messages") && need(2)) {
      out.messages = absolute(w[i + 1], cwd);
      i += 2;
    } else if (kw(w[i], "insert") || kw(w[i], "replace") || kw(w[i], "restart")) {
      out.mode = kw(w[i], "insert") ? LoadCommand::Insert : kw(w[i], "replace") ? LoadCommand::Replace
                                                                                  : LoadCommand::Restart;
      modeSeen = true;
      ++i;
    } else {
      return err = "unexpected \"" + w[i] + "\"", false;
    }
  }
  if (!modeSeen || !need(2) || !kw(w[i], "into")) return err = "INSERT, REPLACE or RESTART INTO expected", false;
  std::string target = w[i + 1];
  i += 2;
  // The first dot splits: a.b.c gives schema a and table b.c, which pgName refuses. With no
  // schema, out.schema stays empty.
  size_t dot = target.find('.');
  std::string schema = dot == std::string::npos ? "" : target.substr(0, dot);
  std::string table = dot == std::string::npos ? target : target.substr(dot + 1);
  if ((!schema.empty() && !pgName(schema, out.schema)) || !pgName(table, out.table))
    return err = "bad table name \"" + target + "\"", false;
  while (i < w.size()) {
    if (kw(w[i], "nonrecoverable")) {
      out.nonRecoverable = true;
      ++i;
    } else if (kw(w[i], "indexing") && need(3) && kw(w[i + 1], "mode")) {
      std::string m = w[i + 2];
      // Raised before the comparison, so out.indexing holds upper case however it was typed.
      for (char& c : m) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      if (m != "AUTOSELECT" && m != "REBUILD" && m != "INCREMENTAL" && m != "DEFERRED")
        return err = "bad indexing mode", false;
      out.indexing = m;
      i += 3;
    } else {
      return err = "unexpected \"" + w[i] + "\"", false;
    }
  }
  // Reached when the file word was empty or only commas. It is tested last, so a syntax error is
  // reported first.
  if (out.files.empty()) return err = "no input file", false;
  return true;
}

}  // namespace qx7adm
