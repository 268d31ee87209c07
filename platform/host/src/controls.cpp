// Controls as text (the LDIF control line, RFC 2849) and the control that
// carries an update's operational attributes to the change record.
//
// A control's text is "oid [true|false][: value | :: base64]"; the host
// writes values in base64 so that any bytes survive, and reads all three
// forms. A control list's text is one "control: ..." line per control.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/src/srvutil_internal.h"
#include "platform/host/include/host_operation.h"

namespace {

// Turns controls into LDIF text and back, and builds the control that carries an operation's
// operational attributes. Reading a list splits the text into lines and passes each to
// string2control; writing produces lines that the reader accepts. Control lists are
// null-terminated arrays, and each control owns its OID and value. createOpAttribControl encodes
// the attributes as modifications and then replaces or appends the control on the operation.
bool isOidChar(char c) { return (c >= '0' && c <= '9') || c == '.'; }

void freeControl(LDAPControl* c) {
  if (!c) return;
  free(c->ldctl_oid);
  free(c->ldctl_value.bv_val);
  free(c);
}

size_t countControls(LDAPControl** a) {
  size_t n = 0;
  if (a)
    while (a[n]) ++n;
  return n;
}

}  // namespace

extern "C" {

// Reads from left to right: "1.2.3 true: abc" gives OID 1.2.3, critical 1 and value "abc". Without
// a criticality the control is not critical. Null is returned for malformed text as well as for
// lack of memory.
LDAPControl* string2control(const char* text) {
  if (!text) return nullptr;
  const char* p = text;
  while (*p == ' ') ++p;
  const char* oid = p;
  while (isOidChar(*p)) ++p;
  size_t oidLen = static_cast<size_t>(p - oid);
  // An OID may not be empty, start or end with a dot, or hold two dots in a row.
  if (oidLen == 0 || oid[0] == '.' || oid[oidLen - 1] == '.' || strstr(std::string(oid, oidLen).c_str(), ".."))
    return nullptr;
  int critical = 0;
  const char* q = p;
  while (*q == ' ') ++q;
  if (q != p) {  // the criticality follows a blank
    // The match is case-sensitive, so "TRUE" is left over and makes the text invalid below.
    if (strncmp(q, "true", 4) == 0) {
      critical = 1;
      q += 4;
    } else if (strncmp(q, "false", 5) == 0) {
      q += 5;
    }
  }
  while (*q == ' ') ++q;
  std::string value;
  bool hasValue = false;
  if (*q == ':') {
    hasValue = true;
    ++q;
    bool b64 = *q == ':';
    if (*q == '<') return nullptr;  // values from URLs are not read here
    if (b64) ++q;
    while (*q == ' ') ++q;
    value = q;
    if (b64) {
      // Decoding never makes the text longer, so the value's own buffer is enough; the string is
      // then cut to the decoded length.
      long n = srvutil::b64DecodeInPlace(value.data());
      if (n < 0) return nullptr;
      value.resize(static_cast<size_t>(n));
    }
  } else if (*q) {
    return nullptr;  // anything else after the criticality
  }
  auto* c = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  if (!c || !(c->ldctl_oid = strndup(oid, oidLen))) {
    free(c);
    return nullptr;
  }
  c->ldctl_iscritical = critical;
  if (hasValue) {
    // The extra byte gives even an empty value a non-null pointer, which keeps "1.2.3:" apart from
    // "1.2.3" with no value.
    c->ldctl_value.bv_val = static_cast<char*>(malloc(value.size() + 1));
    if (!c->ldctl_value.bv_val) {
      freeControl(c);
      return nullptr;
    }
    memcpy(c->ldctl_value.bv_val, value.data(), value.size());
    c->ldctl_value.bv_val[value.size()] = 0;
    c->ldctl_value.bv_len = static_cast<ber_len_t>(value.size());
  }
  return c;
}

// A critical control 1.2.3 with value "abc" becomes "control: 1.2.3 true:: YWJj" and a newline.
// The caller frees the text; an empty list gives an empty string, and after an error *text is
// null.
int control2stringarray(LDAPControl** ctrls, char** text, int* len) {
  if (!text) return 89;
  *text = nullptr;
  std::string out;
  for (LDAPControl** c = ctrls; c && *c; ++c) {
    if (!(*c)->ldctl_oid) return 89;
    out += "control: ";
    out += (*c)->ldctl_oid;
    out += (*c)->ldctl_iscritical ? " true" : " false";
    if ((*c)->ldctl_value.bv_val) {
      out += ":: ";
      out += srvutil::b64Encode(reinterpret_cast<const unsigned char*>((*c)->ldctl_value.bv_val),
                                (*c)->ldctl_value.bv_len);
    }
    out += "\n";
  }
  if (!(*text = strdup(out.c_str()))) return SRV_LDAP_NO_MEMORY;
  // The length leaves out the terminating null.
  if (len) *len = static_cast<int>(out.size());
  return 0;
}

// On success the result replaces array, which realloc may have moved, so the old pointer must not
// be used again. When reading or allocation fails the result is null, and array is unchanged and
// still the caller's.
LDAPControl** string2controlarray(LDAPControl** array, const char* text) {
  if (!text) return array;
  // The new controls are read first; array changes only when all are read.
  std::string copy(text);
  std::vector<LDAPControl*> read;
  bool ok = true;
  size_t pos = 0;
  while (ok && pos < copy.size()) {
    size_t nl = copy.find('\n', pos);
    std::string line = copy.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // A last line without a newline is read too, and ends the loop.
    pos = nl == std::string::npos ? copy.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    LDAPControl* c = strncasecmp(line.c_str(), "control:", 8) == 0 ? string2control(line.c_str() + 8) : nullptr;
    if (c) read.push_back(c);
    else ok = false;
  }
  size_t have = countControls(array);
  LDAPControl** out = nullptr;
  // One slot more than the controls, for the terminating null; a null array makes realloc allocate
  // a new one.
  if (ok) out = static_cast<LDAPControl**>(realloc(array, (have + read.size() + 1) * sizeof(LDAPControl*)));
  if (!out) {
    for (LDAPControl* c : read) freeControl(c);
    return nullptr;
  }
  for (LDAPControl* c : read) out[have++] = c;
  out[have] = nullptr;
  return out;
}

}  // extern "C"

int createOpAttribControl(Operation* op, int mode) {
  if (!op || (mode != 0 && mode != 2)) return 89;
  struct Item {
    const char* type;
    const char* value;
  } items[] = {{"creatorsName", op->o_creators_name},
               {"createTimestamp", op->o_create_timestamp},
               {"modifiersName", op->o_modifiers_name},
               {"modifyTimestamp", op->o_modify_timestamp},
               {"ReplicationBaseTimestamp", op->o_base_timestamp}};
  // list has one entry more than mods, and each values row one more than its value, so that both
  // end in null.
  LDAPMod mods[5] = {};
  LDAPMod* list[6] = {};
  char* values[5][2] = {};
  size_t n = 0;
  for (const Item& it : items) {
    // Unset attributes are skipped without leaving a gap: with only the modifier's name and time
    // set, list holds two entries and then null.
    if (!it.value) continue;
    values[n][0] = const_cast<char*>(it.value);
    mods[n].mod_op = mode;
    mods[n].mod_type = const_cast<char*>(it.type);
    mods[n].mod_values = values[n];
    list[n] = &mods[n];
    ++n;
  }
  BerElement* ber = nullptr;
  int rc = createBerFromMods(list, &ber);
  if (rc != 0) return rc;
  struct berval* flat = nullptr;
  rc = ber_flatten(ber, &flat) == 0 && flat ? 0 : SRV_LDAP_NO_MEMORY;
  ber_free(ber, 1);
  if (rc != 0) return rc;
  auto* ctrl = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
  if (!ctrl || !(ctrl->ldctl_oid = strdup(OP_ATTRIB_CONTROL_OID))) {
    free(ctrl);
    ber_bvfree(flat);
    return SRV_LDAP_NO_MEMORY;
  }
  // The control takes over the flattened bytes, so only the berval around them is freed.
  ctrl->ldctl_value = *flat;
  free(flat);
  // One such control per operation: a new one replaces the old.
  size_t count = countControls(op->o_ctrls);
  for (size_t i = 0; i < count; ++i) {
    if (op->o_ctrls[i]->ldctl_oid && strcmp(op->o_ctrls[i]->ldctl_oid, OP_ATTRIB_CONTROL_OID) == 0) {
      // The new control takes the old one's slot, so the order and length of the list stay the
      // same.
      freeControl(op->o_ctrls[i]);
      op->o_ctrls[i] = ctrl;
      return 0;
    }
  }
  return srvutil::appendControl(&op->o_ctrls, ctrl);
}

namespace srvutil {

// Takes ownership of ctrl in either case: on failure it is freed here and the list stays as it
// was, so callers must not free it again.
int appendControl(LDAPControl*** list, LDAPControl* ctrl) {
  size_t count = countControls(*list);
  auto** grown = static_cast<LDAPControl**>(realloc(*list, (count + 2) * sizeof(LDAPControl*)));
  if (!grown) {
    freeControl(ctrl);
    return SRV_LDAP_NO_MEMORY;
  }
  grown[count] = ctrl;
  grown[count + 1] = nullptr;
  *list = grown;
  return 0;
}

}  // namespace srvutil
