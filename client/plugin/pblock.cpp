// pblock.cpp - the plug-in parameter block: numbered one-word values that
// the library and a client plug-in pass to each other. Setting a key that
// is there replaces its value in place, so a block holds one node per key.
#include "client/plugin/plugin_internal.h"

#include <cstddef>
#include <cstdlib>

struct ldap_plugin_pblock {
  LinkList list;
};

namespace {

struct PbNode {
  LinkNode node;
  int key;
  void *value;
};

} // namespace

extern "C" {

int ldap_plugin_eval(const LinkNode *node, const void *key) {
  return reinterpret_cast<const PbNode *>(node)->key == *static_cast<const int *>(key);
}

LDAPPluginPBlock *ldap_plugin_pblock_new(void) {
  return static_cast<LDAPPluginPBlock *>(std::calloc(1, sizeof(LDAPPluginPBlock)));
}

int ldap_plugin_pblock_set(LDAPPluginPBlock *pb, int key, void *value) {
  if (!pb)
    return 82;
  LinkNode *found = nullptr;
  if (ldap_link_get(ldap_plugin_eval, &pb->list, &key, &found) == 0) {
    reinterpret_cast<PbNode *>(found)->value = value;
    return 0;
  }
  auto *n = static_cast<PbNode *>(std::calloc(1, sizeof(PbNode)));
  if (!n)
    return 90;
  n->key = key;
  n->value = value;
  n->node.data = &n->key;
  ldap_link_attach(&pb->list, &n->node);
  return 0;
}

int ldap_plugin_pblock_get(LDAPPluginPBlock *pb, int key, void **value) {
  LinkNode *found = nullptr;
  if (!pb || ldap_link_get(ldap_plugin_eval, &pb->list, &key, &found) != 0)
    return 1;
  if (value)
    *value = reinterpret_cast<PbNode *>(found)->value;
  return 0;
}

void ldap_plugin_pblock_free(LDAPPluginPBlock *pb) {
  if (pb)
    ldap_link_list_free(&pb->list);
}

void ldap_plugin_pblock_destroy(LDAPPluginPBlock *pb) {
  ldap_plugin_pblock_free(pb);
  std::free(pb);
}

} // extern "C"
