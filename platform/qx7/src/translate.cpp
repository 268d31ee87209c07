/*
 * translate.cpp - the vendor dialect to PostgreSQL, by rule tables.
 *
 * Two tables drive it. Statement rules match the head of a statement and
 * replace it whole or in part (renames, buffer pools, index names); token
 * rules match anywhere and replace a run of tokens (clauses PostgreSQL does
 * not have, type names, special registers). Each rule is a pattern of
 * words and placeholders: <n> a number, <id> a name, <qn> a qualified
 * name, <str> a string literal, <end> the end of the statement. Names are
 * folded as the vendor folds them: an ordinary name and its upper-case
 * delimited form are the same name.
 */
#include "platform/qx7/src/translate.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <set>

#include "platform/qx7/src/lexer.h"

namespace qx7 {

namespace {

using Caps = std::vector<std::string>;

// Case is folded in ASCII only, as PostgreSQL folds names, whatever the
// process's locale.
bool asciiUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool asciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// True when the vendor would accept the name without quotes: "ORDERS_1" passes, while "Orders",
// "1A" and the empty string do not.
bool ordinaryUpper(const std::string& s) {
  if (s.empty() || !(asciiUpper(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (unsigned char c : s)
    if (!(asciiUpper(c) || asciiDigit(c) || c == '_')) return false;
  return true;
}

// Takes off the first and last character and turns each doubled q inside into one: "A""B" gives
// A"B. The bound i + 1 < size leaves out the closing quote and keeps raw[i + 1] inside the string;
// text shorter than two characters gives an empty result.
std::string unquote(const std::string& raw, char q) {
  std::string out;
  for (size_t i = 1; i + 1 < raw.size(); ++i) {
    out += raw[i];
    if (raw[i] == q && raw[i + 1] == q) ++i;
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (asciiUpper(static_cast<unsigned char>(c))) c = static_cast<char>(c + 32);
  return s;
}
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// PostgreSQL's words that are not names where a table or column name
// stands (its reserved, type-or-function and column-name keywords). The
// store names its tables and columns after attribute types, so any of them
// may come delimited; they stay delimited, in their folded form.
bool pgKeyword(const std::string& lowered) {
  // The words are stored in lower case, so the caller has to fold a name before looking it up.
  static const std::set<std::string> kWords = {
    "all", "analyse", "analyze", "and", "any", "array", "as", "asc", "asymmetric", "authorization", "between",
    "bigint", "binary", "bit", "boolean", "both", "case", "cast", "char", "character", "check", "coalesce",
    "collate", "collation", "column", "concurrently", "constraint", "create", "cross", "current_catalog",
    "current_date", "current_role", "current_schema", "current_time", "current_timestamp", "current_user",
    "dec", "decimal", "default", "deferrable", "desc", "distinct", "do", "else", "end", "except", "exists",
    "extract", "false", "fetch", "float", "for", "foreign", "freeze", "from", "full", "grant", "greatest",
    "group", "grouping", "having", "ilike", "in", "initially", "inner", "inout", "int", "integer", "intersect",
    "interval", "into", "is", "isnull", "join", "lateral", "leading", "least", "left", "like", "limit",
    "localtime", "localtimestamp", "national", "natural", "nchar", "none", "normalize", "not", "notnull",
    "null", "nullif", "numeric", "offset", "on", "only", "or", "order", "out", "outer", "overlaps", "overlay",
    "placing", "position", "precision", "primary", "real", "references", "returning", "right", "row", "select",
    "session_user", "setof", "similar", "smallint", "some", "substring", "symmetric", "table", "tablesample",
    "then", "time", "timestamp", "to", "trailing", "treat", "trim", "true", "union", "unique", "user", "using",
    "values", "varchar", "variadic", "verbose", "when", "where", "window", "with", "xmlattributes", "xmlconcat",
    "xmlelement", "xmlexists", "xmlforest", "xmlnamespaces", "xmlparse", "xmlpi", "xmlroot", "xmlserialize",
    "xmltable",
  };
  return kWords.count(lowered) != 0;
}

// A name as PostgreSQL should see it.
std::string identText(const Token& t) {
  // Delimited ORDERS becomes plain orders and delimited USER becomes "user" in quotes, while
  // delimited Orders keeps its quotes and case. An undelimited word is only lowered and never
  // quoted, because here it may just as well be a keyword doing its normal work.
  if (t.type == Tok::QIdent) {
    std::string inner = unquote(t.text, '"');
    if (ordinaryUpper(inner)) {
      std::string folded = lower(inner);
      return pgKeyword(folded) ? "\"" + folded + "\"" : folded;
    }
    return t.text;
  }
  return lower(t.text);
}

// A name as the vendor's catalog keeps it (upper case unless delimited).
std::string catalogName(const Token& t) {
  // The result is bound as a parameter value, not pasted into SQL, so it carries no quotes: pool1
  // gives POOL1, delimited Pool1 gives Pool1.
  if (t.type == Tok::QIdent) return unquote(t.text, '"');
  return upper(t.text);
}

bool isName(const Token& t) { return t.type == Tok::Word || t.type == Tok::QIdent; }

// Blanks are the only separators, so a rule must put blanks around its punctuation: "BLOB ( <n> )"
// gives four elements, while "BLOB(<n>)" would be one element that matches no token.
std::vector<std::string> splitPattern(const char* p) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* s = p; *s; ++s) {
    if (*s == ' ') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += *s;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool atEnd(const std::vector<Token>& t, size_t i) {
  return i >= t.size() || (t[i].type == Tok::Punct && t[i].text == ";");
}

// Matches pattern p at t[i]; on success `end` is the first token after it
// and caps holds the placeholders' texts (names already translated).
bool matchAt(const std::vector<Token>& t, size_t i, const std::vector<std::string>& p, size_t& end,
             Caps& caps, std::vector<const Token*>* capToks = nullptr) {
  // A failed match may leave caps partly filled, so read it only after a true result. `end` is
  // written on success alone, and callers rely on it keeping its value otherwise.
  caps.clear();
  if (capToks) capToks->clear();
  for (const std::string& e : p) {
    // <end> consumes no token: `end` then stays at the ';' or at the size of the list.
    if (e == "<end>") {
      if (!atEnd(t, i)) return false;
      continue;
    }
    if (i >= t.size()) return false;
    const Token& k = t[i];
    if (e == "<n>") {
      if (k.type != Tok::Number) return false;
      caps.push_back(k.text);
    } else if (e == "<id>") {
      if (!isName(k)) return false;
      caps.push_back(identText(k));
    } else if (e == "<qn>") {
      if (!isName(k)) return false;
      std::string q = identText(k);
      // Steps over a dot and a name at a time and leaves i on the last part, so the shared ++i
      // below moves past the whole name. S.T gives the single text "s.t". A dot with no name after
      // it is left unconsumed.
      while (i + 2 < t.size() && t[i + 1].type == Tok::Punct && t[i + 1].text == "." &&
             isName(t[i + 2])) {
        i += 2;
        q += "." + identText(t[i]);
      }
      caps.push_back(q);
    } else if (e == "<str>") {
      if (k.type != Tok::String) return false;
      caps.push_back(unquote(k.text, '\''));
    } else if (std::isalpha(static_cast<unsigned char>(e[0])) || e[0] == '_') {
      // Only an undelimited word can match a keyword of a rule; a delimited name spelled the same
      // is a different token type and is left to the name rules.
      if (k.type != Tok::Word || strcasecmp(k.text.c_str(), e.c_str()) != 0) return false;
    } else {
      if (k.type != Tok::Punct || k.text != e) return false;
    }
    // k was bound before <qn> moved i, so for a qualified name this is its first part. The
    // pointers lead into t and hold only while t is neither changed nor destroyed.
    if (capToks && e[0] == '<') capToks->push_back(&k);
    ++i;
  }
  end = i;
  return true;
}

// Puts caps into {1} to {9}, counting from one: "ALTER COLUMN {1} TYPE" with the capture price
// gives "ALTER COLUMN price TYPE". A number without a capture adds nothing, and {0} does the same
// because its index wraps to a huge value.
std::string expand(const std::string& repl, const Caps& caps) {
  std::string out;
  for (size_t i = 0; i < repl.size(); ++i) {
    if (repl[i] == '{' && i + 2 < repl.size() && std::isdigit(static_cast<unsigned char>(repl[i + 1])) &&
        repl[i + 2] == '}') {
      size_t k = static_cast<size_t>(repl[i + 1] - '1');
      if (k < caps.size()) out += caps[k];
      i += 2;
    } else {
      out += repl[i];
    }
  }
  return out;
}

// Token rules, tried in order at every token; longer forms come first.
// Where a rule may apply: anywhere, only where a data type stands (the
// type words are also names of tables and columns: the store names its
// tables after attribute types), only right after a large-object type, or
// only where a function call may stand (not as a qualified or table name).
enum class At { Any, Type, AfterLob, Call };

struct TokenRule {
  const char* pattern;
  const char* replacement;
  At at;
};

// The first match wins. If plain BLOB stood before "BLOB ( <n> )", the length would be left behind
// after the domain name. An empty replacement drops the clause. The isolation clauses need <end>
// so that a common table expression, as in WITH ur AS (...), is not taken for one.
const TokenRule kTokenRules[] = {
    {"FOR FETCH ONLY", "", At::Any},
    {"FOR READ ONLY", "", At::Any},
    {"WITH CS <end>", "", At::Any},
    {"WITH UR <end>", "", At::Any},
    {"WITH RS <end>", "", At::Any},
    {"WITH RR <end>", "", At::Any},
    {"OPTIMIZE FOR <n> ROWS", "", At::Any},
    {"OPTIMIZE FOR <n> ROW", "", At::Any},
    {"MINPCTUSED <n>", "", At::Any},
    {"PCTFREE <n>", "", At::Any},
    {"ALLOW REVERSE SCANS", "", At::Any},
    {"DISALLOW REVERSE SCANS", "", At::Any},
    {"WITH DEFAULT", "DEFAULT", At::Any},
    {"NOT LOGGED", "", At::AfterLob},
    {"LOGGED", "", At::AfterLob},
    {"NOT COMPACT", "", At::AfterLob},
    {"COMPACT", "", At::AfterLob},
    // Large objects keep their kind as a domain, so that readers of the
    // catalog (the load utility) still see BLOB and CLOB.
    {"BLOB ( <n> )", "qx7sys.blob", At::Type},
    {"BLOB", "qx7sys.blob", At::Type},
    {"DBCLOB ( <n> )", "qx7sys.clob", At::Type},
    {"CLOB ( <n> )", "qx7sys.clob", At::Type},
    {"CLOB", "qx7sys.clob", At::Type},
    {"LONG VARCHAR FOR BIT DATA", "bytea", At::Type},
    {"LONG VARCHAR", "text", At::Type},
    {"LONG VARGRAPHIC", "text", At::Type},
    {"VARCHAR ( <n> ) FOR BIT DATA", "bytea", At::Type},
    {"CHAR ( <n> ) FOR BIT DATA", "bytea", At::Type},
    {"VARGRAPHIC", "varchar", At::Type},
    {"GRAPHIC", "char", At::Type},
    {"DOUBLE PRECISION", "double precision", At::Type},
    {"DOUBLE", "double precision", At::Type},
    {"CURRENT TIMESTAMP - CURRENT TIMEZONE", "(CURRENT_TIMESTAMP AT TIME ZONE 'UTC')", At::Any},
    {"CURRENT TIMESTAMP", "LOCALTIMESTAMP", At::Any},
    {"CURRENT_TIMESTAMP", "LOCALTIMESTAMP", At::Any},
    {"CURRENT TIMEZONE", "(LOCALTIMESTAMP - (CURRENT_TIMESTAMP AT TIME ZONE 'UTC'))", At::Any},
    {"CURRENT DATE", "CURRENT_DATE", At::Any},
    {"CURRENT TIME", "LOCALTIME", At::Any},
    {"CURRENT SCHEMA", "upper(CURRENT_SCHEMA)", At::Any},
    {"CURRENT SQLID", "upper(CURRENT_SCHEMA)", At::Any},
    {"CURRENT SERVER", "upper(current_database())", At::Any},
    {"CURRENT USER", "upper(CURRENT_USER)", At::Any},
    {"VALUE (", "COALESCE(", At::Call},
    {"SOUNDEX (", "qx7sys.soundex(", At::Call},
    {"ALTER COLUMN <id> SET DATA TYPE", "ALTER COLUMN {1} TYPE", At::Any},
};

struct CompiledTokenRule {
  std::vector<std::string> pattern;
  std::string replacement;
  At at;
};

const std::vector<CompiledTokenRule>& tokenRules() {
  // Split once, on the first call; a function-local static is initialized only once even when
  // several threads arrive together. The order of kTokenRules is kept, since translate takes the
  // first match.
  static const std::vector<CompiledTokenRule> rules = [] {
    std::vector<CompiledTokenRule> v;
    for (const TokenRule& r : kTokenRules) v.push_back({splitPattern(r.pattern), r.replacement, r.at});
    return v;
  }();
  return rules;
}

// Quotes text for places where no parameter can be bound, doubling each single quote: O'Neil gives
// 'O''Neil'.
std::string sqlLiteral(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// Page sizes: 4096, 4K, 32K.
std::string pageBytes(const std::string& n) {
  // strtol stops at the unit letter, which is then read from the last character: "32K" gives 32,
  // then 32768, while "4096" stays as it is.
  long v = std::strtol(n.c_str(), nullptr, 10);
  char unit = n.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(n.back())));
  if (unit == 'K') v *= 1024;
  return std::to_string(v);
}

// --- Statement rules -------------------------------------------------------

struct Ctx {
  // The contract between an action and translate. An action either writes the whole statement to
  // plan.sql, or sets head and rest so that the tokens from rest on still pass through the token
  // rules. When it returns false, plan.error must hold the reason.
  const std::vector<Token>& t;
  Plan& plan;
  size_t rest = 0;  // first token the token rules still translate
  std::string head; // translated text replacing t[0..rest)
};

using StmtAction = std::function<bool(Ctx&, size_t end, const Caps&, const std::vector<const Token*>&)>;

struct StmtRule {
  const char* pattern;
  StmtKind kind;
  StmtAction action;
};

// For CREATE INDEX S.IX ON T (A) the matched head is six tokens, so rest is 6 and points at T,
// while head holds "CREATE INDEX ix$i ON".
bool simpleHead(Ctx& c, size_t end, std::string head) {
  c.rest = end;
  c.head = std::move(head);
  return true;
}

// Buffer pool and table space options after the name.
bool bufferpoolOptions(Ctx& c, size_t i, std::string& size, std::string& page) {
  // size and page are written only when their option appears, so the caller's defaults survive
  // otherwise, and the last of a repeated option wins. The storage and timing options are accepted
  // and dropped.
  Caps caps;
  size_t e;
  static const auto kSize = splitPattern("SIZE <n>"), kPage = splitPattern("PAGESIZE <n>"),
                    kNotExt = splitPattern("NOT EXTENDED STORAGE"), kExt = splitPattern("EXTENDED STORAGE"),
                    kImm = splitPattern("IMMEDIATE"), kDef = splitPattern("DEFERRED"),
                    kAuto = splitPattern("AUTOMATIC");
  while (!atEnd(c.t, i)) {
    if (matchAt(c.t, i, kSize, e, caps)) size = caps[0];
    else if (matchAt(c.t, i, kPage, e, caps)) page = pageBytes(caps[0]);
    else if (matchAt(c.t, i, kNotExt, e, caps) || matchAt(c.t, i, kExt, e, caps) ||
             matchAt(c.t, i, kImm, e, caps) || matchAt(c.t, i, kDef, e, caps) ||
             matchAt(c.t, i, kAuto, e, caps)) {
    } else {
      c.plan.error = "unexpected \"" + c.t[i].text + "\" in a buffer pool statement";
      return false;
    }
    // Each option pattern is at least one token long, so every round moves forward and the loop
    // ends.
    i = e;
  }
  return true;
}

bool createBufferpool(Ctx& c, size_t end, const Caps&, const std::vector<const Token*>& toks) {
  // The defaults are text because fixedParams are sent as text values; their order below has to
  // follow $1, $2 and $3.
  std::string size = "1000", page = "4096";
  if (!bufferpoolOptions(c, end, size, page)) return false;
  c.plan.sql = "SELECT qx7sys.create_bufferpool($1, $2, $3)";
  c.plan.fixedParams = {catalogName(*toks[0]), size, page};
  c.rest = c.t.size();
  return true;
}

bool alterBufferpool(Ctx& c, size_t end, const Caps&, const std::vector<const Token*>& toks) {
  std::string size, page;
  if (!bufferpoolOptions(c, end, size, page)) return false;
  // "-1" tells the server function that the statement gave no SIZE.
  if (size.empty()) size = "-1";
  c.plan.sql = "SELECT qx7sys.alter_bufferpool($1, $2)";
  c.plan.fixedParams = {catalogName(*toks[0]), size};
  c.rest = c.t.size();
  return true;
}

bool createTablespace(Ctx& c, size_t i, const Caps&, const std::vector<const Token*>& toks) {
  std::string page = "4096", managed = "SYSTEM", containers, pool = "IBMDEFAULTBP";
  pool = "ORVDEFAULTBP";
  Caps caps;
  size_t e;
  static const auto kPage = splitPattern("PAGESIZE <n>"), kBy = splitPattern("MANAGED BY <id>"),
                    kAuto = splitPattern("AUTOMATIC STORAGE"), kUsing = splitPattern("USING ("),
                    kPool = splitPattern("BUFFERPOOL <id>");
  while (!atEnd(c.t, i)) {
    std::vector<const Token*> ct;
    if (matchAt(c.t, i, kPage, e, caps)) {
      page = pageBytes(caps[0]);
    } else if (matchAt(c.t, i, kBy, e, caps, &ct)) {
      managed = catalogName(*ct[0]);
      if (matchAt(c.t, e, kAuto, e, caps)) managed = "AUTOMATIC STORAGE";
    } else if (matchAt(c.t, i, kUsing, e, caps)) {
      // ( 'path' [, 'path'] ... ) or ( FILE 'path' n, ... ): the paths are kept.
      while (e < c.t.size() && !(c.t[e].type == Tok::Punct && c.t[e].text == ")")) {
        // Only the string tokens are collected, one per line: ('/a', '/b') gives "/a", a newline
        // and "/b". Words, commas and sizes are passed over. A ')' within a path belongs to its
        // string token and so does not end the list.
        if (c.t[e].type == Tok::String) {
          if (!containers.empty()) containers += '\n';
          containers += unquote(c.t[e].text, '\'');
        }
        ++e;
      }
      if (e >= c.t.size()) {
        c.plan.error = "unterminated container list";
        return false;
      }
      ++e;
    } else if (matchAt(c.t, i, kPool, e, caps, &ct)) {
      pool = catalogName(*ct[0]);
    } else {
      c.plan.error = "unexpected \"" + c.t[i].text + "\" in a table space statement";
      return false;
    }
    i = e;
  }
  c.plan.sql = "SELECT qx7sys.create_tablespace($1, $2, $3, $4, $5)";
  c.plan.fixedParams = {catalogName(*toks[0]), page, managed, containers, pool};
  c.rest = c.t.size();
  return true;
}

// fn is pasted into the SQL text, so it must be a name fixed in this code, as both callers pass;
// the name from the statement travels as a parameter.
bool dropRecord(Ctx& c, const char* fn, const Token& name) {
  c.plan.sql = std::string("SELECT qx7sys.") + fn + "($1)";
  c.plan.fixedParams = {catalogName(name)};
  c.rest = c.t.size();
  return true;
}

std::string qualifiedIndex(const std::string& qn) {
  size_t dot = qn.rfind('.');
  if (dot == std::string::npos) return indexName(qn);
  return qn.substr(0, dot + 1) + indexName(qn.substr(dot + 1));
}
// PostgreSQL takes no schema in the name of a new index, which goes into the schema of its table,
// so the qualifier is cut off: "s.ix" gives "ix$i".
std::string bareIndex(const std::string& qn) {
  size_t dot = qn.rfind('.');
  return indexName(dot == std::string::npos ? qn : qn.substr(dot + 1));
}

// PostgreSQL drops a primary key only by its constraint name, so a DO block looks that name up
// first. DO takes no parameters, hence the table name goes in as a literal. A delimited name keeps
// its double quotes inside the literal, where the regclass cast reads them.
bool dropPrimaryKey(Ctx& c, size_t end, const Caps& caps, const std::vector<const Token*>&) {
  const std::string lit = sqlLiteral(caps[0]);
  std::string body =
      "DECLARE c name; BEGIN SELECT conname INTO c FROM pg_catalog.pg_constraint WHERE conrelid = " +
      lit + "::regclass AND contype = 'p'; IF c IS NULL THEN RAISE EXCEPTION 'table % has no primary key', " +
      lit + " USING ERRCODE = '42888'; END IF; EXECUTE format('ALTER TABLE %s DROP CONSTRAINT %I', " + lit +
      "::regclass, c); END";
  // The tag within the body would end the dollar quoting early and let the rest run as SQL, so
  // such a name is refused.
  if (body.find("$qx7$") != std::string::npos) {
    c.plan.error = "name not allowed";
    return false;
  }
  c.plan.sql = "DO $qx7$" + body + "$qx7$";
  c.rest = end;
  return true;
}

std::string schemaOf(const std::string& qn) {
  size_t dot = qn.find('.');
  return dot == std::string::npos ? "$user" : qn.substr(0, dot);
}

const std::vector<StmtRule>& stmtRules() {
  static const std::vector<StmtRule> rules = {
      {"CREATE INDEX <qn> ON", StmtKind::CreateIndex,
       [](Ctx& c, size_t e, const Caps& k, auto&) { return simpleHead(c, e, "CREATE INDEX " + bareIndex(k[0]) + " ON"); }},
      {"CREATE UNIQUE INDEX <qn> ON", StmtKind::CreateIndex,
       [](Ctx& c, size_t e, const Caps& k, auto&) {
         return simpleHead(c, e, "CREATE UNIQUE INDEX " + bareIndex(k[0]) + " ON");
       }},
      {"DROP INDEX <qn> <end>", StmtKind::DropIndex,
       [](Ctx& c, size_t e, const Caps& k, auto&) { return simpleHead(c, e, "DROP INDEX " + qualifiedIndex(k[0])); }},
      {"RENAME INDEX <qn> TO <id> <end>", StmtKind::Rename,
       [](Ctx& c, size_t e, const Caps& k, auto&) {
         // The new name gets the suffix as well, so a later DROP INDEX of it finds the index:
         // RENAME INDEX S.A TO B gives ALTER INDEX s.a$i RENAME TO b$i.
         return simpleHead(c, e, "ALTER INDEX " + qualifiedIndex(k[0]) + " RENAME TO " + indexName(k[1]));
       }},
      {"RENAME TABLE <qn> TO <id> <end>", StmtKind::Rename,
       [](Ctx& c, size_t e, const Caps& k, auto&) {
         return simpleHead(c, e, "ALTER TABLE " + k[0] + " RENAME TO " + k[1]);
       }},
      {"RENAME <qn> TO <id> <end>", StmtKind::Rename,
       [](Ctx& c, size_t e, const Caps& k, auto&) {
         return simpleHead(c, e, "ALTER TABLE " + k[0] + " RENAME TO " + k[1]);
       }},
      {"ALTER TABLE <qn> DROP PRIMARY KEY <end>", StmtKind::DropPrimaryKey, dropPrimaryKey},
      {"CREATE BUFFERPOOL <id>", StmtKind::Record, createBufferpool},
      {"ALTER BUFFERPOOL <id>", StmtKind::Record, alterBufferpool},
      {"CREATE TABLESPACE <id>", StmtKind::Record, createTablespace},
      {"CREATE REGULAR TABLESPACE <id>", StmtKind::Record, createTablespace},
      {"DROP BUFFERPOOL <id> <end>", StmtKind::Record,
       [](Ctx& c, size_t, const Caps&, auto& t) { return dropRecord(c, "drop_bufferpool", *t[0]); }},
      {"DROP TABLESPACE <id> <end>", StmtKind::Record,
       [](Ctx& c, size_t, const Caps&, auto& t) { return dropRecord(c, "drop_tablespace", *t[0]); }},
  };
  return rules;
}

struct KindRule {
  const char* pattern;
  StmtKind kind;
};
// The first match wins, so the bare ALTER TABLE must follow its ADD forms or it would hide them.
// The CREATE patterns capture the name because translate takes the schema from it. A matching
// statement rule later overrides the kind found here.
const KindRule kKinds[] = {
    {"COMMIT <end>", StmtKind::Commit},
    {"COMMIT WORK <end>", StmtKind::Commit},
    {"ROLLBACK <end>", StmtKind::Rollback},
    {"ROLLBACK WORK <end>", StmtKind::Rollback},
    {"SELECT", StmtKind::Query},
    {"WITH", StmtKind::Query},
    {"VALUES", StmtKind::Query},
    {"(", StmtKind::Query},
    {"INSERT", StmtKind::Insert},
    {"UPDATE", StmtKind::Update},
    {"DELETE", StmtKind::Delete},
    {"CREATE TABLE <qn>", StmtKind::CreateTable},
    {"CREATE VIEW <qn>", StmtKind::CreateView},
    {"DROP TABLE", StmtKind::DropTable},
    {"ALTER TABLE <qn> ADD CONSTRAINT", StmtKind::AddConstraint},
    {"ALTER TABLE <qn> ADD PRIMARY KEY", StmtKind::AddPrimaryKey},
    {"ALTER TABLE", StmtKind::AlterTable},
};

std::string hexLiteral(const std::string& raw) {
  // substr(1) drops the prefix character before the quotes go. X'01FF' gives '\x01FF'::bytea; an
  // empty literal or an odd number of digits also takes the bytea path, even when each digit is F.
  std::string hex = unquote(raw.substr(1), '\'');
  bool allFF = !hex.empty() && hex.size() % 2 == 0;
  for (char ch : hex)
    if (ch != 'F' && ch != 'f') allFF = false;
  if (allFF) {
    // The vendor's all-ones sentinel of a character column: the greatest
    // character, so that it still sorts after every value.
    std::string out = "U&'";
    // One character for each byte, that is for every two digits: X'FFFF' gives two of them.
    for (size_t i = 0; i < hex.size() / 2; ++i) out += "\\+10FFFF";
    return out + "'";
  }
  return "'\\x" + hex + "'::bytea";
}

// --- Positions ---------------------------------------------------------

bool isWord(const Token& t, const char* w) { return t.type == Tok::Word && strcasecmp(t.text.c_str(), w) == 0; }
bool isPunct(const Token& t, const char* p) { return t.type == Tok::Punct && t.text == p; }

// Where each token stands, as far as the rules need to know.
struct Positions {
  // Both vectors are indexed by input token, not by output token, so they stay valid while
  // translate drops and merges tokens.
  std::vector<char> type;         // a data type starts here
  std::vector<char> timestampCol; // inside the definition of a TIMESTAMP column
};

// The end of a list element starting at i: the ',' or ')' closing it at
// its own depth, or the end of the statement.
size_t elementEnd(const std::vector<Token>& t, size_t i) {
  // A ')' met at depth 0 closes the list itself, any other only lowers the depth. In "A
  // DECIMAL(5,2), B INT" the comma inside the parentheses is at depth 1 and is skipped; the next
  // one, at depth 0, ends the element.
  int depth = 0;
  for (; !atEnd(t, i); ++i) {
    if (isPunct(t[i], "(")) ++depth;
    else if (isPunct(t[i], ")") && depth-- == 0) break;
    else if (isPunct(t[i], ",") && depth == 0) break;
  }
  return i;
}

// A column definition "name type ..." from i to end; table constraints
// have no type.
void columnDefinition(const std::vector<Token>& t, size_t i, size_t end, Positions& pos) {
  static const char* const kConstraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "CHECK", "LIKE"};
  // A lone name has no type to mark. The constraint words below count only when undelimited, so a
  // column whose delimited name is CHECK is still treated as a column.
  if (i + 1 >= end || !isName(t[i])) return;
  for (const char* w : kConstraints)
    if (isWord(t[i], w)) return;
  pos.type[i + 1] = 1;
  // Marks the rest of the element, so that a default such as TIMESTAMP DEFAULT
  // '2024-01-31-13.45.00' is rewritten in place; a table definition cannot take it as a parameter.
  if (isWord(t[i + 1], "TIMESTAMP"))
    for (size_t j = i + 2; j < end; ++j) pos.timestampCol[j] = 1;
}

Positions positions(const std::vector<Token>& t) {
  Positions pos;
  // One slot more than there are tokens: a type position may be the one just past the last token,
  // as when a statement breaks off after SET DATA TYPE.
  pos.type.assign(t.size() + 1, 0);
  pos.timestampCol.assign(t.size() + 1, 0);
  Caps caps;
  size_t end;
  static const auto kCreate = splitPattern("CREATE TABLE <qn> ("), kAlter = splitPattern("ALTER TABLE <qn>"),
                    kSetType = splitPattern("SET DATA TYPE"), kCast = splitPattern("CAST (");
  if (matchAt(t, 0, kCreate, end, caps)) {
    for (size_t i = end; !atEnd(t, i);) {
      size_t e = elementEnd(t, i);
      columnDefinition(t, i, e, pos);
      // Anything but a comma here is the ')' closing the column list or the end of the text; table
      // options after it hold no columns.
      if (atEnd(t, e) || !isPunct(t[e], ",")) break;
      i = e + 1;
    }
  } else if (matchAt(t, 0, kAlter, end, caps)) {
    // Only an ADD outside parentheses starts a column. ADD CONSTRAINT and ADD PRIMARY KEY get here
    // too, and columnDefinition turns them away by their first word.
    int depth = 0;
    for (size_t i = end; !atEnd(t, i); ++i) {
      if (isPunct(t[i], "(")) ++depth;
      else if (isPunct(t[i], ")")) --depth;
      else if (depth == 0 && isWord(t[i], "ADD")) {
        // The word COLUMN is optional, so the name is one or two tokens after ADD.
        size_t c = i + 1 < t.size() && isWord(t[i + 1], "COLUMN") ? i + 2 : i + 1;
        columnDefinition(t, c, elementEnd(t, c), pos);
      }
    }
  }
  for (size_t i = 0; i < t.size(); ++i) {
    if (matchAt(t, i, kSetType, end, caps)) {
      pos.type[end] = 1;
    } else if (matchAt(t, i, kCast, end, caps)) {
      int depth = 0;
      // Looks for the AS at the depth of this CAST. In CAST(CAST(A AS CHAR(3)) AS BLOB) the outer
      // search skips the inner AS at depth 1; the inner CAST gets its own search when the outer
      // loop reaches it.
      for (size_t j = end; !atEnd(t, j); ++j) {
        if (isPunct(t[j], "(")) ++depth;
        else if (isPunct(t[j], ")") && depth-- == 0) break;
        else if (depth == 0 && isWord(t[j], "AS")) {
          pos.type[j + 1] = 1;
          break;
        }
      }
    }
  }
  return pos;
}

// A word at i that names a table or is qualified is no function call.
bool nameAt(const std::vector<Token>& t, size_t i) {
  // Looks at the input tokens, so the ON of a CREATE INDEX still counts although the head text has
  // already replaced it. INSERT INTO VALUE (...) thus keeps VALUE as a table name instead of
  // turning it into COALESCE.
  if (i == 0) return false;
  static const char* const kBefore[] = {"TABLE", "INTO", "UPDATE", "FROM", "JOIN", "ON", "INDEX"};
  if (isPunct(t[i - 1], ".")) return true;
  for (const char* w : kBefore)
    if (isWord(t[i - 1], w)) return true;
  return false;
}

// Tests the replacement, not the vendor's word, so a VARCHAR FOR BIT DATA that became bytea may
// also be followed by LOGGED or COMPACT clauses to drop.
bool isLobType(const std::string& repl) {
  return repl == "qx7sys.blob" || repl == "qx7sys.clob" || repl == "bytea" || repl == "text";
}

}  // namespace

// In PostgreSQL, tables and indexes of a schema share one set of names; the suffix keeps index ix
// apart from a table ix. It goes inside the closing quote of a delimited name. Every rule naming
// an index must come through here, or the index is not found again.
std::string indexName(const std::string& name) {
  if (!name.empty() && name.back() == '"') return name.substr(0, name.size() - 1) + "$i\"";
  return name + "$i";
}

bool dashTimestampToIso(const char* s, size_t n, std::string& out) {
  // YYYY-MM-DD-HH.MM.SS with an optional .f{1,6}
  static const char shape[] = "dddd-dd-dd-dd.dd.dd";
  // 19 characters without a fraction, or 21 to 26 with one to six digits; 20 would be a dot with
  // no digit after it. Only the shape is tested, so month 13 passes here. out is written only on
  // success.
  if (n < 19 || (n > 19 && (n < 21 || n > 26 || s[19] != '.'))) return false;
  for (size_t i = 0; i < 19; ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
  }
  for (size_t i = 20; i < n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  out.assign(s, n);
  out[10] = ' ';
  out[13] = ':';
  out[16] = ':';
  return true;
}

std::string isoTimestampToDash(const char* s, size_t n) {
  // "YYYY-MM-DD HH:MM:SS[.f...]"; anything else is returned unchanged.
  if (n < 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return std::string(s, n);
  std::string out(s, 19);
  out[10] = '-';
  out[13] = '.';
  out[16] = '.';
  std::string frac;
  if (n > 20 && s[19] == '.') {
    for (size_t i = 20; i < n && std::isdigit(static_cast<unsigned char>(s[i])); ++i) frac += s[i];
  }
  // Pads or cuts to six digits: ".5" gives ".500000" and no fraction gives ".000000". Whatever
  // follows the digits, such as a zone offset, is dropped.
  frac.resize(6, '0');
  return out + "." + frac;
}

// Works in passes over one token list: the kind from the head, then a statement rule, then the
// token rules for what is left. A non-empty plan.error means failure, and the other fields must
// not be used then.
Plan translate(const std::string& text, bool noscan) {
  Plan plan;
  std::vector<Token> t;
  if (!lex(text, t, plan.error)) return plan;
  // A trailing ';' ends the statement.
  while (!t.empty() && t.back().type == Tok::Punct && t.back().text == ";") t.pop_back();
  if (t.empty()) {
    plan.error = "empty statement";
    return plan;
  }
  // After this check no ';' is left, so atEnd is true only past the last token.
  for (const Token& k : t) {
    if (k.type == Tok::Punct && k.text == ";") {
      plan.error = "more than one statement";
      return plan;
    }
  }

  Caps caps;
  size_t end;
  for (const KindRule& k : kKinds) {
    if (matchAt(t, 0, splitPattern(k.pattern), end, caps)) {
      plan.kind = k.kind;
      if (k.kind == StmtKind::CreateTable || k.kind == StmtKind::CreateView) plan.ensureSchema = schemaOf(caps[0]);
      break;
    }
  }

  // ctx holds references to t and plan, and toks points into t, so t must not change from here on.
  Ctx ctx{t, plan, 0, std::string()};
  for (const StmtRule& r : stmtRules()) {
    std::vector<const Token*> toks;
    if (matchAt(t, 0, splitPattern(r.pattern), end, caps, &toks)) {
      plan.kind = r.kind;
      if (!r.action(ctx, end, caps, toks)) return plan;
      break;
    }
  }
  plan.returnsRows = plan.kind == StmtKind::Query;
  if (plan.kind == StmtKind::Query) {
    // Deliberately broad: any of these words clears the flag wherever it stands undelimited, even
    // as a column name. A wrong "no" only costs a transaction, whereas a wrong "yes" would let
    // runsAlone run a locking or changing statement outside one.
    plan.plainRead = true;
    for (const Token& k : t)
      for (const char* w : {"UPDATE", "SHARE", "INSERT", "DELETE", "MERGE", "NEXTVAL", "NEXT", "INTO", "LOCK"})
        if (isWord(k, w)) plan.plainRead = false;
  }
  static const auto kFetchFirst = splitPattern("FETCH FIRST");
  // Counts in a subselect as well. In the automatic cursor mode, executeOnce then fetches the rows
  // with the execution instead of opening a cursor.
  for (size_t i = 0; i < t.size(); ++i)
    if (matchAt(t, i, kFetchFirst, end, caps)) plan.limited = true;
  // The action has already written the SQL and its parameters; the token rules have nothing to do
  // for these.
  if (plan.kind == StmtKind::Record) return plan;
  if (!plan.sql.empty()) {
    // A statement rule translated the whole text.
    if (ctx.rest < t.size()) plan.error = "unexpected text after the statement";
    return plan;
  }

  const Positions pos = positions(t);
  // Time-stamp literals of a statement that may take parameters become
  // parameters: the server then knows what each one stands for, and only
  // those it types as time stamps are converted (at execution).
  const bool literalsAsParams = plan.kind == StmtKind::Query || plan.kind == StmtKind::Insert ||
                                plan.kind == StmtKind::Update || plan.kind == StmtKind::Delete;
  std::vector<size_t> literalAt;  // output tokens waiting for their parameter number
  std::vector<Token> out;
  if (!ctx.head.empty()) out.push_back({Tok::Word, ctx.head, false});
  // Set when a dropped brace had space around it, and handed to the next token written, so that
  // its neighbours do not run together.
  bool pendingSpace = false;
  int marker = 0;
  // The start value can never equal out.size(), so no LOGGED or COMPACT rule applies before a
  // large-object type has been written.
  size_t lobEnd = static_cast<size_t>(-1);  // out.size() right after a large-object type
  for (size_t i = ctx.rest; i < t.size();) {
    const Token& k = t[i];
    bool matched = false;
    for (const CompiledTokenRule& r : tokenRules()) {
      if ((r.at == At::Type && !pos.type[i]) || (r.at == At::AfterLob && out.size() != lobEnd) ||
          (r.at == At::Call && nameAt(t, i)))
        continue;
      if (matchAt(t, i, r.pattern, end, caps)) {
        std::string repl = expand(r.replacement, caps);
        if (!repl.empty()) {
          // A replacement goes straight to the output and is not matched again. The
          // CURRENT_TIMESTAMP inside the UTC replacements therefore stays, instead of becoming
          // LOCALTIMESTAMP by its own rule.
          out.push_back({Tok::Word, repl, k.spaceBefore || pendingSpace});
          pendingSpace = false;
        }
        // Dropping a clause adds nothing to out, so its size still equals lobEnd and the next
        // clause can go too: in BLOB(1000) NOT LOGGED NOT COMPACT both are removed.
        if (r.at == At::Type && isLobType(repl)) lobEnd = out.size();
        i = end;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    Token o = k;
    o.spaceBefore = k.spaceBefore || pendingSpace;
    pendingSpace = false;
    switch (k.type) {
      case Tok::Param:
        // Markers are numbered from $1 in the order they stand, which is the order
        // SQLBindParameter counts them in.
        o.text = "$" + std::to_string(++marker);
        break;
      case Tok::QIdent:
        o.text = identText(k);
        break;
      case Tok::Hex:
        o.text = hexLiteral(k.text);
        break;
      case Tok::String: {
        std::string iso;
        std::string inner = unquote(k.text, '\'');
        if (!dashTimestampToIso(inner.data(), inner.size(), iso)) break;
        // TIMESTAMP '...' and TIMESTAMP('...') are time stamps by their form.
        const size_t n = out.size();
        // Looks at the output, so {ts '...'} is covered as well: its opening has by now been
        // written as the word TIMESTAMP.
        const bool typed = (n >= 1 && isWord(out[n - 1], "TIMESTAMP")) ||
                           (n >= 2 && isPunct(out[n - 1], "(") && isWord(out[n - 2], "TIMESTAMP"));
        if (typed || pos.timestampCol[i]) {
          // The shape test lets only digits and separators through, so the text needs no escaping.
          o.text = "'" + iso + "'";
        } else if (literalsAsParams) {
          // out.size() is the place this token takes when it is pushed below. The parameter keeps
          // the dashed text, because a character column must receive it as written; executeOnce
          // converts it once the type is known.
          literalAt.push_back(out.size());
          plan.fixedParams.push_back(std::move(inner));
          plan.literalParams = true;
        }
        break;
      }
      case Tok::Punct:
        if (!noscan && (k.text == "{" || k.text == "}")) {
          // ODBC escape clauses: {fn f(x)}, {oj ...}, {ts '...'}, {d '...'},
          // {t '...'}, {escape 'c'}.
          if (k.text == "{" && i + 1 < t.size() && t[i + 1].type == Tok::Word) {
            std::string w = lower(t[i + 1].text);
            const char* repl = w == "fn" || w == "oj" ? "" : w == "ts" ? "TIMESTAMP" : w == "d" ? "DATE"
                               : w == "t" ? "TIME" : w == "escape" ? "ESCAPE" : nullptr;
            // With an unknown word after it, the brace is written out like any other punctuation.
            if (repl) {
              if (*repl) out.push_back({Tok::Word, repl, o.spaceBefore});
              else pendingSpace = o.spaceBefore;
              // Skips the brace and its keyword; `continue` goes on with the token loop, so
              // nothing is pushed for them.
              i += 2;
              continue;
            }
          }
          if (k.text == "}") {
            pendingSpace = true;
            ++i;
            continue;
          }
        }
        break;
      default:
        break;
    }
    out.push_back(std::move(o));
    ++i;
  }
  // Counts the caller's markers alone; literals turned into parameters are not included, so
  // SQLNumParams does not report them.
  plan.markers = marker;
  // Literals are numbered after all markers, hence only now: in A = '2024-01-31-13.45.00' AND B =
  // ? the marker is $1 and the literal $2. executeOnce sends fixedParams behind the bound values
  // in this same order, so the two must change together.
  for (size_t j = 0; j < literalAt.size(); ++j) out[literalAt[j]].text = "$" + std::to_string(marker + 1 + static_cast<int>(j));
  plan.sql = joinTokens(out);
  return plan;
}

}  // namespace qx7
