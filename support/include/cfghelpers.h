// cfghelpers.h - configuration value helpers that the administration daemon
// and the server's configuration reader both compile in: upper-cased copies,
// upper-cased environment assignments and the reduction of DN lists to
// non-nested naming contexts. Each caller keeps its own entry points (and
// their result codes) on top of these.
#ifndef WEV_SUPPORT_CFGHELPERS_H
#define WEV_SUPPORT_CFGHELPERS_H

// One naming context of a list. Invariant of a list built by
// addNamingContext: no DN in it lies below another one in it.
struct nameContext_list {
  char *dn;
  nameContext_list *next;
};

namespace cfghelpers {

// *out an upper-cased copy of text: 0 or 90 (null text, no memory).
int upperCaseCopy(char **out, const char *text);

// Puts an upper-cased copy of NAME=VALUE into the environment, which keeps
// the copy: 0, 80 (refused: no assignment) or 90. Only the name is traced.
int putUpperCaseEnv(const char *assignment);

// Adds dn to the list, which takes it over: a DN equal to or below one
// already listed is dropped; one above listed DNs takes the place of the
// first of them and the others go. A new unrelated DN goes in front. DNs
// are compared with case. 0, 89 (null argument) or 90.
int addNamingContext(nameContext_list **list, char *dn);

// Frees the list's nodes and their DNs.
void freeNamingContexts(nameContext_list *list);
// Frees the list's nodes only (the DNs belong to someone else now).
void freeNamingContextNodes(nameContext_list *list);

}  // namespace cfghelpers

#endif  // WEV_SUPPORT_CFGHELPERS_H
