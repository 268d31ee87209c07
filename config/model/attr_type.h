// attr_type.h - the attribute-type registry of the configuration file.
//
// Every attribute name the system knows has a type: the five functions of
// its value syntax and the constraints on its values. getAttrType() finds
// a name's type without regard to letter case by binary search over the
// sorted static table, and gives the default type (case-exact strings,
// multi-valued, no limits) for any other name. The table is sorted once,
// under a one-time guard, by the first lookup; afterwards it is only read.
// Records are never freed; values and exceptions point at them.
#ifndef CONFIG_MODEL_ATTR_TYPE_H
#define CONFIG_MODEL_ATTR_TYPE_H

#include <cstdint>
#include <string>

class LDIF_Value;

struct _AttrType {
  const char *name; // null only in the default type
  int (*match)(const LDIF_Value &, const LDIF_Value &);
  void (*fromStr)(LDIF_Value &, const std::string &);
  void (*fromBin)(LDIF_Value &, const void *, int);
  std::string (*toStr)(const LDIF_Value &);
  const void *(*toBin)(const LDIF_Value &, int &);
  const char *const *enumValues; // null-terminated, or null
  uint32_t bitmask;
  int32_t minimum;
  int32_t maximum;
  bool isSingle;

  int compare(const char *other) const; // strcasecmp order of the names
  bool operator<(const _AttrType &other) const { return compare(other.name) < 0; }
};

// The table: the named types, then the default type as the last row.
extern _AttrType attrMapArray[];
extern _AttrType *attrMap;
extern int numAttrs;               // 0 until initialised
extern _AttrType *defaultAttrType; // null until initialised
extern const int attrMapRows;      // named rows plus the default row

extern const char *const enumBoolean[];
extern const char *const enumPwEncryption[];
extern const char *const enumSchemaCheck[];
extern const char *const enumSecurity[];
extern const char *const enumSslAuth[];
extern const char *const enumSysLogLevel[];
extern const char *const enumDerefAliases[];
extern const char *const enumETStatCond[];
extern const char *const urlLdap[];
extern const char *const oidACI[];

const _AttrType *getAttrType(const char *name); // never null
void initAttrMap();
_AttrType *searchAttrMap(const char *name, int low, int high); // [low, high)

#endif
