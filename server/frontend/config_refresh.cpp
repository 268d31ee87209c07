// The re-read-configuration extended operation. Of everything the request
// can name, one change is taken up while the server runs: new values of a
// relational back end's orv-slapdSuffix (a replication topology push adds
// the context it replicates to a consumer's configuration and then asks for
// this). The configuration back end has already written the file; the
// entry is read back through it and each new suffix joins the back end.
// Suffixes no longer in the file stay served until the next start.
//
// be_suffix and be_suffix_configured are read without a lock everywhere
// (the host, the store, replication, the proxy): a new list is built beside
// the old one and published with one release store; the old array stays
// allocated (kept in g_retired), as a reader may still walk it. Refreshes
// are rare, so what is kept is small.
#include "server/frontend/include/fe_config_refresh.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include "client/include/ber.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"

namespace frontend {
namespace {

constexpr char kSuffixAttr[] = "orv-slapdSuffix";
constexpr char kNextStart[] = "The server takes up this change at its next start.";

// One writer at a time; the arrays a published list replaced (never
// destroyed: a reader may walk one until the server ends).
std::mutex g_refresh_mutex;
std::vector<char**>* const g_retired = new std::vector<char**>();

// The root administrator and the members of the administration group, as
// for the configuration back end.
bool administrator(const Operation* op) {
  const int t = op->o_user_type;
  return (t & CONN_USER_PRIMARY_ADMIN) == CONN_USER_PRIMARY_ADMIN ||
         ((t & CONN_USER_ADMIN_GROUP) == CONN_USER_ADMIN_GROUP && (t & 0x3) == 0);
}

std::string normalized(const char* dn) {
  char* n = dn ? slapi_dn_normalize_v3(dn) : nullptr;
  std::string out = n ? n : "";
  free(n);
  return out;
}

// The form the start gives a relational back end's suffix: upper-cased
// from the file, normalised with the schema, then lightly again by the
// store. Empty when the value is no valid DN.
std::string suffix_form(const char* value) {
  ldap_escDN* light = dn_normalize_light_esc(value);
  char* s = light && light->errcode == 0 && light->udn ? strdup(light->udn) : nullptr;
  free_ldap_escDN(&light);
  if (!s) return "";
  std::string out;
  if (replace_DN(&s, 1) == 0 && replace_DN(&s, 0) == 0 && *s) out = s;
  free(s);
  return out;
}

size_t count(char** list) {
  size_t n = 0;
  while (list && list[n]) ++n;
  return n;
}

// Publishes list + added (the strings move into the new array). false when
// memory runs out; then nothing changed and added is still the caller's.
bool publish(char*** slot, const std::vector<char*>& added) {
  char** old = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  const size_t n = count(old);
  char** fresh = static_cast<char**>(malloc((n + added.size() + 1) * sizeof(char*)));
  if (!fresh) return false;
  try {
    g_retired->reserve(g_retired->size() + 1);
  } catch (const std::bad_alloc&) {
    free(fresh);
    return false;
  }
  for (size_t i = 0; i < n; ++i) fresh[i] = old[i];
  for (size_t i = 0; i < added.size(); ++i) fresh[n + i] = added[i];
  fresh[n + added.size()] = nullptr;
  __atomic_store_n(slot, fresh, __ATOMIC_RELEASE);
  if (old) g_retired->push_back(old);
  return true;
}

_Backend* backend_of_config_entry(const std::string& ndn) {
  for (_Backend* be = g_backends; be; be = be->be_next)
    if (be->be_config_entry_dn && normalized(be->be_config_entry_dn) == ndn) return be;
  return nullptr;
}

bool directory_store(const _Backend* be) {
  if (!be->be_type || strcmp(be->be_type, "rdbm") != 0) return false;
  for (char** s = be->be_suffix; s && *s; ++s)
    if (strcasecmp(*s, "cn=changelog") == 0) return false;
  return true;
}

// Where ndn stands among the suffixes served: the back end with ndn as a
// suffix, if any, and whether ndn lies inside a suffix of be or of another
// back end.
struct Standing {
  _Backend* owner = nullptr;
  bool insideOwn = false, insideOther = false;
};

Standing standing_of(const std::string& ndn, const _Backend* be) {
  Standing st;
  for (_Backend* b = g_backends; b; b = b->be_next)
    for (char** s = b->be_suffix; s && *s; ++s) {
      const std::string ns = normalized(*s);
      if (ns == ndn) st.owner = b;
      else if (dn_issuffix_norm(ndn.c_str(), ns.c_str())) (b == be ? st.insideOwn : st.insideOther) = true;
    }
  return st;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : "; ") + s;
  return out;
}

ConfigRefreshAnswer take_up_suffixes(_Backend* be) {
  char* attrs[] = {const_cast<char*>(kSuffixAttr), nullptr};
  slapi_pblock* pb = slapi_search_internal(be->be_config_entry_dn, 0, "(objectclass=*)", nullptr, attrs, 0);
  if (!pb) return {90, "Out of memory."};
  int rc = 0;
  entry** entries = nullptr;
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries);
  std::vector<std::string> values;
  attr* a = rc == 0 && entries && entries[0] ? attr_find(entries[0], kSuffixAttr, 0, nullptr) : nullptr;
  for (berval** v = a ? a->a_vals : nullptr; v && *v; ++v)
    values.emplace_back((*v)->bv_val ? std::string((*v)->bv_val, (*v)->bv_len) : std::string());
  const bool found = rc == 0 && entries && entries[0];
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
  if (rc != 0) return {rc, "The configuration entry could not be read."};
  if (!found) return {32, "The configuration entry could not be read."};

  std::lock_guard<std::mutex> lock(g_refresh_mutex);
  std::vector<char*> forms, spellings;
  std::vector<std::string> added, refused, fileForms;
  auto release = [&] {
    for (char* s : forms) free(s);
    for (char* s : spellings) free(s);
  };
  struct Value {
    std::string text, form, ndn;
  };
  std::vector<Value> parsed;
  for (const std::string& v : values) {
    const std::string form = suffix_form(v.c_str());
    const std::string ndn = form.empty() ? "" : normalized(form.c_str());
    if (ndn.empty())
      refused.push_back(v + " (not a valid DN)");
    else
      parsed.push_back({v, form, ndn});
  }
  // Upper suffixes first: a lower one the request also adds is then
  // served through its upper one.
  std::stable_sort(parsed.begin(), parsed.end(),
                   [](const Value& x, const Value& y) { return x.ndn.size() < y.ndn.size(); });
  for (const Value& p : parsed) {
    const std::string &v = p.text, &form = p.form, &ndn = p.ndn;
    fileForms.push_back(ndn);
    const Standing st = standing_of(ndn, be);
    if (st.owner == be || (!st.owner && st.insideOwn)) continue;  // served already
    if (st.owner) {
      refused.push_back(v + " (a suffix of another back end)");
      continue;
    }
    if (st.insideOther) {
      refused.push_back(v + " (inside a suffix of another back end)");
      continue;
    }
    // A suffix above one of the back end's own would change how its
    // suffixes nest: the start arranges that. One inside a suffix this
    // request adds is served through it.
    bool above = false, again = false;
    for (char** s = be->be_suffix; s && *s && !above; ++s)
      above = dn_issuffix_norm(normalized(*s).c_str(), ndn.c_str()) != 0;
    for (char* f : forms) again = again || dn_issuffix_norm(ndn.c_str(), normalized(f).c_str());
    if (above) {
      refused.push_back(v + " (above a suffix the back end serves)");
      continue;
    }
    if (again) continue;
    char* f = strdup(form.c_str());
    char* sp = f ? strdup(v.c_str()) : nullptr;
    if (!sp) {
      free(f);
      release();
      return {90, "Out of memory."};
    }
    forms.push_back(f);
    spellings.push_back(sp);
    added.push_back(v);
  }
  // Suffixes the file no longer holds stay served until the next start.
  std::vector<std::string> kept;
  for (char** c = be->be_suffix_configured; c && *c; ++c) {
    const std::string ndn = normalized(*c);
    bool inFile = false;
    for (const std::string& f : fileForms) inFile = inFile || f == ndn;
    if (!inFile) kept.push_back(*c);
  }
  // The configured spellings first: the root DSE names a suffix in the
  // spelling it finds for it.
  if (!forms.empty()) {
    if (!publish(&be->be_suffix_configured, spellings)) {
      release();
      return {90, "Out of memory."};
    }
    spellings.clear();
    if (!publish(&be->be_suffix, forms)) {
      release();
      return {90, "Out of memory."};
    }
    forms.clear();
  }
  ConfigRefreshAnswer out;
  if (!added.empty()) out.text = "Suffixes taken up: " + joined(added) + ".";
  if (!kept.empty())
    out.text += std::string(out.text.empty() ? "" : " ") + "Removed suffixes stay served until the next start: " +
                joined(kept) + ".";
  if (!refused.empty()) {
    out.rc = 53;
    out.text += std::string(out.text.empty() ? "" : " ") + "Not taken up: " + joined(refused) + ". " + kNextStart;
  }
  return out;
}

}  // namespace

ConfigRefreshAnswer config_refresh(const Operation* op, const char* value, size_t len, bool hasValue) {
  const bool admin = administrator(op);
  // A master server may ask for the one thing it may change in the file:
  // the relational back end's suffixes (checked once the request is read).
  const bool master = !admin && op->o_dn && checkMasterSrvDn(nullptr, op->o_dn);
  if (!admin && !master) return {50, "Only an administrator may ask the server to read its configuration again."};
  if (!hasValue) return {2, "The request has no value."};
  struct berval bv = {static_cast<ber_len_t>(len), const_cast<char*>(value)};
  BerElement* ber = ber_init2(&bv);
  if (!ber) return {90, "Out of memory."};
  long scope = -1;
  char *dn = nullptr, *type = nullptr;
  const bool decoded = ber_scanf(ber, "{iaa}", &scope, &dn, &type) != LBER_ERROR && dn && type;
  ber_free(ber, 1);
  const std::string target = dn ? dn : "", attrType = type ? type : "";
  free(dn);
  free(type);
  if (!decoded) return {2, "The request value is not a scope, an entry DN and an attribute type."};
  if (scope < 0 || scope > 3) return {2, "The scope must be 0 (entire), 1 (single), 2 (entry) or 3 (subtree)."};
  // No back end but the schema and configuration ones runs in
  // configuration-only mode.
  if (g_safe_mode) return {53, "The server runs in configuration-only mode."};
  _Backend* be = nullptr;
  if (scope == 1 && strcasecmp(attrType.c_str(), kSuffixAttr) == 0) {
    const std::string ndn = normalized(target.c_str());
    if (ndn.empty()) return {2, "The entry DN is not a valid DN."};
    be = backend_of_config_entry(ndn);
    if (be && !directory_store(be)) be = nullptr;
  }
  if (!be) return master ? ConfigRefreshAnswer{50, "A master server may only have the suffixes read again."}
                         : ConfigRefreshAnswer{53, kNextStart};
  return take_up_suffixes(be);
}

}  // namespace frontend
