// repl_oper.cpp - a recorded change made ready to send: the request
// controls from the control text, the modifications, new RDN and new
// superior from the change data, password values in clear for consumers
// that do not hold our key, the operational-attribute control trimmed for
// older consumers, and the freeing of records.
//
// The change data is the text the change hooks write with the host's LDIF
// writers (entry2str, put_type_and_value); this parser is their inverse.
// No password value reaches a trace: a line of a password attribute is
// traced with "*****" in place of its value, whatever the case of its name.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "client/include/ber.h"
#include "client/include/ldap_controls.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/replica.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "support/include/debuglog.h"

using repl::debug;

namespace {

char kManageDsaItOid[] = "2.16.840.1.113730.3.4.2";
constexpr const char kOpAttribOid[] = "1.3.6.1.4.1.32473.1.10.19";

bool isPasswordType(const char* type) {
  if (!type) return false;
  LDAPMod m{};
  m.mod_type = const_cast<char*>(type);
  return getModPasswordType(&m) != 0;
}

// The line as the trace may show it: a password attribute's value masked.
void traceLine(const char* line) {
  const char* colon = strchr(line, ':');
  if (colon) {
    std::string type(line, static_cast<size_t>(colon - line));
    if (isPasswordType(type.c_str())) {
      debug("parse_change_data: line=[%s: *****]\n", type.c_str());
      return;
    }
  }
  debug("parse_change_data: line=[%s]\n", line);
}

bool isOperationWord(const char* type) {
  return type && (strcasecmp(type, "add") == 0 || strcasecmp(type, "replace") == 0 || strcasecmp(type, "delete") == 0);
}

enum class Expect { Nothing, Dn, ChangeType, Operation, NewRdn, DeleteOldRdn, NewSuperior, End };


}  // namespace

int add_mod_op(LDAPMod*** mods, int op, int binary, const char* type, const char* value, int length, bool newMod) {
  if (binary) op |= LDAP_MOD_BVALUES;
  int n = 0;
  while (*mods && (*mods)[n]) ++n;
  LDAPMod* m = nullptr;
  if (!newMod && n > 0 && (*mods)[n - 1]->mod_op == op && (*mods)[n - 1]->mod_type &&
      strcasecmp((*mods)[n - 1]->mod_type, type) == 0)
    m = (*mods)[n - 1];
  if (!m) {
    auto** grown = static_cast<LDAPMod**>(realloc(*mods, sizeof(LDAPMod*) * static_cast<size_t>(n + 2)));
    if (!grown) {
      slapi_printmessage(0, 8, 7);
      return 90;
    }
    *mods = grown;
    grown[n] = nullptr;
    m = static_cast<LDAPMod*>(calloc(1, sizeof(LDAPMod)));
    if (!m || !(m->mod_type = strdup(type))) {
      free(m);
      slapi_printmessage(0, 8, 7);
      return 90;
    }
    m->mod_op = op;
    grown[n] = m;
    grown[n + 1] = nullptr;
  }
  if (!value) return 0;
  if (op & LDAP_MOD_BVALUES) {
    int k = 0;
    while (m->mod_bvalues && m->mod_bvalues[k]) ++k;
    auto** vals = static_cast<berval**>(realloc(m->mod_bvalues, sizeof(berval*) * static_cast<size_t>(k + 2)));
    if (!vals) return 90;
    m->mod_bvalues = vals;
    vals[k] = nullptr;
    auto* bv = static_cast<berval*>(calloc(1, sizeof(berval)));
    char* bytes = bv ? static_cast<char*>(malloc(static_cast<size_t>(length) + 1)) : nullptr;
    if (!bytes) {
      free(bv);
      return 90;
    }
    memcpy(bytes, value, static_cast<size_t>(length));
    bytes[length] = 0;
    bv->bv_val = bytes;
    bv->bv_len = static_cast<ber_len_t>(length);
    vals[k] = bv;
    vals[k + 1] = nullptr;
  } else {
    int k = 0;
    while (m->mod_values && m->mod_values[k]) ++k;
    auto** vals = static_cast<char**>(realloc(m->mod_values, sizeof(char*) * static_cast<size_t>(k + 2)));
    if (!vals) return 90;
    m->mod_values = vals;
    vals[k] = strdup(value);
    if (!vals[k]) return 90;
    vals[k + 1] = nullptr;
  }
  return 0;
}

int create_controls(replOperation* ro) {
  auto** array = static_cast<LDAPControl**>(calloc(2, sizeof(LDAPControl*)));
  LDAPControl* mdsa = array ? static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl))) : nullptr;
  if (mdsa) mdsa->ldctl_oid = strdup(kManageDsaItOid);
  if (!mdsa || !mdsa->ldctl_oid) {
    free(mdsa);
    free(array);
    slapi_printmessage(0, 8, 7);
    return 90;
  }
  mdsa->ldctl_iscritical = 1;
  array[0] = mdsa;
  if (ro->ro_control_data && *ro->ro_control_data) {
    LDAPControl** grown = string2controlarray(array, ro->ro_control_data);
    if (!grown) {
      ldap_controls_free(array);
      slapi_printmessage(0, 8, 7);
      return 90;
    }
    array = grown;
  }
  ro->ro_controls = array;
  return 0;
}

int parse_change_data(replOperation* ro) {
  char* buf = static_cast<char*>(malloc(static_cast<size_t>(ro->ro_data_size) + 1));
  if (!buf) return 90;
  memcpy(buf, ro->ro_data, ro->ro_data_size);
  buf[ro->ro_data_size] = 0;
  Expect expect = ro->ro_type == 108   ? Expect::NewRdn
                  : ro->ro_type == 102 ? Expect::Operation
                  : ro->ro_type == 104 ? Expect::Dn
                                       : Expect::Nothing;
  int op = 0;
  bool newMod = false, alwaysBinary = false, inBlock = false;
  // The attribute an operation line named, until a value or "-" takes it.
  char* pending = nullptr;
  bool lastWasOperation = false;
  char* lastType = nullptr;
  int lastLength = 0;
  char* dn = nullptr;
  int rc = 0;
  const bool tracing = read_ldap_debug() != 0;
  char* next = buf;
  for (char* line; rc == 0 && (line = str_getline(&next)) != nullptr;) {
    if (tracing) traceLine(line);
    if (strcmp(line, "-") == 0 && (!next || !*next)) break;
    if (inBlock && strcmp(line, "-") == 0) {
      if (pending && (rc = add_mod_op(&ro->ro_mods, op, 0, pending, nullptr, 0, newMod)) != 0) break;
      pending = nullptr;
      inBlock = false;
      expect = Expect::Operation;
      lastWasOperation = false;
      continue;
    }
    char *type = nullptr, *value = nullptr;
    int length = 0, isUrl = 0, isBase64 = 0;
    // Base-64 values decoded: the writers encode the values that need it.
    int split = str_parse_line_v_or_bv(line, &type, &value, &length, 1, &isUrl, &isBase64);
    if (split < 0 && split != -2) {
      debug("Error - parse_change_data: line %d: the line cannot be split\n", __LINE__);
      rc = 80;
      break;
    }
    lastWasOperation = isOperationWord(type) || split == -2;
    if (split == -2) split = 0;
    lastType = type;
    lastLength = length;
    if (expect == Expect::Dn) {
      if (!type || strcasecmp(type, "dn") != 0) continue;
      free(dn);
      dn = value ? strdup(value) : nullptr;
      expect = Expect::ChangeType;
      continue;
    }
    if (expect == Expect::ChangeType) {
      expect = Expect::Nothing;
      if (type && strcasecmp(type, "changetype") == 0) {
        if (value && strcasecmp(value, "modify") == 0) {
          expect = Expect::Operation;
        } else if (value && strcasecmp(value, "add") == 0) {
          op = 0;
          newMod = true;
          alwaysBinary = false;
        } else if (value && strcasecmp(value, "modrdn") == 0) {
          expect = Expect::NewRdn;
        } else if (value && strcasecmp(value, "delete") == 0) {
          expect = Expect::End;
        } else {
          debug("Error - parse_change_data: line %d: unknown change type\n", __LINE__);
          rc = 80;
        }
        continue;
      }
    }
    switch (expect) {
      case Expect::Operation:
        if (!isOperationWord(type)) {
          debug("Error - parse_change_data: line %d: an operation line was expected\n", __LINE__);
          rc = 80;
          continue;
        }
        inBlock = true;
        newMod = true;
        op = strcasecmp(type, "add") == 0 ? 0 : strcasecmp(type, "replace") == 0 ? 2 : 1;
        alwaysBinary = op == 2;
        pending = value;
        expect = Expect::Nothing;
        continue;
      case Expect::NewRdn:
        if (!type || strcasecmp(type, "newrdn") != 0) {
          debug("Error - parse_change_data: line %d: newrdn was expected\n", __LINE__);
          rc = 80;
          continue;
        }
        free(ro->ro_newrdn);
        if (!(ro->ro_newrdn = strdup(value ? value : ""))) rc = 90;
        expect = Expect::DeleteOldRdn;
        continue;
      case Expect::DeleteOldRdn:
        if (!type || strcasecmp(type, "deleteoldrdn") != 0) {
          debug("Error - parse_change_data: line %d: deleteoldrdn was expected\n", __LINE__);
          rc = 80;
          continue;
        }
        ro->ro_deleteoldrdn = value && value[0] == '0' ? 0 : 1;
        expect = Expect::NewSuperior;
        continue;
      case Expect::NewSuperior:
        if (type && strcasecmp(type, "newSuperior") == 0) {
          free(ro->ro_newsuperior);
          if (!(ro->ro_newsuperior = strdup(value ? value : ""))) rc = 90;
        }
        expect = Expect::End;
        continue;
      case Expect::End:
        debug("Error - parse_change_data: line %d: nothing may follow\n", __LINE__);
        rc = 80;
        continue;
      default:
        break;
    }
    int arc = add_mod_op(&ro->ro_mods, op, alwaysBinary || isBase64 || isUrl ? 1 : 0, type ? type : "", value,
                         length, newMod);
    if (arc) {
      rc = arc;
      break;
    }
    pending = nullptr;
    newMod = false;
    if (split > 0) rc = split;
  }
  // A last block without "-": its operation line's attribute without values.
  if (rc == 0 && inBlock && pending) {
    if (lastWasOperation)
      rc = add_mod_op(&ro->ro_mods, op, 0, pending, nullptr, 0, newMod);
    else
      rc = add_mod_op(&ro->ro_mods, op, 0, lastType ? lastType : pending, nullptr, lastLength, newMod);
  }
  free(dn);
  free(buf);
  return rc;
}

int parseReplOperation(replOperation* ro) {
  if (!ro) return 0;
  int rc = create_controls(ro);
  if (rc) return rc;
  if (ro->ro_data && *ro->ro_data && ro->ro_data_size > 0) rc = parse_change_data(ro);
  if (rc) {
    if (rc != 90) rc = 80;
    debug("Error - parseReplOperation: the change data of change %u cannot be parsed, rc=%d\n", ro->ro_id, rc);
    cleanupFilteredReplOper(ro);
    return rc;
  }
  ro->ro_parsed = 1;
  return 0;
}

int decodeReploperModList(replOperation* ro) {
  int decoded = 0;
  for (LDAPMod** m = ro ? ro->ro_mods : nullptr; m && *m; ++m) {
    LDAPMod* mod = *m;
    if (!mod->mod_values || !getModPasswordType(mod)) continue;
    const bool counted = (mod->mod_op & LDAP_MOD_BVALUES) != 0;
    for (int i = 0; mod->mod_values[i]; ++i) {
      const char* stored = counted ? mod->mod_bvalues[i]->bv_val : mod->mod_values[i];
      if (!stored) {
        debug("decodeReploperModList: a value without data is skipped\n");
        continue;
      }
      char* clear = nullptr;
      decoded = unformat_password(stored, &clear, g_DirKeyData);
      if (!decoded || !clear) {
        free(clear);
        decoded = 0;
        continue;
      }
      if (counted) {
        free(mod->mod_bvalues[i]->bv_val);
        mod->mod_bvalues[i]->bv_val = clear;
        mod->mod_bvalues[i]->bv_len = static_cast<ber_len_t>(strlen(clear));
      } else {
        free(mod->mod_values[i]);
        mod->mod_values[i] = clear;
      }
    }
  }
  return decoded;
}

LDAPControl* truncate_control_data(LDAPControl* control) {
  if (!control || !control->ldctl_value.bv_val) return nullptr;
  BerElement* ber = ber_init2(&control->ldctl_value);
  if (!ber) return nullptr;
  LDAPMod** kept = nullptr;
  bool failed = false;
  ber_len_t len = 0;
  char* last = nullptr;
  for (ber_tag_t tag = ber_first_element(ber, &len, &last); !failed && tag != LBER_DEFAULT;
       tag = ber_next_element(ber, &len, last)) {
    long mop = 0;
    char* type = nullptr;
    berval** vals = nullptr;
    if (ber_scanf_w(ber, "{i{a[V]}}", &mop, &type, &vals) == LBER_ERROR || (mop != 0 && mop != 2) || !type) {
      failed = true;
    } else {
      attr_normalize(type);
      if (strcasecmp(type, "ReplicationBaseTimestamp") != 0) {
        failed = add_mod_op(&kept, static_cast<int>(mop), 1, type, nullptr, 0, true) != 0;
        for (berval** v = vals; !failed && v && *v; ++v)
          failed = add_mod_op(&kept, static_cast<int>(mop), 1, type, (*v)->bv_val, static_cast<int>((*v)->bv_len),
                              false) != 0;
      }
    }
    free(type);
    if (vals) ber_bvecfree(vals);
  }
  ber_free(ber, 1);
  LDAPControl* out = nullptr;
  BerElement* enc = nullptr;
  berval* bytes = nullptr;
  if (!failed && createBerFromMods(kept, &enc) == 0 && enc && ber_flatten(enc, &bytes) == 0 && bytes) {
    out = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
    char* value = out ? static_cast<char*>(malloc(bytes->bv_len + 1)) : nullptr;
    if (out) out->ldctl_oid = strdup(kOpAttribOid);
    if (!value || !out->ldctl_oid) {
      free(value);
      if (out) free(out->ldctl_oid);
      free(out);
      out = nullptr;
    } else {
      memcpy(value, bytes->bv_val, bytes->bv_len);
      value[bytes->bv_len] = 0;
      out->ldctl_value.bv_val = value;
      out->ldctl_value.bv_len = bytes->bv_len;
      out->ldctl_iscritical = 0;
    }
  }
  if (bytes) ber_bvfree(bytes);
  if (enc) ber_free(enc, 1);
  if (kept) ldap_mods_free(kept, 1);
  return out;
}

void cleanupFilteredReplOper(replOperation* ro) {
  if (!ro) {
    debug("cleanupFilteredReplOper: no record\n");
    return;
  }
  if (ro->ro_controls) ldap_controls_free(ro->ro_controls);
  if (ro->ro_mods) ldap_mods_free(ro->ro_mods, 1);
  free(ro->ro_newrdn);
  free(ro->ro_newsuperior);
  ro->ro_controls = nullptr;
  ro->ro_mods = nullptr;
  ro->ro_newrdn = nullptr;
  ro->ro_newsuperior = nullptr;
}

void freeReplOperation(replOperation* ro) {
  if (!ro) return;
  if (ro->ro_type == 108 && ro->ro_depend_dn && ro->ro_depend_dn != ro->ro_dn) free(ro->ro_depend_dn);
  free(ro->ro_dn);
  cleanup_filtered_data(ro);
  free(ro->ro_data);
  free(ro->ro_control_data);
  free(ro->ro_result_msg);
  free(ro);
}

void freeReplOperationList(replOperation* list) {
  while (list) {
    replOperation* next = list->ro_next;
    freeReplOperation(list);
    list = next;
  }
}
