/*
 * slap_records.h - the data records of the directory host.
 *
 * One definition of the entry model (entry, attr, filter), the escaped-DN
 * record, the attribute schema record asyntaxinfo and the small records of
 * the host's registries, shared by the host, the store, the plug-ins, the
 * offline loaders and the tools. Plain C records: the header compiles as C
 * and as C++. The functions over them are in srvutil.h.
 *
 * Invariants: every berval made by the host carries one zero byte after its
 * counted bytes; e_ndn is the normalised form of e_dn; a_vals is a
 * null-terminated array.
 */
#ifndef WEV_HOST_SLAP_RECORDS_H
#define WEV_HOST_SLAP_RECORDS_H

#include <pthread.h>
#include <time.h>

#include "client/include/ber.h"
#include "client/include/ldap_records.h"
#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

typedef struct slapi_pblock slapi_pblock;
typedef struct _Backend _Backend;
#ifdef __cplusplus
class Connection;
class Operation;
#else
typedef struct Connection Connection;
typedef struct Operation Operation;
#endif

/* ---- AVL tree (avl.cpp) ---- */
typedef struct avlnode {
  void *avl_data;
  signed char avl_bf;  /* height of the subtree */
  struct avlnode *avl_left;
  struct avlnode *avl_right;
} Avlnode;
typedef int (*AVL_CMP)(const void *, const void *);
typedef int (*AVL_DUP)(void *, void *);
typedef int (*AVL_APPLY)(void *, void *);
typedef void (*AVL_FREE)(void *);
#define AVL_PREORDER 1
#define AVL_INORDER 2
#define AVL_POSTORDER 3
#define AVL_NOMORE (-6)

/* The normalised values of an attribute: an AVL tree of berval*. */
typedef Avlnode AttrvalsNorm;

/* ---- Schema record ---- */

/* Syntax bits. */
#define SYNTAX_CES 0x001    /* case-exact string */
#define SYNTAX_IA5 0x002    /* case-exact ASCII string */
#define SYNTAX_BIN 0x004    /* binary */
#define SYNTAX_REV 0x008    /* character, full width, reversed column */
#define SYNTAX_CIS 0x010    /* case-ignore string, compared upper-cased */
#define SYNTAX_INT 0x020    /* integer */
#define SYNTAX_BOOL 0x040   /* integer-valued, no ordering (TRUE/FALSE too) */
#define SYNTAX_TIME 0x080   /* generalized time */
#define SYNTAX_UTCTIME 0x100
/* Matching hints beside SYNTAX_CIS: what the equality rule also ignores. */
#define SYNTAX_TEL 0x200    /* telephoneNumberMatch: spaces and hyphens */
#define SYNTAX_NUM 0x400    /* numericStringMatch: spaces */
#define SYNTAX_CHARS (SYNTAX_CES | SYNTAX_IA5 | SYNTAX_REV | SYNTAX_CIS)

/* Access classes. */
#define ACCESS_NORMAL 1
#define ACCESS_SENSITIVE 2
#define ACCESS_CRITICAL 4
#define ACCESS_RESTRICTED 8
#define ACCESS_SYSTEM 16
#define ACCESS_OBJECT 32

/* Well-known attribute numbers. */
#define ATTR_WK_MEMBER 0
#define ATTR_WK_UNIQUEMEMBER 1
#define ATTR_WK_ENTRYUUID 2
#define ATTR_WK_OBJECTCLASS (-6)
#define ATTR_WK_ALLMEMBERS (-7) /* computed on read: every member of a group */
#define ATTR_WK_ALLGROUPS (-8)  /* computed on read: every group of an entry */
#define ATTR_WK_CAPABILITIES_NAMING (-13) /* cn: names the capabilities subentry */
#define ATTR_WK_MEMBERGROUP (-14)
/* The four password types, whose values are kept in a stored form. */
#define ATTR_WK_USERPASSWORD 22
#define ATTR_WK_SECRETKEY 23
#define ATTR_WK_REPLICACREDENTIALS (-21)
#define ATTR_WK_REPLICAKEYPWD (-22)
#define ATTR_WK_NONE (-1000)

typedef struct dbcolumn {
  char *col_name;
  unsigned short col_length;
  short col_sqltype;
} dbcolumn;

/* Per-database table state of one attribute (the store fills it). */
typedef struct backendAttrStruct {
  char *name;
  int table_state;
  int langtag_state;
  int reserved;
  struct backendAttrStruct *next;
  char name_buf[33];
} backendAttrStruct;

typedef struct asyntaxinfo {
  char **asi_names;           /* first name is canonical */
  char *asi_oid;
  unsigned int asi_syntax;    /* syntax bits */
  int asi_index_flag;         /* 1: values indexed */
  int asi_wellknown;          /* well-known number or ATTR_WK_NONE */
  int asi_langtag_class;      /* 9: values may carry language tags */
  char *asi_table_name;       /* qualified: schema.table */
  char *asi_index_name;       /* qualified value index name */
  int asi_access_class;
  dbcolumn *asi_value_column;
  dbcolumn *asi_trunc_column; /* null when values stay short */
  backendAttrStruct *asi_backend_states;
  int asi_filter_uses;
  int asi_match_indicator;
  int asi_usage;              /* 0 user, 1-3 operational */
  int asi_single_value;
  int asi_max_length;
  char *asi_syntax_oid;
  char *asi_equality;
  char *asi_ordering;
  char *asi_substr;
  char *asi_sup;
  void *asi_loader[2];
} asyntaxinfo;

/* ---- Entry model ---- */
typedef struct attr {
  char *a_type;
  struct berval **a_vals;
  AttrvalsNorm *a_nvals;
  int a_syntax;
  asyntaxinfo *a_info;
  struct attr *a_next;
} attr;

/* Entry flag byte. */
#define ENTRY_FLAG_CACHED 0x01
#define ENTRY_FLAG_MEMBERS 0x02
#define ENTRY_FLAG_UNIQUEMEMBERS 0x04
#define ENTRY_FLAG_SECRETS_STORED 0x08
/* The attributes, their types, value arrays and values lie in one block
 * that starts at e_attrs (see entry_unpack). */
#define ENTRY_FLAG_PACKED 0x10

#define ENTRY_STAMP_LEN 23

typedef struct entry {
  unsigned int e_id;
  char *e_dn;
  char *e_ndn;
  attr *e_attrs;
  unsigned char e_flags;
  unsigned int e_peid;
  int e_subordinates;           /* 0 unknown, -1 none, n */
  unsigned char e_subordinates_dirty;
  char e_create_ts[ENTRY_STAMP_LEN];
  char e_modify_ts[ENTRY_STAMP_LEN];
  char *e_checksum;
  char *e_op_checksum;
  struct berval **e_saved_pw[4];
  int e_saved_pw_count[4];
  int e_classification;         /* 1, 4, 12 or 20 */
  int e_changelog_selector;
  int e_add_word;
  unsigned char e_add_byte;
} Slapi_Entry, entry;

/* ---- Filters ---- */
#define LDAP_FILTER_AND 0xa0
#define LDAP_FILTER_OR 0xa1
#define LDAP_FILTER_NOT 0xa2
#define LDAP_FILTER_EQUALITY 0xa3
#define LDAP_FILTER_SUBSTRINGS 0xa4
#define LDAP_FILTER_GE 0xa5
#define LDAP_FILTER_LE 0xa6
#define LDAP_FILTER_PRESENT 0x87
#define LDAP_FILTER_APPROX 0xa8
#define LDAP_FILTER_EXT 0xa9

typedef struct filter {
  int f_choice;
  int f_estimate;          /* the store's estimate */
  union {
    struct filter *f_un_list;
    char *f_un_type;
  } f_un;
  union {
    struct berval f_un_ava_value;
    struct {
      char *f_un_sub_initial;
      char **f_un_sub_any;
      char *f_un_sub_final;
    } f_un_sub;
  } f_val;
  struct filter *f_next;
} filter, Slapi_Filter;
#define f_list f_un.f_un_list
#define f_type f_un.f_un_type
#define f_avvalue f_val.f_un_ava_value
#define f_sub_initial f_val.f_un_sub.f_un_sub_initial
#define f_sub_any f_val.f_un_sub.f_un_sub_any
#define f_sub_final f_val.f_un_sub.f_un_sub_final

/* ---- Escaped DN ---- */
typedef struct ldap_escRDN {
  char *type;
  char *value;
} ldap_escRDN;

typedef struct ldap_escDN {
  int errcode;        /* 0 or the LDAP result code (34 invalid DN) */
  char *dn;           /* the DN as given */
  char *ndn;          /* normalised; empty when invalid */
  char *udn;          /* upper-case DN */
  int rdn_count;
  ldap_escRDN *rdns;  /* rdn_count pairs (first AVA of each RDN), leftmost first */
  struct ldapDN_elem33 *elems;  /* the RDNs as a chain, leftmost first */
} ldap_escDN;

/* One RDN of a parsed DN: its attribute-value assertions (types upper
 * case, values with the escapes resolved) and its normal form. */
typedef struct ldapDN_elem33 {
  int ava_count;
  ldap_escRDN *avas;
  char *nrdn;         /* normal form with the schema, AVAs in sorted order */
  struct ldapDN_elem33 *next;
} ldapDN_elem33;

/* ---- Sort keys, change lists ---- */
typedef struct _SortKey {
  char *sk_attrtype;
  char *sk_matchruleoid;
  int sk_reverseorder;
  char *sk_table;
  char *sk_column;
} _SortKey;

/* An open paged search (made by the host when it accepts a paged-results
 * control; the back end keeps its records in be_paged_results). */
typedef struct PagedResults {
  char *pr_filter_key;       /* filter of the first page, compared by later pages */
  int pr_first;              /* 1 for the first request */
  int pr_last_page;          /* 1 once the last page was sent */
  int pr_state;
  char *pr_cookie;
  int pr_response_size;      /* size estimate for the response */
  int pr_entries_sent;
  int pr_page_size;          /* entries wanted in this page */
  time_t pr_last_used;
  void *pr_connection_entry; /* the kept database connection (connection_entry*) */
  _Backend *pr_be;
  Connection *pr_conn;       /* the client connection */
  struct PagedResults *pr_next;
} PagedResults;

/* The change list of an update (a C++ object, slap_objects.h). */
#ifdef __cplusplus
class ChangeList;
#else
typedef struct ChangeList ChangeList;
#endif

/* ---- Registries ---- */
typedef struct _Global_admin_group_member {
  int length;
  char *dn;
  struct _Global_admin_group_member *next;
} _Global_admin_group_member;

typedef struct _Admin_group_member {
  char *dn;
  char *pw;
  char *krbId;
  char *digestUser;
  char *primaryDn;
  struct _Admin_group_member *next;
} _Admin_group_member;

typedef struct _MasterSrvInfo {
  char *dn;
  char *pw;
  char **subtrees;
  char *referral;
  struct _MasterSrvInfo *next;
} _MasterSrvInfo;

typedef struct GSLEntry {
  char *groupDn;   /* normalised */
  int sizeLimit;
  int timeLimit;
  struct GSLEntry *next;
} GSLEntry;

typedef struct GSLInfoCB {
  GSLEntry *localhost;   /* under cn=localhost */
  GSLEntry *policies;    /* under cn=orvpolicies */
  pthread_mutex_t mutex;
} GSLInfoCB;

typedef struct UAList {
  char *attrType;
  struct UAList *next;
} UAList;

typedef struct UAInfoCB {
  UAList *lists[2];      /* 0 CN=UNIQUEATTRIBUTES,CN=LOCALHOST; 1 ...,CN=ORVPOLICIES */
  UAList *failed;
  pthread_mutex_t mutex;
} UAInfoCB;

typedef struct ProxyGroupMember {
  char *dn;
  struct ProxyGroupMember *next;
} ProxyGroupMember;

/* The password-policy settings (20 fields). */
typedef struct pwdpolicy_info {
  int pwdPolicy;            /* on/off */
  int pwdMustChange;
  int pwdLockout;
  int pwdSafeModify;
  int pwdAllowUserChange;
  int pwdCheckSyntax;
  int pwdMaxAge;
  int pwdMinAge;
  int pwdExpireWarning;
  int pwdGraceLoginLimit;
  int pwdLockoutDuration;
  int pwdMaxFailure;
  int pwdFailureCountInterval;
  int pwdInHistory;
  int pwdMinLength;
  int pwdMinAlphaChars;
  int pwdMinOtherChars;
  int pwdMinDiffChars;
  int pwdMaxRepeatedChars;
  char *pwdPolicyDn;        /* owned text */
} pwdpolicy_info;

/* Port list entry; a descriptor of -2 ends the list, another negative one
 * marks an entry to skip. */
typedef struct _portList {
  int port;
  char *socketPath;
  int sd;
  int flags;               /* bit 0 local socket, bit 1 SSL */
  int reserved;
} _portList;

typedef struct ThreadControl {
  char eyecatcher[8];      /* "LDAPTHC " */
  int maxThreads;
  int maxThreadsLimit;
  int count;
  int reserved;
  int waiting;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
} ThreadControl;

/* A timestamp as str2timestamp returns it; the database client's
 * (platform/qx7/include/sqlcli.h) is the same record. */
#ifndef WEV_TIMESTAMP_STRUCT_DEFINED
#define WEV_TIMESTAMP_STRUCT_DEFINED
typedef struct tagTIMESTAMP_STRUCT {
  short year;
  unsigned short month;
  unsigned short day;
  unsigned short hour;
  unsigned short minute;
  unsigned short second;
  unsigned int fraction;   /* nanoseconds */
} TIMESTAMP_STRUCT;
#endif

/* Named read-write lock (writers are not starved). */
typedef struct rdbm_lock {
  char name[64];
  pthread_mutex_t mutex;
  pthread_cond_t readers_ok;
  pthread_cond_t writer_ok;
  int readers;
  int writers_waiting;
  int writer_active;
} rdbm_lock;

/* Dynamic hash node. */
typedef struct dyn_hash_node {
  char *key;
  void *data;
  struct dyn_hash_node *next;
  int word;
} dyn_hash_node;

typedef struct dyn_hash_table dyn_hash_table;

typedef struct dyn_hash_iterator {
  dyn_hash_table *table;
  unsigned long bucket;
  dyn_hash_node *node;
} dyn_hash_iterator;

WEV_EXTERN_C_END

#endif /* WEV_HOST_SLAP_RECORDS_H */
