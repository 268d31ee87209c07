// filter_resolve.cpp - filter SQL run in resumable chunks into entry
// identifiers, with aliases below the base followed, and the attribute
// tables the SQL needs made first.
#include "store/search/include/filter_resolve.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/codepage.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/search/include/alias.h"
#include "support/include/catmsg.h"

namespace {

// Turns a translated filter into entry identifiers as a state machine that can stop and go on in a
// later call. ResolveFilterToEids runs start to prepare the statements and seed the base list,
// then searchBases for the main statement once per base, then searchAliasTargets for the entries
// that aliases point to. page_state, the open cursors and the lists live in the connection's
// allOpStruct, so a caller repeats the call with that struct while *more is 1.
// createTablesInFilter works apart from this: under tableList_Mutex it makes the tables and
// columns that the SQL names, so it has to run first.
enum { kGeneral = 0, kBaseScope = 1, kAlias = 2, kCacheSlots = 5 };
// Values of page_state. Stopping on a full chunk or page leaves kFetch or kAliasFetch in place,
// and the next call enters there. kReleased has no case of its own in ResolveFilterToEids, so a
// call in that state fetches nothing.
enum { kStart = 1, kNextBase = 2, kFetch = 5, kAliasTargets = 6, kAliasFetch = 7, kDone = 8, kReleased = 9 };

// The node pointers lead into the lists and go with them. Clearing base_scope_bound makes the next
// search bind its own values.
void clearLists(rdbm_search_state& s) {
  free_vec_base(&s.base_list);
  free_vec_base(&s.alias_targets);
  free_vec_base(&s.paged_list);
  s.base_node = s.alias_node = nullptr;
  s.base_scope_bound = 0;
}

void closeStmt(SQLHSTMT h) {
  if (h) DBXFreeStmt(h, SQL_CLOSE);
}

// Preparation failed: nothing half-prepared stays on the connection.
void dropSearchStatements(allOpStruct* a) {
  // Text and handle go together, as a text left behind would be matched by start and lead to a
  // dropped handle.
  for (auto& c : a->search_stmt_cache) {
    free(c.text);
    c.text = nullptr;
    drop_stmt(c.stmt);
  }
  // Covers the general statement at 0, the base-scope one at 1 and the alias statements of scopes
  // 0 to 2 at 2 to 4.
  for (int i = kGeneral; i < kAlias + 3; ++i) drop_stmt(a->search_stmts[i]);
  a->cur_search_stmt = SQL_NULL_HSTMT;
  clearLists(a->srch);
  a->page_state = kReleased;
}

// Binds the address, not the value: the driver reads field at each execute, so field must outlive
// the binding and can change between runs without being bound again.
int bindEid(SQLHSTMT h, int n, SQLINTEGER* field) {
  return DBXBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, field, 0, nullptr);
}

// Values of a filter on a secret type never reach the trace.
const char* sensitiveMask(const xlat_filter_data* x) {
  for (xlat_attr* a = x->attrs; a; a = a->next)
    if (a->info && isEncryptedOrSensitiveAttrType(a->name)) return "*****";
  return nullptr;
}

// The statement-cache path: one string value short enough for the shared
// 100-byte parameter buffer. The value is normalised for its syntax as any
// bound value is, so a cached statement matches what an uncached one does.
bool cacheableValue(const xlat_filter_data* x, bool emptyBase, std::string* normalised) {
  const ValueStructure* v = x->values;
  if (emptyBase || !v || v->next || need_translate()) return false;
  // Any string syntax: case-exact, ASCII and case-ignore texts all bind
  // as their normalised text.
  if (v->reversed || v->cType != SQL_VARCHAR || !(v->syntaxFlags & (SYNTAX_CES | SYNTAX_IA5 | SYNTAX_CIS)))
    return false;
  if (strlen(v->value) > RDBM_STMT_CACHE_VALUE) return false;
  int rc = 0;
  char* n = static_cast<char*>(str2syntaxvalue(v->value, static_cast<int>(v->syntaxFlags), &rc));
  if (rc || !n) {
    free(n);
    return false;
  }
  *normalised = n;
  free(n);
  return normalised->size() <= RDBM_STMT_CACHE_VALUE;
}

// Moves slot i to the front of the cache.
void toFront(allOpStruct* a, int i) {
  // Text and handle move as one. With i at 3, slots A B C D E become D A B C E, so the last slot
  // holds the one unused for longest.
  auto slot = a->search_stmt_cache[i];
  for (int k = i; k > 0; --k) a->search_stmt_cache[k] = a->search_stmt_cache[k - 1];
  a->search_stmt_cache[0] = slot;
}

// Arguments and running counts of a single ResolveFilterToEids call, passed to its steps. What has
// to last until the next call belongs in allOpStruct instead.
struct Call {
  xlat_filter_data* x;
  int scope;
  _RDBMRequest* req;
  rdbminfo* ri;
  const char* base;
  bool emptyBase;
  int deref;
  SQLHDBC hdbc;
  int timeLimit;
  time_t stopTime;
  int sizeLimit;
  vec_base** vec;
  int* more;
  PagedResults* pr;
  allOpStruct* a;
  unsigned long step;
  bool dedupe;
  int chunk;
  int pageSize;
  int addedThisCall;
  std::vector<EntryRow>* rows;
};

// The identifier column, or with the rows all of a row's columns. The
// rows' buffers are the thread's: a search takes its chunks on the thread
// that runs it (paged searches do not read rows).
int bindColumns(allOpStruct* a) {
  rdbm_search_state& s = a->srch;
  SQLHSTMT h = a->cur_search_stmt;
  return s.with_rows ? entry_row_bind(h, &s.eid) : DBXBindCol(h, 1, SQL_C_LONG, &s.eid, 0, nullptr);
}

// Values 1 and 3 follow aliases below the base; 2 converts the base alone.
bool dereferencing(const Call& c) { return c.deref == 1 || c.deref == 3; }

// State 1: statements prepared and bound, the base list seeded.
int start(Call& c) {
  allOpStruct* a = c.a;
  rdbm_search_state& s = a->srch;
  clearLists(s);
  int rc = 0;
  // With deref 3 at scope 0 the base is not converted here. That case is left to followAliases,
  // which runs for deref 3 at each scope.
  if (c.deref == 2 || (c.deref == 3 && c.scope != 0)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: Converting the possible filter alias\n");
    int eid = -1;
    char* matched = nullptr;
    rc = derefAlias(c.req, c.base, &eid, &matched, nullptr);
    free(matched);
    if (rc) return rc;
    s.base_eid = eid;
  }
  const char* entryTable = c.ri->sys_tables[RDBM_SYS_ENTRY];
  const char* descTable = c.ri->sys_tables[RDBM_SYS_DESC];
  const bool sorted = c.x->sortKeys && *c.x->sortKeys && c.scope != 0;
  // Kept in the search state, since later chunks must read the same columns as the statement made
  // here. Sorted, paged, alias-following and base-scope searches read identifiers alone.
  s.with_rows = c.rows && !sorted && !c.pr && !dereferencing(c) && c.scope != 0;
  char* sql = sorted       ? generateSortStatement(c.x, c.scope, entryTable, descTable)
              : s.with_rows ? generateEntryRowsStatement(c.x, c.scope, entryTable, descTable,
                                                         static_cast<int>(kEntryPrefetchBatch))
                            : generateStatement(c.x, c.scope, entryTable, descTable);
  if (!sql) return DBX_NO_MEMORY;
  int nvalues = 0;
  for (ValueStructure* v = c.x->values; v; v = v->next) ++nvalues;
  // An empty base has no identifier marker. Two values make three markers with a base and two
  // without, and the values then start at 1 instead of 2.
  const int params = (c.emptyBase ? 0 : 1) + nvalues;

  std::string cachedValue;
  const bool cacheable = cacheableValue(c.x, c.emptyBase, &cachedValue);
  bool fresh = false, general = false;
  if (cacheable) {
    int hit = -1;
    for (int i = 0; i < kCacheSlots; ++i)
      if (a->search_stmt_cache[i].text && strcmp(a->search_stmt_cache[i].text, sql) == 0) hit = i;
    if (hit >= 0) {
      toFront(a, hit);
      free(sql);
      // The statement still has the time limit of the search that last used it, so this one's
      // replaces it; 0 is passed for none.
      DBXSetStmtOption(a->search_stmt_cache[0].stmt, 0, c.timeLimit > 0 ? static_cast<SQLUINTEGER>(c.timeLimit) : 0);
    } else {
      // The least recently used slot gives up its text and keeps its handle.
      toFront(a, kCacheSlots - 1);
      free(a->search_stmt_cache[0].text);
      // The slot now owns sql. If preparing fails, dropSearchStatements frees the text, so a later
      // search cannot hit a slot whose statement is not ready. The 2 markers are the base
      // identifier and the single value that cacheableValue allows.
      a->search_stmt_cache[0].text = sql;
      rc = allocAndPrepStmt(sql, &a->search_stmt_cache[0].stmt, 2, c.hdbc, 0, 0, c.timeLimit);
      if (!dbx_ok(rc)) return rc;
      fresh = true;
    }
    a->cur_search_stmt = a->search_stmt_cache[0].stmt;
  } else {
    rc = allocAndPrepStmt(sql, &a->search_stmts[kGeneral], params, c.hdbc, 0, 1, c.timeLimit);
    free(sql);
    if (!dbx_ok(rc)) return rc;
    a->cur_search_stmt = a->search_stmts[kGeneral];
    general = true;
  }

  if (dereferencing(c)) {
    // Alias targets are searched with the filter restricted to themselves;
    // their values are bound when that statement first runs (state 6).
    char* baseSql = generateStatement(c.x, 0, entryTable, descTable);
    if (!baseSql) return DBX_NO_MEMORY;
    rc = allocAndPrepStmt(baseSql, &a->search_stmts[kBaseScope], 1 + nvalues, c.hdbc, 0, 1, c.timeLimit);
    free(baseSql);
    if (!dbx_ok(rc)) return rc;
  }

  SQLHSTMT cur = a->cur_search_stmt;
  // A cached statement that was hit keeps its bindings, which point at base_eid and cache_param in
  // the search state. New and general statements have to be bound.
  if (!c.emptyBase && (fresh || general) && !dbx_ok(rc = bindEid(cur, 1, &s.base_eid))) return rc;
  if (c.emptyBase && !*rdbm_getExpression(c.x)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: null base search with a filter objectclass=*\n");
  } else if (cacheable) {
    // No length is bound, so the driver reads up to the terminating zero, which the copy below
    // therefore includes. The five slots share this buffer, and each search puts its own value in.
    if (fresh && !dbx_ok(rc = DBXBindParameter(cur, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                               RDBM_STMT_CACHE_VALUE, 0, s.cache_param, sizeof s.cache_param,
                                               nullptr)))
      return rc;
    memcpy(s.cache_param, cachedValue.c_str(), cachedValue.size() + 1);
  } else {
    int n = c.emptyBase ? 1 : 2;
    for (ValueStructure* v = c.x->values; v; v = v->next, ++n) {
      const char* masked = sensitiveMask(c.x);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: Parameter no: %d Parameter value [%s]\n", n,
                 masked ? masked : v->value);
      if ((rc = bindSearchParm(v, cur, n))) return rc;
    }
  }

  if (dereferencing(c)) {
    // One alias statement per scope, prepared at first use and kept: scope 2 uses index 4. Its
    // parameters and columns point into the search state, so a later search can run it again
    // without binding.
    SQLHSTMT& as = a->search_stmts[kAlias + c.scope];
    if (!as) {
      snprintf(s.alias_oc[0], sizeof s.alias_oc[0], "ALIASOBJECT");
      snprintf(s.alias_oc[1], sizeof s.alias_oc[1], "ALIAS");
      s.alias_oc_ind[0] = 11;
      s.alias_oc_ind[1] = 5;
      int grc = 0;
      char* aliasSql = genAliasStmt(&grc, entryTable, c.scope, descTable, c.ri);
      if (!aliasSql) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ResolveFilterToEids(genAliasStmt): failed! returned Stmt = NULL\n");
        return DBX_NO_MEMORY;
      }
      const char* traced = strlen(aliasSql) >= 4000 ? "stmt too long to trace" : aliasSql;
      rc = DBXAllocStmt(c.hdbc, &as);
      if (!dbx_ok(rc)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ResolveFilterToEids(DBXAllocStmt): failed! Stmt = %s\n", traced);
        free(aliasSql);
        return rc;
      }
      rc = DBXPrepare(as, (SQLCHAR*)aliasSql, SQL_NTS);
      if (!dbx_ok(rc)) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ResolveFilterToEids(DBXPrepareStmt): failed! Stmt = %s\n", traced);
      // Freed only after the trace, since traced can point at this text.
      free(aliasSql);
      if (!dbx_ok(rc)) return rc;
      if (!dbx_ok(rc = bindEid(as, 1, &s.base_eid)) ||
          !dbx_ok(rc = DBXBindParameter(as, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 11, 0, s.alias_oc[0],
                                        sizeof s.alias_oc[0], &s.alias_oc_ind[0])) ||
          !dbx_ok(rc = DBXBindParameter(as, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, s.alias_oc[1],
                                        sizeof s.alias_oc[1], &s.alias_oc_ind[1]))) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ResolveFilterToEids-search ALIAS-(DBXBindParameter): failed!\n");
        return rc;
      }
      if (!dbx_ok(rc = DBXBindCol(as, 1, SQL_C_LONG, &s.alias_eid, 0, nullptr)) ||
          !dbx_ok(rc = DBXBindCol(as, 2, SQL_C_CHAR, s.alias_dn, sizeof s.alias_dn, &s.alias_dn_ind)))
        return rc;
    }
  }

  // The list starts with the base itself, so searchBases has at least one turn. followAliases may
  // add more while it runs.
  if ((rc = addToEidList(&s.base_list, static_cast<unsigned long>(s.base_eid), false, nullptr, 100))) return rc;
  s.base_node = s.base_list->first.elements;
  a->page_state = kNextBase;
  return 0;
}

// The aliases below the current base: their targets join the lists.
int followAliases(Call& c) {
  rdbm_search_state& s = c.a->srch;
  SQLHSTMT as = c.a->search_stmts[kAlias + c.scope];
  int rc = DBXExecute(as);
  if (!dbx_ok(rc)) return rc;
  while (dbx_ok(rc = DBXFetch(as))) {
    // A missing name has a negative length and becomes an empty text. A length of 5000 is cut to
    // 4000, which puts the terminator at index 4000.
    int len = s.alias_dn_ind > 0 ? (s.alias_dn_ind < 4000 ? s.alias_dn_ind : 4000) : 0;
    s.alias_dn[len] = 0;
    char* dn = nullptr;
    int dnLen = 0, allocated = 0;
    int crc = DBtoutf8(s.alias_dn, len + 1, &dn, &dnLen, &allocated);
    if (crc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ResolveFilterToEids:DBtoutf8() failed, rc = %d\n", crc);
      closeStmt(as);
      return crc;
    }
    std::string target = allocated ? dn : s.alias_dn;
    if (allocated) free(dn);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: Derefing alias Id %d\n", static_cast<int>(s.alias_eid));
    ldap_escDN* d = dn_normalize_esc(target.c_str());
    std::string ndn = d && !d->errcode && d->udn ? d->udn : target;
    if (d) free_ldap_escDN(&d);
    int eid = -1;
    char* matched = nullptr;
    int drc = derefAlias(c.req, ndn.c_str(), &eid, &matched, nullptr);
    free(matched);
    if (drc) {
      // A dangling alias below the base hides nothing else of the result.
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: alias %d does not resolve, rc=%d\n",
                 static_cast<int>(s.alias_eid), drc);
      continue;
    }
    bool added = false;
    // In a subtree search an alias target is a base in its own right: the main statement runs for
    // it and its aliases are followed. Adding it without duplicates makes aliases that point at
    // each other come to an end.
    if (c.scope == 2) {
      if ((rc = addToEidList(&s.base_list, static_cast<unsigned long>(eid), true, &added, 100))) break;
      if (added) RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: Add entry %d to alias list\n", eid);
    }
    if ((rc = addToEidList(&s.alias_targets, static_cast<unsigned long>(eid), true, &added, 100))) break;
    if (added) RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: Add entry %d to base alias list\n", eid);
  }
  closeStmt(as);
  return rc == DBX_NO_DATA ? DBX_SUCCESS : rc;
}

// One fetched identifier into the caller's vector. True when it counts.
int take(Call& c, bool dedupe, bool* added) {
  rdbm_search_state& s = c.a->srch;
  unsigned long eid = static_cast<unsigned long>(s.eid);
  *added = false;
  if (c.pr) {
    bool fresh = false;
    // The caller's vector need not hold the earlier pages. paged_list gathers the identifiers of
    // the whole paged search, and one already in it is dropped here without counting.
    if (int rc = addToEidList(&s.paged_list, eid, true, &fresh, 100)) return rc;
    if (!fresh) return 0;
  }
  return addToEidList(c.vec, eid, dedupe, added, c.step);
}

bool timeUp(Call& c) {
  // The clock is read when the count is a multiple of RDBM_TIME_CHECK_EVERY. That includes 0, so
  // the time is also checked while nothing has been added yet.
  if (c.timeLimit <= 0 || c.addedThisCall % RDBM_TIME_CHECK_EVERY != 0) return false;
  if (time(nullptr) <= c.stopTime) return false;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: time limit %d reached\n", c.timeLimit);
  return true;
}

// States 2 and 5. 0 to go on with the next state, 1 to stop this call.
int searchBases(Call& c, int* rc) {
  allOpStruct* a = c.a;
  rdbm_search_state& s = a->srch;
  for (;;) {
    // A call resumed in kFetch skips this block and reads on from the cursor left open.
    if (a->page_state == kNextBase) {
      if (!s.base_node) {
        a->page_state = kAliasTargets;
        return 0;
      }
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: Begining search of eid %d\n",
                 static_cast<int>(s.base_node->eid));
      // The first base is already in base_eid. A later one is written there, which is enough for
      // the alias and main statements, as both have that field bound.
      if (static_cast<SQLINTEGER>(s.base_node->eid) != s.base_eid) {
        if (dereferencing(c)) closeStmt(a->search_stmts[kAlias + c.scope]);
        closeStmt(a->cur_search_stmt);
        s.base_eid = static_cast<SQLINTEGER>(s.base_node->eid);
      }
      if (dereferencing(c) && !dbx_ok(*rc = followAliases(c))) return 1;
      closeStmt(a->cur_search_stmt);
      if (!dbx_ok(*rc = bindColumns(a)) || !dbx_ok(*rc = DBXExecute(a->cur_search_stmt)))
        return 1;
      a->page_state = kFetch;
    }
    int count = 0;
    for (;;) {
      if (s.with_rows) entry_row_clear();
      int f = DBXFetch(a->cur_search_stmt);
      if (f == DBX_NO_DATA) break;
      if (!dbx_ok(f)) {
        *rc = f;
        return 1;
      }
      bool added = false;
      if ((*rc = take(c, c.dedupe, &added))) return 1;
      // Done after take, so a duplicate adds no row and the rows match the identifiers newly put
      // in the vector.
      if (added && s.with_rows) entry_row_keep(static_cast<uint32_t>(s.eid), c.rows);
      if (added) {
        ++count;
        ++c.addedThisCall;
      }
      if (c.pr) {
        // The state stays kFetch and the cursor open for the next page. With 20 matches and a page
        // size of 20, *more is set too, and the next call finds the cursor at its end.
        if (count >= c.pageSize) {
          *c.more = 1;
          return 1;
        }
      } else if (count >= c.chunk) {
        if (c.sizeLimit >= 0) RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: size limit %d reached\n", c.sizeLimit);
        *c.more = 1;
        return 1;
      }
      if (timeUp(c)) {
        *rc = DBX_TIMEOUT;
        return 1;
      }
    }
    closeStmt(a->cur_search_stmt);
    // The link is read now, not earlier, to take in targets that followAliases linked behind this
    // node.
    s.base_node = s.base_node->next;
    a->page_state = kNextBase;
  }
}

// States 6 and 7: the alias targets themselves, under the filter.
int searchAliasTargets(Call& c, int* rc) {
  allOpStruct* a = c.a;
  rdbm_search_state& s = a->srch;
  SQLHSTMT bs = a->search_stmts[kBaseScope];
  if (a->page_state == kAliasTargets) {
    if (!s.alias_targets || !bs) {
      a->page_state = kDone;
      return 0;
    }
    if (!s.base_scope_bound) {
      // Bound now, from this request's translation: a paged search that
      // reaches its alias targets on a later page has a fresh one.
      if (!dbx_ok(*rc = bindEid(bs, 1, &s.base_eid))) return 1;
      int n = 2;
      for (ValueStructure* v = c.x->values; v; v = v->next, ++n)
        if ((*rc = bindSearchParm(v, bs, n))) return 1;
      if (!dbx_ok(*rc = DBXBindCol(bs, 1, SQL_C_LONG, &s.eid, 0, nullptr))) return 1;
      s.base_scope_bound = 1;
    }
    s.alias_node = s.alias_targets->first.elements;
    a->page_state = kAliasFetch;
  }
  for (; s.alias_node; s.alias_node = s.alias_node->next) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "ResolveFilterToEids: Searching base entry list eid : %d\n",
               static_cast<int>(s.alias_node->eid));
    s.base_eid = static_cast<SQLINTEGER>(s.alias_node->eid);
    closeStmt(bs);
    if (!dbx_ok(*rc = DBXExecute(bs))) return 1;
    int f;
    while (dbx_ok(f = DBXFetch(bs))) {
      bool added = false;
      // An unpaged search checks the vector for duplicates, because a target may already have been
      // found under a base. For a paged one, paged_list does that in take.
      if ((*rc = take(c, c.pr == nullptr, &added))) return 1;
      if (added) ++c.addedThisCall;
    }
    closeStmt(bs);
    if (f != DBX_NO_DATA) {
      *rc = f;
      return 1;
    }
    // A page ends between targets, never inside one, so the node is moved on before leaving. With
    // a page size of 10, nine found so far in this call and one more from the second of three
    // targets, the third waits for the next call.
    if (c.pr && c.addedThisCall >= c.pageSize && s.alias_node->next) {
      s.alias_node = s.alias_node->next;
      *c.more = 1;
      return 1;
    }
  }
  a->page_state = kDone;
  return 0;
}

}  // namespace

void rdbm_search_state_free(allOpStruct* a) {
  if (a) clearLists(a->srch);
}

// On success *out points into the caller's vector, so it lasts no longer than that does, and is
// null when there is no vector. When *more comes back 1, a further call with the same connection
// state continues the search; otherwise the search is over.
int ResolveFilterToEids(eid_list** out, xlat_filter_data* x, int scope, _RDBMRequest* req, const char* base,
                        int deref, unsigned long baseEid, SQLHDBC hdbc, int timeLimit, time_t stopTime,
                        int sizeLimit, vec_base** vec, int* more, std::vector<EntryRow>* rows) {
  if (!out || !x || !req || !req->hdbc_entry || !req->hdbc_entry->allOpInfo || !vec || !more) return 1;
  rdbminfo* ri = rdbm_info(req->be);
  if (!ri) return 1;
  *more = 0;
  allOpStruct* a = req->hdbc_entry->allOpInfo;
  Call c{x, scope, req, ri, base ? base : "", !base || !*base, deref, hdbc, timeLimit, stopTime, sizeLimit, vec, more,
         req->conn ? static_cast<PagedResults*>(req->conn->c_paged) : nullptr, a, 0, false, 0, 0, 0, nullptr};
  c.rows = rows;
  c.step = scope == 0 ? 1 : 100;
  c.dedupe = (x->sortKeys && *x->sortKeys && scope != 0) || (*vec && (*vec)->count > 0 && a->page_state != kFetch);
  // With a limit of 50 the call goes on to 50 plus RDBM_CHUNK_OVER_LIMIT identifiers, so the
  // caller can tell that there are more than 50.
  c.chunk = sizeLimit >= 0 ? sizeLimit + RDBM_CHUNK_OVER_LIMIT : RDBM_CHUNK_UNLIMITED;
  c.pageSize = c.pr ? c.pr->pr_page_size : 0;

  int rc = DBX_SUCCESS;
  if (a->page_state == kStart || a->page_state == 0) {
    a->srch.base_eid = static_cast<SQLINTEGER>(baseEid);
    rc = start(c);
    if (rc != 0 && !dbx_ok(rc)) {
      if (c.pr) c.pr->pr_last_page = 1;
      dropSearchStatements(a);
      return rc < 0 ? dbx_to_ldap(rc) : rc;
    }
    rc = DBX_SUCCESS;
  }
  bool stop = false;
  while (!stop) {
    switch (a->page_state) {
      case kNextBase:
      case kFetch:
        stop = searchBases(c, &rc) != 0;
        // A stop without *more is an error or a time limit, which is not resumed, so the state
        // moves on to the clean-up below.
        if (stop && !*more) a->page_state = kDone;
        break;
      case kAliasTargets:
      case kAliasFetch:
        stop = searchAliasTargets(c, &rc) != 0;
        if (stop && !*more) a->page_state = kDone;
        break;
      default:
        stop = true;
        break;
    }
    if (stop && a->page_state == kDone) break;
  }
  if (a->page_state == kDone) {
    *more = 0;
    do_page_state_cleanup_allOpInfo(a);
    if (c.pr) c.pr->pr_last_page = 1;
  }
  *out = *vec ? (*vec)->first.elements : nullptr;
  if (rc == DBX_NO_DATA || dbx_ok(rc)) rc = 0;
  if (rc < 0) rc = dbx_to_ldap(rc);
  if (rc && c.pr) c.pr->pr_last_page = 1;
  return rc;
}

// ---- Tables the filter needs ----

namespace {

// The search's connection: the request's, else one checked out for it.
connection_entry* searchConnection(rdbminfo* ri, _RDBMRequest* req) {
  // Stored in the request, so that later steps and the final commit use the same connection.
  if (!req->hdbc_entry) req->hdbc_entry = getODBCConnectionForConnection(ri, req->conn, 0);
  if (!req->hdbc_entry) RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_search_connection: getODBCConnectionForConnection() failed.\n");
  return req->hdbc_entry;
}

void handOut(connection_entry* ce, SQLHDBC* hdbc, allOpStruct** a, updateStruct** u) {
  if (hdbc) *hdbc = ce->hdbc;
  if (a) *a = ce->allOpInfo;
  if (u) *u = ce->updateInfo;
}

bool lockTables(rdbminfo* ri, int* held, int* rc) {
  // With held set a second call does nothing: the mutex is taken once per createTablesInFilter and
  // released there at the end.
  if (*held) return true;
  int err = pthread_mutex_lock(&ri->tableList_Mutex);
  if (err) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - createTablesInFilter: pthread_mutex_lock error %d on tableList_Mutex\n", err);
    *rc = err;
    return false;
  }
  *held = 1;
  return true;
}

bool hasTable(rdbminfo* ri, asyntaxinfo* info) {
  backendAttrStruct* st = find_backendAttrStruct(info, ri->dbname);
  return st && st->table_state != 0;
}

}  // namespace

// Returns with tableList_Mutex locked whenever *held is 1, on failure too; the caller unlocks
// after its commit. *created tells that caller that there is something to commit.
int createOneTable(int* held, rdbminfo* ri, asyntaxinfo* info, int* created, _RDBMRequest* req, SQLHDBC* hdbc,
                   allOpStruct** a, updateStruct** u) {
  if (!held || !ri || !info || !created || !req) return 1;
  int rc = 0;
  // Locked before the test, or two searches could both find the table missing and create it.
  if (!lockTables(ri, held, &rc)) return rc;
  if (hasTable(ri, info)) return 0;
  connection_entry* ce = searchConnection(ri, req);
  if (!ce) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - createTablesInFilter: get_search_connection() failed.\n");
    return 1;
  }
  handOut(ce, hdbc, a, u);
  connection_entry* borrowed = nullptr;
  SQLHDBC use = ce->hdbc;
  if (!use) {
    borrowed = getODBCConnectionForThread(ri, 0);
    use = borrowed ? borrowed->hdbc : SQL_NULL_HDBC;
  }
  rc = create_attr_table(info, ri, use, -1);
  if (borrowed) give_thread_connection_back_to_pool(ri, borrowed);
  if (rc == 0) {
    backendAttrStruct* st = find_backendAttrStruct(info, ri->dbname);
    if (st && st->table_state == 2) *created = 1;
  }
  return rc;
}

// Makes the attribute tables, then the language tag columns, then the sort key tables, and stops
// at the first error. A single commit or rollback settles all of it before the mutex is released,
// so another search that takes the mutex does not meet half-finished work.
int createTablesInFilter(xlat_filter_data* x, rdbminfo* ri, _RDBMRequest* req, SQLHDBC* hdbc, allOpStruct** a,
                         updateStruct** u) {
  if (!x || !ri || !req) return 1;
  int held = 0, created = 0, rc = 0;
  for (xlat_attr* at = rdbm_getAttributes(x); at && rc == 0; at = at->next) {
    if (!at->info) {
      rc = 16;
      break;
    }
    int made = 0;
    rc = createOneTable(&held, ri, at->info, &made, req, hdbc, a, u);
    created |= made;
  }
  // A second pass, because a column can be added only once its table is there.
  for (xlat_attr* at = rdbm_getAttributes(x); at && rc == 0; at = at->next) {
    if (!at->langTag) continue;
    backendAttrStruct* st = find_backendAttrStruct(at->info, ri->dbname);
    if (!st) {
      rc = 1;
      break;
    }
    if (st->langtag_state != 0) continue;
    if (!lockTables(ri, &held, &rc)) break;
    connection_entry* ce = searchConnection(ri, req);
    if (!ce) {
      rc = 1;
      break;
    }
    rc = create_langtag_column(ri, req, at->info, hdbc, nullptr, u);
    if (a) *a = ce->allOpInfo;
    if (rc == 0) created = 1;
  }
  for (_SortKey** k = rdbm_getSortKeyList(x); k && *k && rc == 0; ++k) {
    asyntaxinfo* info = ldcf_api_attr_get_info((*k)->sk_attrtype, 0);
    if (!info) continue;  // the translation reports unknown sort keys
    int made = 0;
    rc = createOneTable(&held, ri, info, &made, req, hdbc, a, u);
    created |= made;
  }
  // With nothing created there is nothing to settle, even after an error.
  if (created) {
    connection_entry* ce = req->hdbc_entry;
    bool commit = rc == 0;
    int trc = ce ? DBXTransact(ri->henv, ce->hdbc, commit ? SQL_COMMIT : SQL_ROLLBACK) : DBX_ERROR;
    if (!dbx_ok(trc)) {
      int lrc = dbx_to_ldap(trc);
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 commit ? "Error - createTablesInFilter(rdbm_search): Commit failed with rc=%d, ldaprc=%d\n"
                        : "Error - createTablesInFilter(rdbm_search): Rollback failed with rc=%d, ldaprc=%d\n",
                 trc, lrc);
      // The failed commit is rolled back, and rc becomes nonzero even if the code maps to 0, so
      // the caller does not take the tables as made.
      if (commit) DBXTransact(ri->henv, ce ? ce->hdbc : SQL_NULL_HDBC, SQL_ROLLBACK);
      commit = false;
      rc = lrc ? lrc : 1;
    }
    // A rolled-back creation keeps the failed step's code: the search's SQL
    // would name a table that is not there.
    set_attr_table_flag(ri, commit ? 1 : 0);
    if (ce) ce->attr_table_flag = 0;
  }
  if (held) {
    // Comes last, after the table flag is set. A failed unlock is traced and leaves rc as it is.
    int err = pthread_mutex_unlock(&ri->tableList_Mutex);
    if (err) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - createTablesInFilter: pthread_mutex_unlock error %d on tableList_Mutex\n", err);
  }
  return rc;
}
