/*
 * cfg_api_c_test.c - a plain C client of libldifconf: binds to a file,
 * searches and walks the results, adds, modifies, deletes and flushes;
 * checks that a port of 70000 is refused with its constraints reported;
 * and lets two processes change the same file in turn, within one second,
 * checking that neither change is lost. Exits non-zero on the first
 * failed check. Argument: a scratch directory.
 */
#include "config/include/cfg_api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static int failures = 0;
#define CHECK(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                     \
      ++failures;                                                                                  \
    }                                                                                              \
  } while (0)

static const char *kFile = "charset: ISO-8859-1\n"
                           "version: 1\n"
                           "\n"
                           "dn: cn=Configuration\n"
                           "cn: Configuration\n"
                           "objectclass: top\n"
                           "orv-slapdPort: 389\n"
                           "\n"
                           "dn: cn=Front End, cn=Configuration\n"
                           "cn: Front End\n"
                           "objectclass: top\n"
                           "\n";

static CFG *bound(const char *path) {
  CFG *h = cfg_init();
  CHECK(h != NULL);
  CHECK(cfg_set_option(h, CFG_OPT_CONFIG_FILE, path) == 0);
  CHECK(cfg_bind_s(h, NULL, NULL, 128) == 0);
  return h;
}

static int countMatches(CFG *h, const char *base, int scope, const char *filter) {
  CFGMessage *res = NULL;
  int rc = cfg_search_s(h, base, scope, filter, NULL, 0, &res);
  if (rc != 0)
    return -rc;
  int n = cfg_count_entries(h, res);
  cfg_msgfree(res);
  return n;
}

static int addEntry(CFG *h, const char *dn, const char *cn) {
  char *cnv[] = {(char *)cn, NULL};
  char *ocv[] = {"top", NULL};
  LDAPMod m1 = {LDAP_MOD_ADD, "cn", {cnv}, NULL};
  LDAPMod m2 = {LDAP_MOD_ADD, "objectclass", {ocv}, NULL};
  LDAPMod *mods[] = {&m1, &m2, NULL};
  return cfg_add_s(h, dn, mods);
}

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  char path[1024];
  snprintf(path, sizeof path, "%s/orvslapd.conf", argv[1]);
  FILE *f = fopen(path, "w");
  fputs(kFile, f);
  fclose(f);

  CFG *h = bound(path);

  /* Search and walk. */
  CFGMessage *res = NULL;
  char *attrs[] = {"cn", "OBJECTCLASS", NULL};
  CHECK(cfg_search_s(h, "cn=Configuration", CFG_SCOPE_SUBTREE, "(objectclass=top)", attrs, 0,
                     &res) == 0);
  CHECK(cfg_count_entries(h, res) == 2);
  CFGMessage *e = cfg_first_entry(h, res);
  char *dn = cfg_get_dn(h, e);
  CHECK(dn && strcmp(dn, "cn=Configuration") == 0);
  cfg_memfree(dn);
  void *cursor = NULL;
  int nattrs = 0;
  for (char *a = cfg_first_attribute(h, e, &cursor); a; a = cfg_next_attribute(h, e, cursor)) {
    ++nattrs;
    cfg_memfree(a);
  }
  cfg_ber_free(cursor);
  CHECK(nattrs == 2);
  char **vals = cfg_get_values(h, e, "OBJECTCLASS");
  CHECK(cfg_count_values(vals) == 1 && strcmp(vals[0], "top") == 0);
  cfg_value_free(vals);
  CHECK(cfg_get_values(h, e, "orv-slapdPort") == NULL && cfg_get_errno(h) == 16);
  e = cfg_next_entry(h, e);
  dn = cfg_get_dn(h, e);
  CHECK(dn && strcmp(dn, "cn=Front End, cn=Configuration") == 0);
  cfg_memfree(dn);
  CHECK(cfg_next_entry(h, e) == NULL);
  cfg_msgfree(res);

  /* A filter the language cannot express matches nothing, and is no error. */
  res = NULL;
  CHECK(cfg_search_s(h, "cn=Configuration", 2, "(&(cn=a)(objectclass=top))", NULL, 0, &res) == 0);
  CHECK(cfg_count_entries(h, res) == 0);
  cfg_msgfree(res);
  CHECK(countMatches(h, "cn=missing", 0, "") == -32);

  /* Add, modify, delete, flush. */
  CHECK(addEntry(h, "cn=SSL, cn=Configuration", "SSL") == 0);
  CHECK(countMatches(h, "cn=SSL, cn=Configuration", 0, "cn=SSL") == 1);
  char *port[] = {"70000", NULL};
  LDAPMod rep = {LDAP_MOD_REPLACE, "orv-slapdPort", {port}, NULL};
  LDAPMod *mods[] = {&rep, NULL};
  CHECK(cfg_modify_s(h, "cn=Configuration", mods) == 21);
  CHECK(cfg_get_exterror(h) == 1015);
  CHECK(cfg_get_is_single(h) == 1 && cfg_get_minimum(h) == 1 && cfg_get_maximum(h) == 65535);
  CHECK(cfg_get_attribute(h) && strcasecmp(cfg_get_attribute(h), "orv-slapdPort") == 0);
  CHECK(cfg_get_value(h) && strcmp(cfg_get_value(h), "70000") == 0);
  CHECK(cfg_dump_exception(h) != NULL && cfg_dump_exception(h) == cfg_dump_exception(h));
  port[0] = "636";
  CHECK(cfg_modify_s(h, "cn=Configuration", mods) == 0);
  CHECK(countMatches(h, "cn=Configuration", 0, "orv-slapdPort=636") == 1);
  CHECK(cfg_delete_s(h, "cn=Configuration") == 66);
  CHECK(cfg_delete_s(h, "cn=SSL, cn=Configuration") == 0);
  CHECK(cfg_delete_s(h, "cn=SSL, cn=Configuration") == 32);
  CHECK(cfg_flush_s(h) == 0);
  CHECK(cfg_tree_view(h, 0) != NULL);


  /* Two processes in turn, all within a second or so: no change is lost. */
  for (int i = 0; i < 5; ++i) {
    pid_t child = fork();
    if (child == 0) {
      CFG *c = bound(path);
      char cdn[64], cn[16];
      snprintf(cn, sizeof cn, "child%d", i);
      snprintf(cdn, sizeof cdn, "cn=%s, cn=Configuration", cn);
      int rc = addEntry(c, cdn, cn);
      cfg_unbind(c);
      _exit(rc == 0 && failures == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    char pdn[64], pn[16];
    snprintf(pn, sizeof pn, "parent%d", i);
    snprintf(pdn, sizeof pdn, "cn=%s, cn=Configuration", pn);
    CHECK(addEntry(h, pdn, pn) == 0);
  }
  CFG *check = bound(path);
  CHECK(countMatches(check, "cn=Configuration", 1, "") == 11);
  CHECK(cfg_unbind(check) == 0);
  CHECK(countMatches(h, "cn=Configuration", 1, "") == 11);

  CHECK(cfg_unbind(h) == 0);
  CHECK(cfg_bind_s(NULL, NULL, NULL, 128) == 89);
  if (failures)
    fprintf(stderr, "%d checks failed\n", failures);
  return failures ? 1 : 0;
}
