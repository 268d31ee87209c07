/*
 * changelog_plugin.cpp - libchangelog's start-up, its change writers and
 * the guards of the change-log back end.
 *
 * The host calls CLInit when it loads the plug-in line "preoperation
 * libchangelog.so CLInit <suffix>" and CLStartFn for every back end that
 * starts. Each start puts the CL_ writers into the started back end's
 * change-writer table and keeps the writers it displaced for that back
 * end alone, so that a writer always passes the change on to the writer
 * its own back end had. The first start of the change-log back end
 * creates clInfo, reads the counters and adds the root entry.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <map>
#include <new>
#include <mutex>

#include "platform/host/include/srvutil.h"
#include "plugins/changelog/changelog.h"
#include "trace/include/traceapi.h"

namespace changelog {

cl_info* clInfo = nullptr;

namespace {

const unsigned long kRecordWord = 0x03400000;
const unsigned long kDebugLevel = 0xC80E0000;

char* g_suffix = nullptr;

// The writers a start displaced, per back end.
struct Kept {
  SlapiFunc add = nullptr, del = nullptr, mod = nullptr, modrdn = nullptr;
};
std::mutex g_keptMutex;
std::map<_Backend*, Kept> g_kept;

using DnEntryWriter = int (*)(_Backend*, Connection*, Operation*, const char*, entry*);
using ModifyWriter = int (*)(_Backend*, Connection*, Operation*, const char*, LDAPMod*, entry*);
using ModRdnWriter = int (*)(_Backend*, Connection*, Operation*, const char*, int, const char*, const char*,
                             const char*, entry*);

template <typename F>
SlapiFunc slot(F f) {
  return reinterpret_cast<SlapiFunc>(reinterpret_cast<void*>(f));
}

template <typename F>
F writer(SlapiFunc f) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(f));
}

Kept keptFor(_Backend* be) {
  std::lock_guard<std::mutex> lock(g_keptMutex);
  auto it = g_kept.find(be);
  return it == g_kept.end() ? Kept{} : it->second;
}

bool isOwnWriter(SlapiFunc f) {
  return f == slot(CL_AddAddChangeEntry) || f == slot(ST_AddAddChangeEntry) ||
         f == slot(ST_AddAddChangeEntryNoCheck);
}

// Whether a DN names the change log's root entry (both compared in their
// normal form: the stores pass normalised DNs, the suffix is as
// configured).
bool isRoot(const char* dn) {
  if (!dn || !g_suffix) return false;
  char* a = slapi_dn_normalize_v3(dn);
  char* b = slapi_dn_normalize_v3(g_suffix);
  const bool same = a && b && strcasecmp(a, b) == 0;
  free(a);
  free(b);
  return same;
}

// The change goes into the log when no entry is given or the entry's
// selector asks for it; nothing in the system sets the selector, so its
// initial 0 asks for it as 1 does.
bool selected(const entry* e) { return !e || e->e_changelog_selector == 0 || e->e_changelog_selector == 1; }

// One change written to the log with the member's host function, then
// passed on to the kept writer. write(number) returns the host's result.
template <typename Write, typename PassOn>
int logChange(const char* member, const char* what, const entry* e, Write write, PassOn passOn) {
  if (!selected(e) || !clInfo) return passOn();
  ckEntryStatus();
  int rc = 0;
  for (int attempt = 1;; ++attempt) {
    char* number = getSetChNumber();
    if (!number) return 90;
    rc = write(number);
    clInfo->lockClass();
    clInfo->endWrite(atoi(number));
    clInfo->unlockClass();
    free(number);
    if (rc != 68) break;
    if (attempt >= CL_RETRY_ATTEMPTS) {
      debug("%s: change numbers stay taken after %d attempts\n", member, attempt);
      break;
    }
    debug("%s: Sleeping before trying %s again\n", member, what);
    usleep(CL_RETRY_PAUSE_MS * 1000);
  }
  // The number taken is not given back; the counters stay as they are.
  if (rc) return rc;
  slapi_sendchangenotification(g_suffix, 4);
  rc = passOn();
  incrCounters();
  return rc;
}

}  // namespace

const char* suffix() { return g_suffix; }

void resetForTests() {
  free(g_suffix);
  g_suffix = nullptr;
  delete clInfo;
  clInfo = nullptr;
  std::lock_guard<std::mutex> lock(g_keptMutex);
  g_kept.clear();
}

void debug(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  ldtr_formater_global(kRecordWord).debug(kDebugLevel, "%s", text);
}

}  // namespace changelog

using namespace changelog;

extern "C" {

int CLInit(slapi_pblock* pb) {
  int argc = 0;
  char** argv = nullptr;
  if (slapi_pblock_get(pb, SLAPI_PLUGIN_ARGC, &argc) != 0 || slapi_pblock_get(pb, SLAPI_PLUGIN_ARGV, &argv) != 0) {
    debug("CLinit couldn't get init args\n");
    return -1;
  }
  if (argc < 1 || !argv || !argv[0]) {
    debug("CLInit needs at least one arguments: suffix\n");
    return -1;
  }
  if (slapi_pblock_set(pb, SLAPI_PLUGIN_START_FN, reinterpret_cast<void*>(CLStartFn)) != 0) {
    debug("CLinit: failed to init funcs\n");
    return -1;
  }
  // Each back end's line loads the same library: the suffix is kept once.
  if (!g_suffix && !(g_suffix = slapi_ch_strdup(argv[0]))) {
    debug("CLInit: failed to dup suffix\n");
    return -1;
  }
  return 0;
}

int CLStartFn(slapi_pblock* pb) {
  _Backend* be = nullptr;
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0 || !be) {
    debug("CLStartFn: Could not get backend\n");
    return -1;
  }
  ReplInfoCB* r = be->be_replInfoCB;
  if (!r) return -1;
  // Chain in front of the back end's writers; a second start of the same
  // back end finds its own writers there and keeps what it kept.
  if (r->addAddChangeEntry && !isOwnWriter(r->addAddChangeEntry)) {
    std::lock_guard<std::mutex> lock(g_keptMutex);
    g_kept[be] = Kept{r->addAddChangeEntry, r->addDeleteChangeEntry, r->addModifyChangeEntry, r->addModRdnChangeEntry};
  }
  r->addAddChangeEntry = slot(CL_AddAddChangeEntry);
  r->addDeleteChangeEntry = slot(CL_AddDeleteChangeEntry);
  r->addModifyChangeEntry = slot(CL_AddModifyChangeEntry);
  r->addModRdnChangeEntry = slot(CL_AddModRdnChangeEntry);

  _Backend* clBe = slapi_cl_get_be(g_suffix);
  if (!clBe) {
    debug("CLStartFn: can't get suffix\n");
    return -1;
  }
  slapi_pblock* clPb = clBe->be_pb;
  cl_info* found = nullptr;
  if (slapi_pblock_get(clPb, SLAPI_CL_INFO, &found) != 0) {
    debug("CLStartFn: couldn't get clInfo struct\n");
    return -1;
  }
  int maxEntries = 0, maxAge = 0;
  if (slapi_pblock_get(clPb, SLAPI_CL_MAX_ENTRIES, &maxEntries) != 0) {
    debug("CLStartFn: couldn't get num ents\n");
    return -1;
  }
  if (slapi_pblock_get(clPb, SLAPI_CL_MAX_AGE, &maxAge) != 0) {
    debug("CLStartFn: couldn't get change log age value\n");
    return -1;
  }
  if (maxEntries < 0) maxEntries = 0;
  if (maxAge < 0) maxAge = 0;
  if (slapi_pblock_set(clPb, SLAPI_CL_CLEANUP_FN, maxAge > 0 ? reinterpret_cast<void*>(CLCleanup) : nullptr) != 0)
    return -1;
  if (be != clBe) return 0;

  if (found) {
    clInfo = found;
    r->addDeleteChangeEntry = slot(ST_AddDeleteChangeEntry);
    r->addModifyChangeEntry = slot(ST_AddModifyChangeEntry);
    r->addModRdnChangeEntry = slot(ST_AddModRdnChangeEntry);
    r->addAddChangeEntry = slot(ST_AddAddChangeEntry);
    return 0;
  }
  auto* info = new (std::nothrow) cl_info;
  if (!info) return -1;
  info->putBackend(clBe);
  info->putMaxEntries(maxEntries);
  info->putMaxAge(maxAge);
  if (slapi_pblock_set(clPb, SLAPI_CL_INFO, info) != 0) {
    delete info;
    return -1;
  }
  clInfo = info;
  r->addDeleteChangeEntry = slot(ST_AddDeleteChangeEntry);
  r->addModifyChangeEntry = slot(ST_AddModifyChangeEntry);
  r->addModRdnChangeEntry = slot(ST_AddModRdnChangeEntry);
  if (int rc = info->initChangeNumbers()) return rc;
  slapi_register_changelog_suffix(g_suffix, clBe);
  r->addAddChangeEntry = slot(ST_AddAddChangeEntryNoCheck);
  int rc = addCLRootEntry();
  r->addAddChangeEntry = slot(ST_AddAddChangeEntry);
  if (rc != 0 && rc != 68) return rc;
  return 0;
}

int CL_AddAddChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e) {
  auto next = writer<DnEntryWriter>(keptFor(be).add);
  auto passOn = [&] { return next ? next(be, conn, op, dn, e) : 0; };
  if (!e) return passOn();
  return logChange("CL_AddAddChangeEntry", "add", e,
                   [&](const char* n) { return slapi_add_to_changelog(e, g_suffix, n, op); }, passOn);
}

int CL_AddDeleteChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, entry* e) {
  auto next = writer<DnEntryWriter>(keptFor(be).del);
  auto passOn = [&] { return next ? next(be, conn, op, dn, e) : 0; };
  const char* target = e && e->e_dn ? e->e_dn : dn;
  return logChange("CL_AddDeleteChangeEntry", "delete", e,
                   [&](const char* n) { return slapi_delete_changelog(target, g_suffix, n, op); }, passOn);
}

int CL_AddModifyChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, LDAPMod* mods,
                            entry* e) {
  auto next = writer<ModifyWriter>(keptFor(be).mod);
  auto passOn = [&] { return next ? next(be, conn, op, dn, mods, e) : 0; };
  const char* target = e && e->e_dn ? e->e_dn : dn;
  return logChange("CL_AddModifyChangeEntr", "modify", e,
                   [&](const char* n) { return slapi_modify_changelog(target, mods, g_suffix, n, op); }, passOn);
}

int CL_AddModRdnChangeEntry(_Backend* be, Connection* conn, Operation* op, const char* dn, int deleteOldRdn,
                            const char* newRdn, const char* other, const char* newSuperior, entry* e) {
  auto next = writer<ModRdnWriter>(keptFor(be).modrdn);
  auto passOn = [&] { return next ? next(be, conn, op, dn, deleteOldRdn, newRdn, other, newSuperior, e) : 0; };
  return logChange("CL_AddModRdnChangeEntry", "modrdn", e,
                   [&](const char* n) {
                     return slapi_modifyrdn_changelog(dn, newRdn, deleteOldRdn, newSuperior, g_suffix, n, op);
                   },
                   passOn);
}

int ST_AddAddChangeEntry(_Backend*, Connection*, Operation*, const char* dn, entry*) { return isRoot(dn) ? 92 : 0; }

int ST_AddDeleteChangeEntry(_Backend*, Connection*, Operation*, const char* dn, entry*) {
  return isRoot(dn) ? 92 : 0;
}

int ST_AddModRdnChangeEntry(_Backend*, Connection*, Operation*, const char* dn, int, const char*, const char*,
                            const char*, entry*) {
  return isRoot(dn) ? 92 : 0;
}

int ST_AddModifyChangeEntry(_Backend*, Connection*, Operation*, const char* dn, LDAPMod* mods, entry*) {
  if (!mods || !isRoot(dn)) return 0;
  for (LDAPMod* m = mods; m; m = m->mod_next) {
    const int kind = m->mod_op & ~LDAP_MOD_BVALUES;
    if (!m->mod_type || strcasecmp(m->mod_type, "objectclass") != 0 || (kind != 0 && kind != 2)) continue;
    bool found = false;
    if (m->mod_op & LDAP_MOD_BVALUES) {
      for (berval** v = m->mod_bvalues; v && *v && !found; ++v)
        found = (*v)->bv_val && strncasecmp((*v)->bv_val, "orv-replicationContext", (*v)->bv_len) == 0 &&
                (*v)->bv_len == strlen("orv-replicationContext");
    } else {
      for (char** v = m->mod_values; v && *v && !found; ++v) found = strcasecmp(*v, "orv-replicationContext") == 0;
    }
    if (found) {
      debug("ST_AddModifyChangeEntry:modify add/replace with a orv-replicationContext is not allowed!\n");
      return 92;
    }
  }
  return 0;
}

int ST_AddAddChangeEntryNoCheck(_Backend*, Connection*, Operation*, const char*, entry*) { return 0; }

int addCLRootEntry(void) {
  char* attrs[] = {const_cast<char*>("cn"), nullptr};
  slapi_pblock* found = slapi_search_internal(g_suffix, 0, "(objectclass=LDAPSERVER)", nullptr, attrs, 0);
  int entries = 0;
  if (found) {
    slapi_pblock_get(found, SLAPI_NENTRIES, &entries);
    slapi_free_search_results_internal(found);
    slapi_pblock_destroy(found);
  }
  if (entries > 0) return 0;
  // "group:cn=Anybody" is the empty access list: it grants nobody
  // anything, so only administrators read the log.
  char* classes[] = {const_cast<char*>("top"), const_cast<char*>("LDAPServer"), nullptr};
  char* cn[] = {const_cast<char*>("changelog"), nullptr};
  char* acl[] = {const_cast<char*>("group:cn=Anybody"), nullptr};
  LDAPMod mods[3] = {};
  mods[0].mod_op = LDAP_MOD_ADD;
  mods[0].mod_type = const_cast<char*>("objectclass");
  mods[0].mod_values = classes;
  mods[1].mod_op = LDAP_MOD_ADD;
  mods[1].mod_type = const_cast<char*>("cn");
  mods[1].mod_values = cn;
  mods[2].mod_op = LDAP_MOD_ADD;
  mods[2].mod_type = const_cast<char*>("aclentry");
  mods[2].mod_values = acl;
  LDAPMod* list[] = {&mods[0], &mods[1], &mods[2], nullptr};
  slapi_pblock* res = slapi_add_internal(g_suffix, list, nullptr, 0);
  if (!res) return 90;
  int rc = 80;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_destroy(res);
  if (rc != 0 && rc != 68) debug("addCLRootEntry: adding %s failed, rc=%d\n", g_suffix, rc);
  return rc;
}

void ckEntryStatus(void) {
  if (!clInfo) return;
  clInfo->lockClass();
  const int entries = clInfo->getNumEntries();
  clInfo->unlockClass();
  const int max = clInfo->getMaxEntries();
  if (entries && max && entries >= max) getUnderMaxEntries(entries - max + 1);
}

char* getSetChNumber(void) {
  if (!clInfo) return nullptr;
  clInfo->lockClass();
  char* text = clInfo->getChNumber();
  if (text) {
    clInfo->beginWrite(static_cast<int>(clInfo->getChNumberl()));
    clInfo->incrChNumber();
  }
  clInfo->unlockClass();
  return text;
}

void incrCounters(void) {
  if (!clInfo) return;
  clInfo->lockClass();
  clInfo->incrNumEntries();
  const int first = clInfo->getActualBeginChNum();
  slapi_update_changelog_counters(static_cast<int>(clInfo->getChNumberl()), first);
  debug("incrCounters: %d entries, next change number %ld\n", clInfo->getNumEntries(), clInfo->getChNumberl());
  clInfo->unlockClass();
}

}  // extern "C"
