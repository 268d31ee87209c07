// The change-log glue: the host turns a change into a change-log entry
// "changenumber=<n>,<suffix>" and adds it through the change-log back end
// registered for that suffix.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/host/include/srvutil.h"
#include "platform/host/src/plugapi/plugapi_internal.h"

namespace {

// Records directory changes as entries of a change log. The four public change functions turn an
// add, delete, modify or rename into a kind, an LDIF text and extra attributes, and write_entry
// does the rest. It checks the number, finds the suffix's back end, builds the modifications and
// adds the entry internally, returning the result code. The caller supplies the change number; the
// two counters here are only stored and read back.
std::atomic<int> g_next{0}, g_first{0};

// Password-type values never reach the log in any form: administrators
// read it, and it is kept apart from the directory.
const char kMasked[] = "*****";

// A line that can't be built is left out and the rest of the text continues.
void put(std::string& out, const char* type, const char* value, size_t len) {
  char* line = ldif_type_and_value(type, value, static_cast<int>(len));
  if (line) out += line;
  free(line);
}

// The LDIF text of a modification chain ("replace: type", its values, "-").
std::string mods_text(const LDAPMod* mods) {
  // Indexed by the LDAP operation code without its binary flag: 0 add, 1 delete, 2 replace. For
  // example 0x82 becomes 2, "replace".
  static const char* const kinds[] = {"add", "delete", "replace"};
  std::string out;
  for (const LDAPMod* m = mods; m; m = m->mod_next) {
    int kind = m->mod_op & ~LDAP_MOD_BVALUES;
    // Other operation codes would index past the table, so such a modification is skipped whole,
    // with no "-" line.
    if (kind < 0 || kind > 2 || !m->mod_type) continue;
    put(out, kinds[kind], m->mod_type, strlen(m->mod_type));
    if (getModPasswordType(m)) {
      const bool any = m->mod_op & LDAP_MOD_BVALUES ? m->mod_bvalues && *m->mod_bvalues
                                                    : m->mod_values && *m->mod_values;
      // One masked line stands for all values, which also hides their number. A delete without
      // values gets none, so it still reads as removing the whole attribute.
      if (any) put(out, m->mod_type, kMasked, strlen(kMasked));
    } else if (m->mod_op & LDAP_MOD_BVALUES) {
      for (struct berval** v = m->mod_bvalues; v && *v; ++v)
        put(out, m->mod_type, (*v)->bv_val, (*v)->bv_len);
    } else {
      for (char** v = m->mod_values; v && *v; ++v) put(out, m->mod_type, *v, strlen(*v));
    }
    out += "-\n";
  }
  return out;
}

// The attributes of an entry as LDIF lines (no DN line).
std::string entry_text(const entry* e) {
  std::string out;
  for (const attr* a = e->e_attrs; a; a = a->a_next) {
    if (getAttrPasswordType(a)) {
      if (a->a_vals && *a->a_vals) put(out, a->a_type, kMasked, strlen(kMasked));
      continue;
    }
    for (struct berval** v = a->a_vals; v && *v; ++v) put(out, a->a_type, (*v)->bv_val, (*v)->bv_len);
  }
  return out;
}

// Owns the texts that write_entry's modifications point into, so it must outlive the internal add.
struct Attr {
  std::string type;
  std::string value;
};

int write_entry(const char* suffix, const char* number, const char* targetDn, const char* kind,
                const std::string& changes, std::vector<Attr> more) {
  if (!suffix || !number || !targetDn) return 89;
  // The number goes into the DN unescaped, so only digits pass: for "12a" strspn gives 2 against a
  // length of 3, and 34 is returned.
  if (!*number || strspn(number, "0123456789") != strlen(number)) return 34;
  _Backend* be = slapi_cl_get_be(suffix);
  if (!be) return 53;  // no change-log back end is configured for the suffix
  // Exactly enough for the UTC time: 14 digits, the "Z" and the closing null.
  char stamp[16];
  time_t now = time(nullptr);
  struct tm tm;
  gmtime_r(&now, &tm);
  strftime(stamp, sizeof stamp, "%Y%m%d%H%M%SZ", &tm);
  std::vector<Attr> attrs = {{"objectclass", "top"},   {"objectclass", "changelogentry"},
                             {"changenumber", number}, {"targetdn", targetDn},
                             {"changetype", kind},     {"changetime", stamp}};
  if (!changes.empty()) attrs.push_back({"changes", changes});
  // The list must be complete before pointers into it are taken below, because growth could move
  // the strings.
  for (auto& a : more) attrs.push_back(std::move(a));
  // One add modification per value, in order (the add merges them).
  std::vector<char*> vals(attrs.size() * 2);
  std::vector<LDAPMod> mods(attrs.size());
  std::vector<LDAPMod*> ptrs;
  for (size_t i = 0; i < attrs.size(); ++i) {
    // Each attribute uses two slots, its value and a closing null: attribute 3 has slots 6 and 7.
    // Both vectors are sized beforehand, so these addresses stay valid.
    vals[2 * i] = const_cast<char*>(attrs[i].value.c_str());
    vals[2 * i + 1] = nullptr;
    mods[i].mod_op = LDAP_MOD_ADD;
    mods[i].mod_type = const_cast<char*>(attrs[i].type.c_str());
    mods[i].mod_values = &vals[2 * i];
    ptrs.push_back(&mods[i]);
  }
  ptrs.push_back(nullptr);
  std::string dn = std::string("changenumber=") + number + "," + suffix;
  slapi_pblock* res = plugapi::add_internal_to(be, dn.c_str(), ptrs.data(), nullptr);
  if (!res) return 90;
  // Stays 80 if the block supplies no result, so a missing result isn't taken for success.
  int rc = 80;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_free_search_results_internal(res);
  slapi_pblock_destroy(res);
  return rc;
}

}  // namespace

extern "C" {

int slapi_add_to_changelog(entry* e, const char* suffix, const char* number, Operation*) {
  if (!e || !e->e_dn) return 89;
  return write_entry(suffix, number, e->e_dn, "add", entry_text(e), {});
}

int slapi_delete_changelog(const char* dn, const char* suffix, const char* number, Operation*) {
  return write_entry(suffix, number, dn, "delete", "", {});
}

int slapi_modify_changelog(const char* dn, LDAPMod* mods, const char* suffix, const char* number,
                           Operation*) {
  return write_entry(suffix, number, dn, "modify", mods_text(mods), {});
}

// newrdn is checked here because building a string from null is undefined; dn, suffix and number
// are left to write_entry. The newsuperior attribute is written only for a rename that names a new
// parent.
int slapi_modifyrdn_changelog(const char* dn, const char* newrdn, int deleteold,
                              const char* newsup, const char* suffix, const char* number,
                              Operation*) {
  if (!newrdn) return 89;
  std::vector<Attr> more = {{"newrdn", newrdn}, {"deleteoldrdn", deleteold ? "TRUE" : "FALSE"}};
  if (newsup) more.push_back({"newsuperior", newsup});
  return write_entry(suffix, number, dn, "modrdn", "", std::move(more));
}

void slapi_update_changelog_counters(int next, int first) {
  g_next.store(next);
  g_first.store(first);
}

// Either pointer may be null if the caller needs just one counter.
void slapi_get_changelog_counters(int* next, int* first) {
  if (next) *next = g_next.load();
  if (first) *first = g_first.load();
}

}  // extern "C"
