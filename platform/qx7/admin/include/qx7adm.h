/*
 * qx7adm.h - the administrative calls of libqx7: instances (start, stop,
 * force, attach), the node and database directories, databases and their
 * configuration.
 *
 * Every call clears the status record `ca`, fills it on failure and
 * returns 0 (or a positive warning code) on success, else the negative
 * sqlcode, which is also ca->sqlcode. The header compiles as C.
 */
#ifndef QX7ADM_H
#define QX7ADM_H

#include <stdint.h>

#include "include/wev_export.h"

WEV_EXTERN_C_BEGIN

/* The status record of every call (136 bytes). */
struct sqlca {
  char sqlcaid[8];
  int32_t sqlcabc;
  int32_t sqlcode;
  int16_t sqlerrml;
  char sqlerrmc[70];
  char sqlerrp[8];
  int32_t sqlerrd[6];
  char sqlwarn[11];
  char sqlstate[5];
};

/* A node entry of the node directory. */
#define QX7_NODE_STRUCT_ID 0x200
#define QX7_PROTOCOL_TCPIP 3
#define QX7_PROTOCOL_LOCAL 6
struct qx7_node {
  uint16_t struct_id;    /* QX7_NODE_STRUCT_ID */
  uint16_t codepage;     /* 0 */
  char comment[31];
  char nodename[9];
  unsigned char protocol; /* QX7_PROTOCOL_TCPIP or QX7_PROTOCOL_LOCAL */
};
struct qx7_node_local {
  char instance_name[9];
};
struct qx7_node_tcpip {
  char hostname[256];
  char service_name[15];
};

/* A configuration item: the token and where its value is (read or written
   in the token's own width). */
struct qx7_cfg_item {
  uint16_t token;
  void* ptr_value;
};

/* Options of qxmgroff: NULL, or option 1 to force. */
struct qx7_stop_options {
  int32_t is_profile;
  char profile[236];
  int32_t is_nodenum;
  int16_t nodenum;
  int32_t option; /* 1: force */
  int32_t callerac;
};

/* One entry of the database directory (blank-padded, no NULs). */
struct qx7_dbdir_entry {
  char alias[8];
  char dbname[8];
  char drive[215];
  char intname[8];
  char nodename[8];
  char dbtype[20];
  char comment[30];
  int16_t com_codepage;
  char type; /* '1' indirect, '2' remote */
  uint16_t authentication;
  char glbdbname[255];
  char dceprincipal[1024];
  int16_t cellname_len;
  int16_t codepage;
};

/* Backup media: type 'L' (a local directory), one session. */
struct qx7_media {
  char media_type;
  int32_t sessions;
  char location[216];
};

/* Snapshot request (92 bytes) and its records (128 bytes each, after a
   16-byte header {uint32 size, uint32 count, 8 reserved}). */
#define QX7_SNAP_APPL_INFO 4
struct qx7_snap_request {
  uint32_t version; /* 1 */
  uint32_t kind;    /* QX7_SNAP_APPL_INFO */
  char dbname[36];
  char reserved[48];
};
struct qx7_snap_appl {
  uint32_t size; /* 128 */
  uint32_t agent_id;
  char appl_name[20]; /* blank-padded */
  char auth_id[32];
  char db_name[36];
  char client[32];
};

/* Single table space query record ("TBSQ0030"). */
struct qx7_tbs_query {
  char sqltbsqid[8];
  uint32_t id;
  uint16_t name_length;
  char name[128];
  uint32_t state; /* 0: normal */
};

WEV_EXPORT int qxcurinst(char instance[9], struct sqlca* ca);
WEV_EXPORT int qxmgron(void* reserved, struct sqlca* ca);
WEV_EXPORT int qxmgroff(const struct qx7_stop_options* opts, struct sqlca* ca);
WEV_EXPORT int qxforce(int32_t count, const uint32_t* agents, uint16_t mode, struct sqlca* ca);
WEV_EXPORT int qxjoin(const char* node, const char* user, const char* password, struct sqlca* ca);
WEV_EXPORT int qxleave(struct sqlca* ca);

WEV_EXPORT int qxnodeadd(const struct qx7_node* node, const void* protocol, struct sqlca* ca);
WEV_EXPORT int qxnodedel(const char* nodename, struct sqlca* ca);

WEV_EXPORT int qxdbnew(const char* dbname, const char* alias, const char* path, const void* descriptor,
                       const char* territory, uint16_t reserved1, void* reserved2, struct sqlca* ca);
WEV_EXPORT int qxdbdel(const char* dbname, const char* password, struct sqlca* ca);
WEV_EXPORT int qxdbcat(const char* dbname, const char* alias, char type, const char* nodename,
                       const char* path, const char* comment, uint16_t authentication, void* reserved,
                       struct sqlca* ca);
WEV_EXPORT int qxdbforget(const char* alias, struct sqlca* ca);

WEV_EXPORT int qxdiropen(const char* path, uint16_t* handle, uint16_t* count, struct sqlca* ca);
WEV_EXPORT int qxdirnext(uint16_t handle, struct qx7_dbdir_entry** entry, struct sqlca* ca);
WEV_EXPORT int qxdirclose(uint16_t handle, struct sqlca* ca);

WEV_EXPORT int qxdbcfgdef(const char* dbname, uint16_t count, struct qx7_cfg_item* items, struct sqlca* ca);
WEV_EXPORT int qxdbcfgget(const char* dbname, uint16_t count, struct qx7_cfg_item* items, struct sqlca* ca);
WEV_EXPORT int qxdbcfgset(const char* dbname, uint16_t count, const struct qx7_cfg_item* items, struct sqlca* ca);
WEV_EXPORT int qxmcfgget(uint16_t count, struct qx7_cfg_item* items, struct sqlca* ca);
WEV_EXPORT int qxmcfgset(uint16_t count, const struct qx7_cfg_item* items, struct sqlca* ca);

/* Backup of a whole database into <location>/<stamp>/; the stamp
   (YYYYMMDDhhmmss) is written to timestamp, the image size (KiB) to
   *size_kib when given. */
WEV_EXPORT int qxsave(const char* dbalias, uint32_t buffer_size, uint32_t online, uint32_t scope, uint32_t reserved1,
                      char* applid, char timestamp[15], uint32_t num_buffers, void* reserved2,
                      const struct qx7_media* media, const char* user, const char* password, void* reserved3,
                      uint32_t reserved4, void* reserved5, uint32_t parallelism, unsigned int* size_kib,
                      void* reserved6, void* reserved7, struct sqlca* ca);
/* Restore of the image of timestamp (14 digits, or 8: the day's latest)
   into target: made as a new database and put in the old one's place only
   when it is complete. */
WEV_EXPORT int qxreload(const char* source_alias, const char* target_alias, uint32_t buffer_size,
                        uint32_t rollforward, uint32_t reserved1, uint32_t scope, uint32_t callerac, char* applid,
                        const char* timestamp, void* reserved2, uint32_t num_buffers, void* reserved3,
                        const struct qx7_media* media, const char* user, const char* password, void* reserved4,
                        uint32_t reserved5, void* reserved6, uint32_t parallelism, void* reserved7, void* reserved8,
                        void* reserved9, struct sqlca* ca);

/* Application snapshot of the attached instance. */
WEV_EXPORT int qxsnapsize(uint32_t version, const struct qx7_snap_request* req, uint32_t* size, struct sqlca* ca);
WEV_EXPORT int qxsnap(const struct qx7_snap_request* req, void* buffer, uint32_t size, uint32_t* got,
                      struct sqlca* ca);

/* Statistics of a table ("SCHEMA.TABLE") and a table space's record, on
   the thread's current connection. */
WEV_EXPORT int qxstats(const char* table, uint16_t ncols, void* columns, char statsopt, char shareopt,
                       struct sqlca* ca);
WEV_EXPORT int qxtbsquery(uint32_t id, struct qx7_tbs_query* rec, uint32_t version, struct sqlca* ca);

WEV_EXTERN_C_END

#endif
