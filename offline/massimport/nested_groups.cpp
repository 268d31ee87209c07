// The nested-group ancestry of a load: the orv-memberGroup links and the
// group-descendant pairs of the database, completed with the groups and
// links of the input, written whole as the "ldap_grp_desc" load file. The
// load script replaces the table's rows with it, so that the table keeps
// its rows until that load begins.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/tables.h"
#include "store/search/include/entry_reads.h"

namespace {

// Keeps three lists on the bulk_info record: which group names which child DN, which identifier a
// group DN has, and how many paths lead from an ancestor group to a descendant. The two init
// functions fill links and pairs from the database; mi_member_group_value then adds the links of
// an entry and mi_group_written registers the entry itself, so that pairs form whichever of parent
// and child comes first. A link to a DN without an identifier waits in the link list until a group
// of that DN is written. bulk_print_nested_group writes the pairs, and mi_nested_free drops the
// lists.
const uint32_t kNone = static_cast<uint32_t>(-1);
// The DN fields of the lists hold 1003 bytes; longer DNs are refused
// before (entry DNs over 1000 bytes, values over their column).
const size_t kDnMax = 1003;

struct Link {
  uint32_t peid;
  std::string child;
};

// The lists behind the working record's list fields.
struct Links {
  std::vector<Link> items;
};
struct Groups {
  std::unordered_map<std::string, uint32_t> byDn;  // the earliest registration
};
struct Pairs {
  // The value counts paths: when a new link joins an ancestor that reaches the parent 2 ways to a
  // descendant that the child reaches 3 ways, their pair gains 6.
  std::map<std::pair<uint32_t, uint32_t>, long> usage;  // (aeid, deid)
};

// The three accessors create their list on first use, so a field that is set does not mean that
// its list holds anything.
Links* links(bulk_info* b) {
  if (!b->member_grp_list) b->member_grp_list = new Links;
  return static_cast<Links*>(b->member_grp_list);
}
Groups* groups(bulk_info* b) {
  if (!b->group_entry_list) b->group_entry_list = new Groups;
  return static_cast<Groups*>(b->group_entry_list);
}
Pairs* pairs(bulk_info* b) {
  if (!b->group_desc_list) b->group_desc_list = new Pairs;
  return static_cast<Pairs*>(b->group_desc_list);
}

const char* const kGroupClasses[] = {"groupOfNames",    "groupOfUniqueNames", "accessGroup",     "accessRole",
                                     "orv-nestedGroup", "groupOfURLs",        "orv-staticGroup", "orv-dynamicGroup"};

}  // namespace

int member_grp_list_add(bulk_info* b, uint32_t peid, const char* child) {
  if (!b || !child || strlen(child) > kDnMax) return 1;
  links(b)->items.push_back({peid, child});
  return 0;
}

// Scans all links and compares the DNs byte for byte, so child must have the form in which the
// links were stored. A link stored twice gives its parent twice.
int member_grp_get_parents(bulk_info* b, const char* child, std::vector<uint32_t>* parents) {
  if (!b || !child || !parents) return 1;
  parents->clear();
  if (!b->member_grp_list) return 0;
  for (const Link& l : links(b)->items)
    if (l.child == child) parents->push_back(l.peid);
  return 0;
}

int group_entry_list_add(bulk_info* b, uint32_t eid, const char* dn) {
  if (!b || !dn || strlen(dn) > kDnMax) return 1;
  // emplace keeps the identifier already there: a second registration of a DN changes nothing and
  // still returns 0.
  groups(b)->byDn.emplace(dn, eid);
  return 0;
}

// Returns 0 also for a DN that is not found, with kNone in *eid, so callers must test the
// identifier too. Such a miss is not stored, and the DN can still be registered when its group is
// written.
int group_entry_dn2id(bulk_info* b, const char* dn, uint32_t* eid) {
  if (!b || !dn || !eid) return 1;
  *eid = kNone;
  auto it = groups(b)->byDn.find(dn);
  if (it != groups(b)->byDn.end()) {
    *eid = it->second;
    return 0;
  }
  if (int rc = dn_cache_dn2id(b->req, dn, eid, nullptr)) return rc;
  if (*eid != kNone) return group_entry_list_add(b, *eid, dn);
  return 0;
}

// A dusage of -1 marks a row read from the database: for a new pair ausage is then taken
// unchanged, so the arguments 7, 4, 9, -1 store 4 for the pair of 7 and 9.
int group_desc_list_insert(bulk_info* b, uint32_t aeid, long ausage, uint32_t deid, long dusage) {
  if (!b) return 1;
  auto& u = pairs(b)->usage;
  auto it = u.find({aeid, deid});
  if (it != u.end())
    it->second += ausage * dusage;
  else
    u.emplace(std::make_pair(aeid, deid), dusage == -1 ? ausage : ausage * dusage);
  return 0;
}

int group_desc_list_add(bulk_info* b, uint32_t parent, uint32_t child) {
  if (!b || parent == kNone || child == kNone) return 1;
  // The ancestors of the parent with itself, the descendants of the child
  // with itself; a child among the first closes a cycle, and nothing of
  // the link is added then.
  std::vector<std::pair<uint32_t, long>> anc{{parent, 1}}, desc{{child, 1}};
  // Both sets are collected before anything is inserted, since the inserts change the map read
  // here. With the pairs 1-2 and 3-4 in the map, a link from 2 to 3 adds 2-3, 2-4, 1-3 and 1-4.
  for (const auto& [k, n] : pairs(b)->usage) {
    if (k.second == parent) anc.push_back({k.first, n});
    if (k.first == child) desc.push_back({k.second, n});
  }
  // The parent itself is in this list, so a group linked to itself is refused with 19 as well.
  for (const auto& a : anc)
    if (a.first == child) return 19;
  for (const auto& a : anc)
    for (const auto& d : desc)
      if (int rc = group_desc_list_insert(b, a.first, a.second, d.first, d.second)) return rc;
  return 0;
}

int member_grp_list_init(_Backend* be, bulk_info* b) {
  rdbminfo* ri = be ? rdbm_info(be) : nullptr;
  if (!ri || !b || !b->hdbc) return 1;
  links(b);
  asyntaxinfo* info = attr_get_info("orv-memberGroup");
  // No table yet: no links.
  if (!info || !info->asi_table_name || !info->asi_value_column) return 0;
  backendAttrStruct* state = find_backendAttrStruct(info, ri->dbname);
  if (!state || state->table_state == 0) return 0;
  // Both names go into the SQL text as they are, so only plain ones are let through.
  if (!mi_plain_table(info->asi_table_name) || !mi_plain_name(info->asi_value_column->col_name)) return 1;
  SQLINTEGER eid = 0, eidInd = 0, valInd = 0;
  char value[1001];
  const std::string sql = std::string("SELECT EID, ") + info->asi_value_column->col_name + " FROM " +
                          info->asi_table_name + " FOR FETCH ONLY";
  return mi_read_rows(
      b, sql,
      [&](SQLHSTMT st) {
        int rc = DBXBindCol(st, 1, SQL_C_LONG, &eid, 0, &eidInd);
        if (dbx_ok(rc)) rc = DBXBindCol(st, 2, SQL_C_CHAR, value, sizeof value, &valInd);
        return rc;
      },
      [&]() {
        // A null column value gives a negative indicator, and its row is skipped without ending
        // the read.
        int rc = valInd >= 0 ? member_grp_list_add(b, static_cast<uint32_t>(eid), value) : 0;
        value[0] = 0;
        return rc;
      });
}

int group_desc_list_init(_Backend* be, bulk_info* b) {
  rdbminfo* ri = be ? rdbm_info(be) : nullptr;
  if (!ri || !b || !b->hdbc) return 1;
  pairs(b);
  const char* table = ri->sys_tables[RDBM_SYS_GRP_DESC];
  if (!mi_plain_table(table)) return 1;
  SQLINTEGER a = 0, d = 0, u = 0, ia = 0, id = 0, iu = 0;
  const std::string sql = std::string("SELECT DISTINCT AEID, DEID, USAGE FROM ") + table + " FOR FETCH ONLY";
  return mi_read_rows(
      b, sql,
      [&](SQLHSTMT st) {
        int rc = DBXBindCol(st, 1, SQL_C_LONG, &a, 0, &ia);
        if (dbx_ok(rc)) rc = DBXBindCol(st, 2, SQL_C_LONG, &d, 0, &id);
        if (dbx_ok(rc)) rc = DBXBindCol(st, 3, SQL_C_LONG, &u, 0, &iu);
        return rc;
      },
      [&]() { return group_desc_list_insert(b, static_cast<uint32_t>(a), u, static_cast<uint32_t>(d), -1); });
}

bool mi_nested_links_known(bulk_info* b) {
  return b && b->member_grp_list && !static_cast<Links*>(b->member_grp_list)->items.empty();
}

// The pairs are added before the link is stored, so a value refused with 19, for naming the entry
// itself or for closing a cycle, leaves no link behind. If nested_groups is not set, a value here
// ends the whole process with 53.
int mi_member_group_value(bulk_info* b, long eid, const char* entryNdn, const char* value) {
  if (!b || !value) return 1;
  if (!b->nested_groups) {
    PrintMessage(6, 8, 159);
    exit(53);
  }
  if (entryNdn && strcasecmp(entryNdn, value) == 0) return 19;
  uint32_t child = kNone;
  if (int rc = group_entry_dn2id(b, value, &child)) return rc;
  if (child != kNone)
    if (int rc = group_desc_list_add(b, static_cast<uint32_t>(eid), child)) return rc;
  return member_grp_list_add(b, static_cast<uint32_t>(eid), value);
}

int mi_group_written(bulk_info* b, entry* e, long eid) {
  if (!b || !e || !e->e_ndn || b->schema_check == 2 || !b->nested_groups) return 0;
  attr* oc = attr_find(e, "objectclass", 0, nullptr);
  bool group = false;
  for (berval** v = oc ? oc->a_vals : nullptr; v && *v && !group; ++v)
    for (const char* c : kGroupClasses)
      if ((*v)->bv_val && strcasecmp((*v)->bv_val, c) == 0) group = true;
  if (!group) return 0;
  // Groups that named this one before it was written. A link that closes
  // a cycle here fails the entry, as when the entry's own value closes it.
  std::vector<uint32_t> parents;
  if (member_grp_get_parents(b, e->e_ndn, &parents)) return 0;
  for (uint32_t p : parents)
    if (int rc = group_desc_list_add(b, p, static_cast<uint32_t>(eid))) {
      MI_ERROR("group_desc_list_add of %s failed, rc = %d\n", e->e_ndn, rc);
      return rc == 19 ? 19 : 0;
    }
  // Later links to this group find its identifier in the list and need no lookup in the database.
  if (group_entry_list_add(b, static_cast<uint32_t>(eid), e->e_ndn))
    MI_ERROR("group_entry_list_add of %s failed\n", e->e_ndn);
  return 0;
}

int bulk_print_nested_group(_Backend*, bulk_info* b) {
  if (!b) return 1;
  if (!b->group_desc_list || pairs(b)->usage.empty() || b->schema_check == 2) return 0;
  if (mi_open_slot(b, &b->grp_desc_fp, "ldap_grp_desc")) return 1;
  for (const auto& [k, n] : pairs(b)->usage)
    if (mi_row_written(b, fprintf(b->grp_desc_fp, "%ld,%ld,%ld\n", static_cast<long>(k.first),
                                  static_cast<long>(k.second), n)))
      return 1;
  // Rows still buffered can fail here, so the status becomes LOAD_WRITTEN only after the flush;
  // the call with 0 characters just reports the failure.
  if (fflush(b->grp_desc_fp) != 0) {
    mi_row_written(b, 0);
    return 1;
  }
  b->grp_desc_status = LOAD_WRITTEN;
  return 0;
}

void mi_nested_free(bulk_info* b) {
  if (!b) return;
  // The fields are untyped, so each needs its cast for the right destructor to run. With the
  // pointers cleared, a second call does nothing.
  delete static_cast<Links*>(b->member_grp_list);
  delete static_cast<Groups*>(b->group_entry_list);
  delete static_cast<Pairs*>(b->group_desc_list);
  b->member_grp_list = b->group_entry_list = b->group_desc_list = nullptr;
}
