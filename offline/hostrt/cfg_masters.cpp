// The servers that may send updates: the replica's master or peer and the
// suppliers, each a record at the front of g_masterSrvInfoList.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/cfg_readers.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"

extern "C" {
char* masterSrv = nullptr;
char* masterSrvPw = nullptr;
}

namespace {

const char kReportDn[] = "CN=MASTER SERVER,CN=CONFIGURATION";

void freeRecord(_MasterSrvInfo* r) {
  if (!r) return;
  free(r->dn);
  hostrt::freeSecret(r->pw);
  charray_free(r->subtrees);
  free(r->referral);
  free(r);
}

int masterAttribute(_MasterSrvInfo* r, bool supplier, const char* entryDn, const char* name,
                    char** values) {
  using hostrt::isAttr;
  if (isAttr(name, "objectclass") || isAttr(name, "cn")) return 0;
  const char* first = values ? values[0] : nullptr;
  if (isAttr(name, "orv-slapdMigrationInfo") && !supplier) return 0;
  if (isAttr(name, "orv-slapdPeerDN") || isAttr(name, "orv-slapdMasterDN")) {
    if (!first) return 0;
    free(r->dn);
    r->dn = nullptr;
    int rc = getConfigFileDN(first, &r->dn, NORMALIZE_LIGHT);
    if (supplier && rc == 0) {
      free(masterSrv);
      masterSrv = nullptr;
      rc = getConfigFileDN(first, &masterSrv, NORMALIZE_LIGHT);
    }
    return rc;
  }
  if (isAttr(name, "orv-slapdPeerPW") || isAttr(name, "orv-slapdMasterPW")) {
    if (!first) return 0;
    HRT_TRACE("getMasterServerInfo: %s *****\n", name);
    hostrt::freeSecret(r->pw);
    r->pw = nullptr;
    int rc = decodePW(&r->pw, first);
    if (supplier && rc == 0) {
      hostrt::freeSecret(masterSrvPw);
      masterSrvPw = nullptr;
      rc = decodePW(&masterSrvPw, first);
    }
    return rc;
  }
  if (isAttr(name, "orv-slapdMasterReferral")) {
    if (!first) return 0;
    free(r->referral);
    r->referral = strdup(first);
    return r->referral ? 0 : 90;
  }
  if (isAttr(name, "orv-slapdReplicaSubtree")) {
    if (!supplier) {
      HRT_ERROR("Error - getMasterServerInfo: orv-slapdReplication entry must not contain a "
                "subtree attribute\n");
      return 1;
    }
    for (char** v = values; v && *v; ++v) {
      char* dn = nullptr;
      int rc = getConfigFileDN(*v, &dn, NORMALIZE_LIGHT_RDN);
      if (rc != 0) return rc;
      if (charray_add(&r->subtrees, dn) != 0) {
        free(dn);
        return 90;
      }
    }
    return 0;
  }
  hostrt::message(0, 4, 103, name, entryDn);
  return 0;
}

// Reads one entry into a new record; *out is null on failure.
int readMaster(_CFG* h, CFGMessage* entry, bool supplier, _MasterSrvInfo** out) {
  *out = nullptr;
  char* dn = cfg_get_dn(h, entry);
  if (!dn) return 90;
  auto* r = static_cast<_MasterSrvInfo*>(calloc(1, sizeof(_MasterSrvInfo)));
  int rc = r ? 0 : 90;
  if (rc == 0)
    rc = hostrt::walkAttributes(h, entry, [&](const char* name, char** values) {
      return masterAttribute(r, supplier, dn, name, values);
    });
  cfg_memfree(dn);
  if (rc != 0)
    freeRecord(r);
  else
    *out = r;
  return rc;
}

void pushFront(_MasterSrvInfo* r) {
  r->next = g_masterSrvInfoList;
  g_masterSrvInfoList = r;
}

}  // namespace

int getMasterServerInfo(_CFG* h, int /*krbEnabled*/, char** /*holder*/) {
  CFGMessage* result = nullptr;
  int rc = cfg_search_s(h, "CN=CONFIGURATION", CFG_SCOPE_SUBTREE,
                        "objectclass=orv-slapdReplication", nullptr, 0, &result);
  if (rc == 0) {
    CFGMessage* entry = cfg_first_entry(h, result);
    if (!entry) {
      rc = 32;
    } else {
      _MasterSrvInfo* r = nullptr;
      rc = readMaster(h, entry, false, &r);
      if (rc == 0 && r && r->dn)
        pushFront(r);
      else if (r)
        freeRecord(r);
    }
  }
  cfg_msgfree(result);
  result = nullptr;
  if (rc == 0 || rc == 32) {
    rc = cfg_search_s(h, "CN=CONFIGURATION", CFG_SCOPE_SUBTREE, "objectclass=orv-slapdSupplier",
                      nullptr, 0, &result);
    if (rc == 32 || (rc == 0 && cfg_count_entries(h, result) <= 0)) {
      cfg_msgfree(result);
      dumpMasterSrvInfo();
      return 0;
    }
    for (CFGMessage* entry = rc == 0 ? cfg_first_entry(h, result) : nullptr; entry && rc == 0;
         entry = cfg_next_entry(h, entry)) {
      _MasterSrvInfo* r = nullptr;
      rc = readMaster(h, entry, true, &r);
      if (rc != 0) break;
      for (_MasterSrvInfo* m = g_masterSrvInfoList; m && rc == 0; m = m->next)
        if (m->dn && m->pw && r->pw && r->dn && strcasecmp(m->dn, r->dn) == 0 &&
            strcasecmp(m->pw, r->pw) != 0) {
          HRT_ERROR("Error - getMasterServerInfo: orv-slapdMasterDn=%s cannot be defined with a "
                    "different password\n",
                    r->dn);
          rc = 53;
        }
      if (rc != 0) {
        freeRecord(r);
        break;
      }
      pushFront(r);
    }
  }
  cfg_msgfree(result);
  if (rc != 0) {
    hostrt::message(0, 4, 101, kReportDn);
    cfg_perror(h, kReportDn);
  }
  dumpMasterSrvInfo();
  return rc;
}
