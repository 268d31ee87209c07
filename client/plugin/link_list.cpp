// link_list.cpp - the small doubly linked list that the plug-in
// configuration, the plug-in registry and the parameter block are built
// on. The header holds the last and the first node; the records that embed
// a node own it, and freeing a list frees each node with free().
#include "client/plugin/plugin_internal.h"

#include <cstdlib>

extern "C" {

void ldap_link_attach(LinkList *list, LinkNode *node) {
  if (!list || !node)
    return;
  node->next = nullptr;
  node->prev = list->last;
  if (list->last)
    list->last->next = node;
  else
    list->first = node;
  list->last = node;
}

int ldap_link_get(LinkCompare compare, const LinkList *list, const void *key, LinkNode **out) {
  if (out)
    *out = nullptr;
  if (!list || !compare)
    return 1;
  for (LinkNode *n = list->first; n; n = n->next)
    if (compare(n, key)) {
      if (out)
        *out = n;
      return 0;
    }
  return 1;
}

int ldap_link_replace(LinkCompare compare, LinkList *list, int freeOld, const void *key,
                      LinkNode *node) {
  LinkNode *found = nullptr;
  if (ldap_link_get(compare, list, key, &found) == 0) {
    if (freeOld)
      std::free(found->data);
    found->data = node->data;
    return 0;
  }
  ldap_link_attach(list, node);
  return 0;
}

int ldap_link_count(const LinkList *list) {
  int n = 0;
  for (LinkNode *p = list ? list->first : nullptr; p; p = p->next)
    ++n;
  return n;
}

LinkList *ldap_link_list_free(LinkList *list) {
  if (!list)
    return nullptr;
  for (LinkNode *n = list->first; n;) {
    LinkNode *next = n->next;
    std::free(n);
    n = next;
  }
  list->first = list->last = nullptr;
  return nullptr;
}

} // extern "C"
