/*
 * slap_audit.h - the records the host hands to the audit functions.
 *
 * The host builds every record here and owns it with everything it points
 * to; an audit function (slot 1101) finds an audit_data envelope in slot
 * 1100 of its block and only reads it. The envelope carries the audit
 * configuration, a server event or one operation record per operation and
 * phase; an operation record hangs the body record of its kind on opData.
 * Plain C records: the header compiles as C and as C++.
 *
 * Codes that the audit texts look up in name tables (search scope, alias
 * dereferencing, modification kind) are held as the LDAP value plus one,
 * so that 0 stands for unknown; the host keeps every code within its
 * table.
 */
#ifndef WEV_HOST_SLAP_AUDIT_H
#define WEV_HOST_SLAP_AUDIT_H

#include <time.h>

#include "client/include/ldap_records.h"
#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* ---- The envelope (slot 1100) ---- */
#define AUDIT_DATA_CONFIG 0  /* data: audit_config_info */
#define AUDIT_DATA_EVENT 1   /* data: audit_event */
#define AUDIT_DATA_RECORD 2  /* data: audit_record */

typedef struct audit_data {
  int type;    /* AUDIT_DATA_* */
  void *data;
} audit_data;

/* ---- Configuration ----
 * A flag is one byte and is on only when it holds exactly 1. The whole
 * record is replaced by each configuration the host sends; a receiver
 * copies sizeof(audit_config_info) bytes and its own copy of fileName.
 * The flags follow the attributes of the audit configuration entry. */
typedef struct audit_config_info {
  char *fileName;                        /* the audit log file */
  unsigned char audit;                   /* orv-audit */
  unsigned char failedOpOnly;            /* orv-auditFailedOpOnly */
  unsigned char bind;                    /* orv-auditBind */
  unsigned char unbind;                  /* orv-auditUnBind */
  unsigned char search;                  /* orv-auditSearch */
  unsigned char add;                     /* orv-auditAdd */
  unsigned char modify;                  /* orv-auditModify */
  unsigned char deleteOp;                /* orv-auditDelete ("delete" is a C++ keyword) */
  unsigned char modifyDN;                /* orv-auditModifyDN */
  unsigned char extOpEvent;              /* orv-auditExtOpEvent */
  unsigned char extOp;                   /* orv-auditExtOp */
  unsigned char attributesOnGroupEvalOp; /* orv-auditAttributesOnGroupEvalOp */
  unsigned char compare;                 /* orv-auditCompare */
  unsigned char groupsOnGroupControl;    /* orv-auditGroupsOnGroupControl */
  int version;                           /* orv-auditVersion: 1, 2 or 3 (0 acts as 1) */
  int uidMaxLength;     /* longest request identifier written from the audit control */
  int maxNumUid;        /* most request identifiers written from the audit control */
  unsigned char allowControlNonAdmin;  /* 1 every requester, 0 administrators, else never */
} audit_config_info;

/* ---- Server events ----
 * Kinds 0 and 1 are written even while the audit log is off. */
#define AUDIT_EVENT_ALWAYS_MAX 1

typedef struct audit_event {
  time_t time;
  int timeMs;
  unsigned int kind;
  char *text;          /* written as given, no line end added */
} audit_event;

/* ---- Operation records ---- */
#define AUDIT_OP_BIND 1
#define AUDIT_OP_UNBIND 2
#define AUDIT_OP_SEARCH 3
#define AUDIT_OP_ADD 4
#define AUDIT_OP_MODIFY 5
#define AUDIT_OP_DELETE 6
#define AUDIT_OP_MODIFYDN 7
#define AUDIT_OP_EXTENDED 8
#define AUDIT_OP_COMPARE 9

/* extOpKind of an extended operation. */
#define AUDIT_EXTOP_EN_REGISTER 1
#define AUDIT_EXTOP_EN_UNREGISTER 2
#define AUDIT_EXTOP_OTHER 3

/* protocolVersion. */
#define AUDIT_PROTOCOL_V2 1
#define AUDIT_PROTOCOL_V3 2

/* bindState; other values carry no marker. */
#define AUDIT_BIND_UNKNOWN 0
#define AUDIT_BIND_ANONYMOUS 1
#define AUDIT_BIND_UNAUTHENTICATED 2

/* phase; other values: no phase. */
#define AUDIT_PHASE_PRE 1
#define AUDIT_PHASE_POST 2

typedef struct audit_record {
  time_t time;                /* of the record */
  int timeMs;
  time_t receivedTime;        /* when the request came in */
  int receivedMs;
  int protocolVersion;        /* AUDIT_PROTOCOL_* */
  unsigned char ssl;          /* 1: an SSL connection */
  int bindState;              /* AUDIT_BIND_* */
  int connectionId;
  char *clientIp;
  int clientPort;
  int operation;              /* AUDIT_OP_* */
  int extOpKind;              /* AUDIT_EXTOP_* for AUDIT_OP_EXTENDED */
  char *bindDn;
  char *transactionId;        /* null outside a client transaction */
  int resultCode;
  LDAPControl **controls;     /* the request controls, or null */
  void *opData;               /* the body record of the operation's kind */
  int hostWord;               /* the host's own; audit functions do not read it */
  unsigned char hostFlag;     /* the host's own; audit functions do not read it */
  unsigned char tls;          /* 1: secured by StartTLS */
  char *uniqueId;             /* of the request, or null */
  int requesterIsAdmin;       /* 1 for an administrator */
  int phase;                  /* AUDIT_PHASE_* */
  int operationNumber;        /* written after the phase marker */
} audit_record;

/* ---- Body records (opData) ---- */

/* authChoice. */
#define AUDIT_AUTH_SIMPLE 1
#define AUDIT_AUTH_KRBV42LDAP 2
#define AUDIT_AUTH_KRBV42DSA 3
#define AUDIT_AUTH_SASL 4
/* adminAcctStatus; 0: not an administrator account. */
#define AUDIT_ACCT_NOT_LOCKED 1
#define AUDIT_ACCT_LOCKED 2
#define AUDIT_ACCT_LOCK_CLEARED 3

typedef struct audit_bind_data {
  char *name;           /* the bind DN */
  int authChoice;       /* AUDIT_AUTH_* */
  char *mechanism;      /* SASL mechanism, or null */
  char *userName;
  char *authzId;
  char *mappedName;
  int adminAcctStatus;  /* AUDIT_ACCT_* */
} audit_bind_data;

/* Search scope and alias dereferencing as the LDAP value plus one. */
#define AUDIT_SCOPE_BASE 1
#define AUDIT_SCOPE_ONELEVEL 2
#define AUDIT_SCOPE_SUBTREE 3
#define AUDIT_DEREF_NEVER 1
#define AUDIT_DEREF_SEARCHING 2
#define AUDIT_DEREF_FINDING 3
#define AUDIT_DEREF_ALWAYS 4

typedef struct audit_search_data {
  char *base;
  int scope;                 /* AUDIT_SCOPE_* */
  int derefAliases;          /* AUDIT_DEREF_* */
  unsigned char typesOnly;   /* 0 false, 1 true, 2 unknown */
  char *filter;
  char *attributes;          /* the requested attributes as one text, or null */
  int pagedResultsId;
  int pageNumber;            /* 0: not a paged search */
  int isLastPage;
} audit_search_data;

typedef struct audit_compare_data {
  char *entry;
  char *attribute;
} audit_compare_data;

typedef struct audit_add_data {
  char *entry;
  char *attributes;          /* the entry's attributes as one text */
} audit_add_data;

typedef struct audit_delete_data {
  char *entry;
} audit_delete_data;

/* modOp: the LDAP modification kind plus one. */
#define AUDIT_MOD_ADD 1
#define AUDIT_MOD_DELETE 2
#define AUDIT_MOD_REPLACE 3

typedef struct audit_mod {
  int modOp;                 /* AUDIT_MOD_* */
  char *attribute;
} audit_mod;

typedef struct audit_modify_data {
  char *object;
  audit_mod **mods;          /* null-terminated, in request order */
} audit_modify_data;

typedef struct audit_modifyDN_data {
  char *entry;
  char *newRdn;
  unsigned char deleteOldRdn;  /* 0 false, 1 true, 2 unknown */
  char *newSuperior;           /* null when not moved */
} audit_modifyDN_data;

/* eventId: the event type plus one. */
#define AUDIT_EN_LDAP_CHANGE 1

typedef struct audit_extOP_EN_reg_data {
  int eventId;               /* AUDIT_EN_* */
  char *base;
  int scope;                 /* AUDIT_SCOPE_* */
  char *type;                /* the change kinds as one text */
} audit_extOP_EN_reg_data;

typedef struct audit_extOP_EN_unreg_data {
  char *id;
} audit_extOP_EN_unreg_data;

typedef struct audit_extOP_data {
  char *oid;
  char *detail;              /* text the operation supplied, or null */
  char *attributes;          /* attribute text of a group-evaluation request, or null */
} audit_extOP_data;

WEV_EXTERN_C_END

#endif /* WEV_HOST_SLAP_AUDIT_H */
