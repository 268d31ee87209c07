/*
 * group_sets.h - what every group walk shares: sets of group EIDs and the
 * closure queries that fill them, the group callback, the static-group
 * classes bound into SQL, the member-URL scope and filter tests, the
 * administrator test, and the member values read on demand from the
 * attribute tables.
 */
#ifndef WEV_STORE_UPDATE_GROUP_SETS_H
#define WEV_STORE_UPDATE_GROUP_SETS_H

#include <stdint.h>

#include <vector>

#include "store/core/include/rdbm.h"

// Membership attributes of a group: 1 member, 2 uniquemember.
enum { GRP_ATTR_MEMBER = 1, GRP_ATTR_UNIQUEMEMBER = 2, GRP_ATTR_BOTH = 3 };

struct EID_Attrs_t {
  uint32_t eid;
  int attrs;
  bool operator==(const EID_Attrs_t& o) const { return eid == o.eid; }
};

// Group EIDs in the order they were added, each at most once (a repeated
// EID keeps its first mask).
class EID_Set {
 public:
  void add(const EID_Attrs_t& e) {
    if (!contains(e.eid)) items_.push_back(e);
  }
  bool contains(uint32_t eid) const {
    for (const EID_Attrs_t& e : items_)
      if (e.eid == eid) return true;
    return false;
  }
  size_t size() const { return items_.size(); }
  const EID_Attrs_t* begin() const { return items_.data(); }
  const EID_Attrs_t* end() const { return items_.data() + items_.size(); }

 private:
  std::vector<EID_Attrs_t> items_;
};

enum membership_attribute_type { MEMBERSHIP_MEMBERS = 0, MEMBERSHIP_GROUPS = 1 };

// Which computed group attributes a search asked for.
struct DynamicGroupAttributeInfo {
  int allMembers = 0;
  int allGroups = 0;
  void checkAttr(const asyntaxinfo* a);
  bool allMembersRequested() const { return allMembers != 0; }
  bool allGroupsRequested() const { return allGroups != 0; }
  bool edupRequired() const { return allMembers || allGroups; }
};

// How a group walk found a group.
enum { GRP_KIND_MEMBER = 1, GRP_KIND_UNIQUEMEMBER = 2, GRP_KIND_DYNAMIC = 3, GRP_KIND_NESTED = 4 };
// 0 goes on, 50 skips the group, anything else stops the walk.
typedef int (*add_group_dn_fn_t)(_RDBMRequest* req, char* group_dn, int kind, void* arg);

bool caller_is_superuser(_RDBMRequest* req);
// Binds the class values of kind 0 (member groups), 1 (uniquemember
// groups) or 2 (nested groups) from parameter `first`; lengths has room
// for five indicators. A DBX code.
int bindObjectclassParams(SQLHSTMT st, int kind, int first, SQLINTEGER* lengths);
// The number of class values bindObjectclassParams binds for kind.
int objectclassParamCount(int kind);
char* eid2str(const unsigned long& eid, char* buf, int* room);
int format_eid_list(int max, char* buf, int size, const EID_Attrs_t*& cur, const EID_Attrs_t* const& end, int mask);

int get_nested_group_eids(_RDBMRequest* req, char* group_dn, EID_Set& set, bool include_self,
                          membership_attribute_type type, unsigned long eid);
int nested_grp_all_groups(_RDBMRequest* req, unsigned long* eid, EID_Set& set);
int nested_grp_all_members(_RDBMRequest* req, unsigned long* eid, EID_Set& set);

bool match_scope(const char* base, int scope, const char* dn);
// 0 match, -1 no match or an unparsable filter, else an error.
int match_filter(const char* filter, entry* e);

int add_eid_set(_RDBMRequest* req, const EID_Set& set, add_group_dn_fn_t fn, void* arg);

// Merges the value of one written-form column (an LDIF line) into attr of
// e, the merge's own result in merge_rc: 0, -2 a line without a value, a
// parse code, 1 no line, or DBX_ERROR when the value does not convert.
int merge_written_value(char* text, entry* e, const char* attr, int skipdup, int normalize, asyntaxinfo* info,
                        int* merge_rc);
// Reads every value of attr of entry eid from its table into e. A DBX
// code (-100 success), 1 unknown attribute, -108 no table, 3 past the
// deadline (seconds; 0 none).
int GetAdditionalValues(_RDBMRequest* req, SQLHDBC* hdbc, allOpStruct** all_op, updateStruct** update, entry* e,
                        const char* attr, int eid, long deadline, int* found, int merge_flag);
// Sets or clears e's flag saying its attr values wait in the table.
int SetMemberFlagFromDB(SQLHDBC hdbc, entry* e, const char* attr, asyntaxinfo* info);

#endif
