// What kind of attribute a type is: password types, secret or sensitive
// values, the order of attribute descriptions, value tests on entries.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <atomic>
#include <string>

#include "platform/host/include/srv_mods.h"
#include "platform/host/src/srvutil_internal.h"

namespace srvutil {

// Decides whether an attribute type holds passwords or other sensitive values, tests entries for a
// value and orders attribute descriptions. The question may start from a schema record, an
// attribute, a modification or a bare name; the record's well-known code is preferred, and this
// table of built-in names answers when there is no record or it tells nothing. A result of 0 means
// not a password type. Apart from the atomic naming setting, nothing here keeps state between
// calls.
int passwordTypeOf(const char* type) {
  if (!type) return 0;
  // Options (";binary") do not change the kind.
  size_t n = strcspn(type, ";");
  struct Kind {
    const char* name;
    int code;
  } static const kKinds[] = {{"userpassword", ATTR_WK_USERPASSWORD},
                             {"secretkey", ATTR_WK_SECRETKEY},
                             {"replicacredentials", ATTR_WK_REPLICACREDENTIALS},
                             {"orv-replicacredentials", ATTR_WK_REPLICACREDENTIALS},
                             {"orv-replicakeypwd", ATTR_WK_REPLICAKEYPWD}};
  for (const Kind& k : kKinds)
    if (strlen(k.name) == n && strncasecmp(type, k.name, n) == 0) return k.code;
  return 0;
}

}  // namespace srvutil

namespace {

std::atomic<int> g_namesAsStored{1};

bool isPasswordCode(int wk) {
  return wk == ATTR_WK_USERPASSWORD || wk == ATTR_WK_SECRETKEY ||
         wk == ATTR_WK_REPLICACREDENTIALS || wk == ATTR_WK_REPLICAKEYPWD;
}

std::string baseType(const char* type) { return std::string(type, strcspn(type, ";")); }

}  // namespace

extern "C" {

int getAttrinfoPasswordType(const asyntaxinfo* info) {
  if (!info) return 0;
  // The code stored in the record wins; the first name is tried only when that code is no password
  // code.
  if (isPasswordCode(info->asi_wellknown)) return info->asi_wellknown;
  return info->asi_names ? srvutil::passwordTypeOf(info->asi_names[0]) : 0;
}

int getAttrPasswordType(const attr* a) {
  if (!a) return 0;
  int code = getAttrinfoPasswordType(a->a_info);
  return code ? code : srvutil::passwordTypeOf(a->a_type);
}

int getModPasswordType(const LDAPMod* m) {
  if (!m || !m->mod_type) return 0;
  // The options are cut off first because attrInfo does not find a name such as
  // "userPassword;binary" under its base type.
  int code = getAttrinfoPasswordType(srvutil::attrInfo(baseType(m->mod_type).c_str()));
  return code ? code : srvutil::passwordTypeOf(m->mod_type);
}

int isEncryptedOrSensitiveAttrType(const char* type) {
  if (!type) return 0;
  // The name test comes first, so the built-in password types count as sensitive even when no
  // schema record is found.
  if (srvutil::passwordTypeOf(type)) return 1;
  asyntaxinfo* i = srvutil::attrInfo(baseType(type).c_str());
  if (!i) return 0;
  return getAttrinfoPasswordType(i) != 0 ||
         (i->asi_access_class & (ACCESS_SENSITIVE | ACCESS_CRITICAL)) != 0;
}

int verify_attribute(const entry* e, const char* type, const char* value, int syntax) {
  if (!e || !type || !value) return 0;
  attr* a = attr_find(e, type, 0, nullptr);
  if (!a) return 0;
  struct berval bv;
  bv.bv_val = const_cast<char*>(value);
  bv.bv_len = static_cast<ber_len_t>(strlen(value));
  // A syntax of 0 selects the attribute's own; value_find's 0 for a match becomes 1 here.
  return value_find(a, &bv, syntax ? syntax : a->a_syntax, 3) == 0;
}

int compare_asyntaxinfo(const asyntaxinfo* a, const asyntaxinfo* b, const char* typeA,
                        const char* typeB) {
  // The canonical name first (the record's first name, else the base type),
  // then the options as written, both without regard to case.
  std::string ka = a && a->asi_names && a->asi_names[0] ? a->asi_names[0] : baseType(typeA ? typeA : "");
  std::string kb = b && b->asi_names && b->asi_names[0] ? b->asi_names[0] : baseType(typeB ? typeB : "");
  // With one record for both, "cn;lang-en" and "commonName;lang-fr" tie on the name, and
  // ";lang-en" before ";lang-fr" gives -1.
  int r = strcasecmp(ka.c_str(), kb.c_str());
  if (r == 0) {
    const char* oa = typeA ? typeA + strcspn(typeA, ";") : "";
    const char* ob = typeB ? typeB + strcspn(typeB, ";") : "";
    r = strcasecmp(oa, ob);
  }
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int convertAttrLowerCase(void) { return g_namesAsStored; }
void setConvertAttrLowerCase(int namesAsStored) { g_namesAsStored = namesAsStored ? 1 : 0; }

}  // extern "C"
