// A listener for the server program's tests: at its start it asks the
// running server what a listener's requests would get (internal add and
// searches of the sample back end, the schema and the configuration) and writes the
// answers to $SLAPD_PROBE_LOG; its stop notes the server state. With
// $SLAPD_PROBE_REFUSE set its start fails.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "server/slapd/include/slapd_listener.h"
#include "server/slapd/include/slapd_settings.h"

namespace {

void note(const std::string& line) {
  const char* path = getenv("SLAPD_PROBE_LOG");
  if (!path) return;
  if (FILE* f = fopen(path, "a")) {
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
}

void search(const char* base, int scope, const char* filter, const char* countType) {
  slapi_pblock* pb = slapi_search_internal(base, scope, filter, nullptr, nullptr, 0);
  int rc = -1, n = 0;
  entry** entries = nullptr;
  slapi_pblock_get_int(pb, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_get_int(pb, SLAPI_NENTRIES, &n);
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries);
  std::string line = std::string("search ") + base + " " + filter + " rc=" + std::to_string(rc) +
                     " entries=" + std::to_string(n);
  if (countType && entries && entries[0]) {
    attr* a = attr_find(entries[0], countType, 0, nullptr);
    int values = 0;
    for (berval** v = a ? a->a_vals : nullptr; v && *v; ++v) ++values;
    line += std::string(" ") + countType + "=" + std::to_string(values);
  }
  note(line);
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
}

int start() {
  // A listener that cannot start (its ports taken, say).
  if (getenv("SLAPD_PROBE_REFUSE")) {
    note("refused");
    return 98;
  }
  note("start state=" + std::to_string(g_server_state) + " safe=" + std::to_string(g_safe_mode) +
       " entrycache=" + std::to_string(g_slapdLocalConfig.entryCacheSize));
  char oc[] = "objectclass", top[] = "top", org[] = "organization", o[] = "o", ex[] = "Example";
  char* ocv[] = {top, org, nullptr};
  char* ov[] = {ex, nullptr};
  LDAPMod m1{}, m2{};
  m1.mod_op = m2.mod_op = LDAP_MOD_ADD;
  m1.mod_type = oc;
  m1.mod_values = ocv;
  m2.mod_type = o;
  m2.mod_values = ov;
  LDAPMod* mods[] = {&m1, &m2, nullptr};
  slapi_pblock* pb = slapi_add_internal("o=Example", mods, nullptr, 0);
  int rc = -1;
  slapi_pblock_get_int(pb, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  note("add o=Example rc=" + std::to_string(rc));
  slapi_pblock_destroy(pb);
  search("o=Example", 0, "(objectclass=*)", nullptr);
  search("cn=schema", 0, "(objectclass=subschema)", "objectclasses");
  search("cn=schema", 0, "(objectclass=subschema)", "attributetypes");
  search("cn=schema", 0, "(objectclass=person)", nullptr);
  search("cn=nothing,cn=schema", 0, "(objectclass=*)", nullptr);
  search("cn=configuration", 0, "(objectclass=*)", nullptr);
  return 0;
}

void stop() {
  note("stop state=" + std::to_string(g_server_state) + " euid=" + std::to_string(geteuid()));
}

const SlapdListener kProbe = {start, stop, nullptr, 1};

}  // namespace

extern "C" const SlapdListener* slapd_listener(void) { return &kProbe; }
