// repl_filter.cpp - what one consumer gets of a change: the agreement's
// filter and the consumer's level take out attribute types, object-class
// values and request controls, and add the update-identification control.
//
// The filtered arrays borrow the record's modifications and controls
// (which the change-data cache owns, and hands to every agreement of the
// context at once); only the object-class modifications and the password
// modifications decoded for one consumer are copies of their own, marked
// in ro_owned_mods, and the two built controls belong to the record.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "client/include/ldap_controls.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "security/include/pwd_format.h"

using repl::debug;

namespace {

constexpr char kEntryUuid[] = "orv-entryuuid";
constexpr char kNoResolutionOid[] = "1.3.6.1.4.1.32473.1.10.27";
constexpr char kOpAttribOid[] = "1.3.6.1.4.1.32473.1.10.19";
constexpr char kUpdateIdOid[] = "1.3.6.1.4.1.32473.1.10.29";

bool inSet(const char* name, size_t len, ReplFilteredTypes* excluded, bool objectclass) {
  if (!name || !excluded) return false;
  std::string lower(name, len);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return objectclass ? excluded->includesObjectclass(lower.c_str()) : excluded->includesAttribute(lower.c_str());
}

// The update-identification control: "<server ID>:<change ID> ", the
// trailing blank part of the value.
LDAPControl* updateIdControl(const replOperation* ro) {
  char* text = nullptr;
  if (asprintf(&text, "%s:%ld ", ro->ro_server_id, static_cast<long>(ro->ro_id)) < 0) return nullptr;
  auto* c = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  if (c) c->ldctl_oid = strdup(kUpdateIdOid);
  if (!c || !c->ldctl_oid) {
    free(c);
    free(text);
    return nullptr;
  }
  c->ldctl_value.bv_val = text;
  c->ldctl_value.bv_len = strlen(text);
  c->ldctl_iscritical = 0;
  return c;
}

// The values of a modification copy that owns them (the array stays).
void freeOwnedValues(LDAPMod* m, bool counted) {
  for (size_t i = 0; m && m->mod_values && m->mod_values[i]; ++i) {
    if (counted) free(m->mod_bvalues[i]->bv_val);
    free(m->mod_values[i]);
  }
}

}  // namespace

void ReplFilteredTypes::display() const {
  debug("Unsupported objectclasses:\n");
  for (const auto& n : objectclasses_) debug("    %s\n", n.c_str());
  debug("Unsupported attributes:\n");
  for (const auto& n : attributes_) debug("    %s\n", n.c_str());
  debug("Unsupported controls:\n");
  for (const auto& n : controls_) debug("    %s\n", n.c_str());
}

bool is_filtered_attribute(const char* name, ReplFilteredTypes* excluded) {
  return name && inSet(name, strlen(name), excluded, false);
}

bool is_filtered_objectclass(const char* name, ReplFilteredTypes* excluded) {
  return name && inSet(name, strlen(name), excluded, true);
}

int apply_filter_controls(replOperation* ro, bool supportsControls, bool supportsResolution,
                          ReplFilteredTypes* excluded) {
  if (!ro->ro_controls) return 0;
  size_t n = 0;
  while (ro->ro_controls[n]) ++n;
  const size_t slots = n + (ro->ro_server_id ? 1 : 0) + 1;
  auto** out = static_cast<LDAPControl**>(calloc(slots, sizeof(LDAPControl*)));
  if (!out) {
    debug("Error - apply_filter_controls: allocation for array of controls failed\n");
    return 90;
  }
  size_t k = 0;
  out[k++] = ro->ro_controls[0];
  if (supportsControls) {
    if (ro->ro_server_id) {
      ro->ro_updateid_control = updateIdControl(ro);
      if (ro->ro_updateid_control)
        out[k++] = ro->ro_updateid_control;
      else
        debug("apply_filter_controls: the update identification control cannot be made\n");
    }
    for (size_t i = 1; i < n; ++i) {
      LDAPControl* c = ro->ro_controls[i];
      if (excluded && c->ldctl_oid && excluded->includesControl(c->ldctl_oid)) {
        debug("apply_filter_controls: excluded original server control %s\n", c->ldctl_oid);
        continue;
      }
      if (!supportsResolution && c->ldctl_oid && strcmp(c->ldctl_oid, kOpAttribOid) == 0) {
        if (ro->ro_truncated_control) ldap_control_free(ro->ro_truncated_control);
        ro->ro_truncated_control = truncate_control_data(c);
        if (!ro->ro_truncated_control) {
          debug("apply_filter_controls: the operational attribute control cannot be trimmed\n");
          continue;
        }
        out[k++] = ro->ro_truncated_control;
        continue;
      }
      out[k++] = c;
    }
  }
  ro->ro_filtered_controls = out;
  return 0;
}

int apply_filter_mods(replOperation* ro, ReplFilteredTypes* excluded) {
  if (!ro->ro_mods) return 0;
  size_t n = 0;
  while (ro->ro_mods[n]) ++n;
  auto** out = static_cast<LDAPMod**>(calloc(n + 1, sizeof(LDAPMod*)));
  auto* owned = static_cast<unsigned char*>(calloc(n + 1, 1));
  if (!out || !owned) {
    free(out);
    free(owned);
    return 90;
  }
  ro->ro_filtered_mods = out;
  ro->ro_owned_mods = owned;
  const bool filtering = ro->ro_flags != 0;
  size_t k = 0;
  for (size_t i = 0; i < n; ++i) {
    LDAPMod* m = ro->ro_mods[i];
    if (!m->mod_type || strcasecmp(m->mod_type, "objectclass") != 0) {
      if (filtering && is_filtered_attribute(m->mod_type, excluded)) continue;
      out[k++] = m;
      continue;
    }
    // An object-class modification: a copy with the values kept.
    const bool counted = (m->mod_op & LDAP_MOD_BVALUES) != 0;
    size_t values = 0;
    while (m->mod_values && m->mod_values[values]) ++values;
    auto* copy = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
    if (!copy) return 90;
    copy->mod_op = m->mod_op;
    copy->mod_type = m->mod_type;
    out[k] = copy;
    owned[k] = 1;
    ++k;
    if (!m->mod_values) continue;
    copy->mod_values = static_cast<char**>(calloc(values + 1, sizeof(char*)));
    if (!copy->mod_values) return 90;
    size_t kept = 0;
    for (size_t v = 0; v < values; ++v) {
      const bool drop = filtering && (counted ? inSet(m->mod_bvalues[v]->bv_val, m->mod_bvalues[v]->bv_len, excluded, true)
                                              : is_filtered_objectclass(m->mod_values[v], excluded));
      if (!drop) copy->mod_values[kept++] = m->mod_values[v];
    }
    if (kept == 0) {
      // Every value filtered out: an empty modification would take every
      // object class away at the consumer (a replace) or mean nothing.
      free(copy->mod_values);
      free(copy);
      --k;
      out[k] = nullptr;
      owned[k] = 0;
    }
  }
  return 0;
}

int applyFilterToReplOperation(replOperation* ro, ReplFilteredTypes* excluded) {
  if (!ro || !excluded) return 1;
  cleanup_filtered_data(ro);
  const bool supportsControls = !excluded->includesAttribute(kEntryUuid);
  if (!supportsControls)
    debug("applyFilterToReplOperation: consumer does not support %s, assuming it is pre-5.x and can have only 1 "
          "control\n",
          kEntryUuid);
  const bool supportsResolution = !excluded->includesControl(kNoResolutionOid);
  if (!supportsResolution)
    debug("applyFilterToReplOperation: consumer does not support control OID %s, assuming it is pre-6.x\n",
          kNoResolutionOid);
  int rc = apply_filter_controls(ro, supportsControls, supportsResolution, excluded);
  if (rc == 0) rc = apply_filter_mods(ro, excluded);
  if (rc) {
    cleanup_filtered_data(ro);
    return rc;
  }
  ro->ro_parsed = 1;
  return 0;
}

int decodeFilteredPasswords(replOperation* ro) {
  if (!ro || !ro->ro_filtered_mods || !ro->ro_owned_mods) return 0;
  for (size_t k = 0; ro->ro_filtered_mods[k]; ++k) {
    LDAPMod* m = ro->ro_filtered_mods[k];
    if (!m->mod_values || !getModPasswordType(m) || ro->ro_owned_mods[k]) continue;
    const bool counted = (m->mod_op & LDAP_MOD_BVALUES) != 0;
    size_t n = 0;
    while (m->mod_values[n]) ++n;
    std::vector<char*> clear(n, nullptr);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
      const char* stored = counted ? m->mod_bvalues[i]->bv_val : m->mod_values[i];
      if (stored && (!unformat_password(stored, &clear[i], g_DirKeyData) || !clear[i])) {
        free(clear[i]);
        clear[i] = nullptr;
      }
      any = any || clear[i];
    }
    if (!any) continue;
    // A copy with values of its own: the others as they are, the decoded
    // ones in clear.
    auto* copy = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
    char** values = static_cast<char**>(calloc(n + 1, sizeof(char*)));
    bool ok = copy && values;
    for (size_t i = 0; ok && i < n; ++i) {
      if (!counted) {
        values[i] = clear[i] ? clear[i] : strdup(m->mod_values[i]);
        clear[i] = nullptr;
        ok = values[i] != nullptr;
        continue;
      }
      const berval* from = m->mod_bvalues[i];
      auto* b = static_cast<berval*>(calloc(1, sizeof(berval)));
      values[i] = reinterpret_cast<char*>(b);
      ok = b != nullptr;
      if (!ok) break;
      if (clear[i]) {
        b->bv_val = clear[i];
        b->bv_len = static_cast<ber_len_t>(strlen(clear[i]));
        clear[i] = nullptr;
      } else if (from->bv_val) {
        b->bv_val = static_cast<char*>(malloc(from->bv_len + 1));
        ok = b->bv_val != nullptr;
        if (ok) {
          memcpy(b->bv_val, from->bv_val, from->bv_len);
          b->bv_val[from->bv_len] = 0;
          b->bv_len = from->bv_len;
        }
      }
    }
    for (char* c : clear) free(c);
    if (copy) {
      copy->mod_op = m->mod_op;
      copy->mod_type = m->mod_type;
      copy->mod_values = values;
    }
    if (!ok) {
      freeOwnedValues(copy, counted);
      free(values);
      free(copy);
      return 90;
    }
    ro->ro_filtered_mods[k] = copy;
    ro->ro_owned_mods[k] = 2;
  }
  return 0;
}

void cleanup_filtered_data(replOperation* ro) {
  if (!ro) return;
  if (ro->ro_truncated_control) ldap_control_free(ro->ro_truncated_control);
  if (ro->ro_updateid_control) ldap_control_free(ro->ro_updateid_control);
  ro->ro_truncated_control = nullptr;
  ro->ro_updateid_control = nullptr;
  free(ro->ro_filtered_controls);
  ro->ro_filtered_controls = nullptr;
  for (int i = 0; ro->ro_filtered_mods && ro->ro_filtered_mods[i]; ++i)
    if (ro->ro_owned_mods && ro->ro_owned_mods[i]) {
      // A copy of its own: its value array and itself, the values only
      // where they are its own too.
      if (ro->ro_owned_mods[i] == 2)
        freeOwnedValues(ro->ro_filtered_mods[i], (ro->ro_filtered_mods[i]->mod_op & LDAP_MOD_BVALUES) != 0);
      free(ro->ro_filtered_mods[i]->mod_values);
      free(ro->ro_filtered_mods[i]);
    }
  free(ro->ro_filtered_mods);
  free(ro->ro_owned_mods);
  ro->ro_filtered_mods = nullptr;
  ro->ro_owned_mods = nullptr;
}
