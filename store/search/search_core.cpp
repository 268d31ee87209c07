// The search core: limits, candidates, the walk that sends the entries,
// referrals and response controls, and the final result.
#include "store/search/include/search_core.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <initializer_list>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "store/access/include/ppolicy.h"
#include "store/search/include/alias.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/dn_cache.h"
#include "store/search/include/entry_assembly.h"
#include "store/search/include/entry_checksum.h"
#include "store/search/include/entry_reads.h"
#include "store/search/include/filter_cache.h"
#include "store/search/include/filter_fold.h"
#include "store/search/include/filter_resolve.h"
#include "store/search/include/referral_list.h"
#include "store/search/include/search_limits.h"
#include "store/update/include/group_eval.h"
#include "store/update/include/group_sets.h"

namespace {

// Requested-attribute flags of the attribute types the host schema does not
// number itself.
struct FlagName {
  // The spelling is matched without regard to case in flag_of, against both the schema's first
  // name and the name the client sent.
  const char* name;
  int flag;
};
// flag_of reaches this table only for types whose schema number lies outside 0 to RQ_ENTRYUUID. A
// type missing from both gives -1, and requested_attributes then sets no flag for it.
constexpr FlagName kFlagNames[] = {
    {"hasSubordinates", RQ_HASSUBORDINATES},
    {"orv-entryChecksum", RQ_CHECKSUM},
    {"orv-entryChecksumOp", RQ_CHECKSUM_OP},
    {"creatorsName", RQ_CREATORSNAME},
    {"modifiersName", RQ_MODIFIERSNAME},
    {"createTimestamp", RQ_CREATETIMESTAMP},
    {"modifyTimestamp", RQ_MODIFYTIMESTAMP},
    {"subschemaSubentry", RQ_SUBSCHEMASUBENTRY},
    {"pwdChangedTime", RQ_PWDCHANGEDTIME},
    {"pwdAccountLockedTime", RQ_PWDACCOUNTLOCKEDTIME},
    {"pwdExpirationWarned", RQ_PWDEXPIRATIONWARNED},
    {"pwdFailureTime", RQ_PWDFAILURETIME},
    {"pwdHistory", RQ_PWDHISTORY},
    {"pwdGraceUseTime", RQ_PWDGRACEUSETIME},
    {"pwdReset", RQ_PWDRESET},
    {"orv-capabilitiessubentry", RQ_CAPABILITIESSUBENTRY},
    {"orv-replicationthisserverismaster", RQ_REPL_ISMASTER},
    {"orv-replicationisquiesced", RQ_REPL_ISQUIESCED},
    {"numSubordinates", RQ_NUMSUBORDINATES},
    {"orv-pwdAccountLocked", RQ_PWDACCOUNTLOCKED},
};

// "+" asks for the operational attributes the store computes or keeps.
constexpr int kOperationalFlags[] = {RQ_ENTRYUUID,       RQ_HASSUBORDINATES,      RQ_CREATORSNAME,
                                     RQ_MODIFIERSNAME,   RQ_CREATETIMESTAMP,      RQ_MODIFYTIMESTAMP,
                                     RQ_SUBSCHEMASUBENTRY, RQ_CAPABILITIESSUBENTRY, RQ_NUMSUBORDINATES,
                                     RQ_PWDCHANGEDTIME,  RQ_PWDACCOUNTLOCKEDTIME, RQ_PWDEXPIRATIONWARNED,
                                     RQ_PWDFAILURETIME,  RQ_PWDHISTORY,           RQ_PWDGRACEUSETIME,
                                     RQ_PWDRESET,        RQ_PWDACCOUNTLOCKED};

// The directory administrator and the server's own requests.
bool policy_state_reader(const Operation* op) { return op && ((op->o_user_type & 0x4) || op->o_internal == 1); }

// The range test depends on the RQ_ constants from RQ_PWDCHANGEDTIME to RQ_PWDRESET staying
// contiguous and holding password flags alone. RQ_PWDACCOUNTLOCKED is tested by itself, so a new
// password flag must go inside the range or get its own test here; otherwise requested_attributes
// would not clear it for ordinary users.
bool is_pwd_flag(int i) { return (i >= RQ_PWDCHANGEDTIME && i <= RQ_PWDRESET) || i == RQ_PWDACCOUNTLOCKED; }

int flag_of(const char* name, const asyntaxinfo* info) {
  // For these types the schema's own number serves directly as the index into the flag array, so
  // the low RQ_ values and the well-known numbers must stay equal.
  if (info && info->asi_wellknown >= 0 && info->asi_wellknown <= RQ_ENTRYUUID) return info->asi_wellknown;
  const char* canonical = info && info->asi_names && info->asi_names[0] ? info->asi_names[0] : name;
  for (const FlagName& f : kFlagNames)
    if (strcasecmp(f.name, canonical) == 0 || strcasecmp(f.name, name) == 0) return f.flag;
  return -1;
}

// A flag counts as set only when it is exactly 1, the value requested_attributes writes.
bool any_flag(const int* f, std::initializer_list<int> idx) {
  for (int i : idx)
    if (f[i] == 1) return true;
  return false;
}

// The result is borrowed, from the schema record or from the caller's own argument, so it must not
// be freed and lives no longer than its source.
const char* canonical_name(const asyntaxinfo* info, const char* name) {
  return info && info->asi_names && info->asi_names[0] ? info->asi_names[0] : name;
}

// The comparison ignores case, and an entry without the attribute simply gives false.
bool has_value(const entry* e, const char* type, const char* value) {
  attr* a = attr_find(e, type, 0, nullptr);
  for (berval** v = a ? a->a_vals : nullptr; v && *v; ++v)
    if ((*v)->bv_val && strcasecmp((*v)->bv_val, value) == 0) return true;
  return false;
}

// Takes the control at *slot out of the operation's response controls.
void remove_control(Operation* op, LDAPControl** slot) {
  // The slot must point into the operation's own null-terminated array and hold a control. The
  // loop moves every later pointer down by one, terminator included: [A, B, C, null] with the slot
  // at B becomes [A, C, null], in the same order.
  LDAPControl* c = *slot;
  for (LDAPControl** p = slot; *p; ++p) p[0] = p[1];
  free(c->ldctl_oid);
  free(c->ldctl_value.bv_val);
  free(c);
  // An array left with no controls is freed as well, so a null o_resp_ctrls stands for none.
  if (op->o_resp_ctrls && !op->o_resp_ctrls[0]) {
    free(op->o_resp_ctrls);
    op->o_resp_ctrls = nullptr;
  }
}

// The key a paged search's later requests must match: filter, base,
// scope, dereferencing and sort keys.
std::string search_key(const char* filterText, const char* base, int scope, int deref, _SortKey** keys) {
  // The separator byte keeps neighbouring fields apart, so a base ending in a digit cannot run
  // into the scope. Scope 2 with dereferencing 0 ends the fixed part in "2", separator, "0"; each
  // sort key then adds its type, matching rule and "r" for reverse order, joined by colons.
  std::string k = std::string(filterText ? filterText : "") + "\x1f" + (base ? base : "") + "\x1f" +
                  std::to_string(scope) + "\x1f" + std::to_string(deref);
  for (_SortKey** s = keys; s && *s; ++s)
    k += std::string("\x1f") + ((*s)->sk_attrtype ? (*s)->sk_attrtype : "") + ":" +
         ((*s)->sk_matchruleoid ? (*s)->sk_matchruleoid : "") + ":" + ((*s)->sk_reverseorder ? "r" : "");
  return k;
}
// run puts this byte in front of the keys it stores in the paged record. On later pages only a key
// starting with it is compared, so a key the host wrote in its own form is never taken for a
// mismatch.
constexpr char kStoreKeyMark = '\x01';

// Sort keys name their attribute's table and column for the statement,
// quoted as the filter's tables are (the two are matched by name).
int fill_sort_keys(_SortKey** keys) {
  for (_SortKey** s = keys; s && *s; ++s) {
    _SortKey* k = *s;
    // A key that already has its table was filled by an earlier call, perhaps for a previous page,
    // and is left alone; filling it again would lose the strings it holds.
    if (k->sk_table) continue;
    asyntaxinfo* info = k->sk_attrtype ? ldcf_api_attr_get_info(k->sk_attrtype, 0) : nullptr;
    // 53 is LDAP's unwillingToPerform: a sort on an unknown type, or on one without a table and
    // value column, is refused before any statement is built.
    if (!info || !info->asi_table_name || !info->asi_value_column) return 53;
    // Where xlat_trunc_column names a column, the sort uses that one in place of the value column.
    const dbcolumn* trunc = xlat_trunc_column(info);
    const dbcolumn* col = trunc ? trunc : info->asi_value_column;
    const std::string table = rdbm_quoted(info->asi_table_name), column = rdbm_quoted(col->col_name ? col->col_name : "");
    if (table.empty() || column.empty()) return RDBM_LDAP_CONFIG_ERROR;
    k->sk_table = strdup(table.c_str());
    k->sk_column = strdup(column.c_str());
    if (!k->sk_table || !k->sk_column) return RDBM_LDAP_NO_MEMORY;
  }
  return 0;
}

// One search's state from its first candidate to its final result.
class SearchCore {
 public:
  // Only the base DN is copied. The filter, its text, the attribute list and the matched pointer
  // are borrowed and must outlive the object, which holds in level_search_cache because the object
  // lives only within that call. The request and its back end must not be null.
  SearchCore(_RDBMRequest* req, const char* base, filter* f, const char* ftext, char** attrs, int attrsOnly, int tl,
             int sl, int scope, char** matched, int deref, int manageDsaIT)
      : req_(req), ri_(rdbm_info(req->be)), base_(base ? base : ""), f_(f), ftext_(ftext), attrs_(attrs),
        attrsOnly_(attrsOnly), tl_(tl), sl_(sl), scope_(scope), matched_(matched), deref_(deref),
        manageDsaIT_(manageDsaIT) {
    conn_ = req->conn;
    op_ = req->op;
    // A non-null pr_ is what makes a search a paged one in every method below; without a
    // connection there is no paging.
    pr_ = conn_ ? static_cast<PagedResults*>(conn_->c_paged) : nullptr;
  }
  // Everything the search acquired is released here, whatever point it stopped at, so the methods
  // can return early. Three releases depend on who owns what: a cached list goes back to the
  // filter cache, the lookaside is let go only if the attribute caches answered, and key_ is null
  // by now if the cache kept it.
  ~SearchCore() {
    charray_free(names_);
    FreeAttrStruct(requested_);
    FreeAttrStruct(restricted_);
    FreeAttrStruct(filterAttrs_);
    FreeAccessRequestInfoStruct(ari_);
    free_vec_base(&vec_);
    free_vec_base(&sent_);
    free(refText_);
    if (x_) rdbm_deleteXlatFilter(x_);
    rdbm_free_folded(folded_);
    if (fidl_) cache_return_fidl(&ri_->fcache, fidl_);
    if (acUsed_) pl_release_user(req_->be);
    free(ownList_);
    free(key_);
  }
  // Drives the whole search: limits, the paged key, the requested attributes, then either one
  // cached list or rounds of resolve_candidates and walk, and last the referrals, controls and
  // final result. The order matters, since the translation needs the sort keys filled and assemble
  // needs the flags set.
  int run();
  const char* refusal() const { return x_ ? x_->rcText : nullptr; }

 private:
  int limits();
  int requested_attributes();
  int resolve_candidates(bool first);
  filter* decided_filter(int* rc);
  int walk(eid_list* list);
  int visit(eid_list* node, bool* revisit);
  int assemble(entry* e, entry** out);
  int add_group_attrs(entry* e);
  int read_policy_state(uint32_t eid, rdbm_entry_opstate* state);
  int keep_checksum(entry* cached, char* entry::*field, const char* text);
  int op_checksum(entry* cached, entry* e, const rdbm_entry_opstate& state);
  int end_controls(int rc);

  _RDBMRequest* req_;
  rdbminfo* ri_;
  std::string base_;
  filter* f_;
  const char* ftext_;
  char** attrs_;
  int attrsOnly_, tl_, sl_, scope_;
  char** matched_;
  int deref_, manageDsaIT_;
  Connection* conn_ = nullptr;
  Operation* op_ = nullptr;
  PagedResults* pr_ = nullptr;
  // An absolute time, compared with time() before each entry goes out; the test also needs tl_ and
  // this value to be above 0.
  long stop_ = 0;
  bool policy_ = false;
  int flags_[RQ_FLAG_COUNT] = {};
  char** names_ = nullptr;
  attrstruct* requested_ = nullptr;
  attrstruct* restricted_ = nullptr;
  attrstruct* filterAttrs_ = nullptr;
  // When set, assemble makes a private copy of every entry, even if nothing else has to be added
  // to it.
  bool restrictedRequested_ = false;
  bool decodeSecrets_ = false;  // the entries are read with their password values decoded
  // The request names "+" or a replication status attribute: an
  // agreement entry gets its computed status.
  bool replStatus_ = false;
  // orv-allMembers and orv-allGroups: computed for each entry, only when
  // named. groupLimit_: the entry's member URLs gave only part of their
  // entries (the internal search's size limit).
  DynamicGroupAttributeInfo groupAttrs_;
  bool groupLimit_ = false;
  accessrequestinfo* ari_ = nullptr;
  // Built in the first round and kept, because later rounds go on with the same translation and do
  // not translate the filter again.
  xlat_filter_data* x_ = nullptr;
  // The filter with its undefined assertions decided; verdict_ says when
  // it needs no SQL. The presence filters stand for all and for none.
  filter* folded_ = nullptr;
  // Below 0 means the filter has not been folded yet; decided_filter fills it once and later
  // rounds reuse the answer.
  int verdict_ = -1;
  filter allEntries_{};
  filter noEntries_{};
  // The candidates of the current round. run empties it before the next one, so pointers into its
  // list do not outlive a round.
  vec_base* vec_ = nullptr;
  // Identifiers already handled, kept only while aliases are followed during the search
  // (dereferencing 1 or 3), where two candidates can lead to the same entry.
  vec_base* sent_ = nullptr;
  uint32_t baseEid_ = 0;
  bool baseResolved_ = false;
  bool inMemory_ = false;
  // Set by ResolveFilterToEids; while it is not 0, an unpaged search runs another round, and its
  // list is not offered to the filter cache.
  int more_ = 0;
  // Counts the entries sent over all rounds of this request. The paged record has its own count,
  // which the size limit uses so that it holds across pages.
  int nsent_ = 0;
  int refCount_ = 0;
  char* refText_ = nullptr;
  bool lastPage_ = false;
  // The filter cache: complete lists of searches without paging whose
  // walk leaves the list as it is (no alias is replaced in it).
  bool cacheable_ = false;
  // Read before the identifiers are resolved and handed over with the finished list, so the cache
  // can tell which generation the list was read under.
  unsigned long generation_ = 0;
  // Owned by the search until add_to_filter_cache reports that it kept the key; cache_offer then
  // sets this to null so that the destructor does not free it.
  char* key_ = nullptr;
  filter_eid_list* fidl_ = nullptr;  // held until the search ends
  eid_list* ownList_ = nullptr;      // a list the cache did not take
  int cache_lookup(eid_list** list);
  eid_list* cache_offer();
  int filter_attrs_from_filter();
  int attr_cache_lookup(eid_list** list);
  bool acUsed_ = false;  // the attribute caches answered; the lookaside is pinned
};

// The limits given by the client are only the starting values: determine_search_tlimit_slimit
// receives tl_ and sl_ by address, and everything after this works with what it leaves there. ari_
// is passed in the same way, and run later creates one only if it is still null.
int SearchCore::limits() {
  policy_ = pwdIsPolicyOn() != 0;
  int rc = determine_search_tlimit_slimit(req_, &ari_, &tl_, &sl_, &stop_);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_search_cache:slimit=%d,tlimit=%d,stoptime=%d\n", sl_, tl_,
             static_cast<int>(stop_));
  return rc;
}

int SearchCore::requested_attributes() {
  ReplInfoCB* repl = req_->be ? req_->be->be_replInfoCB : nullptr;
  // All three plug-in functions must be present before replStatus_ can become true. assemble
  // relies on this and calls the other two without testing them again.
  if (repl && repl->replAgmtIsOperationalAttr && repl->replAgmtSupplied && repl->replAgmtAppendStatus && attrs_) {
    auto named = reinterpret_cast<int (*)(char**)>(reinterpret_cast<void*>(repl->replAgmtIsOperationalAttr));
    replStatus_ = named(attrs_) == 1;
  }
  // Password values go out in one form, the clear one the caches hold
  // after an add, also for an entry read from its row since: the entry is
  // decoded when the search may send them.
  if (!attrs_ || !attrs_[0]) {
    // No attribute list, like "*", asks for all user attributes. The two member flags are set with
    // it so that assemble fetches the remaining values of groups whose cached entry carries the
    // marks.
    flags_[RQ_MEMBER] = flags_[RQ_UNIQUEMEMBER] = flags_[RQ_ALL_USER] = 1;
    decodeSecrets_ = !attrsOnly_;
    return 0;
  }
  for (char** a = attrs_; *a; ++a) {
    if (strcmp(*a, "*") == 0) {
      flags_[RQ_MEMBER] = flags_[RQ_UNIQUEMEMBER] = flags_[RQ_ALL_USER] = 1;
      decodeSecrets_ = !attrsOnly_;
      if (charray_add(&names_, strdup(*a))) return RDBM_LDAP_NO_MEMORY;
      continue;
    }
    if (strcmp(*a, "+") == 0) {
      // This includes the password flags; the last step of the method clears them again for a
      // requester who may not see them.
      for (int i : kOperationalFlags) flags_[i] = 1;
      if (charray_add(&names_, strdup(*a))) return RDBM_LDAP_NO_MEMORY;
      continue;
    }
    asyntaxinfo* info = ldcf_api_attr_get_info(*a, 0);
    const char* name = canonical_name(info, *a);
    // The entry is sent with the options asked for ("cn;lang-en" takes
    // only those values); access is checked on the type.
    const char* options = info ? strchr(*a, ';') : nullptr;
    // names_ carries the schema's spelling plus the client's options. With "cn" as the schema's
    // first name, a request for "CN;lang-en" is stored as "cn;lang-en". A type unknown to the
    // schema is stored as it was sent.
    char* copy = strdup((std::string(name) + (options ? options : "")).c_str());
    if (!copy || charray_add(&names_, copy)) return RDBM_LDAP_NO_MEMORY;
    // With language tags off a tagged spelling names no type of its own;
    // values the entry holds under it are still checked as the base type.
    if (!info) {
      if (const char* semi = strchr(*a, ';'))
        info = ldcf_api_attr_get_info(std::string(*a, static_cast<size_t>(semi - *a)).c_str(), 0);
      if (info) name = canonical_name(info, *a);
    }
    // An unknown type stays in names_, but it gets no flag and no access-check record, as both are
    // built from the schema information.
    if (!info) continue;
    if (!attrsOnly_ && getAttrinfoPasswordType(info) != 0) decodeSecrets_ = true;
    groupAttrs_.checkAttr(info);
    int flag = flag_of(*a, info);
    if (flag >= 0 && flag < RQ_FLAG_COUNT) flags_[flag] = 1;
    if (AddAttribute(&requested_, name, nullptr, 0, static_cast<unsigned>(info->asi_access_class), info, 1))
      return RDBM_LDAP_NO_MEMORY;
    const int cls = info->asi_access_class;
    // entryUUID is a system type too but is left out here, since it needs no value filled in by
    // the access code.
    if ((cls == ACCESS_SYSTEM && info->asi_wellknown != ATTR_WK_ENTRYUUID) || cls == ACCESS_RESTRICTED) {
      if (cls == ACCESS_RESTRICTED) restrictedRequested_ = true;
      // Only the access-control and ownership types have values to fill.
      if (AttrToAclType(name, info) > 0) {
        restrictedRequested_ = true;
        if (AddAttribute(&restricted_, name, nullptr, attrsOnly_ ? 7 : 6, static_cast<unsigned>(cls), info, 0))
          return RDBM_LDAP_NO_MEMORY;
      }
    }
  }
  // The members of a group come from all its member values.
  if (groupAttrs_.allMembersRequested()) flags_[RQ_MEMBER] = flags_[RQ_UNIQUEMEMBER] = 1;
  // The password-policy state (old password hashes among it) goes to
  // administrators only.
  if (!policy_ || !policy_state_reader(req_ ? req_->op : nullptr))
    for (int i = 0; i < RQ_FLAG_COUNT; ++i)
      if (is_pwd_flag(i)) flags_[i] = 0;
  return 0;
}

// The filter the candidates are resolved with: the request's filter with
// its undefined assertions decided, "(objectclass=*)" when every entry in
// scope matches, "(!(objectclass=*))" when none does.
filter* SearchCore::decided_filter(int* rc) {
  *rc = 0;
  if (verdict_ < 0) {
    folded_ = rdbm_fold_filter(f_, &verdict_);
    allEntries_.f_choice = LDAP_FILTER_PRESENT;
    allEntries_.f_type = const_cast<char*>("objectclass");
    noEntries_.f_choice = LDAP_FILTER_NOT;
    noEntries_.f_list = &allEntries_;
  }
  switch (verdict_) {
    case RDBM_FOLD_FILTER: return folded_;
    case RDBM_FOLD_ALL: return &allEntries_;
    case RDBM_FOLD_NONE: return &noEntries_;
    default: *rc = RDBM_LDAP_NO_MEMORY; return nullptr;
  }
}

// One round of identifiers from the database (or the in-memory test of
// the base entry). first: a new round of a new request.
int SearchCore::resolve_candidates(bool first) {
  // Works in one of two ways: the in-memory path tests the base entry alone, the other translates
  // the filter in the first round and reads identifiers through SQL in each round. Both put their
  // result in vec_, so run can treat them alike.
  int frc = 0;
  filter* decided = decided_filter(&frc);
  if (frc) return frc;
  if (!baseResolved_) {
    // The empty base DN has no entry to look up and stands as identifier 0.
    if (base_.empty()) {
      baseEid_ = 0;
    } else {
      int rc = get_base_id(scope_, base_.c_str(), &baseEid_, matched_, req_, &refCount_, &refText_, manageDsaIT_, f_);
      // Any code but 0 ends the search here, including the ones get_base_id returns after it has
      // answered the client with a referral.
      if (rc) return rc;
    }
    baseResolved_ = true;
  }
  if (inMemory_) {
    uint32_t eid = baseEid_;
    // Dereferencing 2 (finding the base) and 3 (always) put the alias's target in place of the
    // base before the filter is tested.
    if (deref_ == 2 || deref_ == 3) {
      int target = 0;
      char* m = nullptr;
      int rc = derefAlias(req_, base_.c_str(), &target, &m, nullptr);
      free(m);
      if (rc) return rc;
      eid = static_cast<uint32_t>(target);
    }
    entry* e = nullptr;
    int rc = entry_cache_get_entry(eid, req_, &e, ENTRY_READ_LOCK);
    // The entry has gone since its DN was resolved; that leaves no candidates and is not an error.
    if (rc == 32) return 0;
    if (rc || !e) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "=> get base entry for in memory processing failed.\n");
      return rc ? rc : RDBM_LDAP_OTHER;
    }
    // test_filter gives 0 for a match and -1 for no match. Any other value is a failure and must
    // not be read as an empty result.
    int t = test_filter(e, decided);
    entry_cache_release_entry_lock(ri_, eid, &e, 0);
    if (t == 0) return addToEidList(&vec_, eid, false, nullptr, 1) ? RDBM_LDAP_NO_MEMORY : 0;
    if (t != -1) RDBM_DEBUG(RDBM_LEVEL_ERROR, "=> process filter for one entry failed\n");
    return t == -1 ? 0 : RDBM_LDAP_OTHER;
  }
  if (first) {
    x_ = rdbm_newXlatFilter(ri_);
    if (!x_) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache: out of memory (newXlatFilter)!\n");
      return RDBM_LDAP_NO_MEMORY;
    }
    x_->entryTable = ri_->sys_tables[RDBM_SYS_LDAP_ENTRY];
    rdbm_setBaseEID(x_, baseEid_);
    rdbm_setSearchScope(x_, scope_);
    rdbm_setSortKeyList(x_, conn_ ? conn_->c_sort_keys : nullptr);
    int rc = rdbm_xlatFilter(x_, decided);
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache: Failed to translate the filter: %s rc: %d !\n",
                 ftext_ ? ftext_ : "", rc);
      return rc;
    }
    SQLHDBC hdbc = SQL_NULL_HDBC;
    allOpStruct* a = nullptr;
    updateStruct* u = nullptr;
    rc = createTablesInFilter(x_, ri_, req_, &hdbc, &a, &u);
    if (rc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache: Failed to create tables in filter!\n");
      return rc;
    }
    // These attributes go to send_search_entry_acl_chk, which checks access to what the filter
    // tests as well as to what is returned. Searches answered by a cache get them from
    // filter_attrs_from_filter instead.
    for (xlat_attr* xa = rdbm_getAttributes(x_); xa; xa = xa->next)
      if (AddAttribute(&filterAttrs_, xa->name, nullptr, 0, xa->info ? xa->info->asi_access_class : ACCESS_NORMAL,
                       xa->info, 1))
        return RDBM_LDAP_NO_MEMORY;
  }
  SQLHDBC hdbc = SQL_NULL_HDBC;
  allOpStruct* a = nullptr;
  if (get_search_connection(req_, &hdbc, &a, nullptr) != DBX_SUCCESS) return RDBM_LDAP_OTHER;
  // The state is set only for a new search. A request for a later page must leave what the
  // connection holds, or it would start again instead of going on.
  if (first && (!pr_ || pr_->pr_first)) a->page_state = 1;
  eid_list* list = nullptr;
  // Where the walk would read the candidates ahead, the first of them come
  // with their identifiers when the cache is likely to lack them.
  std::vector<EntryRow> rows;
  // Rows are worth taking along only for the first round of a search that reaches beyond its base
  // entry and was not answered by the attribute caches.
  const bool withRows = first && !acUsed_ && scope_ != 0 && entry_cache_wants_rows(req_);
  int rc = ResolveFilterToEids(&list, x_, scope_, req_, base_.c_str(), deref_, baseEid_, hdbc, tl_, static_cast<time_t>(stop_), sl_, &vec_,
                               &more_, withRows ? &rows : nullptr);
  if (!rows.empty()) entry_cache_offer_rows(req_, rows);
  // State 9 on a paged search means no page follows, which run and end_controls use to mark the
  // last page.
  if (pr_ && a->page_state == 9) lastPage_ = true;
  return rc;
}

int SearchCore::assemble(entry* cached, entry** out) {
  *out = cached;
  // The marks on the cached entry say that member values are still to be fetched. That is done
  // only if the client asked for the type, so a search for other attributes of a large group
  // avoids the cost.
  const bool partialMembers = (flags_[RQ_MEMBER] == 1 && (cached->e_flags & ENTRY_FLAG_MEMBERS)) ||
                              (flags_[RQ_UNIQUEMEMBER] == 1 && (cached->e_flags & ENTRY_FLAG_UNIQUEMEMBERS));
  const bool opattrs = attrs_ && any_flag(flags_, {RQ_CREATORSNAME, RQ_MODIFIERSNAME, RQ_CREATETIMESTAMP,
                                                   RQ_MODIFYTIMESTAMP, RQ_SUBSCHEMASUBENTRY,
                                                   RQ_CAPABILITIESSUBENTRY, RQ_PWDCHANGEDTIME,
                                                   RQ_PWDACCOUNTLOCKEDTIME, RQ_PWDEXPIRATIONWARNED,
                                                   RQ_PWDFAILURETIME, RQ_PWDHISTORY, RQ_PWDGRACEUSETIME,
                                                   RQ_PWDRESET, RQ_PWDACCOUNTLOCKED});
  const bool subordinates = attrs_ && any_flag(flags_, {RQ_HASSUBORDINATES, RQ_NUMSUBORDINATES});
  const bool checksums = any_flag(flags_, {RQ_CHECKSUM, RQ_CHECKSUM_OP});
  ReplInfoCB* repl = req_->be->be_replInfoCB;
  const bool status =
      replStatus_ && reinterpret_cast<uint32_t (*)(_Backend*, const char*)>(
                         reinterpret_cast<void*>(repl->replAgmtSupplied))(req_->be, cached->e_ndn) != 0;
  // The cached entry is shared by every reader: anything added goes into
  // a private copy.
  const bool quiesceState = flags_[RQ_REPL_ISQUIESCED] == 1 && repl && repl->getReplCtxtNameAndType;
  // The common case: nothing has to be added, so the shared entry itself is sent. visit tells the
  // two cases apart by comparing the pointers and frees only a copy.
  if (!restrictedRequested_ && !partialMembers && !opattrs && !subordinates && !checksums && !status &&
      !quiesceState && !groupAttrs_.edupRequired())
    return 0;
  entry* e = entry_dup(cached, ri_);
  if (!e) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache: search(entry_dup) failed!\n");
    // The output still points at the cached entry here, so the caller does not free anything on
    // this failure.
    return RDBM_LDAP_OTHER;
  }
  *out = e;
  struct Group {
    int flag;
    unsigned char mark;
    const char* type;
  } groups[] = {{RQ_MEMBER, ENTRY_FLAG_MEMBERS, "member"}, {RQ_UNIQUEMEMBER, ENTRY_FLAG_UNIQUEMEMBERS, "uniquemember"}};
  for (const Group& g : groups) {
    if (flags_[g.flag] != 1 || !(cached->e_flags & g.mark)) continue;
    SQLHDBC hdbc = SQL_NULL_HDBC;
    allOpStruct* a = nullptr;
    updateStruct* u = nullptr;
    if (get_search_connection(req_, &hdbc, &a, &u) != DBX_SUCCESS) return RDBM_LDAP_OTHER;
    int found = 0;
    // The stop time is passed only when a time limit applies, and the values are merged into the
    // private copy. Code 3, time limit exceeded, goes back unchanged so that the client sees it.
    int rc = GetAdditionalValues(req_, &hdbc, &a, &u, e, g.type, static_cast<int>(e->e_id), tl_ > 0 ? stop_ : 0,
                                 &found, 0);
    if (rc == 3) return 3;
    // Two kinds of code meet here: negative ones are database codes and are translated, positive
    // ones are LDAP codes already and pass through.
    if (!dbx_ok(rc) && rc != DBX_NO_DATA) return rc < 0 ? dbx_to_ldap(rc) : rc;
  }
  const bool checksum = flags_[RQ_CHECKSUM] == 1, opChecksum = flags_[RQ_CHECKSUM_OP] == 1;
  if (checksum) {
    // entry_dup brings along a checksum kept by an earlier search, so it is computed only the
    // first time. This happens before the operational, group and subordinate attributes are added
    // below, so none of those is in the copy yet.
    if (!e->e_checksum) {
      if (int rc = get_entryCheckSum(e)) return rc;
      if (int rc = keep_checksum(cached, &entry::e_checksum, e->e_checksum)) return rc;
    }
    if (PopulateEntryWithValue(e, "orv-entryChecksum", e->e_checksum)) return RDBM_LDAP_NO_MEMORY;
  }
  // The stored state is also read when only the operational checksum is wanted, but then only if
  // no earlier search has left one on the cached entry.
  const bool opState = opattrs || (opChecksum && !e->e_op_checksum);
  if (opState) {
    rdbm_entry_opstate state{};
    int rc = DBX_SUCCESS;
    // The checksum covers creator, modifier and policy state, so asking for it reads them all,
    // even if the client named none of them.
    if (opChecksum || any_flag(flags_, {RQ_CREATORSNAME, RQ_MODIFIERSNAME}))
      rc = read_creator_modifier(req_, e->e_id, &state);
    if ((dbx_ok(rc) || rc == DBX_NO_DATA) && policy_ &&
        (opChecksum || any_flag(flags_, {RQ_PWDCHANGEDTIME, RQ_PWDACCOUNTLOCKEDTIME, RQ_PWDEXPIRATIONWARNED,
                                         RQ_PWDFAILURETIME, RQ_PWDHISTORY, RQ_PWDGRACEUSETIME, RQ_PWDRESET,
                                         RQ_PWDACCOUNTLOCKED})))
      rc = read_policy_state(e->e_id, &state);
    // The checksum must be computed before GetAndPopulateOpAttrs puts the same state into the copy
    // as attributes.
    if ((dbx_ok(rc) || rc == DBX_NO_DATA) && opChecksum && !e->e_op_checksum) rc = op_checksum(cached, e, state);
    if ((dbx_ok(rc) || rc == DBX_NO_DATA) && opattrs) rc = GetAndPopulateOpAttrs(e, attrs_, &state, flags_, req_->be);
    // The state is cleared before the code is tested, so that the failing path releases it too.
    rdbm_clear_opstate(&state);
    if (!dbx_ok(rc) && rc != DBX_NO_DATA)
      return rc == DBX_NO_MEMORY ? RDBM_LDAP_NO_MEMORY : (rc < 0 ? dbx_to_ldap(rc) : rc);
  }
  if (opChecksum && e->e_op_checksum && PopulateEntryWithValue(e, "orv-entryChecksumOp", e->e_op_checksum))
    return RDBM_LDAP_NO_MEMORY;
  if (int rc = add_group_attrs(e)) return rc;
  if (subordinates) {
    // The sign carries the answer: 3 gives "TRUE" and "3", -1 gives "FALSE" and "0", and 0 adds
    // neither attribute. visit asks the cache for this count through subordinatesAction when one
    // of the two flags is set.
    const int n = cached->e_subordinates;
    if (flags_[RQ_HASSUBORDINATES] == 1 && n != 0 && !attr_find(e, "hasSubordinates", 0, nullptr))
      if (PopulateEntryWithValue(e, "hasSubordinates", n > 0 ? "TRUE" : "FALSE")) return RDBM_LDAP_NO_MEMORY;
    if (flags_[RQ_NUMSUBORDINATES] == 1 && n != 0 && !attr_find(e, "numSubordinates", 0, nullptr)) {
      // Twelve bytes are enough: the largest 32-bit value, 2147483647, needs ten digits and the
      // terminator.
      char text[12];
      snprintf(text, sizeof text, "%d", n > 0 ? n : 0);
      if (PopulateEntryWithValue(e, "numSubordinates", text)) return RDBM_LDAP_NO_MEMORY;
    }
  }
  if (status) {
    const int admin = policy_state_reader(req_->op) ? 1 : 0;
    int rc = reinterpret_cast<int (*)(_Backend*, entry*, char**, int)>(
        reinterpret_cast<void*>(repl->replAgmtAppendStatus))(req_->be, e, attrs_, admin);
    if (rc) return rc == 90 ? RDBM_LDAP_NO_MEMORY : RDBM_LDAP_OTHER;
  }
  // An entry that already holds the attribute keeps its own value, so it does not get a second
  // one.
  if (quiesceState && !attr_find(e, "orv-replicationisquiesced", 0, nullptr)) {
    // The state lives only in the replication plug-in's memory.
    int quiesced = 0;
    using Lookup = int (*)(_Backend*, const char*, char**, uint32_t*, int*, char**, int*, int*);
    int rc = reinterpret_cast<Lookup>(reinterpret_cast<void*>(repl->getReplCtxtNameAndType))(
        req_->be, cached->e_ndn, nullptr, nullptr, nullptr, nullptr, &quiesced, nullptr);
    if (rc) return rc == 90 ? RDBM_LDAP_NO_MEMORY : RDBM_LDAP_OTHER;
    if (PopulateEntryWithValue(e, "orv-replicationisquiesced", quiesced ? "TRUE" : "FALSE"))
      return RDBM_LDAP_NO_MEMORY;
  }
  return 0;
}

// orv-allMembers and orv-allGroups of the copy, as far as the requester
// may read them. A member URL cut short by the internal search's size
// limit still gives the entries it returned; the search then ends with 4
// once this entry has gone out.
int SearchCore::add_group_attrs(entry* e) {
  // Reset for each entry; a limit met by one group must not end the search at a later entry.
  groupLimit_ = false;
  if (!groupAttrs_.edupRequired()) return 0;
  int rc = GetAndPopulateDynamicGroupAttrs(e, groupAttrs_, req_);
  if (rc == 4) {
    groupLimit_ = true;
    rc = 0;
  }
  return rc < 0 ? dbx_to_ldap(rc) : rc;
}

// A checksum computed on the copy, kept on the cached entry for the next
// search; every reader of these texts takes the search copy mutex.
int SearchCore::keep_checksum(entry* cached, char* entry::*field, const char* text) {
  // The duplicate is made before the mutex is taken, so the lock covers only the exchange of
  // pointers. entry_dup copies these texts under the same mutex, which is why the old one can be
  // freed here although other searches hold the entry for reading.
  char* copy = strdup(text);
  if (!copy) return RDBM_LDAP_NO_MEMORY;
  pthread_mutex_lock(&ri_->search_copy_mutex);
  free(cached->*field);
  cached->*field = copy;
  pthread_mutex_unlock(&ri_->search_copy_mutex);
  return 0;
}

// The operational checksum of the copy over the effective ownership and
// ACL values, the creator, modifier and their times and the policy flags.
// A DBX code.
int SearchCore::op_checksum(entry* cached, entry* e, const rdbm_entry_opstate& state) {
  attrstruct* acl = nullptr;
  for (const char* const* t = kChecksumAclTypes; *t; ++t) {
    asyntaxinfo* info = ldcf_api_attr_get_info(*t, 0);
    if (info && AddAttribute(&acl, canonical_name(info, *t), nullptr, 0, static_cast<unsigned>(info->asi_access_class),
                             info, 0))
      return DBX_NO_MEMORY;
  }
  // The effective values depend on the target that visit has just stored in ari_; without ari_ the
  // checksum is computed with the types listed but not filled.
  int rc = acl && ari_ ? GetRestrictedAttribute(ari_, &acl, 1, e) : 0;
  // The pointers set here lead into the caller's state and are used only during the
  // get_entryCheckSumOp call below.
  op_checksum_state st{};
  st.creatorsname = state.creator;
  st.creatorsname_len = static_cast<int>(strlen(state.creator));
  st.modifiersname = state.modifier;
  st.modifiersname_len = static_cast<int>(strlen(state.modifier));
  st.pwdreset = state.reset;
  st.pwdchangedtime = state.changed.present ? state.changed.text : nullptr;
  st.pwdchangedtime_len = state.changed.present ? static_cast<int>(strlen(state.changed.text)) : 0;
  st.pwdaccountlocked = state.admin_locked;
  if (!rc) rc = get_entryCheckSumOp(e, acl, &st);
  FreeAttrStruct(acl);
  // Kept only when it was computed without error, so a failed attempt leaves the cached entry as
  // it was and the next search tries again.
  if (!rc && e->e_op_checksum) rc = keep_checksum(cached, &entry::e_op_checksum, e->e_op_checksum);
  if (rc == RDBM_LDAP_NO_MEMORY) return DBX_NO_MEMORY;
  return rc ? rc : DBX_SUCCESS;
}

// The password-policy state of eid that the flags ask for, borrowed from
// the connection's record into state. A DBX code.
int SearchCore::read_policy_state(uint32_t eid, rdbm_entry_opstate* state) {
  SQLHDBC hdbc = SQL_NULL_HDBC;
  allOpStruct* a = nullptr;
  if (get_search_connection(req_, &hdbc, &a, nullptr) != DBX_SUCCESS) return DBX_ERROR;
  // The record is allocated once and stays with the database connection, so the following entries
  // and searches on that connection reuse it.
  if (!a->pwd_attrs && !(a->pwd_attrs = static_cast<pwdSearchAttrs*>(calloc(1, sizeof(pwdSearchAttrs)))))
    return DBX_NO_MEMORY;
  pwdSearchAttrs* p = a->pwd_attrs;
  // pwdGetPasswordAttributes gets no identifier as an argument; the record on the connection is
  // what tells it which entry to read.
  p->eid = eid;
  pwdGetPasswordAttributes(req_, flags_, 0);
  struct Single {
    const char* text;
    SQLINTEGER len;
    rdbm_stored_time* to;
  } singles[] = {{p->changed_time, p->changed_time_len, &state->changed},
                 {p->locked_time, p->locked_time_len, &state->locked},
                 {p->warned_time, p->warned_time_len, &state->warned}};
  for (const Single& s : singles) {
    // A time counts as present only with a positive length and a non-empty text. A database NULL,
    // whose length indicator is negative, thus leaves an empty string.
    s.to->present = s.len > 0 && s.text[0];
    snprintf(s.to->text, sizeof s.to->text, "%s", s.to->present ? s.text : "");
  }
  state->failure_times = p->failure_times;
  state->failure_count = p->failure_count;
  state->history = p->history;
  state->history_count = p->history_count;
  state->grace_times = p->grace_times;
  state->grace_count = p->grace_count;
  // Both texts are either "TRUE" or empty; the stored value itself is not passed on.
  snprintf(state->reset, sizeof state->reset, "%s", p->reset[0] ? "TRUE" : "");
  snprintf(state->admin_locked, sizeof state->admin_locked, "%s", p->admin_lock[0] ? "TRUE" : "");
  return DBX_SUCCESS;
}

// One candidate. *revisit: the node now holds an alias's target.
int SearchCore::visit(eid_list* node, bool* revisit) {
  *revisit = false;
  const uint32_t eid = static_cast<uint32_t>(node->eid);
  if (acUsed_ && scope_ != 0) {
    // The caches answer for the whole directory: the scope is tested here.
    int match = 0;
    // One level asks for a direct child of the base, any wider scope for a descendant. A candidate
    // outside is dropped before its entry is read, so it costs no cache lookup or lock.
    int prc = scope_ == 1 ? pl_isChildOf(req_->be, baseEid_, eid, &match)
                          : pl_isDescendantOf(req_->be, baseEid_, eid, &match);
    if (prc) return prc;
    if (!match) return 0;
  }
  EntryCacheOptions opts;
  if (flags_[RQ_HASSUBORDINATES] == 1 || flags_[RQ_NUMSUBORDINATES] == 1) opts.subordinatesAction = 4;
  opts.decodeSecrets = decodeSecrets_;
  entry* cached = nullptr;
  // The read lock taken here is held until the release at the end of the method. Everything
  // between works on the entry under it, which is why each exit after this point goes through the
  // loop's break.
  int rc = entry_cache_get_entry(eid, req_, &cached, ENTRY_READ_LOCK, opts);
  if (rc == 32 || (!rc && !cached)) return 0;  // gone since the identifiers were read
  if (rc) return rc;
  entry* e = nullptr;
  // The loop runs once. It is there so that break leads to the shared clean-up below; a return
  // from inside would keep the entry locked.
  do {
    if (ari_) {
      ari_->targeteid = static_cast<int>(eid);
      // Borrowed from the cached entry and set back to null before the lock is released, so ari_
      // never keeps a DN that may have been freed.
      ari_->targetdn = cached->e_ndn;
    }
    if (deref_ == 1 || deref_ == 3) {
      if (isAliasObjectClass(cached)) {
        int target = 0;
        char* m = nullptr;
        rc = derefAlias(req_, cached->e_ndn, &target, &m, cached);
        free(m);
        if (!rc) {
          // The alias's node is overwritten with its target, and walk visits the same node again.
          // This changes the list itself, which is why cache_lookup rules out lists of searches
          // with dereferencing 1 or 3.
          node->eid = static_cast<unsigned long>(target);
          *revisit = true;
        }
        break;
      }
      bool added = false;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "level_search_cache: Add entry %d to sent list\n", eid);
      // An entry found directly and through an alias goes out once. With candidates 5 and 9, where
      // 9 is an alias of 5, entry 5 is sent first; the node of 9 then becomes 5, is found in the
      // list already and is skipped.
      if (addToEidList(&sent_, eid, true, &added, scope_ == 0 ? 1 : 100)) {
        rc = RDBM_LDAP_NO_MEMORY;
        break;
      }
      if (!added) {
        RDBM_DEBUG(RDBM_LEVEL_TRACE, "level_search_cache: entryhas already been returned\n");
        break;
      }
    }
    // Referral entries are not sent as entries; run gives them to the client afterwards as
    // referrals or continuation references. With manageDsaIT they are sent like any other entry.
    if (!manageDsaIT_ && has_value(cached, "objectclass", "referral")) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "level_search_cache: entry is not found or entry contains ref attribute\n");
      break;
    }
    rc = assemble(cached, &e);
    if (rc) break;
    // Limits, checked before the entry goes out: the client gets exactly
    // the limit, and 4 only when a further entry would have been sent.
    if (sl_ >= 0 && (pr_ ? pr_->pr_entries_sent >= sl_ : nsent_ >= sl_)) {
      rc = 4;
      lastPage_ = true;
      break;
    }
    // The limit is passed only when the clock is beyond stop_, so an entry handled within that
    // very second still goes out.
    if (tl_ > 0 && stop_ > 0 && time(nullptr) > stop_) {
      rc = 3;
      lastPage_ = true;
      break;
    }
    rc = send_search_entry_acl_chk(req_, e, names_, attrsOnly_, filterAttrs_, requested_, restricted_, ari_, flags_,
                                   nullptr);
    // The requested list is shared by all entries of the search, so a verdict on one entry must
    // not carry over to the next.
    for (attrstruct* r = requested_; r; r = r->next) r->denied = -1;
    if (rc == 0) {
      ++nsent_;
      if (pr_) ++pr_->pr_entries_sent;
      if (groupLimit_) {
        rc = 4;
        lastPage_ = true;
      }
    } else if (rc == 50) {
      // 50 is LDAP's insufficientAccessRights: the entry is passed over in silence, is not
      // counted, and the search goes on. This is how a page can come out short, which run makes up
      // for.
      rc = 0;
    } else if (rc != 51 && rc != RDBM_LDAP_NO_MEMORY) {
      // 51 (busy) and lack of memory keep their own code because run answers both itself; other
      // failures of the send are merged into one.
      rc = RDBM_LDAP_OTHER;
    }
  } while (false);
  if (ari_) ari_->targetdn = nullptr;
  if (e && e != cached) entry_free(e);
  entry_cache_release_entry_lock(ri_, eid, &cached, 0);
  return rc;
}

int SearchCore::walk(eid_list* list) {
  // The candidates' entries are read ahead, a batch at a time, where the
  // identifiers are the scope's own (not the attribute cache's, tested
  // entry by entry).
  const bool ahead = !inMemory_ && !acUsed_ && scope_ != 0;
  // Marks the first node not yet read ahead. When the walk reaches it, the next batch is collected
  // and the mark moves past it. With a batch of 2 and five candidates, reading ahead would happen
  // at the first, third and fifth.
  eid_list* readTo = list;
  std::vector<uint32_t> batch;
  for (eid_list* n = list; n;) {
    // Tested before every candidate, so an abandoned operation stops within one entry. The return
    // code is 0; run looks at the flag again to avoid another round.
    if (op_ && op_->o_abandoned) return 0;
    if (ahead && n == readTo) {
      batch.clear();
      for (; readTo && batch.size() < kEntryPrefetchBatch; readTo = readTo->next)
        batch.push_back(static_cast<uint32_t>(readTo->eid));
      entry_cache_prefetch(req_, batch.data(), batch.size());
    }
    bool revisit = false;
    int rc = visit(n, &revisit);
    if (rc) return rc;
    // The node is kept, as it now names an alias's target that has still to be sent.
    if (revisit) continue;
    if (inMemory_ && scope_ == 0) break;
    n = n->next;
  }
  return 0;
}

int SearchCore::run() {
  int rc = limits();
  // Only an unpaged base search with a base DN qualifies, as the in-memory test looks at a single
  // entry. If the check fails, the search takes the SQL path, which can handle any filter.
  if (!rc && !pr_ && scope_ == 0 && !base_.empty()) {
    int mem = 0;
    if (determine_if_can_process_in_memory(f_, &filterAttrs_, &mem) == 0) inMemory_ = mem != 0;
  }
  if (!rc && conn_) rc = fill_sort_keys(conn_->c_sort_keys);
  if (!rc && pr_) {
    // The host may key its paged records itself; a record it left unkeyed
    // carries the store's key.
    std::string key = kStoreKeyMark + search_key(ftext_, base_.c_str(), scope_, deref_, conn_->c_sort_keys);
    // The first page leaves the key in the connection's paged record, and each later page builds
    // its key again and compares. A client that changes the filter, base, scope, dereferencing or
    // sort keys between pages is refused.
    if (pr_->pr_first && !pr_->pr_filter_key) {
      pr_->pr_filter_key = strdup(key.c_str());
      if (!pr_->pr_filter_key) rc = RDBM_LDAP_NO_MEMORY;
    } else if (!pr_->pr_first && pr_->pr_filter_key && pr_->pr_filter_key[0] == kStoreKeyMark &&
               key != pr_->pr_filter_key) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "Error - level_search_cache: subsequent paged results request search criteria does not match "
                 "initial paged results search criteria!\n");
      rc = RDBM_LDAP_UNWILLING_TO_PERFORM;
    }
  }
  if (!rc) rc = requested_attributes();
  // Topping up a short page lowers pr_page_size as it goes, so the client's size is remembered
  // here and put back after the loop.
  const int wanted = pr_ ? pr_->pr_page_size : 0;
  int sentBefore = 0;
  bool first = true;
  eid_list* cached = nullptr;
  // The search holds its database connection before it may wait on an
  // entry another search is loading: a search that waited holding none
  // could leave the loader without a free pool connection, and both stuck.
  if (!rc && !request_connection(req_)) rc = RDBM_LDAP_OTHER;
  // The attribute caches are asked first and the filter cache only if they did not answer. If
  // either does, the loop below walks that list once and no SQL is run for identifiers.
  if (!rc) rc = attr_cache_lookup(&cached);
  if (!rc && !acUsed_) rc = cache_lookup(&cached);
  while (!rc) {
    eid_list* list = cached;
    if (!fidl_ && !acUsed_) {
      rc = resolve_candidates(first && (!pr_ || pr_->pr_first || !x_));
      if (first && !rc && !x_ && !inMemory_) rc = RDBM_LDAP_OTHER;
      // 36, aliasDereferencingProblem, skips the general error message, because its own result is
      // sent after the loop.
      if (rc == 36) break;
      if (rc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache: level search catchpoint: failed!\n");
        break;
      }
      // Only a first round that is also complete may go into the filter cache; a list with more to
      // come would later pass for the whole answer.
      list = first && cacheable_ && !more_ ? cache_offer() : (vec_ && vec_->count ? vec_->first.elements : nullptr);
    }
    first = false;
    // The access information is built at the first non-empty list and kept for all later rounds,
    // so a search without candidates never needs it.
    if (list && !ari_) {
      rc = CreateAccessRequestStruct(&ari_);
      if (!rc) rc = set_access_req_info_vals(ari_, op_);
      if (!rc) ari_->req = req_;
      if (rc) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache: => set_access_req_info_vals failed!\n");
        break;
      }
    }
    // Taken before the walk because vec_ is freed before the number is used. A round without
    // candidates must not ask for another, or topping up a page would never end.
    const int got = vec_ ? vec_->count : 0;
    rc = walk(list);
    // In each of these cases the list was the whole answer, so there is nothing to read in another
    // round.
    if (rc || inMemory_ || fidl_ || ownList_ || acUsed_ || (op_ && op_->o_abandoned)) break;
    free_vec_base(&vec_);
    if (pr_) {
      // A page the access checks left short is topped up from the rows
      // that follow.
      const int page = nsent_ - sentBefore;
      sentBefore = nsent_;
      if (page < pr_->pr_page_size && !lastPage_ && got > 0) {
        // Only the missing part is asked for. With a page of 10 and 7 entries sent, the size
        // becomes 3; once the next round sends 3, the page is full and the loop ends.
        pr_->pr_page_size -= page;
        continue;
      }
      break;
    }
    if (!more_ || (sl_ >= 0 && nsent_ > sl_)) break;
  }
  if (pr_) pr_->pr_page_size = wanted;
  // An unpaged search that ended normally leaves no open state on the connection for the next one.
  // A paged search keeps it, since its next page goes on from there.
  if (rc == 0 && more_ == 0 && !pr_) {
    SQLHDBC hdbc;
    allOpStruct* a = nullptr;
    if (req_->hdbc_entry && get_search_connection(req_, &hdbc, &a, nullptr) == DBX_SUCCESS && a->page_state != 9)
      do_page_state_cleanup_allOpInfo(a);
  }
  if (rc == 36) {
    if (conn_ && conn_->c_send_ldap_search_result)
      conn_->c_send_ldap_search_result(conn_, op_, 36, nullptr, refText_, nsent_);
  }
  // Referrals and continuation references within the scope.
  if (rc == 0 && conn_) {
    if (conn_->c_version < 3) {
      // Version 2 clients have no continuation references. They get one referral text inside the
      // final result, and only for a subtree search or when no entry was sent.
      if (scope_ == 2 || nsent_ == 0) {
        free(refText_);
        refText_ = nullptr;
        int r = scan_referrals_list(base_.c_str(), scope_, req_->be, &refCount_, &refText_);
        if (r == 9) rc = 9;
      }
    } else if (!manageDsaIT_ && (scope_ != 0 || nsent_ == 0) && (!pr_ || lastPage_)) {
      // When scan_ref_list_v3 returns 10 it has already sent the final result, so 10 is missing
      // from the codes answered below. On a paged search the references wait for the last page and
      // so are sent once.
      int r = scan_ref_list_v3(req_->be, conn_, op_, base_.c_str(), scope_, f_, LDAP_FILTER_AND);
      if (r == 10) rc = 10;
    }
  }
  rc = end_controls(rc);
  if ((rc == 0 || rc == 51 || rc == RDBM_LDAP_NO_MEMORY || rc == 9) && conn_ && conn_->c_send_ldap_search_result)
    conn_->c_send_ldap_search_result(conn_, op_, rc, nullptr, refCount_ >= 1 ? refText_ : nullptr, nsent_);
  // Any failure also ends the paging, so the client cannot go on from a page that broke off.
  if (pr_ && (rc != 0 || lastPage_)) pr_->pr_last_page = 1;
  return rc < 0 ? dbx_to_ldap(rc) : rc;
}

// A complete list the cache holds for this search (*list), or none.
int SearchCore::cache_lookup(eid_list** list) {
  *list = nullptr;
  // Besides paging and replaced aliases, an empty base and the in-memory path rule out the cache.
  cacheable_ = !pr_ && !base_.empty() && !inMemory_ && deref_ != 1 && deref_ != 3;
  if (!cacheable_) return 0;
  generation_ = filter_cache_generation(&ri_->fcache);
  char* sort = nullptr;
  if (conn_ && buildSortKeyString(conn_->c_sort_keys, &sort) != 0) return RDBM_LDAP_NO_MEMORY;
  // The sort keys are part of the cache key because the list keeps its order: the same filter
  // sorted differently is a different list.
  key_ = filterkey_new(ftext_ ? ftext_ : "", scope_, base_.c_str(), deref_, sort);
  free(sort);
  if (!key_) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache: filterkey_new failed! Out of memory!\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  fidl_ = get_fidl_from_fcache(ri_, key_, sl_);
  if (!fidl_) return 0;
  // A mark of -1 is what cache_offer stores for a complete list. Any other list is handed back at
  // once so that the cache does not count it as in use, and the search resolves its own.
  if (fidl_->mark != -1) {  // only complete lists are used here
    cache_return_fidl(&ri_->fcache, fidl_);
    fidl_ = nullptr;
    return 0;
  }
  if (int rc = filter_attrs_from_filter()) return rc;
  *list = fidl_->list;
  return 0;
}

// The access checks need the filter's attributes, which no translation
// gave when a cache answered.
int SearchCore::filter_attrs_from_filter() {
  if (filterAttrs_) return 0;
  bool lang = false, oc = false;
  xlat_attr* fa = rdbm_getFilterAttributes(f_, &lang, &oc);
  int rc = 0;
  for (xlat_attr* a = fa; a && !rc; a = a->next)
    if (AddAttribute(&filterAttrs_, a->name, nullptr, 0, a->info ? a->info->asi_access_class : ACCESS_NORMAL, a->info,
                     1))
      rc = RDBM_LDAP_NO_MEMORY;
  xlat_free_attrs(fa);
  return rc;
}

// The candidates from the in-memory attribute caches, for a search without
// paging or sort keys that follows no aliases below the base; scope is
// checked on each candidate (visit).
int SearchCore::attr_cache_lookup(eid_list** list) {
  *list = nullptr;
  if (pr_ || (conn_ && conn_->c_sort_keys && *conn_->c_sort_keys) || base_.empty() || inMemory_ ||
      (deref_ != 0 && scope_ != 0))
    return 0;
  int rc = get_base_id(scope_, base_.c_str(), &baseEid_, matched_, req_, &refCount_, &refText_, manageDsaIT_, f_);
  if (rc) return rc;
  // resolve_candidates sees this and does not look the base up again if the attribute caches
  // cannot answer.
  baseResolved_ = true;
  int used = 0, arc = 0;
  vec_base* v = resolve_filter_using_attr_cache(req_, ri_, f_, &used, &arc, scope_, baseEid_);
  if (!used) {
    free_vec_base(&v);
    return 0;
  }
  // Set before the error test, so the destructor gives up the hold on the lookaside even when
  // resolving the filter failed.
  acUsed_ = true;
  free_vec_base(&vec_);
  vec_ = v;
  if (arc) return arc;
  if ((rc = filter_attrs_from_filter())) return rc;
  *list = vec_ && vec_->count ? vec_->first.elements : nullptr;
  return 0;
}

// The complete list just read, offered to the cache; the list to walk
// (the cache's record, the search's own, or the vector's).
eid_list* SearchCore::cache_offer() {
  // Three outcomes are possible. The cache takes the list, and fidl_ holds it until the search
  // ends; it declines but has emptied vec_, and the search owns the list through ownList_; or vec_
  // still has it. A failure is only logged, since the candidates can be walked without the cache.
  eid_list* list = nullptr;
  int keyKept = 1, listKept = 1;
  filter_eid_list* f = nullptr;
  int rc = add_to_filter_cache(&vec_, ri_, generation_, &f, &keyKept, &listKept, &list, -1, key_);
  if (rc) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache add_to_filter_cache failed with rc=%d!\n", rc);
  if (!keyKept) key_ = nullptr;
  if (f) {
    fidl_ = f;
    return f->list;
  }
  if (list && !vec_) {
    ownList_ = list;
    return list;
  }
  return vec_ && vec_->count ? vec_->first.elements : nullptr;
}

int SearchCore::end_controls(int rc) {
  if (!op_) return rc;
  if (pr_ && (rc == 0 || rc == 10)) {
    // Must come before the control is rewritten: updatePageControl sends an empty cookie when the
    // last page is marked.
    if (rc == 0 && lastPage_) pr_->pr_last_page = 1;
    if (LDAPControl** c = rdbm_find_control(op_->o_resp_ctrls, RDBM_PAGED_RESULTS_OID))
      if (updatePageControl(*c, conn_)) rc = RDBM_LDAP_OTHER;
  }
  // An unpaged search that sent nothing has no sorted result to report on, so its sort response is
  // dropped.
  if (nsent_ == 0 && !pr_) {
    if (LDAPControl** c = rdbm_find_control(op_->o_resp_ctrls, RDBM_SORT_RESPONSE_OID)) remove_control(op_, c);
  } else if ((rc == 51 || rc == 1 || rc == 3) && nsent_ > 0) {
    // Entries have gone out but the search ended early, so a sort response that reports success is
    // changed to the search's code. If that fails, the control is removed rather than sent in a
    // doubtful state.
    if (LDAPControl** c = rdbm_find_control(op_->o_resp_ctrls, RDBM_SORT_RESPONSE_OID))
      if (updateSortControlRC(*c, rc)) {
        remove_control(op_, c);
        rc = RDBM_LDAP_OTHER;
      }
  }
  return rc;
}

}  // namespace

bool search_core_sent_result(int rc) {
  // These are the codes after which the client already has its final result. For any other, such
  // as 3 or 4 for the time and size limits, the caller still has to send one.
  return rc == 0 || rc == 9 || rc == 10 || rc == 36 || rc == 51 || rc == RDBM_LDAP_NO_MEMORY;
}

int level_search_cache(_RDBMRequest* req, const char* base, filter* f, const char* filterText, char** attrs,
                       int attrsOnly, int timeLimit, int sizeLimit, int scope, long, char** matched, int deref,
                       int manageDsaIT, const char** text) {
  // With this test the constructor may use the request and its back end without checking them
  // again.
  if (!req || !req->be || !f) return RDBM_LDAP_OTHER;
  SearchCore core(req, base, f, filterText, attrs, attrsOnly, timeLimit, sizeLimit, scope, matched, deref,
                  manageDsaIT);
  const int rc = core.run();
  if (text) *text = core.refusal();
  return rc;
}

int get_base_id(int scope, const char* base, uint32_t* eid, char** matched, _RDBMRequest* req, int* refCount,
                char** refText, int manageDsaIT, filter* f) {
  int rc = scope == 1 ? dn_cache_map_eid(base, eid, matched, req) : dn_cache_map_base_entry(base, eid, matched, req);
  // A lookup can succeed without giving an identifier; that is treated like 32, noSuchObject, and
  // the referral entries are tried before the base is reported missing.
  if (rc == 0 && *eid != DN_CACHE_NO_EID) return 0;
  if (rc != 0 && rc != 32) return rc;
  Connection* conn = req->conn;
  if (conn && conn->c_version < 3) {
    free(*refText);
    *refText = nullptr;
    if (scan_referrals_list(base, scope, req->be, refCount, refText) == 9) {
      if (conn->c_send_ldap_result)
        conn->c_send_ldap_result(conn, req->op, 9, matched ? *matched : nullptr, *refCount >= 1 ? *refText : nullptr,
                                 nullptr);
      return 9;
    }
    return 32;
  }
  // 10 tells the caller that a referral has been sent for a base that lies at or below a referral
  // entry. Every other outcome of the scan becomes 32. With manageDsaIT no referral is looked for.
  if (!manageDsaIT && conn)
    return scan_ref_list_v3(req->be, conn, req->op, base, scope, f, LDAP_FILTER_AND) == 10 ? 10 : 32;
  return 32;
}

// Each output may be null if the caller does not need it. What is handed out belongs to the
// request's connection entry and must not be freed.
int get_search_connection(_RDBMRequest* req, SQLHDBC* hdbc, allOpStruct** allOp, updateStruct** update) {
  connection_entry* ce = request_connection(req);
  if (!ce) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "get_search_connection: getODBCConnectionForConnection() failed.\n");
    return DBX_ERROR;
  }
  if (hdbc) *hdbc = ce->hdbc;
  if (allOp) *allOp = ce->allOpInfo;
  if (update) *update = ce->updateInfo;
  return DBX_SUCCESS;
}

namespace {
constexpr int kCreatorModifierStmt = 5;  // allOpStruct.search_stmts
}  // namespace

int read_creator_modifier(_RDBMRequest* req, uint32_t eid, rdbm_entry_opstate* state) {
  SQLHDBC hdbc = SQL_NULL_HDBC;
  allOpStruct* a = nullptr;
  if (get_search_connection(req, &hdbc, &a, nullptr) != DBX_SUCCESS) return DBX_ERROR;
  rdbminfo* ri = rdbm_info(req->be);
  // The statement is prepared once for each connection and reused for every entry. Its parameter
  // and columns are bound to fields of the connection's record, not to locals, because those
  // addresses must still be valid at later executions.
  if (!a->search_stmts[kCreatorModifierStmt]) {
    char sql[200];
    const char* t = ri->sys_tables[RDBM_SYS_LDAP_ENTRY];
    int n = snprintf(sql, sizeof sql, "SELECT CREATOR, MODIFIER FROM %s WHERE %s.EID = ? FOR FETCH ONLY", t, t);
    if (n < 0 || n > 199) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - wev_snprintf: failed!\n");
      return DBX_ERROR;
    }
    int rc = DBXAllocStmt(hdbc, &a->search_stmts[kCreatorModifierStmt]);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache(DBXAllocStmt): failed!\n");
      a->search_stmts[kCreatorModifierStmt] = SQL_NULL_HSTMT;
      return rc;
    }
    rc = DBXPrepare(a->search_stmts[kCreatorModifierStmt], reinterpret_cast<SQLCHAR*>(sql), SQL_NTS);
    if (dbx_ok(rc))
      rc = DBXBindParameter(a->search_stmts[kCreatorModifierStmt], 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &a->cm_eid, 0, nullptr);
    if (dbx_ok(rc)) rc = DBXBindCol(a->search_stmts[kCreatorModifierStmt], 1, SQL_C_CHAR, a->cm_creator, RDBM_NAME_BUF, &a->cm_creator_ind);
    if (dbx_ok(rc)) rc = DBXBindCol(a->search_stmts[kCreatorModifierStmt], 2, SQL_C_CHAR, a->cm_modifier, RDBM_NAME_BUF, &a->cm_modifier_ind);
    if (!dbx_ok(rc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - bind_entry_stmt: failed!\n");
      // A statement that is only partly bound must not stay in the slot, or the next call would
      // take it for a ready one.
      drop_stmt(a->search_stmts[kCreatorModifierStmt]);
      return rc;
    }
  }
  a->cm_eid = static_cast<SQLINTEGER>(eid);
  // The buffers are shared by all entries read on this connection, so the previous entry's names
  // are wiped before the fetch.
  a->cm_creator[0] = a->cm_modifier[0] = '\0';
  int rc = DBXExecute(a->search_stmts[kCreatorModifierStmt]);
  if (!dbx_ok(rc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache(DBXExcute): failed!, rc = %d\n", rc);
    drop_stmt(a->search_stmts[kCreatorModifierStmt]);
    return rc;
  }
  rc = DBXFetch(a->search_stmts[kCreatorModifierStmt]);
  if (dbx_ok(rc)) {
    // The indicator is above 0 only for a real value; for a database NULL or an empty string the
    // caller's field stays as it was.
    if (a->cm_creator_ind > 0) snprintf(state->creator, sizeof state->creator, "%s", a->cm_creator);
    if (a->cm_modifier_ind > 0) snprintf(state->modifier, sizeof state->modifier, "%s", a->cm_modifier);
  } else if (rc != DBX_NO_DATA) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - level_search_cache(DBXFetch): failed!, rc = %d\n", rc);
  }
  // SQL_CLOSE ends the cursor but keeps the statement prepared and bound for the next entry.
  DBXFreeStmt(a->search_stmts[kCreatorModifierStmt], SQL_CLOSE);
  // A missing row is no failure: the caller gets success and an unchanged state.
  return rc == DBX_NO_DATA ? DBX_SUCCESS : rc;
}

int attr_copy(entry* to, const entry* from) {
  // Stops at the first value that cannot be merged and leaves the target partly filled; entry_dup
  // then frees the whole copy.
  for (const attr* a = from->e_attrs; a; a = a->a_next)
    if (attr_merge(to, a->a_type, a->a_vals, 0, 0, a->a_info) != 0) return RDBM_LDAP_NO_MEMORY;
  return 0;
}

entry* entry_dup(const entry* e, rdbminfo* ri) {
  if (!e) return nullptr;
  entry* d = slapi_entry_alloc();
  if (!d) return nullptr;
  d->e_dn = e->e_dn ? strdup(e->e_dn) : nullptr;
  d->e_ndn = e->e_ndn ? strdup(e->e_ndn) : nullptr;
  bool ok = (!e->e_dn || d->e_dn) && (!e->e_ndn || d->e_ndn) && attr_copy(d, e) == 0;
  d->e_id = e->e_id;
  d->e_peid = e->e_peid;
  // The copy belongs to the caller and is not part of the cache, so it must not carry the marks
  // that describe a cached or packed entry.
  d->e_flags = static_cast<unsigned char>(e->e_flags & ~(ENTRY_FLAG_CACHED | ENTRY_FLAG_PACKED));
  d->e_subordinates = e->e_subordinates;
  memcpy(d->e_create_ts, e->e_create_ts, ENTRY_STAMP_LEN);
  memcpy(d->e_modify_ts, e->e_modify_ts, ENTRY_STAMP_LEN);
  // keep_checksum may replace these texts while other searches read the entry, so they are copied
  // under its mutex. Without a back-end record there is no mutex to take, and the copy is made
  // unlocked.
  if (ri) pthread_mutex_lock(&ri->search_copy_mutex);
  if (ok && e->e_checksum) ok = (d->e_checksum = strdup(e->e_checksum)) != nullptr;
  if (ok && e->e_op_checksum) ok = (d->e_op_checksum = strdup(e->e_op_checksum)) != nullptr;
  if (ri) pthread_mutex_unlock(&ri->search_copy_mutex);
  if (!ok) {
    // Any failed part discards the whole copy, so the caller gets a complete entry or null.
    entry_free(d);
    return nullptr;
  }
  return d;
}

int determine_if_can_process_in_memory(filter* f, attrstruct** filterAttrs, int* inMemory) {
  if (!f || !filterAttrs || !inMemory) return 1;
  *inMemory = 0;
  // Read once, by whichever search comes first (searches run side by side).
  static const int ocAlias = [] {
    const char* v = getenv("OC_ALIAS");
    return v && strcasecmp(v, "YES") == 0 ? 1 : 0;
  }();
  if (!*filterAttrs) {
    bool lang = false, oc = false;
    xlat_attr* list = rdbm_getFilterAttributes(f, &lang, &oc);
    for (xlat_attr* a = list; a; a = a->next)
      if (AddAttribute(filterAttrs, a->name, nullptr, 0, a->info ? a->info->asi_access_class : ACCESS_NORMAL, a->info,
                       1)) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_getFilterAttributes: Error adding attributes\n");
        xlat_free_attrs(list);
        // The answer is already set to no, so a failure here only sends the search down the SQL
        // path.
        return 0;
      }
    xlat_free_attrs(list);
  }
  // A filter that yields no attributes gives nothing to judge by and is left to SQL.
  bool all = *filterAttrs != nullptr;
  for (attrstruct* a = *filterAttrs; a && all; a = a->next) {
    const asyntaxinfo* i = a->attrinfo;
    if (!i) {
      all = false;
    } else if (i->asi_wellknown == ATTR_WK_OBJECTCLASS && ocAlias) {
      all = false;
    } else {
      // Each attribute of the filter must qualify, and one that does not is enough to rule the
      // path out. The member types are refused because a cached group may lack some of its values,
      // so a test on it could miss a match.
      all = i->asi_wellknown == ATTR_WK_ENTRYUUID ||
            (i->asi_wellknown != ATTR_WK_MEMBER && i->asi_wellknown != ATTR_WK_UNIQUEMEMBER &&
             i->asi_wellknown != ATTR_WK_NONE && i->asi_langtag_class == 9);
    }
  }
  // (objectClass=*) holds for every entry: the base entry answers it (the
  // usual base search), without a statement resolving the filter.
  if (!all && f->f_choice == LDAP_FILTER_PRESENT && !ocAlias && *filterAttrs && !(*filterAttrs)->next &&
      (*filterAttrs)->attrinfo && (*filterAttrs)->attrinfo->asi_wellknown == ATTR_WK_OBJECTCLASS)
    all = true;
  *inMemory = all ? 1 : 0;
  return 0;
}

int updateSortControlRC(LDAPControl* ctrl, int rc) {
  if (!ctrl) return 0;
  const berval& v = ctrl->ldctl_value;
  const auto* b = reinterpret_cast<const unsigned char*>(v.bv_val);
  // Expects the DER form of a sequence that starts with an enumerated code, both with short
  // lengths. A success response is 30 03 0a 01 00, and its fifth byte is the code.
  bool malformed = !b || v.bv_len < 5 || b[0] != 0x30 || b[1] < 1 || (b[1] & 0x80) || b[2] != 0x0a || b[3] < 1;
  // A response that already reports a sort error keeps it; only success is replaced by the
  // search's code.
  if (!malformed && b[4] != 0) return 0;
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (!ber) return RDBM_LDAP_NO_MEMORY;
  berval* out = nullptr;
  int ok = ber_printf_w(ber, "{e}", rc) != -1 && ber_flatten(ber, &out) == 0 && out;
  ber_free(ber, 1);
  if (!ok) return RDBM_LDAP_NO_MEMORY;
  free(ctrl->ldctl_value.bv_val);
  // The control takes over the encoded buffer, so only the berval structure around it is freed.
  ctrl->ldctl_value = *out;
  free(out);
  // The value has been rebuilt in either case, but 84, a decoding error, tells end_controls that
  // the old one could not be read, and it then removes the control.
  return malformed ? 84 : 0;
}

int updatePageControl(LDAPControl* ctrl, Connection* conn) {
  auto* pr = conn ? static_cast<PagedResults*>(conn->c_paged) : nullptr;
  if (!ctrl || !pr) return 0;
  // An empty cookie is how the paged results control tells the client that no page follows. A
  // record without a cookie is answered the same way.
  const char* cookie = pr->pr_last_page || !pr->pr_cookie ? "" : pr->pr_cookie;
  BerElement* ber = ber_alloc_t(LBER_USE_DER);
  if (!ber) return RDBM_LDAP_NO_MEMORY;
  berval* out = nullptr;
  int ok = ber_printf_w(ber, "{io}", pr->pr_response_size, cookie, static_cast<ber_len_t>(strlen(cookie))) != -1 &&
           ber_flatten(ber, &out) == 0 && out;
  ber_free(ber, 1);
  // The old value is freed only after the new one is ready, so on a failure the control still
  // holds its previous value.
  if (!ok) return RDBM_LDAP_NO_MEMORY;
  free(ctrl->ldctl_value.bv_val);
  ctrl->ldctl_value = *out;
  free(out);
  return 0;
}
