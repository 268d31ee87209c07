// What the host advertises: supported controls by operation, SASL
// mechanisms and features.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"

namespace {

// Keeps the tables of controls, SASL mechanisms and features that the host supports, all three
// guarded by one mutex. Registering something already known succeeds and updates or keeps the
// existing entry, so callers may repeat it. The list getters return copies that the caller owns
// and can read without the lock. slapi_check_critical_controls tests a request's controls against
// the control table, using the mask slapi_op_mask_from_tag gives for the operation.
struct Control {
  std::string oid;
  int mask;
};
struct Feature {
  std::string oid;
  int enabled;
};

std::mutex g_mutex;
std::vector<Control> g_controls;
std::vector<std::string> g_mechanisms;
std::vector<Feature> g_features;

// The host's own features, registered disabled: the administration group,
// language tags, the change log's maximum age.
const char* const kHostFeatures[] = {"1.3.6.1.4.1.32473.1.32.8", "1.3.6.1.4.1.4203.1.5.4",
                                     "1.3.6.1.4.1.32473.1.32.19"};

// The caller must hold g_mutex. The pointer leads into the vector, so it is valid only until
// g_features changes.
Feature* find_feature(const char* oid) {
  for (auto& f : g_features)
    if (strcasecmp(f.oid.c_str(), oid) == 0) return &f;
  return nullptr;
}

// Returns all the names or none. Null stands for an empty list as well as for no memory.
char** copy_list(const std::vector<std::string>& names) {
  char** out = nullptr;
  for (const auto& n : names) {
    char* c = strdup(n.c_str());
    if (!c || charray_add(&out, c) != 0) {
      // The failed name never became part of the list, so it is freed apart from it.
      free(c);
      charray_free(out);
      return nullptr;
    }
  }
  return out;
}

}  // namespace

extern "C" {

// An unknown tag gives 0, which shares no bit with any control's mask, so a critical control on
// such an operation is refused.
int slapi_op_mask_from_tag(int tag) {
  switch (tag) {
    case OP_TAG_BIND: return SLAPI_OPERATION_BIND;
    case OP_TAG_UNBIND: return SLAPI_OPERATION_UNBIND;
    case OP_TAG_SEARCH: return SLAPI_OPERATION_SEARCH;
    case OP_TAG_MODIFY: return SLAPI_OPERATION_MODIFY;
    case OP_TAG_ADD: return SLAPI_OPERATION_ADD;
    case OP_TAG_DELETE: return SLAPI_OPERATION_DELETE;
    case OP_TAG_MODRDN: return SLAPI_OPERATION_MODDN;
    case OP_TAG_COMPARE: return SLAPI_OPERATION_COMPARE;
    case 0x50: return SLAPI_OPERATION_ABANDON;
    case OP_TAG_EXTENDED: return SLAPI_OPERATION_EXTENDED;
    default: return 0;
  }
}

int slapi_register_supported_control(const char* oid, int mask) {
  if (!oid || !*oid) return 89;
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto& c : g_controls)
    if (c.oid == oid) {
      // Operations add up: registering an OID with mask 1 and later with 4 leaves 5.
      c.mask |= mask;
      return 0;
    }
  try {
    g_controls.push_back({oid, mask});
  } catch (const std::bad_alloc&) {
    return 90;
  }
  return 0;
}

char** slapi_get_supported_controls_for_op(int mask) {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // One shared bit is enough, so a mask of several operations returns the controls supported by
    // at least one of them.
    for (const auto& c : g_controls)
      if (c.mask & mask) names.push_back(c.oid);
  }
  return copy_list(names);
}

int slapi_get_supported_control_mask(const char* oid) {
  if (!oid) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  // Control OIDs are compared exactly, while features and mechanisms are matched without regard to
  // case.
  for (const auto& c : g_controls)
    if (c.oid == oid) return c.mask;
  return 0;
}

int slapi_check_critical_controls(LDAPControl** ctrls, int mask, const char** badOid) {
  if (badOid) *badOid = nullptr;
  // Stops at the first critical control that is unknown, not registered for this operation or
  // without an OID; controls that are not critical are passed over. No lock is held here because
  // the mask look-up takes g_mutex itself, and that mutex is not recursive.
  for (LDAPControl** c = ctrls; c && *c; ++c) {
    if (!(*c)->ldctl_iscritical) continue;
    if ((*c)->ldctl_oid && (slapi_get_supported_control_mask((*c)->ldctl_oid) & mask)) continue;
    // Borrowed from the request's control, so it is valid only as long as that control.
    if (badOid) *badOid = (*c)->ldctl_oid;
    return 12;  // unavailable critical extension
  }
  return 0;
}

int slapi_register_supported_saslmechanism(const char* name) {
  if (!name || !*name) return 89;
  std::lock_guard<std::mutex> lock(g_mutex);
  // The first spelling registered is the one that stays advertised.
  for (const auto& m : g_mechanisms)
    if (strcasecmp(m.c_str(), name) == 0) return 0;
  try {
    g_mechanisms.emplace_back(name);
  } catch (const std::bad_alloc&) {
    return 90;
  }
  return 0;
}

char** slapi_get_supported_saslmechanisms(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return copy_list(g_mechanisms);
}

int initFeatureRegistration(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  try {
    // A feature already present keeps its state, so one enabled before this call is not switched
    // off by it.
    for (const char* oid : kHostFeatures)
      if (!find_feature(oid)) g_features.push_back({oid, 0});
  } catch (const std::bad_alloc&) {
    return 90;
  }
  return 0;
}

int slapi_set_supported_feature_enabled(const char* oid, int on) {
  if (!oid || !*oid) return 89;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (Feature* f = find_feature(oid)) {
    f->enabled = on ? 1 : 0;
    return 0;
  }
  try {
    // An unknown OID is added even when on is 0, and is then listed as disabled.
    g_features.push_back({oid, on ? 1 : 0});
  } catch (const std::bad_alloc&) {
    return 90;
  }
  return 0;
}

int slapi_get_supported_features(ORVFeature** list) {
  if (!list) return 89;
  *list = nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  // tail is the link to fill next, which keeps registration order. Since calloc leaves next null,
  // the list is well formed after each step and can be destroyed whole if a later item fails.
  ORVFeature** tail = list;
  for (const auto& f : g_features) {
    auto* item = static_cast<ORVFeature*>(calloc(1, sizeof(ORVFeature)));
    if (item) item->oid = strdup(f.oid.c_str());
    if (!item || !item->oid) {
      free(item);
      slapi_destroyORVFeatures(*list);
      *list = nullptr;
      return 90;
    }
    item->enabled = f.enabled;
    *tail = item;
    tail = &item->next;
  }
  return 0;
}

void slapi_destroyORVFeatures(ORVFeature* list) {
  while (list) {
    ORVFeature* next = list->next;
    free(list->oid);
    free(list);
    list = next;
  }
}

// The host's own features go too; initFeatureRegistration puts them back, disabled.
void slapi_clear_registrations(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_controls.clear();
  g_mechanisms.clear();
  g_features.clear();
}

}  // extern "C"
