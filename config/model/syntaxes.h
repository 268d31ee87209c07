// syntaxes.h - the fifteen value-syntax families of the configuration
// file. Each family is five functions (Compare, FromStr, FromBin, ToStr,
// ToBin) that an attribute type points at. ces, cis, enum, int, mask, dn
// and pw have functions of their own; oid, dc, url, krbdn and env behave as
// cis, and path, file and plugin as ces. Only int and mask keep a binary
// form (the 32-bit integer in host byte order). Refusals are raised as
// LDIF_Exception with the value's text and type.
#ifndef CONFIG_MODEL_SYNTAXES_H
#define CONFIG_MODEL_SYNTAXES_H

#include <string>

class LDIF_Value;
struct _AttrType;

#define LDIF_SYNTAX_FAMILY(f)                                                                      \
  int f##Compare(const LDIF_Value &left, const LDIF_Value &right);                                 \
  void f##FromStr(LDIF_Value &value, const std::string &text);                                     \
  void f##FromBin(LDIF_Value &value, const void *bytes, int length);                               \
  std::string f##ToStr(const LDIF_Value &value);                                                   \
  const void *f##ToBin(const LDIF_Value &value, int &length);

LDIF_SYNTAX_FAMILY(ces)
LDIF_SYNTAX_FAMILY(cis)
LDIF_SYNTAX_FAMILY(enum)
LDIF_SYNTAX_FAMILY(int)
LDIF_SYNTAX_FAMILY(mask)
LDIF_SYNTAX_FAMILY(oid)
LDIF_SYNTAX_FAMILY(dn)
LDIF_SYNTAX_FAMILY(dc)
LDIF_SYNTAX_FAMILY(url)
LDIF_SYNTAX_FAMILY(krbdn)
LDIF_SYNTAX_FAMILY(env)
LDIF_SYNTAX_FAMILY(pw)
LDIF_SYNTAX_FAMILY(path)
LDIF_SYNTAX_FAMILY(file)
LDIF_SYNTAX_FAMILY(plugin)

#undef LDIF_SYNTAX_FAMILY

// Raise 92 with code 1009 (no text form) or 1008 (no binary form).
[[noreturn]] void StringSyntaxNotImplemented(const char *srcFile, int srcLine, const char *family,
                                             const _AttrType *attrType, const std::string &text);
[[noreturn]] void BinarySyntaxNotImplemented(const char *srcFile, int srcLine, const char *family,
                                             const _AttrType *attrType, const std::string &text);

// The text a report may show for a value of this type: never the text of a
// password value (it may be the clear password).
std::string reportedValue(const _AttrType *type, const std::string &text);

#endif
