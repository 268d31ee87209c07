// Internal helpers shared by the sources of libsrvutil.
#ifndef WEV_HOST_SRVUTIL_INTERNAL_H
#define WEV_HOST_SRVUTIL_INTERNAL_H

#include <string.h>

#include <string>

#include "platform/host/include/srvutil.h"

namespace srvutil {

// The schema record of a type, or null (no schema loaded, or unknown).
asyntaxinfo* attrInfo(const char* type);
// True once a schema has been loaded.
bool schemaLoaded();
// Whether the options of a description are language tags, at least one,
// and nothing else ("cn;lang-en;lang-fr", not "cn" or "cn;binary").
bool onlyLanguageTags(const char* type);
// Whether an attribute list's description want takes an entry's attribute
// of description type: the same base type, and every option of want held
// by type ("cn" takes "cn;lang-en"; "cn;lang-en" takes "cn;lang-en", not
// "cn" or "cn;lang-fr").
bool descriptionSelects(const char* want, const char* type);

// A berval holding a copy of the bytes, with one zero byte after them.
struct berval* bvDup(const char* bytes, size_t len);
void bvFree(struct berval* bv);

// Normalised form of a value under the syntax bits (upper-cased for the
// case-ignore syntaxes). False for an invalid integer.
// Outer blanks dropped, inner runs of blanks made one space.
std::string squeeze(const char* p, size_t n);
// Canonical integer text (sign only when negative, no leading zeros);
// false when in is not an integer.
bool canonicalInt(const std::string& in, std::string& out);

bool normalizedValue(const char* bytes, size_t len, int syntax, std::string& out);
// A piece of a substrings assertion in the form its values are matched
// in: normalised, but an inner piece keeps one space where it began or
// ended with blanks (a first piece only at its end, a last one only at its
// start), so "(cn=*e *)" asks for "e" before a space (RFC 4518 2.6.1).
// part: 0 initial, 1 any, 2 final.
std::string substringPiece(const char* bytes, size_t len, int syntax, int part);
// Whether rule (a name or an OID) is the equality rule of the type.
bool isEqualityRuleOf(const char* type, const char* rule);
// Whether a value is valid under a syntax OID (RFC 4517); true for an
// unknown or missing OID.
bool validValue(const char* oid, const char* bytes, size_t len);
// The form two values of a type are equal in under its equality rule.
std::string matchKey(const asyntaxinfo* info, const struct berval* v);

// Upper-cases UTF-8 text in place (ASCII, Latin-1 supplement, Latin
// Extended-A, Greek, Cyrillic).
void upperUtf8(std::string& s);

bool caseEqual(const char* a, const char* b);

// Base64: decoding in place (blanks ignored; -1 invalid), encoding.
long b64DecodeInPlace(char* s);
std::string b64Encode(const unsigned char* p, size_t n);

// The password type of a type name (options ignored), or 0.
int passwordTypeOf(const char* type);

// The RFC 4515 text of a filter; a chain (f_next set) is joined under
// joinTag (0xa1 OR, else AND). False for a malformed tree.
bool filterText(const filter* f, int joinTag, std::string& out);

// Appends a control to a null-terminated list (null for none); when the
// list cannot grow, the control is freed. 0 or SRV_LDAP_NO_MEMORY.
int appendControl(LDAPControl*** list, LDAPControl* ctrl);

}  // namespace srvutil

#endif
