/*
 * codeset.cpp - code-set handles, the built-in UTF-8 and OS handles, and the
 * process-wide defaults with their initialisation from TIS_CODESET.
 *
 * The defaults are not locked: they are set while the process is still
 * single-threaded. A handle carries per-conversion state, so one thread uses
 * it at a time; other threads take duplicates, which share the table and
 * must be freed before their source.
 */
#include <cstdlib>
#include <cstring>

#include "textsvc/include/tis_converters.h"
#include "textsvc/src/table_layout.h"

using namespace tis::layout;

struct tis_codeset utf8_uc_ch_t = {nullptr, TIS_KIND_UTF8, "UTF8", 0, 0, 0, 0, 0};
struct tis_codeset os_uc_ch_t = {nullptr, TIS_KIND_OS, "OS", 0, 0, 0, 0, 0};

tis_cs_t utf8_cs = &utf8_uc_ch_t;
tis_cs_t os_cs = &os_uc_ch_t;
tis_cs_t def_cs = &os_uc_ch_t;
tis_cs_t os_loc_cs = &os_uc_ch_t;
uint8_t tis_initialized = 0;
const char tis_version[] = "TIS Version 2.4";

namespace {

constexpr int kNameBuffer = 128;

bool builtin(tis_cs_t cs) { return cs == &utf8_uc_ch_t || cs == &os_uc_ch_t; }

tis_cs_t open_named(const char *name) {
  char table[kNameBuffer];
  get_table_name(name, table, sizeof table);
  return tis_cs_new(table);
}

} // namespace

tis_cs_t cs_new(const char *name) {
  if (name == nullptr) return nullptr;
  if (std::strcmp(name, "UTF8") == 0) return &utf8_uc_ch_t;
  uint32_t size = 0;
  unsigned char *t = get_table(name, &size);
  if (t == nullptr) return nullptr;
  auto *cs = static_cast<tis_cs_t>(std::calloc(1, sizeof(struct tis_codeset)));
  if (cs == nullptr) {
    std::free(t);
    return nullptr;
  }
  cs->table = t;
  cs->table_size = size;
  cs->kind = effective_kind(t);
  const char *hdr = reinterpret_cast<const char *>(t + kName);
  size_t n = 0;
  while (n < sizeof cs->name - 1 && hdr[n]) ++n;
  std::memcpy(cs->name, hdr, n);
  cs->name[n] = '\0';
  return cs;
}

tis_cs_t tis_cs_new(const char *name) {
  if (name == nullptr) return nullptr;
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return cs_new(name);
  char table[kNameBuffer];
  get_table_name(name, table, sizeof table);
  return cs_new(table);
}

int tis_cs_free(tis_cs_t cs) {
  if (cs == nullptr || builtin(cs)) return 0;
  if (cs == def_cs) def_cs = &os_uc_ch_t;
  if (cs == os_loc_cs) os_loc_cs = &os_uc_ch_t;
  if (!cs->shared) std::free(cs->table);
  std::free(cs);
  return 0;
}

tis_cs_t tis_dup_handle(tis_cs_t cs) {
  if (cs == nullptr) cs = tis_get_def_cs();
  auto *copy = static_cast<tis_cs_t>(std::malloc(sizeof(struct tis_codeset)));
  if (copy == nullptr) return nullptr;
  *copy = *cs;
  copy->from_ucs_state = 0;
  copy->to_ucs_state = 0;
  copy->subs = 0;
  copy->shared = 1;
  return copy;
}

const unsigned char *tis_cs_table(tis_cs_t cs, uint32_t *size) {
  if (cs == nullptr) cs = tis_get_def_cs();
  if (size) *size = cs->table ? cs->table_size : 0;
  return cs->table;
}

int tis_init(void) {
  if (tis_initialized) return 0;
  tis_initialized = 1; // first, so calls made while initialising see it
  const char *env = std::getenv("TIS_CODESET");
  tis_cs_t cs = open_named(env && *env ? env : "OS");
  if (cs == nullptr) cs = tis_cs_new("DEFAULT");
  if (cs != nullptr) tis_set_def_cs(cs);
  char os_name[kNameBuffer];
  tis_os_cs_name(os_name, sizeof os_name);
  cs = tis_cs_new(os_name);
  if (cs == nullptr) cs = tis_cs_new("OSDEFAULT");
  if (cs != nullptr) os_loc_cs = cs;
  return 0;
}

int tis_uninit(void) {
  if (!tis_initialized) return 0;
  tis_initialized = 0;
  // os_loc_cs may be the default handle too: free it once.
  tis_cs_t def = def_cs, loc = os_loc_cs;
  tis_cs_free(def);
  if (loc != def) tis_cs_free(loc);
  def_cs = &os_uc_ch_t;
  os_loc_cs = &os_uc_ch_t;
  // The environment may still refer to these strings: forget, never free.
  nls_path = nullptr;
  tisdir = nullptr;
  return 0;
}

int tis_set_def_cs(tis_cs_t cs) {
  if (!tis_initialized) tis_init();
  def_cs = cs ? cs : &os_uc_ch_t;
  return 0;
}

tis_cs_t tis_get_def_cs(void) {
  if (!tis_initialized) tis_init();
  return def_cs;
}

const char *tis_get_cs_name(tis_cs_t cs) {
  if (cs == nullptr) cs = tis_get_def_cs();
  return cs->name;
}

int tis_check_subs(tis_cs_t cs) {
  if (cs == nullptr) cs = tis_get_def_cs();
  const int n = cs->subs;
  cs->subs = 0;
  return n;
}
