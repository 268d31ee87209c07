/*
 * massimport.h - the bulk loader's parse phase: its working record, the
 * parent-DN tree, the two-pass LDIF parse, the rows of the load files and
 * the files themselves.
 *
 * One bulk_info per run (bulk_info_new ... bulk_info_free). The parse
 * runs in the import directory ("ldapimport" below the load directory,
 * create_tmp_directory), where every load file is named by its table
 * ("ldap_entry", "ldap_desc", "aclsrc", "aclperm", ...) or by its
 * attribute type. Rows: comma-separated fields, character fields between
 * the string delimiter chrdel with the delimiter doubled inside.
 *
 * The store is linked in-process; the loader calls its services on the
 * request record `req` and, for its own statements, on `hdbc`.
 */
#ifndef WEV_OFFLINE_MASSIMPORT_H
#define WEV_OFFLINE_MASSIMPORT_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"
#include "platform/qx7/include/sqlcli.h"
#include "store/access/include/acl.h"
#include "store/core/include/rdbm.h"

// Load states of a table or attribute type.
enum {
  LOAD_NONE = 0,
  LOAD_WRITTEN = 101,
  LOAD_RESTART = 102,
  LOAD_DONE = 103,
};

// Why a status file was written (bulk_info.status).
enum { MI_LOAD_FAILED = 201, MI_PARSE_ONLY = 202 };

// Where a table's failed load stands, read from its messages file.
enum {
  MI_RS_LOAD_BEGUN = 301,
  MI_RS_LOAD_ENDED = 302,
  MI_RS_BUILD_BEGUN = 303,
  MI_RS_BUILD_ENDED = 304,
  MI_RS_DELETE_BEGUN = 305,
  MI_RS_DELETE_ENDED = 306,
  MI_RS_POINT_PENDING = 307,
};

// Status of a parent-DN node.
enum { PDN_IN_DB = 1, PDN_NOT_YET = 2, PDN_PARSED = 3 };

struct pdn2eid {
  char* pdn;           // the normalised DN, stored behind the fields
  unsigned long eid;   // 0 until known
  int status;          // PDN_*
  pdn2eid* parent;
  unsigned char flag;  // 1 once the sources are settled
  unsigned long acl_src;
  unsigned long owner_src;
  int acl_src_kind;
};

// The four operational attributes an entry of the input may give.
struct op_attrs {
  char* creator;
  char* modifier;
  char* create_time;
  char* modify_time;
};

struct unique_attr_node {
  char* name;
  unique_attr_node* next;
};
struct unique_attr_lists {
  unique_attr_node* db;     // unique in the database
  unique_attr_node* input;  // found in the input
};

struct bulk_info {
  char* instance;
  Avlnode* dn_cache;
  char load_dir[512];
  char import_dir[512];
  int schema_check;  // 0 no, 1 yes, 2 only
  int remove_files;
  int round_size;
  int round;
  int max_errors;
  int ndn;
  int nattempt;
  int nsuccess;
  int nschema_ok;
  int nerror;
  int report_chunk;
  int action;  // 0 parse_and_load, 1 parseonly, 2 loadonly
  int set_pwd_time;
  char pwd_time[20];
  int process_acl;
  int naclChecked;
  attrstruct* acl_attrs;
  attrstruct* owner_attrs;
  int acl_src_kind;
  int acl_explicit;
  int owner_explicit;
  unsigned acl_flags;
  unsigned acl_row_flags;
  int uuid_len;
  char* uuid;
  unsigned char member_merged;
  unsigned char uniquemember_merged;
  unsigned char more_input;
  char* round_last_dn;
  off_t ldif_pos;
  pdn2eid* entry_node;
  pdn2eid* parent_node;
  int entry_status, desc_status, aclsrc_status, grp_desc_status, aclperm_status, aclprop_status,
      aclinherit_status, entryowner_status, ownerprop_status;
  FILE *entry_fp, *desc_fp, *grp_desc_fp, *aclsrc_fp, *aclperm_fp, *aclprop_fp, *entryowner_fp,
      *ownerprop_fp, *aclinherit_fp;
  FILE* ldif_fp;
  FILE* op_at_out_fp;
  FILE* op_at_in_fp;
  FILE* out_fp;
  char ldif_path[512];
  char* op_at_out_name;
  char* op_at_in_name;
  int status;
  char* status_time;
  char* status_file;
  char script_name[42];
  char script_cmd[106];
  _RDBMRequest* req;
  SQLHDBC hdbc;
  unsigned char nested_groups;
  void* member_grp_list;
  void* group_desc_list;
  void* anc_list;
  void* desc_list;
  void* group_entry_list;
  unique_attr_lists* unique_attrs;
  int lang_tags;
  _Backend* be;
  // The operational attributes read for the current entry (they stand in
  // for the request operation's slots).
  op_attrs opattrs;
  // DNs given more than once (dn_dups.cpp).
  void* dn_dups;
  // The load directory a status file names ("" none).
  char status_load_dir[512];
  // The line counter at the end of the current round.
  int round_line;
  // Where a failed rolling run goes on (resume_round 0: not rolling).
  int resume_round_size, resume_round, resume_line, resume_ndn, resume_nattempt, resume_nsuccess;
  off_t resume_pos;
  // The database password for the load script's environment.
  char* db_password;
  // The first failure to add a unique constraint after a load (80), kept
  // for the run's exit status; 0 none.
  int constraints_rc;
  // The run appends members to existing groups (-G).
  unsigned char member_add;
};

// Process-wide settings of the parse.
extern char chrdel[2];       // string delimiter, "|" unless -s
extern char* charset;        // code page of the input's charset line
extern int is_DBCS;
extern int xlatUTF8ToDB;     // values converted to the database code page
extern int batch_mode;
extern int verbose;

// ---- Working state and temporary directory ----
bulk_info* bulk_info_new();
void bulk_info_free(bulk_info* b);
void reset_bkinfo(bulk_info* b);
void bulk_dn_cache_free(bulk_info* b);
int init_bkinfoStruct(bulk_info* b);
int create_tmp_directory(const char* path, const char* owner);
int rm_dir(const char* path, const char* owner);
int get_min_suffix_len(char** suffixes);

// ---- Parent-DN tree ----
pdn2eid* pdn2eid_new(const char* dn);
void pdn2eid_free(void* node);
int add_pdn(_Backend* be, bulk_info* b, const char* dn);
int add_gpdns_to_cache(_Backend* be, bulk_info* b, const char* dn, pdn2eid** node);
int insert_pdn_to_pdn_tree(bulk_info* b, const char* dn, pdn2eid* parent, pdn2eid** out);
pdn2eid* get_pdn2eid_info(bulk_info* b, const char* dn);
int get_eid(pdn2eid* node, bulk_info* b, rdbminfo* ri);
int get_parent_eid(_Backend* be, bulk_info* b, const char* dn, pdn2eid* node, unsigned long* peid);
int get_src(unsigned long eid, pdn2eid* node, bulk_info* b);
int avl_tree_print(bulk_info* b);

// ---- Parse loop ----
int do_parse(bulk_info* b, int* lineCounter, int splitFlag, char* lineBuffer, int delimDefault);
int process_entry(bulk_info* b, accessrequestinfo* ari, entry* e, LDAPControl** controls, int* uuidState,
                  int line);
int setOpAttribs(op_attrs* op, asyntaxinfo* info, int kind, const char* value);
void cleanOpAtts(op_attrs* op);
int generate_entryUUID(entry* e, char* buffer);
int MergeEntryUUID(const char* uuid, entry* e);
void JIS_TIME(char* buffer);
int checkConstraints(bulk_info* b);
void spinner(int* state, long total, long done);
void time_elapsed(int message, long count);
// Kind of an operational attribute (6 creator, 7 modifier, 8 create time,
// 9 modify time), or 0.
int op_attr_kind(const char* type);

// ---- Rows ----
int parse_entry(_Backend* be, bulk_info* b, entry* e, LDAPControl** controls);
int bulk_print_values(FILE* fp, attr* a, asyntaxinfo* info, long eid, bulk_info* b, int escape,
                      const char* ndn);
// The rows of member or uniquemember values of the group entry eid, one
// per value (a null stream checks the values only).
int bulk_print_members(FILE* fp, const char* type, berval** values, asyntaxinfo* info, long eid, bulk_info* b);
int reverse_str(const char* src, char* dst, int length);
int add_escape(const char* src, char** copy);
int print_langtags(FILE* fp, attr* a, asyntaxinfo* info, bulk_info* b, int enabled, int* result);

// ---- Nested groups ----
int member_grp_list_init(_Backend* be, bulk_info* b);
int group_desc_list_init(_Backend* be, bulk_info* b);
int member_grp_list_add(bulk_info* b, uint32_t peid, const char* child);
int group_entry_list_add(bulk_info* b, uint32_t eid, const char* dn);
int group_entry_dn2id(bulk_info* b, const char* dn, uint32_t* eid);
int group_desc_list_insert(bulk_info* b, uint32_t aeid, long ausage, uint32_t deid, long dusage);
// Merges the link parent -> child; 19 when it would close a cycle.
int group_desc_list_add(bulk_info* b, uint32_t parent, uint32_t child);
// Writes the pairs as the "ldap_grp_desc" load file (none: no file). The
// table itself is not touched: the load replaces its rows.
int bulk_print_nested_group(_Backend* be, bulk_info* b);
// An orv-memberGroup value of the entry eid (its DN ndn), normalised.
int mi_member_group_value(bulk_info* b, long eid, const char* ndn, const char* value);
// A written entry: when it is a group, the links that named it become
// pairs and it is registered; 19 when one of them closes a cycle.
int mi_group_written(bulk_info* b, entry* e, long eid);
// True when the database held orv-memberGroup links at start-up.
bool mi_nested_links_known(bulk_info* b);
void mi_nested_free(bulk_info* b);

// ---- Load files ----
FILE* open_attr_file(asyntaxinfo* info, bulk_info* b);
FILE* open_load_data_file(const char* path, bulk_info* b);
int close_attr_file(asyntaxinfo* info);
int close_handles(bulk_info* b);
int reset_attr_status(asyntaxinfo* info);
int attr_load_status(const asyntaxinfo* info);

// ---- ACL rows ----
int ParseRestrictedAttrs(accessrequestinfo* ari, attrstruct* list, int kind, unsigned* rowFlags, bulk_info* b);
int ParseSrcAttrs(unsigned long eid, bulk_info* b);

// ---- Status file and restart ----
bool status_file_found(bulk_info* b);
int get_header(bulk_info* b);
int failure_recovery(bulk_info* b);
int stream_in_status_file(bulk_info* b);
int stream_out_status_file(bulk_info* b, int reason, bool memberAdd);
int write_attr_load_status(asyntaxinfo* info, FILE* fp);
int get_restartcount(bulk_info* b, const char* name, long* count);
int same_dir(const char* a, const char* b);
int error_reported(bulk_info* b);
// The state of a table's table space (0 normal); an LDAP code. Reads on
// the loader's connection `hdbc`.
struct sqlca;
int get_tabspace_state(void* unused, const char* table, int32_t* state);
// The error report of a status record: 0 none or a warning, 1 an error.
int qx7_api_check_error(const char* context, struct sqlca* ca);
extern SQLHDBC hdbc;

// ---- Unique-attribute constraints ----
// The types the database's policy makes unique, into the first list.
int unique_attr_list_init(_Backend* be, bulk_info* b);
// A copy of name at the head of the list; 0, 1, 90.
int unique_attr_list_add(unique_attr_node** head, const char* name);
// True when the list holds the name (without regard to case).
bool unique_attr_listed(const unique_attr_node* list, const char* name);
// The script blocks: drop before a load of a type of the first list, add
// after it (also on the script's failure path), and add for the types of
// the second list after all loads. 0, 80 (no column), 89, or the code of
// the table's creation.
int dropUnqiueConstraint(FILE* script, asyntaxinfo* info);
int estUniqueConstraint(FILE* script, asyntaxinfo* info, rdbminfo* ri, bulk_info* b);
int estUniqueConstraints(FILE* script, unique_attr_node* list, rdbminfo* ri, bulk_info* b);
void CHECK_UAERROR(FILE* script);
// After a round's load: the types the input made unique are unique in the
// database now.
void unique_attr_lists_settle(bulk_info* b);

// ---- Member-add pass (-G) ----
// Appends the member and uniquemember values of the input to existing
// groups; the rest of the run. The program's exit status.
int do_member_add(bulk_info* b, int splitFlag);
int create_load_member_tables_script(_Backend* be, bulk_info* b);

// ---- Load scripts ----
int create_load_tables_script(_Backend* be, bulk_info* b);
int write_sys_table_script(bulk_info* b, FILE* fp, const char* section, const char* upper, const char* table,
                           int status);
int load_attr(asyntaxinfo* info, void* arg);
int load_attr_file(FILE* fp, asyntaxinfo* info, bulk_info* b);
// Plain names (letters, digits, '_') and absolute paths without shell
// metacharacters: what the script may hold.
bool mi_plain_name(const char* s);
bool mi_plain_path(const char* s);

// ---- Load runs ----
extern char g_nonrec_str[15];
extern char indexing_mode[32];
int do_load(bulk_info* b);
int do_rolling_parse_and_load(bulk_info* b, int createIndexes, int dropIndexes, int splitFlag, int delimDefault);
[[noreturn]] void cleanup(bulk_info* b);
void next_import_dir(bulk_info* b);

// ---- Indexes ----
int drop_indexes(_Backend* be);
int create_indexes(_Backend* be);
int insert_attr_index(asyntaxinfo* info, void* arg);

#endif  // WEV_OFFLINE_MASSIMPORT_H
