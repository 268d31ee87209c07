// The configuration value utilities: the quote-aware tokenizer of plug-in
// and argument lines, password-encoding and message-class names, log file
// set-up, environment settings, DN values, decoded secrets, default
// referrals and the reduction of suffix lists to non-nested naming
// contexts.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "offline/hostrt/cfg_common.h"
#include "offline/hostrt/instance.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srvutil.h"
#include "security/include/slapd_mask.h"
#include "support/include/catmsg.h"
#include "support/include/cfghelpers.h"


namespace {

// Shared by fp_parse_line and strtok_quote (neither is reentrant).
char* g_tokPos = nullptr;

}  // namespace

char* strtok_quote(char* str, const char* delims) {
  if (str) g_tokPos = str;
  if (!g_tokPos) return nullptr;
  while (*g_tokPos && std::strchr(delims, *g_tokPos)) ++g_tokPos;
  if (!*g_tokPos) return nullptr;
  char* token = g_tokPos;
  bool quoted = false;
  char* p = g_tokPos;
  while (*p) {
    if (*p == '"') {
      quoted = !quoted;
      std::memmove(p, p + 1, std::strlen(p + 1) + 1);
      continue;
    }
    if (!quoted && std::strchr(delims, *p)) {
      *p = '\0';
      g_tokPos = p + 1;
      return token;
    }
    ++p;
  }
  g_tokPos = p;
  return token;
}

void fp_parse_line(char* line, int* argc, char** argv) {
  *argc = 0;
  for (char* t = strtok_quote(line, " \t"); t; t = strtok_quote(nullptr, " \t")) {
    if (*argc == FP_MAX_ARGS) return;  // no room for the terminator: callers see 1001
    argv[(*argc)++] = t;
  }
  if (*argc == FP_MAX_ARGS) return;
  argv[*argc] = nullptr;
}

int convertPWEncryptionMethod(const char* name, int* code) {
  static const struct {
    const char* name;
    int code;
  } kNames[] = {{"aes256", 5}, {"aes192", 6}, {"aes128", 7}, {"crypt", 4},
                {"MD5", 3},    {"SHA", 2},    {"none", 1}};
  *code = 5;
  for (const auto& n : kNames)
    if (name && strcasecmp(name, n.name) == 0) *code = n.code;
  HRT_TRACE("g_pw_encoding_format is %d \n", *code);
  return 0;
}

int writeConfigSysLogLevel(const char* level) {
  unsigned int bits = 15;
  if (level && (*level == 'L' || *level == 'l'))
    bits = 9;
  else if (level && (*level == 'M' || *level == 'm'))
    bits = 11;
  write_ldap_syslog(read_ldap_syslog() | bits);
  return 0;
}

int rewriteConfigSysLogLevel(const char* level) {
  write_ldap_syslog(9);
  return writeConfigSysLogLevel(level);
}

int processErrorLogPath(const char* path, file_type type) {
  char* copy = path ? strdup(path) : nullptr;
  if (!copy) return 90;
  if (!hostrt::usableLogFile(copy)) {
    HRT_TRACE("Access or create file %s\n", copy);
    free(copy);
    return 50;
  }
  // The log reader finds the files by kind (1 the server's log, 2 the SQL
  // layer's, 8 the bulk loader's, 16 and 32 the administration daemon's,
  // 128 lost and found, 256 the tools').
  static const int kKind[] = {1, 2, 8, 16, 32, 256, 128};
  if (type >= FILE_TYPE_ERROR_LOG && type <= FILE_TYPE_LOST_AND_FOUND_LOG) slapi_setLogFile(kKind[type], copy);
  switch (type) {
    case FILE_TYPE_ERROR_LOG: write_g_errorFile(copy); break;
    case FILE_TYPE_CLI_ERROR_LOG: write_g_cliErrorFile(copy); break;
    case FILE_TYPE_BULK_ERROR_LOG: write_g_BulkErrorFile(copy); break;
    case FILE_TYPE_TOOLS_LOG: write_g_toolsLogFile(copy); break;
    case FILE_TYPE_LOST_AND_FOUND_LOG: write_g_lostAndFoundLogFile(copy); break;
    case FILE_TYPE_ADMIN_LOG:
    case FILE_TYPE_ADMIN_AUDIT_LOG:
      // The global block keeps its own copy.
      if (char* kept = strdup(copy))
        if (slapi_pblock_set(getGlobalPBlock(),
                             type == FILE_TYPE_ADMIN_LOG ? SLAPI_GLOBAL_ADMIN_LOG
                                                         : SLAPI_GLOBAL_ADMIN_AUDIT_LOG,
                             kept) != 0)
          free(kept);
      break;
    default: hostrt::message(0, 1, 37, copy); break;
  }
  free(copy);
  return 0;
}

int dupAndUpperCase(char** out, const char* in) { return cfghelpers::upperCaseCopy(out, in); }

int setEnvVariable(const char* assignment) {
  // A refused assignment is skipped (ldap_putenv has said why): the reader
  // goes on with the rest of the entry.
  int rc = cfghelpers::putUpperCaseEnv(assignment);
  return rc == 80 ? 0 : rc;
}

int getConfigFileDN(const char* value, char** out, normalization_type type) {
  if (!value) {
    HRT_TRACE("Invalid NULL pointer passed through.\n");
    return 80;
  }
  char* work = strdup(value);
  if (!work) return 90;
  char* converted = nullptr;
  int rc = xlate_localcp_to_utf8(work, &converted, nullptr);
  if (rc != 0) {
    free(work);
    return rc;
  }
  if (converted) {
    free(work);
    work = converted;
  }
  if (type == NORMALIZE_NONE) {
    *out = strdup(work);
    rc = *out ? 0 : 90;
  } else if (type == NORMALIZE_LIGHT_RDN || type == NORMALIZE_LIGHT) {
    ldap_escDN* d = dn_normalize_light_esc(work);
    if (!d)
      rc = 90;
    else if (d->errcode != 0)
      rc = d->errcode;
    else {
      // 2 is the form back-end suffixes are compared in (upper case, no
      // blanks around the separators); 1 keeps the values' case, for
      // replica subtrees.
      *out = strdup(type == NORMALIZE_LIGHT ? d->udn : d->ndn);
      rc = *out ? 0 : 90;
    }
    free_ldap_escDN(&d);
  } else {
    rc = 80;
  }
  free(work);
  return rc;
}

int decodePW(char** out, const char* encoded) {
  char* clear = nullptr;
  if (_slapd_utils_decode_buffer(encoded, &clear) != 0 || !clear) return 90;
  *out = strdup(clear);
  explicit_bzero(clear, strlen(clear));
  _slapd_utils_decode_buffer_free(&clear);
  return *out ? 0 : 90;
}

int addReferral(List<Referral*>& list, const char* url, int* count, bool flag) {
  AutoDelete<Referral> ref(new (std::nothrow) Referral());
  if (!ref.get()) return 90;
  int rc = ref.get()->parse(url, flag);
  if (rc != 0) return rc;
  if (ref.get()->setUrl(url) != 0) return 90;
  Referral* r = ref.take();
  if (list.add(r) != 0) {
    delete r;
    return 90;
  }
  ++*count;
  for (auto* e = list.m_first; e; e = e->m_next)
    HRT_TRACE("Default referral= %s\n", e->m_item && e->m_item->url ? e->m_item->url : "");
  return 0;
}

int add_to_namecontext_list(nameContext_list** list, char* dn) {
  if (!dn || !*dn) {
    free(dn);
    return 21;
  }
  return cfghelpers::addNamingContext(list, dn);
}

// The DNs stay with the caller (the suffix lists take them over).
void free_name_context_list(nameContext_list* list) { cfghelpers::freeNamingContextNodes(list); }

int processSuffixList(char** values, _Backend* be) {
  nameContext_list* list = nullptr;
  int rc = 0;
  for (char** v = values; v && *v && rc == 0; ++v) {
    char* dn = nullptr;
    rc = getConfigFileDN(*v, &dn, NORMALIZE_LIGHT);
    if (rc != 0) break;
    if (be->be_type && std::strcmp(be->be_type, "config") == 0 &&
        std::strcmp(dn, "CN=CONFIGURATION") != 0) {
      HRT_TRACE("The suffix:%s is not allowed for the config backend.\n", dn);
      free(dn);
      continue;
    }
    rc = add_to_namecontext_list(&list, dn);
    // The root DSE names each suffix in the spelling it was configured in.
    char* configured = rc == 0 ? strdup(*v) : nullptr;
    if (rc == 0 && (!configured || charray_add(&be->be_suffix_configured, configured) != 0)) {
      free(configured);
      rc = 90;
    }
  }
  if (rc != 0) {
    cfghelpers::freeNamingContexts(list);
    return rc;
  }
  nameContext_list* e = list;
  for (; e; e = e->next) {
    if (charray_add(&be->be_suffix, e->dn) != 0) {
      rc = 90;
      break;
    }
  }
  // What went into be_suffix belongs to it now; the rest is freed.
  for (nameContext_list* rest = e; rest; rest = rest->next) free(rest->dn);
  free_name_context_list(list);
  HRT_TRACE("Done processing suffix list \n");
  return rc;
}

int addToSuffixList(char** values, _Backend* be) {
  if (!be) {
    HRT_TRACE("Invalid NULL pointer passed through.\n");
    return 80;
  }
  char** source = values ? values : be->be_suffix;
  nameContext_list* list = nullptr;
  int rc = 0;
  for (char** v = source; v && *v && rc == 0; ++v) {
    HRT_TRACE("trying to retrieve value %s \n", *v);
    char* dn = nullptr;
    rc = getConfigFileDN(*v, &dn, NORMALIZE_NONE);
    if (rc == 0) rc = add_to_namecontext_list(&list, dn);
  }
  if (rc != 0) {
    cfghelpers::freeNamingContexts(list);
    return rc;
  }
  char** rebuilt = nullptr;
  for (nameContext_list* e = list; e; e = e->next) {
    char* copy = strdup(e->dn);
    if (!copy || charray_add(&rebuilt, copy) != 0) {
      free(copy);
      charray_free(rebuilt);
      cfghelpers::freeNamingContexts(list);
      return 90;
    }
  }
  cfghelpers::freeNamingContexts(list);
  charray_free(be->be_suffix);
  be->be_suffix = rebuilt;
  HRT_TRACE("Done Adding to suffix list \n");
  return 0;
}
