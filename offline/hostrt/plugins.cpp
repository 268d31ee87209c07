// Plug-in registration of the reader: plug-in lines of back-end entries
// and, in the server's mode, the logon, event-notification, transaction
// and replication extended-operation plug-ins.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"
#include "platform/host/include/srv_globals.h"
#include "support/include/debuglog.h"

extern "C" {
// The three plug-in slots hold what the init functions below create; a filled slot makes a second
// attempt end with 90.
Slapi_Plugin* pENPlugin = nullptr;
Slapi_Plugin* pTransPlugin = nullptr;
Slapi_Plugin* pReplExOpPlugin = nullptr;
// Becomes 1 when processPlugin has put an audit plug-in into audit_backend.
int audit_plugged_in = 0;
// While these are null, the built-in identifiers are used.
char* g_pEventRegOID_value = nullptr;
char* g_pEventUnregOID_value = nullptr;
}

namespace {

const char kEventRegOid[] = "1.3.6.1.4.1.32473.1.12.1";
const char kEventUnregOid[] = "1.3.6.1.4.1.32473.1.12.3";
// Registered by initEventNotificationPlugin alone; the plug-in made for a single back end gets
// just the other two event identifiers.
const char kEventExtraOid[] = "1.3.6.1.4.1.32473.1.12.31";
const char kTxnStartOid[] = "1.3.6.1.4.1.32473.1.12.5";
const char kTxnEndOid[] = "1.3.6.1.4.1.32473.1.12.6";

const char* eventRegOid() {
  // The global points to a text pointer, so both levels are tested before the text is used.
  return g_pEventRegOID && *g_pEventRegOID ? *g_pEventRegOID : kEventRegOid;
}
const char* eventUnregOid() {
  return g_pEventUnregOID && *g_pEventUnregOID ? *g_pEventUnregOID : kEventUnregOid;
}

// newPlugin with copies of the arguments (freed afterwards); null when a
// copy cannot be made or the plug-in cannot be created.
Slapi_Plugin* makePlugin(int type, const char* lib, const char* init,
                         std::initializer_list<const char*> args, bool* noMemory = nullptr) {
  std::vector<char*> argv;
  bool ok = true;
  for (const char* a : args) {
    // A null argument, such as an unset digest realm, becomes empty text so that the arguments
    // after it keep their positions.
    char* c = strdup(a ? a : "");
    if (!c) ok = false;
    argv.push_back(c);
  }
  // The array ends with a null that the count leaves out: two identifiers give a count of 2 and
  // three array elements.
  argv.push_back(nullptr);
  Slapi_Plugin* p = nullptr;
  if (ok)
    p = newPlugin(type, lib, init, static_cast<int>(args.size()), argv.data());
  else if (noMemory)
    *noMemory = true;
  // This also runs when a copy failed; free accepts the null left in its place.
  for (char* c : argv) free(c);
  return p;
}

// A stand-alone extended operation kept in *slot. 90 when one of that kind
// exists already, 80 when it cannot be made.
int standaloneExtOp(Slapi_Plugin** slot, const char* lib, const char* init,
                    std::initializer_list<const char*> args) {
  // With g_srvType 0 nothing is made and the caller sees success.
  if (g_srvType == 0) return 0;
  if (*slot) return 90;
  *slot = makePlugin(SLAPI_PLUGIN_EXTENDEDOP, lib, init, args);
  if (!*slot) return 80;
  // The null back end ties the operation to the process-wide list instead of one back end.
  return newExtendedOp(nullptr, pGExtendedOps, *slot, 0);
}

}  // namespace

extern "C" {
char** g_pEventRegOID = &g_pEventRegOID_value;
char** g_pEventUnregOID = &g_pEventUnregOID_value;
}

int initEventNotificationPlugin() {
  return standaloneExtOp(&pENPlugin, "libnotify.so", "EventInit",
                         {eventRegOid(), eventUnregOid(), kEventExtraOid});
}

int initTransactionPlugin() {
  return standaloneExtOp(&pTransPlugin, "libtxnext.so", "tranExtOpInit", {kTxnStartOid, kTxnEndOid});
}

int initReplExOpPlugin() {
  return standaloneExtOp(&pReplExOpPlugin, "libreplica.so", "replExOpInit", {});
}

// Puts the event plug-in (0) or the transaction plug-in (1) into one back end. It makes a new
// plug-in per call and leaves the slots alone, so several back ends can have their own and the
// stand-alone ones do not stand in the way.
int initInsertGlobalPlugin(_Backend* be, int which) {
  if (g_srvType == 0) return which > 1 ? 1 : 0;
  Slapi_Plugin* p = nullptr;
  if (which == 0)
    p = makePlugin(SLAPI_PLUGIN_EXTENDEDOP, "libnotify.so", "EventInit",
                   {eventRegOid(), eventUnregOid()});
  else if (which == 1)
    p = makePlugin(SLAPI_PLUGIN_EXTENDEDOP, "libtxnext.so", "tranExtOpInit",
                   {kTxnStartOid, kTxnEndOid});
  else
    return 1;
  if (!p) return 80;
  int rc = insertPlugin(be, p);
  // After a successful insert the back end holds the plug-in; a refused one still belongs to this
  // function and is freed.
  if (rc != 0) slapi_plugin_free(p);
  return rc;
}

// Adds the logon plug-ins in a fixed order: CRAM, digest, Kerberos. The first failure stops the
// chain and its code is returned: 90 when one of the first two cannot be created, 80 for Kerberos,
// otherwise what insertPlugin gave.
int initLogonPlugins(_CFG*, int krbIdentityMap, int krbEnabled, char* digestRealm,
                     char* digestAttr, char* digestAdminUser, _Backend* be) {
  auto insert = [be](Slapi_Plugin* p, int missing) {
    if (!p) return missing;
    int rc = insertPlugin(be, p);
    if (rc != 0) slapi_plugin_free(p);
    return rc;
  };
  int rc = 0;
  if (!ldap_chkenv("SLAPD_NO_CRAM"))
    // The DIGEST-MD5 settings map CRAM-MD5 names sent without a bind DN.
    rc = insert(makePlugin(SLAPI_PLUGIN_PREOPERATION, "libsasldefault.so", "DSPInit",
                           {digestRealm, digestAttr, digestAdminUser}),
                90);
  if (rc == 0 && !ldap_chkenv("SLAPD_NO_DIGEST"))
    rc = insert(makePlugin(SLAPI_PLUGIN_PREOPERATION, "libsasldigest.so", "DigestInit",
                           {digestRealm, digestAttr, digestAdminUser}),
                90);
  if (rc == 0 && krbEnabled) {
    const char* realm = g_pKrbRealm && *g_pKrbRealm ? *g_pKrbRealm : "";
    const char* krbAdmin = g_pKrbAdminDn && *g_pKrbAdminDn ? *g_pKrbAdminDn : "";
    // With identity mapping the plug-in receives four arguments instead of three.
    Slapi_Plugin* p =
        krbIdentityMap
            ? makePlugin(SLAPI_PLUGIN_PREOPERATION, "libkrbauth.so", "krbInit",
                         {realm, krbAdmin, adminDn, ""})
            : makePlugin(SLAPI_PLUGIN_PREOPERATION, "libkrbauth.so", "krbInit",
                         {realm, krbAdmin, adminDn});
    rc = insert(p, 80);
  }
  return rc;
}

// Handles one plug-in line already split into words: type, library, init function, then optional
// arguments. Returns 1 for a bad line, 90 when the library name cannot be copied, 80 when the
// plug-in cannot be created, and otherwise the result of the insert or assign step.
int processPlugin(_Backend* be, int argc, char** argv) {
  static const struct {
    const char* word;
    int type;
  } kTypes[] = {{"database", SLAPI_PLUGIN_DATABASE},         {"extendedop", SLAPI_PLUGIN_EXTENDEDOP},
                {"preoperation", SLAPI_PLUGIN_PREOPERATION}, {"postoperation", SLAPI_PLUGIN_POSTOPERATION},
                {"audit", SLAPI_PLUGIN_AUDIT},               {"replication", SLAPI_PLUGIN_REPLICATION}};
  // Zero marks a word not in the table; the comparison ignores case.
  int type = 0;
  for (const auto& t : kTypes)
    if (argc > 0 && strcasecmp(argv[0], t.word) == 0) type = t.type;
  if (type == 0 || argc < 3) {
    HRT_TRACE("Plugin type is in error\n");
    return 1;
  }
  char* lib = strdup(argv[1]);
  if (!lib) return 90;
  // Five words give two arguments starting at argv + 3; three words give none and a null array.
  int nargs = argc - 3 < 1 ? 0 : argc - 3;
  Slapi_Plugin* p = newPlugin(type, lib, argv[2], nargs, nargs ? argv + 3 : nullptr);
  int rc = 0;
  if (!p) {
    rc = 80;
  } else if (type == SLAPI_PLUGIN_AUDIT) {
    // An audit plug-in goes to the shared audit_backend, whichever back end was passed in.
    rc = insertAuditPlugin(audit_backend, p);
    if (rc == 0)
      audit_plugged_in = 1;
    else
      slapi_plugin_free(p);
  } else {
    if (type == SLAPI_PLUGIN_EXTENDEDOP) newExtendedOp(be, pGExtendedOps, p, 0);
    rc = insertPlugin(be, p);
    if (rc != 0) {
      HRT_TRACE("insert Plugins failed\n");
      slapi_plugin_free(p);
    } else if (type == SLAPI_PLUGIN_DATABASE) {
      // The back end's init is called just after its functions have been assigned. If assigning
      // fails, the plug-in is already in the back end's list and is therefore not freed here.
      if (assignBackendFuncs(be) != 0) {
        HRT_TRACE("assignBackendFuncs failed\n");
        rc = 1;
      } else {
        callBackendInit(be);
      }
    } else if (type == SLAPI_PLUGIN_REPLICATION) {
      rc = assignReplicationFuncs(be);
    }
  }
  free(lib);
  return rc;
}

// Copies the process-wide settings into a back-end record. The old root DN and password are freed
// first, so both fields must be null or own heap text. The master list is shared, not copied, and
// must outlive the record. A failed plug-in insert does not change the result, which is 0.
int initNewBackendVariablesFromGlobals(_Backend* be, char** masterList, int mode,
                                       int eventEnabled, int tranEnabled, be_callers caller) {
  be->be_pw_encoding = g_pw_encoding_format;
  free(be->be_root_dn);
  be->be_root_dn = adminDn ? strdup(adminDn) : nullptr;
  hostrt::freeSecret(be->be_root_pw);
  be->be_root_pw = adminPw ? strdup(adminPw) : nullptr;
  // A nonzero mode other than 1 also marks server mode, but the plug-ins below need exactly 1.
  be->be_server_mode = mode != 0;
  be->be_caller = caller;
  be->be_size_limit = defsize;
  be->be_time_limit = deftime;
  be->be_master_list = masterList;
  if (mode == 1 && g_srvType != 0) {
    if (eventEnabled == 1) initInsertGlobalPlugin(be, 0);
    if (tranEnabled == 1) initInsertGlobalPlugin(be, 1);
  }
  return 0;
}
