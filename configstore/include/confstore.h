/*
 * confstore.h - the configuration back end (libconfstore): serves the
 * server configuration file as the entries under cn=configuration.
 *
 * The host loads the library as a back end ("database libconfstore.so
 * config_backend_init"), calls config_back_init once with its start-up
 * record in be_private (the configuration file path and the key data),
 * then the operation functions from its worker threads. Every operation
 * loads the file afresh through a handle of the configuration access API
 * kept for the operation in the connection's c_cfg_handle, with the back
 * end's one mutex held from init_cfg_ld to config_end.
 */
#ifndef WEV_CONFSTORE_H
#define WEV_CONFSTORE_H

#include <pthread.h>

#include "config/include/cfg_api.h"
#include "include/wev_export.h"
#include "platform/host/include/slap_backend.h"
#include "platform/host/include/slap_records.h"

class Connection;
class Operation;

/* What the host leaves in be_private before config_back_init: its first
 * two words. The record is the host's (it is neither freed nor kept). */
struct configstart {
  char *configFile;
  void *keyData;
};

/* The back end's private block, in be_private after config_back_init. */
struct configinfo {
  char *configFile; /* the file, after one level of symbolic link */
  char *saveFile;   /* configFile + ".save", the copy before each write */
  void *keyData;    /* the host's key data, not owned; may be null */
  pthread_mutex_t configMutex;
  /* The handle bound to the file, kept from one operation to the next
   * (the file is loaded again only when it changed on disk); used only
   * with configMutex held. Null until the first operation, and again after
   * an update of the file failed (the loaded tree may then differ from the
   * file). */
  CFG *handle;
  int handleStale;
};

extern "C" {

/* Registration: the entry points into the host's block, the control. */
WEV_EXPORT int config_backend_init(slapi_pblock *pb);
/* 0 (the converters' set-up), 90, 80 (no such path) or 1 (path too long). */
WEV_EXPORT int config_back_init(_Backend *be);
/* Always 49: nobody binds as an entry of the configuration. */
WEV_EXPORT int config_back_bind(slapi_pblock *pb);
WEV_EXPORT int config_back_unbind(slapi_pblock *pb);
/* Frees the private block: 0, or 17 without back end or private block. */
WEV_EXPORT int config_back_close(_Backend *be);
WEV_EXPORT int config_back_search(slapi_pblock *pb);
WEV_EXPORT int config_back_delete(slapi_pblock *pb);
WEV_EXPORT int config_back_add(slapi_pblock *pb);
WEV_EXPORT int config_back_modify(slapi_pblock *pb);

/* Takes configMutex and gives conn the back end's handle bound to the
 * file: 0; 80 when the mutex cannot be taken (nothing held), 90 no handle,
 * 1 the file does not load (the mutex is held: the caller releases handle
 * and mutex). */
WEV_EXPORT int init_cfg_ld(Connection *conn, configinfo *info);
WEV_EXPORT void config_end(configinfo *info);
/* Gives the connection's handle back and clears its slot: the back end's
 * kept handle stays bound, any other (or a stale one) is unbound. */
WEV_EXPORT void config_release_handle(Connection *conn);
/* After a failed update of the file: the kept handle is unbound at its
 * release, so the next operation loads the file again. */
WEV_EXPORT void config_handle_failed(configinfo *info);

/* The requester test: an allow-list of the root administrator, members of
 * the administration group and the host's own internal operations. */
WEV_EXPORT int config_requester_allowed(const Operation *op);
WEV_EXPORT int config_requester_is_root(const Operation *op);
/* 0 when allowed, else 50. */
WEV_EXPORT int has_search_authority(const Connection *conn, const Operation *op);
/* 0 when allowed, else 32 (add and delete). */
WEV_EXPORT int check_add_authority(const Connection *conn, const Operation *op, const entry *e);
WEV_EXPORT int check_delete_authority(const Connection *conn, const Operation *op, const entry *e);

/* The host's converters; *out is always a new text the caller frees. */
WEV_EXPORT int cfg_xlate_utf8_to_localcp(char *in, char **out, int *outlen);
WEV_EXPORT int cfg_xlate_localcp_to_utf8(char *in, char **out, int *outlen);
/* The member entry's orv-slapdAdminDN, UTF-8 and normalised, or null. */
WEV_EXPORT char *getAdminGroupMemberDn(Connection *conn, const char *memberDn);

WEV_EXPORT entry *CFGMessage2EntryTrans(CFG *cfg, CFGMessage *node);
/* Walks the chain (released here), sends what the requester may see and
 * the final result; the code sent. f (may be null) selects the entries;
 * past sizeLimit entries (when above 0) the search ends with 4. */
WEV_EXPORT int sendCFGSearchResults(CFG *cfg, CFGMessage *result, Connection *conn,
                                    Operation *op, _Backend *be, char **attrs, int attrsonly,
                                    const filter *f, int sizeLimit);
}

#endif /* WEV_CONFSTORE_H */
