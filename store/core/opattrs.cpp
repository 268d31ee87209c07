// Operational attributes of updates, their time formats, entry UUIDs and
// two Boolean helpers.
#include "store/core/include/opattrs.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <algorithm>

#include "client/include/ber.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/srvutil.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm.h"
#include "store/core/include/rdbm_debug.h"

namespace {

// Upper limit on how much of a control's value is decoded.
enum { kControlBytes = 1024 };

// Sets *field to a copy of value when it is still empty. False when
// memory runs out.
bool fill(char*& field, const char* value) {
  // A value already present stays, so one taken from a control earlier is not replaced by the
  // generated one.
  if (field) return true;
  field = strdup(value);
  if (!field) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperation: strdup() failed near line %d\n", __LINE__);
  return field != nullptr;
}

// Whether the value is one sequence whose length fits what was read.
bool wholeSequence(const struct berval& v) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(v.bv_val);
  // 0x30 is the BER tag of a sequence; the second byte starts its length.
  if (v.bv_len < 2 || p[0] != 0x30) return false;
  size_t len = p[1], header = 2;
  // Long form: the low seven bits say how many length bytes follow. 82 01 10 means two bytes,
  // 0x0110 = 272, and a header of 4, so 276 bytes must be there. A count of 0, the indefinite
  // form, is refused, as are more than four bytes.
  if (len & 0x80) {
    const size_t n = len & 0x7f;
    if (n == 0 || n > 4 || v.bv_len < 2 + n) return false;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | p[2 + i];
    header += n;
  }
  return header + len <= v.bv_len;
}

// Owns the strings and values decoded into it, so the array in setOpAttribsInOperationFromControls
// is released on every return path, including those after a partly decoded element.
struct DecodedMod {
  long op = 0;
  char* type = nullptr;
  struct berval** vals = nullptr;
  ~DecodedMod() {
    free(type);
    if (vals) ber_bvecfree(vals);
  }
};

// Returns the field's address rather than its value, so that the caller can free the old string
// and put in a new one. Null means an attribute the caller skips.
char** fieldFor(Operation* op, const char* type) {
  if (strcasecmp(type, "creatorsName") == 0) return &op->o_creators_name;
  if (strcasecmp(type, "modifiersName") == 0) return &op->o_modifiers_name;
  if (strcasecmp(type, "createTimestamp") == 0) return &op->o_create_timestamp;
  if (strcasecmp(type, "modifyTimestamp") == 0) return &op->o_modify_timestamp;
  if (strcasecmp(type, "ReplicationBaseTimestamp") == 0) return &op->o_base_timestamp;
  return nullptr;
}

}  // namespace

// On success *out is a new string the caller frees, such as "20240131235958Z" for 31 January 2024,
// 23:59:58 GMT.
int getCurrentGMTTime(char** out) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "getCurrentGMTTime\n");
  if (!out) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getCurrentGMTTime: strcurrenttime is null\n");
    return 1;
  }
  time_t now = time(nullptr);
  struct tm t;
  if (!gmtime_r(&now, &t)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getCurrentGMTTime: gmtime() failed in file %s near line %d\n", __FILE__,
               __LINE__);
    return RDBM_LDAP_NO_MEMORY;
  }
  char buf[32];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 202401.
  snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
           t.tm_min, t.tm_sec);
  *out = strdup(buf);
  if (!*out) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - get_current_time: wev_asprintf failed.\n");
    return RDBM_LDAP_NO_MEMORY;
  }
  return 0;
}

// An add fills the creator and modifier pairs, a modify only the modifier pair. Both timestamps of
// an add come from the same reading of the clock and so agree when both are filled here.
int setOpAttribsInOperation(Operation* op, int tag) {
  if (!op || (tag != OP_TAG_ADD && tag != OP_TAG_MODIFY)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperation: Either op type is invalid or op is null.\n");
    return 1;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "setOpAttribsInOperation: %s\n", op->o_dn ? op->o_dn : "");
  char* now = nullptr;
  if (int rc = getCurrentGMTTime(&now)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperation: getCurrentGMTTime() failed.\n");
    return rc;
  }
  const char* who = op->o_dn ? op->o_dn : RDBM_ANYBODY;
  if (!op->o_dn) RDBM_DEBUG(RDBM_LEVEL_TRACE, "setOpAttribsInOperation: op->o_dn is NULL - set to copy of %s\n", who);
  bool ok = true;
  // The first failed copy stops the rest; fields filled before it stay on the operation.
  if (tag == OP_TAG_ADD) ok = fill(op->o_create_timestamp, now) && fill(op->o_creators_name, who);
  ok = ok && fill(op->o_modify_timestamp, now) && fill(op->o_modifiers_name, who);
  // The fields hold their own copies, made by fill.
  free(now);
  return ok ? 0 : RDBM_LDAP_NO_MEMORY;
}

// Works in two passes: every element is decoded and checked first, and only then are fields
// replaced, so a malformed control leaves the operation as it was. Returns 1 for null arguments
// and 2 for a value that cannot be decoded.
int setOpAttribsInOperationFromControls(Operation* op, LDAPControl* control) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "setOpAttribsInOperationFromControls: Entering\n");
  if (!op || !control) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperationFromControls: Either pControl or op is null\n");
    return 1;
  }
  // At most the value's first 1024 bytes, never beyond it.
  struct berval value = control->ldctl_value;
  // value is a local struct, so the control keeps its own length. A sequence longer than the limit
  // then fails wholeSequence rather than being decoded in part.
  value.bv_len = std::min<ber_len_t>(value.bv_len, kControlBytes);
  if (!value.bv_val || !wholeSequence(value)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperationFromControls: SBER_SCANF() failed.\n");
    return 2;
  }
  BerElement* ber = ber_init2(&value);
  if (!ber) return RDBM_LDAP_NO_MEMORY;
  int rc = 0;
  ber_len_t len = 0;
  char* last = nullptr;
  DecodedMod mods[16];
  int count = 0;
  for (ber_tag_t tag = ber_first_element(ber, &len, &last); tag != LBER_DEFAULT && rc == 0;
       tag = ber_next_element(ber, &len, last)) {
    // Elements after the sixteenth are ignored without an error.
    if (count == 16) break;
    DecodedMod& m = mods[count++];
    // Each element is a sequence of an operation number and an inner sequence of type and value
    // set. The type and values are allocated here and belong to m.
    if (ber_scanf_w(ber, "{i{a[V]}}", &m.op, &m.type, &m.vals) == LBER_ERROR) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperationFromControls: SBER_SCANF() failed.\n");
      rc = 2;
    } else if (m.op != 0 && m.op != 2) {
      // Only 0 (add) and 2 (replace) get past this test, and the second pass treats them alike:
      // the field is replaced.
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperationFromControls: Invalid op type.\n");
      rc = 2;
    } else if (m.type) {
      attr_normalize(m.type);
    }
  }
  // The decoded strings have their own memory, so the reader can go before they are used.
  ber_free(ber, 1);
  if (rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error setOpAttribsInOperationFromControls: rc=%d in creating mods.\n", rc);
    return rc;
  }
  for (int i = 0; i < count; ++i) {
    const DecodedMod& m = mods[i];
    // Only the first value counts; an element with an empty set changes nothing.
    if (!m.type || !m.vals || !m.vals[0]) continue;
    char** field = fieldFor(op, m.type);
    if (!field) continue;
    char* copy = strndup(m.vals[0]->bv_val, m.vals[0]->bv_len);
    if (!copy) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - setOpAttribsInOperationFromControls: strdup() failed near line %d\n",
                 __LINE__);
      return RDBM_LDAP_NO_MEMORY;
    }
    // The old string goes only once the copy exists, so running out of memory does not lose it.
    free(*field);
    *field = copy;
  }
  return 0;
}

// Turns "2024-01-31-23.59.58.123456" into "20240131235958.123456Z". src must have at least 26
// characters; dst needs 23 bytes, and with a null dst the result overwrites src.
int removeDashesFromTimeFormat(char* src, char* dst, int* len) {
  if (!src) return 1;
  char out[23];
  const int pick[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18, 19, 20, 21, 22, 23, 24, 25};
  int n = 0;
  // Built in a local buffer, so working in place cannot overwrite characters still to be read.
  for (int i : pick) out[n++] = src[i];
  out[n++] = 'Z';
  out[n] = '\0';
  memcpy(dst ? dst : src, out, sizeof out);
  if (len) *len = 22;
  return 0;
}

// The reverse of removeDashesFromTimeFormat: "20240131235958.123456Z" becomes
// "2024-01-31-23.59.58.123456". The caller frees the result; null means text under 22 characters
// or no memory.
char* addDashesToTimeFormat(const char* text) {
  if (!text || strlen(text) < 22) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - format_timestring: bad time format \n");
    return nullptr;
  }
  char out[27];
  // The last piece takes seven characters from position 14, the point and six digits, which leaves
  // the Z out. The result is 26 characters plus the terminator.
  snprintf(out, sizeof out, "%.4s-%.2s-%.2s-%.2s.%.2s.%.2s%.7s", text, text + 4, text + 6, text + 8, text + 10,
           text + 12, text + 14);
  char* copy = strdup(out);
  if (!copy)
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - format_timestring: strdup failed in file %s at line %d\n", __FILE__,
               __LINE__);
  return copy;
}

// Expects the form 8-4-4-4-12. The length is passed in, so value need not be terminated. 21 is
// LDAP's code for invalid attribute syntax.
int validate_entryUUID(const char* value, int length) {
  if (!value || length != 36) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - validate_entryUUID: Incorrect length of entry UUID size \n");
    return 21;
  }
  for (int i = 0; i < 36; ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters because isxdigit is undefined for negative char values.
    if (dash ? value[i] != '-' : !isxdigit(static_cast<unsigned char>(value[i]))) return 21;
  }
  return 0;
}

// uuid must have 36 readable bytes, since the length is set without measuring. A null uuid adds
// nothing and counts as success.
int AddMergeEntryUUID(const char* uuid, entry* e, int flag) {
  if (!uuid) return 0;
  struct berval bv = {36, const_cast<char*>(uuid)};
  struct berval* vals[] = {&bv, nullptr};
  return attr_merge(e, "orv-entryuuid", vals, flag, 0, nullptr) == 0 ? 0 : RDBM_LDAP_CONFIG_ERROR;
}

// Gives 1, 0, or -1 for null and for any text that is neither word, both as the result and through
// out.
int ConvertBool(int* out, const char* text) {
  int v = !text ? -1 : strcasecmp(text, "TRUE") == 0 ? 1 : strcasecmp(text, "FALSE") == 0 ? 0 : -1;
  if (out) *out = v;
  return v;
}

// Returns 0 for equal and 1 for different. Null and any text other than TRUE count as false, so 0
// against "abc" is equal; a value other than 0 or 1 equals nothing.
int BoolCompare(int value, const char* text) {
  const bool isTrue = text && strcasecmp(text, "TRUE") == 0;
  if (value == 1 && isTrue) return 0;
  if (value == 0 && !isTrue) return 0;
  return 1;
}

// A caller may pass a DN already split in *esc, which is used as it is and never freed here. If
// *esc is null the DN is split here, and with keep set the result stays in *esc for the caller to
// free.
int is_capabilities_rdn(ldap_escDN** esc, const char* dn, int* result, int keep) {
  enum { kCapabilitiesNaming = -13 };
  *result = 0;
  const bool made = *esc == nullptr;
  if (made) {
    *esc = dn_normalize_esc(dn);
    if (!*esc) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - is_capabilities_rdn: dn_normalize_esc() failed.\n");
      return RDBM_LDAP_NO_MEMORY;
    }
  }
  // Read before the structure may be freed below. A nonzero code leaves *result at 0 and is
  // returned.
  int rc = (*esc)->errcode;
  if (rc == 0 && (*esc)->rdn_count > 0 && (*esc)->rdns) {
    const ldap_escRDN& first = (*esc)->rdns[0];
    asyntaxinfo* info = first.type ? ldcf_api_attr_get_info(first.type, 0) : nullptr;
    if (info && info->asi_wellknown == kCapabilitiesNaming && first.value &&
        strcasecmp(first.value, "ORV-CAPABILITIES") == 0)
      *result = 1;
  }
  if (made && !keep) free_ldap_escDN(esc);
  return rc;
}
