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

WEV_EXTERN_C_END

#endif
