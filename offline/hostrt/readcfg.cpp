// read_config32: the configuration reading that puts the process-wide
// settings and back-end records into the state the server gives them at
// its start, in the fixed order of the settings readers.
#include <errno.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_registries.h"
#include "platform/host/include/srvutil.h"

extern "C" {
// Remembers that the configuration-only message was given, so repeated calls of setSafeMode print
// it once.
int g_safe_mode_msg = 0;
// When set and not empty, this replaces the configured server identifier in
// checkVariableDependencies.
char* g_overrideServerID = nullptr;
char* g_auditDN = nullptr;
}

namespace {

// The options of one run, filled by the server branch's readers.
struct ReaderOptions {
  // The flags start at 0, so a feature stays off unless its reader turns it on.
  int eventEnabled = 0;
  int tranEnabled = 0;
  int krbEnabled = 0;
  int krbIdentityMap = 0;
  char* digestRealm = nullptr;
  char* digestAttr = nullptr;
  char* digestAdminUser = nullptr;
  // The struct owns the three digest texts. It is passed by reference throughout; a plain copy
  // would free them twice.
  ~ReaderOptions() {
    free(digestRealm);
    free(digestAttr);
    free(digestAdminUser);
  }
};

void setAuditDn() {
  free(g_auditDN);
  g_auditDN = strdup("CN=AUDIT,CN=LOCALHOST");
}

bool isServer(be_callers caller) { return caller == BE_CALLER_SERVER; }

// Step 8: the schema back end from the process-wide settings.
void fillSchemaBackend(_Backend* be, int mode, be_callers caller, char** holder,
                       const ReaderOptions& o) {
  // The two zeros keep this call from inserting the event and transaction plug-ins. With the real
  // flags they would be inserted here and again by the lines below.
  initNewBackendVariablesFromGlobals(be, holder, mode, 0, 0, caller);
  if (mode == 1) {
    if (o.eventEnabled == 1) initInsertGlobalPlugin(be, 0);
    if (o.tranEnabled == 1 && g_srvType != 0) initInsertGlobalPlugin(be, 1);
  }
}

// Step 7: the server's own readers and plug-ins. A failing reader only
// switches to configuration-only mode.
void serverBranch(_CFG* h, int mode, char** holder, ReaderOptions& o) {
  // A failure here does not stop the readers after it, so one bad section still leaves the other
  // settings loaded.
  if (getAdministrationGroup(h) != 0) setSafeMode();
  if (getEventNotificationInfo(h, &o.eventEnabled) != 0) setSafeMode();
  // Must run before getMasterServerInfo, which takes the Kerberos flag set here.
  if (getKerberosInfo(h, &o.krbEnabled, &o.krbIdentityMap) != 0) setSafeMode();
  if (getMasterServerInfo(h, o.krbEnabled, holder) != 0) setSafeMode();
  if (getReferralInfo(h) != 0) setSafeMode();
  if (getTransactionInfo(h, &o.tranEnabled) != 0) setSafeMode();
  if (getDigestInfo(h, &o.digestRealm, &o.digestAttr, &o.digestAdminUser) != 0) setSafeMode();
  if (o.digestAdminUser) {
    // The global gets its own copy because the text in o is freed when read_mainConfig returns.
    free(*g_DigestAdminUserName);
    *g_DigestAdminUserName = strdup(o.digestAdminUser);
  }
  (void)mode;
}

void serverPlugins(_CFG* h, _Backend* schemaBe, const ReaderOptions& o) {
  if (o.eventEnabled == 1 && initEventNotificationPlugin() != 0) {
    hostrt::message(0, 8, 64, "EventNotification Plugin");
    setSafeMode();
  }
  // Configuration-only mode, whether set by the readers or by the event plug-in just above, skips
  // the transaction and replication plug-ins.
  if (!g_safe_mode) {
    if (o.tranEnabled && initTransactionPlugin() != 0) {
      hostrt::message(0, 8, 64, "Transaction Plugin");
      setSafeMode();
    }
    // The mode is tested again because the transaction step may just have switched it on.
    if (!g_safe_mode && initReplExOpPlugin() != 0) {
      hostrt::message(0, 8, 64, "Replication ExOp Plugin");
      setSafeMode();
    }
  }
  // Stands outside the mode test, so the logon plug-ins are added in configuration-only mode too.
  if (initLogonPlugins(h, o.krbIdentityMap, o.krbEnabled, o.digestRealm, o.digestAttr,
                       o.digestAdminUser, schemaBe) != 0) {
    hostrt::message(0, 8, 64, "Logon Plugins");
    setSafeMode();
  }
}

int relationalBackends(_CFG* h, int mode, be_callers caller, char** holder,
                       const ReaderOptions& o) {
  // The second log setting is read when the first succeeds. Neither result stops the run.
  if (getRDBMCLIErrorLog(h) == 0) getRDBMMassimportErrorLog(h);
  if (g_safe_mode) return 0;
  int rc = getPrimaryRDBMConfigInfo(h, holder, mode, o.eventEnabled, o.tranEnabled, caller);
  if (rc == 0) rc = getOtherRDBMConfigInfo(h, holder, mode, o.eventEnabled, o.tranEnabled, caller);
  if (rc == 0) {
    if (isServer(caller)) {
      char* v = ldap_getenv("ORV-SLAPDENABLECONFLICTRESOLUTIONFORGROUPS");
      // The value FALSE, in any case, turns the setting off; other values and an unset variable
      // leave it as it was.
      if (v && strcasecmp(v, "FALSE") == 0) {
        g_repl_conflict_res_for_groups = 0;
        hostrt::message(0, 1, 134, "ORV-SLAPDENABLECONFLICTRESOLUTIONFORGROUPS=FALSE.");
      }
      free(v);
    }
    return 0;
  }
  // A tool gets the error code, while the server goes on in configuration-only mode and reports 0.
  // proxyBackend follows the same rule.
  if (!isServer(caller)) return rc;
  setSafeMode();
  return 0;
}

int proxyBackend(_CFG* h, be_callers caller) {
  if (g_safe_mode) return 0;
  // The proxy's entry is read in full, plug-in lines included.
  int rc = getPrimaryProxyConfigInfo(h, 1, caller);
  if (rc == 0 || !isServer(caller)) return rc;
  setSafeMode();
  return 0;
}

// Drops from a normalised suffix list every suffix below or equal to an
// earlier one (the same reduction as add_to_namecontext_list). false when
// an empty suffix stops it or memory runs out: the list stays as it is.
bool reduceSuffixes(_Backend* be) {
  nameContext_list* chain = nullptr;
  for (char** s = be->be_suffix; *s; ++s) {
    char* copy = strdup(*s);
    if (!copy || add_to_namecontext_list(&chain, copy) != 0) {
      cfghelpers::freeNamingContexts(chain);
      return false;
    }
  }
  char** rebuilt = nullptr;
  // The texts move from the chain to the new list one by one. On failure, the current and later
  // ones are freed here, and charray_free releases those already moved. Freeing the whole chain's
  // texts would free the moved ones twice.
  for (nameContext_list* e = chain; e; e = e->next) {
    if (charray_add(&rebuilt, e->dn) != 0) {
      free(e->dn);
      for (nameContext_list* r = e->next; r; r = r->next) free(r->dn);
      free_name_context_list(chain);
      charray_free(rebuilt);
      return false;
    }
  }
  free_name_context_list(chain);
  // The old list is released after the new one is complete, which is what keeps it unchanged on
  // failure.
  charray_free(be->be_suffix);
  be->be_suffix = rebuilt;
  return true;
}

}  // namespace

// Switches the process to configuration-only mode. It does not end the run: callers go on, and
// later steps test g_safe_mode to skip the database work.
void setSafeMode() {
  HRT_TRACE("Server starting in configuration only mode.\n");
  if (!g_safe_mode_msg) {
    hostrt::message(0, 8, 40);
    g_safe_mode_msg = 1;
  }
  g_safe_mode = 1;
}

// Opens and binds the configuration handle. *handle can be set even when an error is returned, so
// the caller must unbind it whenever it is not null.
int init_readConfig(_CFG** handle) {
  *handle = cfg_init();
  if (!*handle) return 90;
  int rc = initIconvHandle();
  if (rc != 0) return rc;
  if (!g_configFile) return 80;
  char target[1024] = {0};
  const char* resolved = g_configFile;
  // readlink adds no terminating zero. The zero-filled array and the limit of 1014 leave one after
  // the longest result.
  ssize_t n = readlink(g_configFile, target, 1014);
  if (n < 0) {
    int err = errno;
    // A missing configuration file ends the whole process, with errno as the exit status.
    if (err == ENOENT) {
      perror("readlink");
      exit(err);
    }
    // EINVAL means that the path is not a link; it is then used as it stands.
    if (err != EINVAL) {
      perror("readlink");
      return 80;
    }
  } else if (target[0] == '/') {
    resolved = target;
  } else {
    // A relative link target is relative to the link's directory, not to
    // the current directory.
    const char* slash = strrchr(g_configFile, '/');
    if (slash) {
      // With the link /etc/a/main.conf and the target ../b/real.conf, this gives
      // /etc/a/../b/real.conf. A separate array is needed because snprintf must not read from the
      // array it writes to.
      char joined[1024];
      int len = snprintf(joined, sizeof joined, "%.*s/%s", static_cast<int>(slash - g_configFile),
                         g_configFile, target);
      // A path cut short could name another file, so a joined length of 1024 or more is refused.
      if (len < 0 || static_cast<size_t>(len) >= sizeof joined) return 80;
      memcpy(target, joined, static_cast<size_t>(len) + 1);
    }
    resolved = target;
  }
  char save[1100];
  // The backup name is built from the resolved path, so it lies beside the real file and not
  // beside the link.
  snprintf(save, sizeof save, "%s.save", resolved);
  cfg_set_option(*handle, CFG_OPT_CONFIG_FILE, resolved);
  cfg_set_option(*handle, CFG_OPT_BACKUP_FILE, save);
  if (g_cfgKeyData) cfg_set_option(*handle, CFG_OPT_KEY_DATA, g_cfgKeyData);
  // The file, backup and key options are set before the bind, which is the step that fails when
  // the configuration cannot be opened.
  rc = cfg_bind_s(*handle, nullptr, nullptr, 128);
  if (rc != 0) {
    fprintf(stderr, "Binding to config failed! rc = %d \n", rc);
    fprintf(stderr, "Turn on tracectl for detail errors\n");
    cfg_set_option(*handle, CFG_OPT_HANDLE_FLAG2, reinterpret_cast<void*>(1));
    cfg_set_option(*handle, CFG_OPT_SHOW_SOURCE, reinterpret_cast<void*>(1));
    const char* dump = cfg_dump_exception(*handle);
    if (dump) HRT_ERROR("%s\n", dump);
    return 1;
  }
  return 0;
}

// Reads the settings in an order the later steps depend on: administrator, front end, server
// options, schema back end, then the database or proxy back ends. For the server, many failures
// lead to configuration-only mode; the other callers get the error code.
int read_mainConfig(_CFG* h, int mode, int skipFinish, be_callers caller) {
  // The master-server list holder of the run; the records made from it
  // keep pointing at it for the life of the process.
  static char* holderWords[2];
  holderWords[0] = holderWords[1] = nullptr;
  char** holder = holderWords;
  ReaderOptions o;
  int rc = getConfigurationInfo(h);
  if (rc != 0) return rc;
  if (getLogInfo(h) != 0) setSafeMode();
  // The administrator's DN and password are required even of the server, so their absence ends the
  // run with 12.
  if (!adminDn || !adminPw) {
    hostrt::message(0, 8, 12);
    return 12;
  }
  int fe = getFrontEndInfo(h);
  ++configfile_read;
  _Backend* schemaBe = nullptr;
  if (!isServer(caller)) {
    if (fe != 0) return fe;
    rc = getORVSchemaConfigurationInfo(h);
    if (rc != 0) return rc;
    schemaBe = new_backend("ldcf", 0, caller);
    if (!schemaBe) return 90;
  } else {
    if (fe != 0) setSafeMode();
    // Fills o, which serverPlugins, fillSchemaBackend and the back-end readers below then use.
    serverBranch(h, mode, holder, o);
    rc = getORVSchemaConfigurationInfo(h);
    if (rc != 0) return rc;
    schemaBe = new_backend("ldcf", 0, caller);
    if (!schemaBe) return 90;
    // Comes after new_backend because the logon plug-ins are inserted into the schema back end.
    if (mode == 1) serverPlugins(h, schemaBe, o);
  }
  fillSchemaBackend(schemaBe, mode, caller, holder, o);
  rc = getSchemaDBLDCFORVSchemaConfigurationInfo(h, schemaBe, mode);
  if (rc != 0) return rc;
  if (caller == BE_CALLER_SERVER || caller == BE_CALLER_LDIF_IMPORT) {
    rc = hostrt::configBackend(h, 1, caller, 1);
    if (rc != 0) return rc;
  }
  if (g_srvType == 1) {
    rc = relationalBackends(h, mode, caller, holder, o);
  } else {
    rc = proxyBackend(h, caller);
  }
  if (rc != 0) return rc;
  if (g_srvType == 1 && !g_safe_mode) {
    // Runs once the relational back ends have been read. A failure is fatal to a tool, but the
    // server clears the code and goes on in configuration-only mode.
    rc = alertRDBMBackendsDoneConfig(skipFinish);
    if (rc != 0 && isServer(caller)) {
      hostrt::message(0, 8, 64, "alertRDBMBackendsDoneConfig");
      setSafeMode();
      rc = 0;
    }
  }
  return rc;
}

// Normalises the DNs read earlier and refreshes what was derived from them. The administrator's DN
// comes first because the comparisons and copies below use it. The result 68 means that a master
// server has the same DN as the administrator, which read_config32 does not treat as fatal.
int updateGlobals() {
  int rc = 0;
  if (adminDn && replace_DN(&adminDn, 1) != 0)
    HRT_ERROR("updateGlobals: the administrator DN does not normalise\n");
  for (_Admin_group_member* m = g_AdminGroupMembers; m; m = m->next)
    if (m->dn) replace_DN(&m->dn, 1);
  for (_MasterSrvInfo* s = g_masterSrvInfoList; s; s = s->next) {
    if (s->dn) replace_DN(&s->dn, 1);
    for (char** t = s->subtrees; t && *t; ++t) replace_DN(t, 1);
    // Both DNs have been through replace_DN by now, so differences of spacing should not hide a
    // match.
    if (s->dn && adminDn && strcasecmp(s->dn, adminDn) == 0) rc = 68;
  }
  // The list is detached and built again through add_admin_group_member, which is given the
  // normalised names. Clearing the global first keeps the new entries apart from the old ones
  // being walked and freed.
  _Admin_group_member* members = g_AdminGroupMembers;
  g_AdminGroupMembers = nullptr;
  while (members) {
    // Saved first because the node is freed before the loop moves on.
    _Admin_group_member* next = members->next;
    int one = add_admin_group_member(members->dn, members->pw, members->krbId,
                                     members->digestUser, adminDn, 0, 0);
    if (one != 0) rc = one;
    free(members->dn);
    hostrt::freeSecret(members->pw);
    free(members->krbId);
    free(members->digestUser);
    free(members->primaryDn);
    free(members);
    members = next;
  }
  for (_Backend* be = g_backends; be; be = be->be_next) {
    // The records took their root DN before it was normalised. The new copy is made before the old
    // text is freed, so running out of memory leaves the old one in place.
    char* copy = adminDn ? strdup(adminDn) : nullptr;
    if (adminDn && !copy) return 90;
    free(be->be_root_dn);
    be->be_root_dn = copy;
  }
  pthread_mutex_lock(&g_default_referrals.m_lock);
  for (auto* e = g_default_referrals.m_first; e; e = e->m_next) {
    int one = e->m_item ? e->m_item->normalize() : 0;
    // An earlier error code is kept; the loop still normalises the remaining referrals.
    if (one != 0 && rc == 0) rc = one;
  }
  pthread_mutex_unlock(&g_default_referrals.m_lock);
  return rc;
}

// Stops at the first suffix that cannot be normalised and returns its code; suffixes after it stay
// as they were read.
int normalize_suffixes() {
  for (_Backend* be = g_backends; be; be = be->be_next) {
    if (!be->be_suffix || !be->be_suffix[0]) continue;
    for (char** s = be->be_suffix; *s; ++s) {
      int rc = replace_DN(s, 1);
      if (rc != 0) {
        HRT_ERROR("normalize_suffixes: suffix %s of a %s back end, rc = %d\n", *s,
                  be->be_type ? be->be_type : "", rc);
        return rc;
      }
    }
    // Needs two suffixes or more, and comes after the loop because the comparison expects
    // normalised text. If the reduction fails, the full list stays in use, so the result is not
    // checked.
    if (be->be_suffix[1]) reduceSuffixes(be);
  }
  return 0;
}

// Last checks on settings that depend on each other. With a result of 0 the run may go on;
// otherwise the back ends are closed and 10 is returned, whatever the first code was.
int checkVariableDependencies(int rc, be_callers caller) {
  // Equal ports matter in SSL mode alone: with 636 for both, the server gives up secure
  // connections and goes to configuration-only mode, while a tool fails.
  if (gSocketConfig.securityMode == SOCKET_SECURITY_SSL &&
      gSocketConfig.port == gSocketConfig.securePort) {
    hostrt::messageInt(0, 8, 11, gSocketConfig.port);
    if (isServer(caller)) {
      gSocketConfig.securityMode = SOCKET_SECURITY_NONE;
      g_safe_mode = 1;
      hostrt::message(28, 1, 24);
    } else {
      rc = 1;
    }
  }
  // BE_CALLER_OTHER reaches this block even after an earlier error, the server just with rc 0.
  // Configuration-only mode skips it for both.
  if ((caller == BE_CALLER_SERVER || caller == BE_CALLER_OTHER) && !g_safe_mode &&
      (rc == 0 || caller == BE_CALLER_OTHER)) {
    if (g_overrideServerID && *g_overrideServerID) {
      free(g_serverId);
      // The override applies to this run; it is not written to the configuration.
      g_serverId = strdup(g_overrideServerID);
    } else if (!g_serverId || !*g_serverId) {
      free(g_serverId);
      g_serverId = createUuidStr();
      _Backend* holder = select_backend("cn=configuration");
      if (!g_serverId) {
        rc = 1;
      } else if (!holder || !holder->be_modify) {
        // Until a back end keeps the configuration entry the identifier
        // lives for this run only.
        HRT_ERROR("checkVariableDependencies: no back end holds cn=configuration; the server "
                  "identifier %s is not stored\n",
                  g_serverId);
      } else {
        // The length counts the terminating zero too: an identifier of 36 characters gives 37.
        struct berval value = {static_cast<ber_len_t>(strlen(g_serverId) + 1), g_serverId};
        struct berval* values[] = {&value, nullptr};
        char type[] = "orv-slapdServerId";
        LDAPMod mod{};
        mod.mod_op = LDAP_MOD_ADD | LDAP_MOD_BVALUES;
        mod.mod_type = type;
        mod.mod_bvalues = values;
        LDAPMod* mods[] = {&mod, nullptr};
        slapi_pblock* pb = slapi_modify_internal("cn=configuration", mods, nullptr, 0);
        if (!pb) {
          rc = 1;
        } else {
          // Starting from 1 makes the write count as failed if the block yields no result.
          int result = 1;
          slapi_pblock_get_int(pb, SLAPI_PLUGIN_INTOP_RESULT, &result);
          rc = result;
          slapi_pblock_destroy(pb);
        }
      }
    }
  }
  if (rc == 0) {
    // This is where the match that updateGlobals reported as 68 gets its message. It switches to
    // configuration-only mode and still returns 0.
    for (_MasterSrvInfo* s = g_masterSrvInfoList; s; s = s->next)
      if (s->dn && adminDn && strcasecmp(s->dn, adminDn) == 0) {
        hostrt::message(5, 2, 9);
        setSafeMode();
      }
    return 0;
  }
  for (_Backend* be = g_backends; be; be = be->be_next) {
    // Back ends of type "ldbm" and those without a close function are passed over.
    if (be->be_type && strcmp(be->be_type, "ldbm") == 0) continue;
    if (!be->be_close) continue;
    // The back end is made the thread's current one before its own close function runs.
    slapi_set_thread_backend(be);
    be->be_close(be);
  }
  HRT_ERROR("At least one backend failed to configure \n");
  setAuditDn();
  return 10;
}

void configGPBlock() {
  // The back-end list and the extended operations are shared with the globals, while the
  // administrator's DN is a separate copy. A later change of adminDn therefore does not show here
  // until this runs again.
  slapi_global.backends = g_backends;
  free(slapi_global.adminDn);
  slapi_global.adminDn = adminDn ? strdup(adminDn) : nullptr;
  slapi_global.extendedOps = pGExtendedOps;
  setAuditDn();
}

// Runs the whole reading: open, read, normalise, release the handle, check, publish. Normalising
// comes before the checks because they compare DNs, and configGPBlock comes last so that it copies
// the final values. A nonzero result means the settings must not be used to start.
int read_config32(int mode, int skipFinish, be_callers caller) {
  _CFG* h = nullptr;
  int rc = init_readConfig(&h);
  if (rc != 0) {
    // The handle is null when cfg_init itself failed; then there is nothing to unbind.
    if (h) {
      cfg_unbind(h);
      setAuditDn();
    }
    return rc;
  }
  rc = read_mainConfig(h, mode, skipFinish, caller);
  if (rc == 0) {
    int upd = updateGlobals();
    if (upd == 68) {
      // Reported with its message by checkVariableDependencies.
    } else {
      rc = upd;
    }
  }
  if (rc == 0) rc = normalize_suffixes();
  // A proxy record reads the rest of its configuration through the handle
  // later: it keeps the handle bound.
  bool kept = false;
  for (_Backend* be = g_backends; be; be = be->be_next)
    kept = kept || (be->be_type && strcmp(be->be_type, "proxy") == 0 && be->be_private == h);
  // Runs after failed reads as well, so the handle is released unless a proxy record holds it. A
  // failing unbind is logged and does not change the result.
  if (!kept && cfg_unbind(h) != 0) HRT_ERROR("cfg_unbind failed\n");
  if (rc != 0) {
    HRT_ERROR("An error occured during Cfg parsing. Server will not start rc = %d \n", rc);
    setAuditDn();
    return rc;
  }
  // rc is 0 at this point, since errors have returned above.
  rc = checkVariableDependencies(0, caller);
  if (rc != 0) return rc;
  configGPBlock();
  return 0;
}
