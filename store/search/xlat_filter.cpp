// xlat_filter.cpp - a parsed search filter as one SQL sub-select over the
// attribute tables, with its values kept apart for binding.
#include "store/search/include/xlat_filter.h"

#include <ctype.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/update/include/attr_values.h"

namespace {

// Turns a parsed LDAP filter tree into SQL text with "?" markers, while the values for those
// markers go into a list in the same order. rdbm_xlatFilter starts a run and walks the tree: AND,
// OR and NOT nodes go through processComplex and its helpers, leaf tests through processSimple,
// which looks up the attribute and then writes its condition. The pieces share one
// xlat_filter_data, whose rc holds the error and whose name fields describe the attribute handled
// last. A sub-select is left with one parenthesis open so that its caller can add to it before
// closing it. Some steps relink or rewrite the filter tree itself.
enum {
  kAnd = LDAP_FILTER_AND,
  kOr = LDAP_FILTER_OR,
  kNot = LDAP_FILTER_NOT,
  kEq = LDAP_FILTER_EQUALITY,
  kSub = LDAP_FILTER_SUBSTRINGS,
  kGe = LDAP_FILTER_GE,
  kLe = LDAP_FILTER_LE,
  kPresent = LDAP_FILTER_PRESENT,
  kApprox = LDAP_FILTER_APPROX,
};
constexpr unsigned kTrunc = 240;
constexpr short kCharType = 12;  // VARCHAR
constexpr short kLangTagType = -1;

// The two switches read once per process.
std::atomic<int> g_ocAlias{-1};
std::atomic<int> g_useOldSql{-1};

// An unset variable counts as no. Only callers that pass trueToo accept "TRUE" as well, so
// OC_ALIAS needs "YES" while USE_OLD_SQL takes either word, in any case.
bool envYes(const char* name, bool trueToo) {
  const char* v = getenv(name);
  return v && (strcasecmp(v, "YES") == 0 || (trueToo && strcasecmp(v, "TRUE") == 0));
}

// A negative cached value means not read yet. Two threads may both read the environment the first
// time, but they store the same answer, so no lock is needed.
bool ocAliasOn() {
  int v = g_ocAlias.load();
  if (v < 0) {
    v = envYes("OC_ALIAS", false) ? 1 : 0;
    g_ocAlias.store(v);
  }
  return v == 1;
}

bool useNotIn() {
  int v = g_useOldSql.load();
  if (v < 0) {
    v = envYes("USE_OLD_SQL", true) ? 1 : 0;
    // Logged inside the first-read branch, so the choice shows up in the trace when the switch is
    // read and not once per filter.
    RDBM_DEBUG(RDBM_LEVEL_TRACE, v ? "ProcessComplexFilter: use \"NOT IN\" for and-not search filters"
                                   : "ProcessComplexFilter: use \"NOT EXISTS\" for and-not search filters");
    g_useOldSql.store(v);
  }
  return v == 1;
}

bool isComplex(const filter* f) {
  return f && (f->f_choice == kAnd || f->f_choice == kOr || f->f_choice == kNot);
}

// Appends at exprLen, which saves a strlen over a growing text. Once the buffer is lost the
// expression is null and further calls do nothing, so callers can chain appends and look at rc
// afterwards.
void stringConcat(xlat_filter_data* x, const char* s) {
  if (!x->expression) return;
  size_t used = x->exprLen, add = strlen(s);
  if (used + add + 1 > x->exprSize) {
    size_t size = x->exprSize ? x->exprSize : 1024;
    while (used + add + 1 > size) size *= 2;
    // exprSize is an unsigned, so a larger size could not be recorded without being cut.
    if (size > 0xffffffffu) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - stringConcat: the expression is too long\n");
      x->rc = 90;
      return;
    }
    char* p = static_cast<char*>(realloc(x->expression, size));
    if (!p) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - stringConcat: XlatFilterData->expression realloc() failed. Out of memory\n");
      // A failed realloc leaves the old block allocated, so it is released here, and the null
      // pointer with zero sizes marks the text as gone until the next run allocates a new buffer.
      free(x->expression);
      x->expression = nullptr;
      x->exprSize = 0;
      x->exprLen = 0;
      x->rc = 90;
      return;
    }
    x->expression = p;
    x->exprSize = static_cast<unsigned>(size);
  }
  // Copies add + 1 bytes, so the terminator comes along and the text is a valid C string after
  // each append.
  memcpy(x->expression + used, s, add + 1);
  x->exprLen = used + add;
}

void cat(xlat_filter_data* x, std::initializer_list<const char*> parts) {
  for (const char* p : parts) stringConcat(x, p);
}

// One piece of a value: literal bytes, or the wildcard between pieces.
struct Piece {
  bool wildcard;
  std::string text;
};

// Appends a value to bind. Wildcards become "%"; with escape "%", "_" and
// the backslash in literal text are escaped with a backslash, written after
// the character for a value bound reversed. A byte of the value is never a
// wildcard.
void addPieces(xlat_filter_data* x, const std::vector<Piece>& pieces, bool escape, bool reversed, short cType) {
  // The columns hold UTF-8: a value that is not is a filter error here,
  // not a failed statement in the database.
  for (const Piece& p : pieces)
    if (!p.wildcard && !slapi_utf8_valid(p.text.data(), p.text.size())) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - addPieces: a filter value of %s is not UTF-8\n",
                 x->currentType ? x->currentType : "");
      x->rc = 87;
      return;
    }
  // Refused here, before any SQL, rather than failed by the database.
  if (x->valueCount >= XLAT_MAX_VALUES) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - addPieces: the filter binds more than %d values\n", XLAT_MAX_VALUES);
    x->rc = 53;
    x->rcText = "the filter has too many values for the store to search with";
    return;
  }
  // For the pieces wildcard and "a_b" with escaping, the forward form is %a\_b. The reversed form
  // is written %a_\b, which read backwards is b\_a%, with the backslash in front of the underscore
  // again.
  std::string out;
  for (const Piece& p : pieces) {
    if (p.wildcard) {
      out.push_back('%');
      continue;
    }
    for (char c : p.text) {
      bool special = escape && (c == '%' || c == '_' || c == '\\');
      if (special && !reversed) out.push_back('\\');
      out.push_back(c);
      if (special && reversed) out.push_back('\\');
    }
  }
  auto* v = static_cast<ValueStructure*>(calloc(1, sizeof(ValueStructure)));
  char* text = static_cast<char*>(malloc(out.size() + 1));
  if (!v || !text) {
    free(v);
    free(text);
    x->rc = 90;
    return;
  }
  memcpy(text, out.data(), out.size());
  text[out.size()] = 0;
  v->value = text;
  v->reversed = reversed ? 1 : 0;
  // A caller's type of -1, whether it stands for a language tag or comes from the column itself,
  // is bound as VARCHAR with fixed flags. Other types keep their own type and the current
  // attribute's syntax flags.
  if (cType == kLangTagType) {
    v->cType = kCharType;
    v->syntaxFlags = 1;
  } else {
    v->cType = cType;
    v->syntaxFlags = x->syntaxFlags;
  }
  // The list order is the order of the "?" markers, so callers must add values in the order they
  // write markers. valuesTail points at the last node's next field and is trusted only while the
  // list is not empty; otherwise the walk starts at the head.
  ValueStructure** tail = x->valuesTail && x->values ? x->valuesTail : &x->values;
  while (*tail) tail = &(*tail)->next;
  *tail = v;
  x->valuesTail = &v->next;
  ++x->valueCount;
}

void addValue(xlat_filter_data* x, const char* bytes, size_t len, bool escape, short cType) {
  addPieces(x, {Piece{false, std::string(bytes, len)}}, escape, false, cType);
}

// The longest prefix of whole characters of at most max bytes.
size_t charPrefix(const char* s, size_t len, size_t max) {
  size_t n = 0;
  while (n < len) {
    int l = char_len(s + n);
    if (l <= 0) l = 1;
    if (n + l > max) break;
    n += l;
  }
  return n;
}

void freeValues(ValueStructure* v) {
  while (v) {
    ValueStructure* n = v->next;
    free(v->value);
    free(v->converted);
    free(v);
    v = n;
  }
}

// The table's index in exprs as text; appended when missing (false then).
bool findOrAddTable(xlat_filter_data* x, const char* table, const char** index) {
  for (int i = 0; i < x->exprCount; ++i)
    if (strcmp(x->exprs[i].tableName, table) == 0) {
      if (index) *index = x->exprs[i].aliasIndex;
      return true;
    }
  // A full table leaves the index null and returns false, just as a failed allocation does, so a
  // caller that needs the index must test it for null.
  if (index) *index = nullptr;
  if (x->exprCount >= XLAT_MAX_EXPRS) return false;
  _expression_struct& e = x->exprs[x->exprCount];
  char buf[16];
  snprintf(buf, sizeof buf, "%d", x->exprCount);
  e.tableName = strdup(table);
  e.aliasIndex = strdup(buf);
  e.usageCount = 0;
  e.usageText = strdup("0");
  e.present = 0;
  if (!e.tableName || !e.aliasIndex || !e.usageText) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - addTableName: strdup() failed. Out of memory\n");
    free(e.tableName);
    free(e.aliasIndex);
    free(e.usageText);
    // exprCount has not been raised yet. Clearing the slot leaves no freed pointers in it, and the
    // next attempt uses the same slot.
    e = {};
    x->rc = 90;
    return false;
  }
  ++x->exprCount;
  if (index) *index = e.aliasIndex;
  return false;
}

// Does nothing for a table that is not registered, so findOrAddTable has to come first.
void setFilterPresent(xlat_filter_data* x, const char* table) {
  for (int i = 0; i < x->exprCount; ++i)
    if (strcmp(x->exprs[i].tableName, table) == 0) {
      x->exprs[i].present = 1;
      return;
    }
}

// Puts the new entry at the head, so the list runs from the latest attribute to the first. With
// unique set, a name already there in any letter case counts as success and changes nothing. The
// name is copied, while info is only pointed to.
int addAttribute(xlat_attr** list, asyntaxinfo* info, const char* name, bool unique) {
  if (unique)
    for (xlat_attr* a = *list; a; a = a->next)
      if (strcasecmp(a->name, name) == 0) return 0;
  auto* n = static_cast<xlat_attr*>(calloc(1, sizeof(xlat_attr)));
  if (!n || !(n->name = strdup(name))) {
    free(n);
    return 90;
  }
  n->info = info;
  n->next = *list;
  *list = n;
  return 0;
}

// Setting the pointers to null matters as much as freeing them: attributeInfo can fail halfway,
// and both the next lookup and the final delete free these fields again.
void forgetCurrentNames(xlat_filter_data* x) {
  for (char** n : {&x->tableName, &x->column, &x->truncColumn, &x->reversedColumn}) {
    free(*n);
    *n = nullptr;
  }
}

// A schema name as the SQL text carries it; null (the filter fails) for
// one that is no plain identifier or when memory is short.
char* quotedCopy(xlat_filter_data* x, const std::string& bare) {
  const std::string q = rdbm_quoted(bare);
  char* out = q.empty() ? nullptr : strdup(q.c_str());
  if (!out) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - attributeInfo: the name %s cannot be used in SQL\n", bare.c_str());
    x->rc = q.empty() ? 80 : 90;
  }
  return out;
}

// Registers the attribute of the description as the current one.
int attributeInfo(xlat_filter_data* x, const char* type, bool presence) {
  // Names and tag of the previous attribute go first, so a failed lookup cannot leave the SQL
  // writers with another attribute's column.
  free(x->langTag);
  x->langTag = nullptr;
  forgetCurrentNames(x);
  // Borrowed, not copied: the type string must outlive the use of currentType, which later steps
  // read for messages and for the DN form.
  x->currentType = type;
  // Options after the first semicolon are dropped for the schema lookup, so "cn;lang-en" is looked
  // up as "cn". The full text is still what the language tag is parsed from.
  std::string base(type ? type : "");
  size_t semi = base.find(';');
  if (semi != std::string::npos) base.resize(semi);
  asyntaxinfo* info = ldcf_api_attr_get_info(base.c_str(), 0);
  if (!info) return x->rc = 16;
  char* qualified = get_qualified_table_name(info);
  if (!qualified) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - attributeInfo: get_qualified_table_name() failed. Out of memory\n");
    return x->rc = 90;
  }
  x->tableName = quotedCopy(x, qualified);
  free_qualified_table_name(qualified);
  if (!x->tableName) return x->rc;
  if (info->asi_access_class == ACCESS_RESTRICTED) return x->rc = 53;
  if (info->asi_access_class == ACCESS_SYSTEM && (info->asi_wellknown == -10 || info->asi_wellknown == -9))
    return x->rc = 53;
  if (parse_language_tags(type, 0, &x->langTag, 1) != 0) return x->rc = 16;
  if (!info->asi_value_column || !info->asi_value_column->col_name || info->asi_syntax == 0) return x->rc = 16;
  // Values of a binary attribute cannot be compared in SQL here, but asking whether the attribute
  // is present needs no value and is let through.
  if ((info->asi_syntax & SYNTAX_BIN) && !presence) return x->rc = 92;
  x->syntaxFlags = info->asi_syntax;
  const dbcolumn* trunc = xlat_trunc_column(info);
  const std::string bare = info->asi_value_column->col_name;
  // The "R" is put in front before quoting, and the truncated column is preferred: a truncated
  // column CN_T gives RCN_T, while a plain CN without one gives RCN.
  if (!(x->column = quotedCopy(x, bare)) || (trunc && !(x->truncColumn = quotedCopy(x, trunc->col_name))) ||
      !(x->reversedColumn = quotedCopy(x, "R" + std::string(trunc ? trunc->col_name : bare))))
    return x->rc;
  x->objectclassColumn = strcasecmp(bare.c_str(), "OBJECTCLASS") == 0;
  x->columnLength = info->asi_value_column->col_length;
  x->cType = info->asi_value_column->col_sqltype;
  x->matchIndicator = info->asi_match_indicator;
  x->truncLength = trunc ? trunc->col_length : 0;
  // Registers under the first schema name, so a filter that uses two names of one attribute still
  // gets a single entry in the list.
  const char* canonical = info->asi_names && info->asi_names[0] ? info->asi_names[0] : base.c_str();
  if (addAttribute(&x->attrs, info, canonical, true) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - addAttribute: AddAttribute() failed. Out of memory\n");
    return x->rc = 90;
  }
  // The table search needs its LANG_TAG column before the SQL runs.
  if (x->langTag)
    for (xlat_attr* a = x->attrs; a; a = a->next)
      if (a->info == info) a->langTag = 1;
  if (!info->asi_index_flag && info->asi_syntax != SYNTAX_BIN) {
    // The schema entry is shared between threads, hence the atomic add. Each caller gets its own
    // count back, so a threshold such as 100 is reported by the one call that reaches it.
    int uses = __atomic_add_fetch(&info->asi_filter_uses, 1, __ATOMIC_RELAXED);
    if (uses == 10 || uses == 100 || uses == 1000 || uses == 10000)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Attribute %s is not indexed but is used in search filters %d times", type, uses);
  }
  return 0;
}

// Conditions go to the truncated column where the attribute has one, otherwise to the full column.
const char* condColumn(xlat_filter_data* x) { return x->truncColumn ? x->truncColumn : x->column; }

// Equality on objectclass over every name of the class, when switched on.
bool handle_aliases(xlat_filter_data* x, const char* col, const berval& v) {
  // Returning false means nothing has been written yet, so the caller can go on with a plain
  // equality. That covers the switch being off as well as an unknown class or one without names.
  if (!ocAliasOn()) return false;
  std::string name(v.bv_val ? v.bv_val : "", v.bv_len);
  ldcf_objclass* oc = ldcf_api_objectclass_get_info(name.c_str());
  if (!oc || !oc->oc_names || !oc->oc_names[0]) return false;
  stringConcat(x, "(");
  // A class with two names gives "(col = ? OR col = ?)" and binds both names from the schema; the
  // value the client sent is used only for the lookup.
  for (char** n = oc->oc_names; *n; ++n) {
    if (n != oc->oc_names) stringConcat(x, " OR ");
    cat(x, {col, " = ", "?"});
    addValue(x, *n, strlen(*n), false, x->cType);
  }
  stringConcat(x, ")");
  return true;
}

// Stored values are texts without NUL: a value holding one equals none of
// them (bound as it is, it would stop at the NUL and match its prefix).
void noMatchWithNul(xlat_filter_data* x, const berval& v) {
  if (v.bv_val && memchr(v.bv_val, 0, v.bv_len)) stringConcat(x, " AND 1 = 0");
}

void equalityCondition(xlat_filter_data* x, const berval& v);

void equality(xlat_filter_data* x, const berval& v) {
  // A DN is compared in the form its type's values are stored in.
  std::string base(x->currentType ? x->currentType : "");
  size_t semi = base.find(';');
  if (semi != std::string::npos) base.resize(semi);
  std::string dn = attr_dn_search_form(ldcf_api_attr_get_info(base.c_str(), 0), v.bv_val, v.bv_len);
  // nv points into dn, so dn has to live until the condition is written. addPieces copies the
  // bytes, so nothing refers to dn after the return.
  berval nv{static_cast<ber_len_t>(dn.size()), dn.data()};
  equalityCondition(x, nv);
  // The NUL test looks at the value as it was sent, not at the converted form, and is skipped
  // after an error because the text will be thrown away.
  if (x->rc == 0) noMatchWithNul(x, v);
}

void equalityCondition(xlat_filter_data* x, const berval& v) {
  // No stored value is longer than its column: none equals this one.
  if (v.bv_len > x->columnLength) {
    // A false condition rather than an error keeps the rest of the filter working: an OR can still
    // match through its other members, and a NOT around this test matches.
    stringConcat(x, "1 = 0");
    return;
  }
  const char* col = condColumn(x);
  if (x->matchIndicator && (x->syntaxFlags & SYNTAX_CIS)) {
    // The value is escaped and has no wildcard piece, so a "%" or "_" in it stands for itself and
    // LIKE works as a comparison of the whole text.
    cat(x, {col, " LIKE ", "?", " ESCAPE '\\'"});
    addValue(x, v.bv_val, v.bv_len, true, x->cType);
    return;
  }
  if (x->objectclassColumn && handle_aliases(x, col, v)) return;
  cat(x, {col, " = ", "?"});
  // A long value narrows on the truncated column, where there is one, and
  // the full column decides.
  const bool narrowed = x->truncColumn && v.bv_len > kTrunc;
  // A 300-byte value on an attribute with a truncated column gives two conditions: equality on a
  // prefix of at most 240 bytes, then the whole value against the full column. The prefix is bound
  // first because its marker comes first.
  size_t prefix = narrowed ? charPrefix(v.bv_val, v.bv_len, kTrunc) : v.bv_len;
  addValue(x, v.bv_val, prefix, false, kCharType);
  if (narrowed) {
    cat(x, {" AND ", x->column, " LIKE ", "?", " ESCAPE '\\'"});
    addValue(x, v.bv_val, v.bv_len, true, kCharType);
  }
}

void ordering(xlat_filter_data* x, filter* f) {
  const berval& v = f->f_avvalue;
  // Unlike equality, an overlong value cannot simply be turned into "1 = 0", because it still has
  // a place in the ordering. So the filter is refused.
  if ((x->syntaxFlags & SYNTAX_BOOL) || v.bv_len > x->columnLength) {
    x->rc = 87;
    return;
  }
  // The comparison uses the truncated column where there is one, and no second condition on the
  // full column follows, so values past 240 bytes are turned down.
  if (v.bv_len > kTrunc || (x->matchIndicator && (x->syntaxFlags & SYNTAX_CIS))) {
    x->rc = 92;
    return;
  }
  cat(x, {condColumn(x), f->f_choice == kGe ? " >= " : " <= ", "?"});
  addValue(x, v.bv_val, v.bv_len, false, kCharType);
}

void approximate(xlat_filter_data* x, filter* f) {
  if (x->syntaxFlags & (SYNTAX_INT | SYNTAX_BOOL | SYNTAX_TIME | SYNTAX_UTCTIME)) {
    x->rc = 87;
    return;
  }
  const berval& v = f->f_avvalue;
  // SOUNDEX codes the sound of letters, so an empty value or one that begins with a digit is
  // handled as equality. This changes the choice in the caller's filter node, which stays changed
  // afterwards.
  if (v.bv_len == 0 || !isalpha(static_cast<unsigned char>(v.bv_val[0]))) {
    f->f_choice = kEq;
    equality(x, v);
    return;
  }
  if (x->matchIndicator) {
    x->rc = 92;
    return;
  }
  const char* col = x->column;
  // A column of type -1 is not given to SOUNDEX; its truncated column takes its place, and without
  // one the filter fails.
  if (x->cType == kLangTagType) {
    if (!x->truncColumn) {
      x->rc = 16;
      return;
    }
    col = x->truncColumn;
  }
  cat(x, {"(SOUNDEX(", col, ") = SOUNDEX(", "?", "))"});
  addValue(x, v.bv_val, v.bv_len, false, kCharType);
  noMatchWithNul(x, v);
}

void substrings(xlat_filter_data* x, filter* f) {
  if (x->syntaxFlags & (SYNTAX_INT | SYNTAX_BOOL | SYNTAX_TIME | SYNTAX_UTCTIME)) {
    x->rc = 87;
    return;
  }
  const char* fin = f->f_sub_final;
  bool noInitial = !f->f_sub_initial || !*f->f_sub_initial;
  bool noAny = !f->f_sub_any || !f->f_sub_any[0];
  // Only a pattern of the form *text, shorter than 240 bytes, qualifies for the reversed column.
  bool finalOnly = noInitial && noAny && fin && *fin && strlen(fin) < kTrunc;
  if (finalOnly && x->matchIndicator == 0) {
    // For *son the bound value reads "nos%" once reversed, so the match has a fixed start instead
    // of a leading wildcard, which an index can serve.
    cat(x, {x->reversedColumn, " LIKE ", "?", " ESCAPE '\\'"});
    addPieces(x, {Piece{true, {}}, Piece{false, fin}}, true, true, kCharType);
    return;
  }
  std::vector<Piece> pieces;
  size_t literal = 0, total = 0;
  // total counts text and wildcards, literal only text, both before escaping adds backslashes. For
  // ab*c* the pieces are ab, wildcard, c, wildcard, which gives total 5 and literal 3.
  auto add = [&](bool wild, const char* s) {
    size_t n = s ? strlen(s) : 0;
    total += n + (wild ? 1 : 0);
    literal += n;
    if (wild) pieces.push_back(Piece{true, {}});
    if (n) pieces.push_back(Piece{false, s});
  };
  if (f->f_sub_initial) add(false, f->f_sub_initial);
  for (char** a = f->f_sub_any; a && *a; ++a)
    if (**a) add(true, *a);
  // Runs even without a final part: a null fin adds only the closing wildcard, which lets ab*
  // match longer values.
  add(true, fin);
  if (total > 1023 || literal > x->columnLength) {
    x->rc = 87;
    return;
  }
  const char* col =
      x->truncColumn && literal <= kTrunc && strcasecmp(x->currentType, "orv-slapdDN") != 0 ? x->truncColumn : x->column;
  cat(x, {col, " LIKE ", "?", " ESCAPE '\\'"});
  addPieces(x, pieces, true, false, x->cType);
}

void processSimple(xlat_filter_data* x, filter* f, const char* alias) {
  x->filterType = f->f_choice;
  bool presence = f->f_choice == kPresent;
  if (attributeInfo(x, f->f_type, presence) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ProcessSimpleFilter: Error in getting attr info \n");
    return;
  }
  // This parenthesis stays open on return. The caller may append a NOT EXISTS or a correlation to
  // the WHERE clause before it closes the sub-select.
  stringConcat(x, "(");
  // A base of "0" asks for DISTINCT so that an entry with several matching values comes back once.
  // The column needs no alias here since the sub-select reads a single table.
  if (strcmp(x->baseEid, "0") == 0)
    stringConcat(x, "SELECT DISTINCT EID FROM ");
  else if (alias)
    cat(x, {"SELECT ", alias, ".EID FROM "});
  else
    stringConcat(x, "SELECT EID FROM ");
  stringConcat(x, x->tableName);
  if (alias) cat(x, {" AS ", alias});
  // A presence test needs just the table's rows, so no WHERE is written. Whoever appends the next
  // condition has to start it with WHERE, as the language tag below does.
  if (!presence) stringConcat(x, " WHERE ");
  switch (f->f_choice) {
    case kPresent: break;
    case kEq: equality(x, f->f_avvalue); break;
    case kGe:
    case kLe: ordering(x, f); break;
    case kApprox: approximate(x, f); break;
    case kSub: substrings(x, f); break;
    default:
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "ProcessSimpleFilter: Bad filter tpye!\n");
      x->rc = 87;
  }
  // The tag goes last, after the value markers of the condition, so the value list keeps step with
  // the text.
  if (x->rc == 0 && x->langTag) {
    addValue(x, x->langTag, strlen(x->langTag), false, kLangTagType);
    cat(x, {presence ? " WHERE " : " AND ", "LANG_TAG = ?"});
  }
}

// Moves the one NOT of an AND to its end, with a simple component before
// it; false (list unchanged) when the AND does not qualify.
bool move_NOT_to_end_of_AND(filter* f) {
  int count = 0, nots = 0, simple = 0;
  filter* notf = nullptr;
  for (filter* c = f->f_list; c; c = c->f_next) {
    ++count;
    if (c->f_choice == kNot) {
      ++nots;
      notf = c;
    } else if (!isComplex(c)) {
      ++simple;
    }
  }
  if (nots > 1) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "More than one NOT found.\n");
    return false;
  }
  // NOT EXISTS is built around one simple sub-select that can be tied to its neighbour, so a
  // nested AND, OR or NOT inside keeps the general form.
  if (notf && isComplex(notf->f_list)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "complex filter in NOT\n");
    return false;
  }
  if (count < 2 || nots != 1 || simple == 0) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "No NOT filters or no simple non_NOT filters found in AND.\n");
    return false;
  }
  std::vector<filter*> list;
  for (filter* c = f->f_list; c; c = c->f_next)
    if (c != notf) list.push_back(c);
  // For (&(a)(!(b))(|(c)(d))) the list without the NOT is a, OR. The OR is last, so a moves behind
  // it and the result is OR, a, NOT b. The check that simple is not zero guarantees that such a
  // member is found.
  if (isComplex(list.back())) {
    for (size_t i = 0; i < list.size(); ++i)
      if (!isComplex(list[i])) {
        filter* s = list[i];
        list.erase(list.begin() + i);
        list.push_back(s);
        break;
      }
  }
  list.push_back(notf);
  // From here on the caller's tree is relinked in place, so the new order remains after the
  // translation. The nodes themselves are neither copied nor freed.
  f->f_list = list[0];
  for (size_t i = 0; i + 1 < list.size(); ++i) list[i]->f_next = list[i + 1];
  list.back()->f_next = nullptr;
  return true;
}

// Counts G, H up to Z, then ZA, ZB and so on. The last name given out is ZZZZA, which fits the
// caller's eight bytes; a request after that fails the filter.
bool nextName(xlat_filter_data* x, char* alias) {
  size_t n = strlen(alias);
  if (n > 4) {
    x->rc = 87;
    return false;
  }
  if (alias[n - 1] < 'Z') {
    ++alias[n - 1];
  } else {
    alias[n] = 'A';
    alias[n + 1] = 0;
  }
  return true;
}

void processComplex(xlat_filter_data* x, filter* f, bool andNot, bool prevWasPresence, char* alias);

// One member of an AND or OR, its sub-select left open for the caller; for
// an and-not AND the last unit is the simple member with the NOT after it.
void processMember(xlat_filter_data* x, filter* c, bool andNot, char* alias) {
  // For a=1 and not b=2 this writes (SELECT H.EID FROM A AS H WHERE A = ? AND NOT EXISTS (SELECT
  // EID FROM B WHERE B = ? AND EID = H.EID), with the outer parenthesis left open.
  if (andNot && c->f_next && c->f_next->f_choice == kNot) {
    processSimple(x, c, alias);
    if (x->rc) return;
    filter* notf = c->f_next;
    // x->langTag still belongs to the first member here. An untagged presence test has written no
    // WHERE, so the NOT has to begin one. After this call langTag describes the attribute inside
    // the NOT, so the test below reads a different tag.
    processComplex(x, notf, true, c->f_choice == kPresent && !x->langTag, alias);
    if (x->rc) return;
    // A tagged presence test already has its WHERE (the tag).
    const bool bare = notf->f_list && notf->f_list->f_choice == kPresent && !x->langTag;
    // The alias is still the one given to the simple member, because the member inside the NOT is
    // simple too and takes no new name. The last parenthesis closes the NOT EXISTS sub-select.
    cat(x, {bare ? " WHERE EID = " : " AND EID = ", alias, ".EID", ")"});
  } else if (isComplex(c)) {
    processComplex(x, c, false, false, alias);
  } else {
    processSimple(x, c, nullptr);
  }
}

// The members [lo, hi) joined by INTERSECT or UNION as a balanced tree, so
// that the statement nests as deep as the logarithm of a run, not as long
// as it is (the database parses and plans a chain of set operations
// recursively, and thousands of them exhaust its stack). Leaves one
// sub-select open, as a single member does.
void processMembers(xlat_filter_data* x, const std::vector<filter*>& units, size_t lo, size_t hi, const char* op,
                    bool andNot, char* alias) {
  if (hi - lo == 1) {
    processMember(x, units[lo], andNot, alias);
    return;
  }
  // Three members A, B, C give mid 1 and the text ((A) op ((B) op (C)), with one parenthesis left
  // for the caller. The left half is written first, which keeps the values in marker order.
  const size_t mid = lo + (hi - lo) / 2;
  stringConcat(x, "(");
  processMembers(x, units, lo, mid, op, andNot, alias);
  if (x->rc) return;
  cat(x, {")", op});
  processMembers(x, units, mid, hi, op, andNot, alias);
  if (x->rc) return;
  stringConcat(x, ")");
}

void processComplex(xlat_filter_data* x, filter* f, bool andNot, bool prevWasPresence, char* alias) {
  bool notIn = useNotIn();
  // With the old SQL switched on the AND is not rearranged, and its NOT becomes a sub-select of
  // its own joined by INTERSECT.
  if (f->f_choice == kAnd && !notIn && move_NOT_to_end_of_AND(f)) {
    andNot = true;
    // The alias buffer is shared by the whole walk and only moves forward, so an inner and-not AND
    // does not reuse the name of one that encloses it.
    if (!nextName(x, alias)) return;
  }
  if (f->f_choice == kNot) {
    if (f->f_list && f->f_list->f_next) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "ProcessComplexFilter: !filter only good for single grouping");
      x->rc = 87;
      return;
    }
    // A NOT standing by itself selects from the entry table the entries whose EID is not in the
    // inner result. Beside a simple member it becomes a condition on that member's sub-select
    // instead.
    if (!andNot)
      cat(x, {"(", "SELECT EID FROM ", x->entryTable, " WHERE ", "EID NOT IN "});
    else
      stringConcat(x, prevWasPresence ? " WHERE NOT EXISTS " : " AND NOT EXISTS ");
    if (f->f_list) {
      if (isComplex(f->f_list))
        processComplex(x, f->f_list, false, false, alias);
      else
        processSimple(x, f->f_list, nullptr);
    }
    // Closes the inner sub-select and leaves the outer one open. In the and-not case the inner one
    // stays open, because processMember still has to add the EID comparison inside it.
    if (!andNot && x->rc == 0) stringConcat(x, ")");
    return;
  }
  // The members as units: the and-not AND's simple member and its NOT
  // make one (the NOT is correlated with it).
  std::vector<filter*> units;
  // Stops at the member in front of the NOT, which move_NOT_to_end_of_AND has put last. The NOT is
  // therefore not a unit of its own; processMember reaches it through f_next.
  for (filter* c = f->f_list; c; c = c->f_next) {
    units.push_back(c);
    if (andNot && c->f_next && c->f_next->f_choice == kNot) break;
  }
  if (units.size() > 1) {
    processMembers(x, units, 0, units.size(), f->f_choice == kAnd ? " INTERSECT " : " UNION ", andNot, alias);
    return;
  }
  // A single member gets an extra pair of parentheses. Closing its own sub-select here leaves
  // exactly one open, as the joined form does.
  stringConcat(x, "(");
  if (!units.empty()) processMember(x, units[0], andNot, alias);
  if (x->rc == 0) stringConcat(x, ")");
}

bool isObjectclassPresence(const filter* f) {
  return f->f_choice == kPresent && f->f_type && strcasecmp(f->f_type, "objectclass") == 0;
}

void registerSortKeys(xlat_filter_data* x, const char* trace) {
  for (_SortKey** k = x->sortKeys; k && *k; ++k) {
    // A key whose table is already registered is skipped, so two keys on one table cause a single
    // attribute lookup.
    if (!(*k)->sk_table || findOrAddTable(x, (*k)->sk_table, nullptr)) continue;
    // The lookup reports through x->rc, so the filter's own result is set aside first. It comes
    // back when the lookup succeeds, while an error from the lookup takes its place.
    int rc = x->rc;
    x->rc = 0;
    if (attributeInfo(x, (*k)->sk_attrtype, true) != 0) RDBM_DEBUG(RDBM_LEVEL_ERROR, "%s", trace);
    if (x->rc == 0) x->rc = rc;
  }
}

// Follows f_next as well as f_list, so a caller that wants one filter must cut it off from its
// siblings first.
void collectAttributes(filter* f, xlat_attr** list, bool* hasLangTag, bool* usesOc) {
  for (; f; f = f->f_next) {
    if (isComplex(f)) {
      collectAttributes(f->f_list, list, hasLangTag, usesOc);
      continue;
    }
    if (!f->f_type) continue;
    std::string base(f->f_type);
    size_t semi = base.find(';');
    if (semi != std::string::npos) base.resize(semi);
    asyntaxinfo* info = ldcf_api_attr_get_info(base.c_str(), 0);
    int rc;
    if (contains_valid_language_tag(f->f_type)) {
      *hasLangTag = true;
      // Tagged names keep their full text and may repeat, while untagged ones are listed once
      // under the schema's first name. An attribute unknown to the schema is still listed, with a
      // null info.
      rc = addAttribute(list, info, f->f_type, false);
    } else {
      rc = addAttribute(list, info, info && info->asi_names ? info->asi_names[0] : base.c_str(), true);
    }
    if (info && info->asi_wellknown == ATTR_WK_OBJECTCLASS) *usesOc = true;
    if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getSingleFilterAttribute: Error adding attributes\n");
  }
}

}  // namespace

const dbcolumn* xlat_trunc_column(const asyntaxinfo* info) {
  // Types flagged SYNTAX_REV are reported as having no truncated column even if the schema entry
  // names one, so their conditions use the value column.
  return info && !(info->asi_syntax & SYNTAX_REV) ? info->asi_trunc_column : nullptr;
}

// Makes the next translation read the environment again, for a process that changes these
// variables after start.
void xlat_reset_env_switches() {
  g_ocAlias.store(-1);
  g_useOldSql.store(-1);
}

void xlat_free_attrs(xlat_attr* a) {
  while (a) {
    xlat_attr* n = a->next;
    free(a->name);
    free(a);
    a = n;
  }
}

namespace {

// A translation is some kilobytes (its table of expressions), zeroed when
// made, and a request that large makes the allocator first gather up the
// small blocks freed since: a tenth of a 100-entry one-level search's
// time. So each thread keeps the last one it freed, with its expression
// buffer when that stayed small.
constexpr unsigned kKeptExpressionBytes = 4096;
// At thread exit only the buffer and the struct are left to free, since rdbm_deleteXlatFilter has
// released the other members before it parks a translation here.
struct SpareXlat {
  xlat_filter_data* x = nullptr;
  ~SpareXlat() {
    if (!x) return;
    free(x->expression);
    free(x);
  }
};
thread_local SpareXlat t_spare;

}  // namespace

xlat_filter_data* rdbm_newXlatFilter(rdbminfo* ri) {
  xlat_filter_data* x = t_spare.x;
  char* expression = nullptr;
  unsigned exprSize = 0;
  if (x) {
    // The spare is taken out of its slot, so a second translation made while this one is in use
    // gets memory of its own.
    t_spare.x = nullptr;
    expression = x->expression;
    exprSize = x->exprSize;
    // The parked struct still holds pointers to members that were freed. They must be zeroed
    // before use, and the expression buffer was saved above because this wipes its pointer too.
    memset(x, 0, sizeof *x);
    if (expression) memset(expression, 0, exprSize);
  } else {
    x = static_cast<xlat_filter_data*>(calloc(1, sizeof(xlat_filter_data)));
    if (!x) return nullptr;
  }
  if (!expression) {
    expression = static_cast<char*>(calloc(1, 1024));
    exprSize = 1024;
  }
  if (!expression) {
    free(x);
    return nullptr;
  }
  x->expression = expression;
  x->exprSize = exprSize;
  x->scope = 1;
  // Any default other than "0" selects the form without DISTINCT until rdbm_setBaseEID is called.
  strcpy(x->baseEid, "2");
  x->entryTable = ri ? ri->sys_tables[RDBM_SYS_LDAP_ENTRY] : "LDAP_ENTRY";
  return x;
}

// Sort keys, schema entries and the entry table's name are only borrowed, so they are not freed
// here. Pointers handed out by the getters, such as the expression and the values, must not be
// used after this call.
void rdbm_deleteXlatFilter(xlat_filter_data* x) {
  if (!x) return;
  forgetCurrentNames(x);
  free(x->langTag);
  free(x->tableList);
  for (int i = 0; i < x->exprCount; ++i) {
    free(x->exprs[i].tableName);
    free(x->exprs[i].aliasIndex);
    free(x->exprs[i].usageText);
  }
  xlat_free_attrs(x->attrs);
  freeValues(x->values);
  if (x->expression && x->exprSize > kKeptExpressionBytes) {
    free(x->expression);
    x->expression = nullptr;
    x->exprSize = 0;
  }
  // The slot belongs to the thread that deletes, which need not be the one that made the
  // translation. It holds one struct; a further one is freed outright.
  if (!t_spare.x) {
    t_spare.x = x;
    return;
  }
  free(x->expression);
  free(x);
}

void rdbm_setBaseEID(xlat_filter_data* x, unsigned long eid) {
  // Only the low 32 bits are kept, so 4294967297 is stored as "1". A result of "0" makes the
  // sub-selects use DISTINCT.
  if (x) snprintf(x->baseEid, sizeof x->baseEid, "%lu", eid & 0xffffffffUL);
}
void rdbm_setSearchScope(xlat_filter_data* x, int scope) {
  if (x) x->scope = scope;
}
void rdbm_setSortKeyList(xlat_filter_data* x, _SortKey** keys) {
  if (x) x->sortKeys = keys;
}
_SortKey** rdbm_getSortKeyList(xlat_filter_data* x) { return x ? x->sortKeys : nullptr; }
const char* rdbm_getExpression(xlat_filter_data* x) { return x ? x->expression : nullptr; }
ValueStructure* rdbm_getValues(xlat_filter_data* x) { return x ? x->values : nullptr; }
xlat_attr* rdbm_getAttributes(xlat_filter_data* x) { return x ? x->attrs : nullptr; }
_expression_struct* rdbm_getExpressionStruct(xlat_filter_data* x) { return x ? x->exprs : nullptr; }
int rdbm_getTableCount(xlat_filter_data* x) { return x ? x->exprCount : 0; }
const char* rdbm_getTableList(xlat_filter_data* x) {
  if (!x) return nullptr;
  // Created on first request as an empty string that the translation owns, so the caller must not
  // free it. It is null if that allocation fails.
  if (!x->tableList) x->tableList = static_cast<char*>(calloc(1, 1));
  return x->tableList;
}

// Can be called again on the same translation: attributes, values and text start afresh, while
// tables already registered in exprs stay. For cn=a on table CN the result is (SELECT EID FROM CN
// WHERE CN = ?) with one value.
int rdbm_xlatFilter(xlat_filter_data* x, filter* f) {
  if (!x || !f) return 80;
  xlat_free_attrs(x->attrs);
  x->attrs = nullptr;
  freeValues(x->values);
  x->values = nullptr;
  x->valuesTail = nullptr;
  x->valueCount = 0;
  x->rcText = nullptr;
  if (!x->expression) {
    x->expression = static_cast<char*>(calloc(1, 1024));
    if (!x->expression) return 90;
    x->exprSize = 1024;
  }
  x->expression[0] = 0;
  x->exprLen = 0;
  x->rc = 0;
  x->filterType = f->f_choice;
  bool ocPresence = isObjectclassPresence(f);
  // Objectclass is present on all entries, so this test narrows nothing: the attribute is recorded
  // and the expression stays empty.
  if (ocPresence) {
    asyntaxinfo* info = ldcf_api_attr_get_info("objectclass", 0);
    if (addAttribute(&x->attrs, info, info && info->asi_names ? info->asi_names[0] : "objectclass", true)) x->rc = 90;
  } else {
    char alias[8] = "G";
    if (isComplex(f))
      processComplex(x, f, false, false, alias);
    else
      processSimple(x, f, nullptr);
    // Closes the one sub-select that either branch leaves open.
    stringConcat(x, ")");
  }
  if (x->sortKeys && *x->sortKeys) {
    if (!ocPresence) {
      registerSortKeys(x, "Error - rdbm_xlatFilter: Error in getting attr info for sort key \n");
    } else {
      // With no sub-select to sort, the objectclass table is registered and marked present to
      // stand for the filter. The keys' own tables are added by xlat_register_sort_keys.
      int rc = attributeInfo(x, "objectclass", true);
      if (rc) return rc;
      findOrAddTable(x, x->tableName, nullptr);
      setFilterPresent(x, x->tableName);
    }
  }
  // A failed run leaves an empty string, so half-written SQL does not reach a caller that
  // overlooks the return code.
  if (x->rc != 0 && x->expression) {
    x->expression[0] = 0;
    x->exprLen = 0;
  }
  return x->rc;
}

// The caller owns the returned list and frees it with xlat_free_attrs. Either flag pointer may be
// null, and a null filter gives an empty list with both flags false.
xlat_attr* rdbm_getFilterAttributes(filter* f, bool* hasLangTag, bool* usesObjectclass) {
  bool h = false, u = false;
  xlat_attr* list = nullptr;
  if (f && isObjectclassPresence(f)) {
    asyntaxinfo* info = ldcf_api_attr_get_info("objectclass", 0);
    addAttribute(&list, info, info && info->asi_names ? info->asi_names[0] : "objectclass", true);
    u = true;
  } else if (f) {
    filter* next = f->f_next;  // only this filter, not its siblings
    f->f_next = nullptr;
    collectAttributes(f, &list, &h, &u);
    f->f_next = next;
  }
  if (hasLangTag) *hasLangTag = h;
  if (usesObjectclass) *usesObjectclass = u;
  return list;
}

// Keys are written one after another with a space before each, so a reversed cn with rule r
// followed by sn gives " -cn:r sn". With no keys it succeeds and leaves *out null; otherwise the
// caller frees the string.
int buildSortKeyString(_SortKey** keys, char** out) {
  if (!out) return 1;
  *out = nullptr;
  if (!keys || !*keys) return 0;
  std::string s;
  for (_SortKey** k = keys; *k; ++k) {
    s += ' ';
    if ((*k)->sk_reverseorder) s += '-';
    s += (*k)->sk_attrtype ? (*k)->sk_attrtype : "";
    if ((*k)->sk_matchruleoid && *(*k)->sk_matchruleoid) {
      s += ':';
      s += (*k)->sk_matchruleoid;
    }
  }
  *out = strdup(s.c_str());
  return *out ? 0 : 90;
}

// Shared with the statement builders: the sort keys' tables for a filter
// that needed no SQL.
void xlat_register_sort_keys(xlat_filter_data* x) {
  registerSortKeys(x, "Error - generateSortStatement: Error getting attr info for sort key \n");
}
// Registers the table if it is new and returns its index as text, "0" for the first one. The
// string belongs to the translation; null means the table is full or memory ran out.
const char* xlat_table_alias(xlat_filter_data* x, const char* table) {
  const char* index = nullptr;
  findOrAddTable(x, table, &index);
  return index;
}
