/*
 * rdbm_pwd.cpp - password and secret-key values between their clear and
 * stored forms. The encodings themselves belong to the password library
 * (check_format, format_password, unformat_password); this code decides
 * which form each copy of a value is in and never lets a clear one go to a
 * table or a trace.
 */
#include "store/update/include/pwd_values.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"
#include "support/include/catmsg.h"

namespace {

// Exactly 64 characters, matching the remainder taken in make_salt, so each index it can produce
// is valid.
constexpr char kSaltChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";

// A two-character crypt salt.
void make_salt(char salt[3]) {
  unsigned seed = static_cast<unsigned>((static_cast<unsigned long>(time(nullptr)) ^
                                         static_cast<unsigned long>(getpid())) %
                                        2147483647UL);
  // rand_r keeps its state in the local seed, so threads making salts share nothing.
  for (int i = 0; i < 2; ++i) salt[i] = kSaltChars[(static_cast<unsigned>(rand_r(&seed)) >> 4) % 64];
  salt[2] = 0;
}

// Relies on the numeric order of the format codes: a one-way format numbered above
// PWD_FORMAT_AES256 would be taken for a reversible one here, and for an encrypted one in
// rdbm_attr_encode_pwd_val.
bool reversible(int code) { return code == PWD_FORMAT_IMASK || code >= PWD_FORMAT_AES256; }

bool may_store_encrypted(const _RDBMRequest* req) {
  return req && req->conn && req->conn->c_encrypted_perm != 0;
}

// The stored format a password type is written in.
int format_for(const _RDBMRequest* req, int password_type) {
  // Type 0 is treated as a user password and follows the back end's setting, or stays clear when
  // there is no back end. The other types are written in AES256 whatever that setting is, which
  // keeps them reversible.
  if (password_type == ATTR_WK_USERPASSWORD || password_type == 0)
    return req && req->be ? req->be->be_pw_encoding : PWD_FORMAT_CLEAR;
  return PWD_FORMAT_AES256;
}

void free_values(berval** v) {
  for (berval** p = v; p && *p; ++p) ber_bvfree(*p);
  free(v);
}

int count_values(berval** v) {
  int n = 0;
  while (v && v[n]) ++n;
  return n;
}

// The clear copy of a stored value: reversed for the reversible forms, else
// the value itself. Null on allocation failure; *decoded tells which.
berval* clear_copy(const berval* stored, bool* decoded) {
  *decoded = false;
  // The copy supplies the terminating null that the C string calls below need and a berval does
  // not promise.
  std::string text(stored->bv_val ? stored->bv_val : "", stored->bv_val ? stored->bv_len : 0);
  if (reversible(check_format(text.c_str(), static_cast<unsigned>(text.size())))) {
    char* clear = nullptr;
    // If the value cannot be reversed, control falls through to the plain copy with *decoded still
    // false, so the caller gets the stored text and not an error.
    if (unformat_password(text.c_str(), &clear, g_DirKeyData) == 1) {
      berval bv{static_cast<ber_len_t>(clear ? strlen(clear) : 0), clear ? clear : const_cast<char*>("")};
      berval* out = ber_bvdup(&bv);
      if (clear) {
        explicit_bzero(clear, strlen(clear));
        free(clear);
      }
      *decoded = out != nullptr;
      return out;
    }
  }
  return ber_bvdup(const_cast<berval*>(stored));
}

// Exchanges whole arrays, so ownership moves with them and nothing is copied. The slot thus holds
// the other form of what the attribute shows; ENTRY_FLAG_SECRETS_STORED tells which form is on the
// attribute.
void swap_with_slot(entry* e, attr* a, int slot) {
  berval** vals = a->a_vals;
  a->a_vals = e->e_saved_pw[slot];
  e->e_saved_pw[slot] = vals;
  e->e_saved_pw_count[slot] = count_values(vals);
}

}  // namespace

// The slot numbers index e_saved_pw, e_saved_pw_count and the rebuild flags alike, and the encoder
// counts on 0 being the user password. -1 marks an attribute that the loops leave alone.
int pwd_slot_of(int password_type) {
  switch (password_type) {
    case ATTR_WK_USERPASSWORD: return 0;
    case ATTR_WK_SECRETKEY: return 1;
    case ATTR_WK_REPLICACREDENTIALS: return 2;
    case ATTR_WK_REPLICAKEYPWD: return 3;
    default: return -1;
  }
}

// A return of 0 with *new_value null means that the value is to be used as it stands: storage is
// clear, it is already in a stored form, or a digest could not be converted. A caller that needs
// its own copy must make it then.
int rdbm_attr_encode_pwd_val(_RDBMRequest* req, int format, berval* value, berval** new_value) {
  if (new_value) *new_value = nullptr;
  if (format == PWD_FORMAT_CLEAR || !value) return 0;
  const int code = check_format(value->bv_val ? value->bv_val : "", static_cast<unsigned>(value->bv_len));
  if (code != PWD_FORMAT_CLEAR && code != PWD_FORMAT_SHA) {
    // Already in a stored form. An encrypted value is the key holder's to
    // make: only a connection allowed to hand over encrypted values may.
    if (code >= PWD_FORMAT_AES256 && !may_store_encrypted(req)) {
      PrintMessage(34, 8, 8);
      return 19;
    }
    return 0;
  }
  char salt[3];
  make_salt(salt);
  char* out = nullptr;
  // A digest stays SHA whatever format is configured, because the clear text that another format
  // would need cannot be got back from it.
  const int len = format_password(code == PWD_FORMAT_CLEAR ? format : PWD_FORMAT_SHA, salt, g_DirKeyData,
                                  value->bv_val, static_cast<int>(value->bv_len), &out);
  if (len <= 0 || !out) {
    free(out);
    // A clear value the configured encoding could not take would reach the
    // tables in clear: refused instead.
    if (code == PWD_FORMAT_CLEAR) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_encode_pwd_val: encoding %d produced nothing.\n", format);
      return RDBM_LDAP_UNWILLING_TO_PERFORM;
    }
    return 0;
  }
  int rc = 0;
  // With new_value the input is left as it was and the caller owns the copy. Without it the result
  // replaces the value's own buffer, which must therefore come from malloc.
  if (new_value) {
    berval bv{static_cast<ber_len_t>(len), out};
    if (!(*new_value = ber_bvdup(&bv))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_encode_pwd_val: malloc for *new_val failed.\n");
      rc = RDBM_LDAP_NO_MEMORY;
    }
  } else {
    char* grown = static_cast<char*>(realloc(value->bv_val, static_cast<size_t>(len) + 1));
    if (!grown) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_encode_pwd_val: ch_realloc failed for val->bv_val\n");
      rc = RDBM_LDAP_NO_MEMORY;
    } else {
      explicit_bzero(grown, value->bv_len);
      memcpy(grown, out, static_cast<size_t>(len) + 1);
      value->bv_val = grown;
      value->bv_len = static_cast<ber_len_t>(len);
    }
  }
  free(out);
  return rc;
}

// Puts stored forms on the attributes and moves the values they had into the slots. A first run
// handles each secret type; on an entry already in stored form only the types marked in
// formats->rebuild are done again.
int rdbm_attr_encode_pwd_secretkey(_RDBMRequest* req, entry* e, const rdbm_pwd_formats* formats, int,
                                   int keep_clear) {
  if (!e) return RDBM_LDAP_OTHER;
  const bool clear_format = format_for(req, ATTR_WK_USERPASSWORD) == PWD_FORMAT_CLEAR;
  bool any = false;
  for (int i = 0; formats && i < 4; ++i)
    if (formats->rebuild[i] && (i != 0 || !clear_format)) any = true;
  // With clear storage a rebuild of user passwords alone is no reason to go on, as there is
  // nothing to encode.
  if ((e->e_flags & ENTRY_FLAG_SECRETS_STORED) && !any) return 0;
  // The rebuilt types start from the values on the attributes.
  for (int i = 0; formats && i < 4; ++i)
    if (formats->rebuild[i] && e->e_saved_pw[i]) {
      // With the slot emptied, the loop below encodes the attribute's present values; otherwise it
      // would swap the outdated ones back in.
      free_values(e->e_saved_pw[i]);
      e->e_saved_pw[i] = nullptr;
      e->e_saved_pw_count[i] = 0;
    }
  const bool was_stored = (e->e_flags & ENTRY_FLAG_SECRETS_STORED) != 0;
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    const int type = getAttrPasswordType(a);
    const int slot = pwd_slot_of(type);
    if (slot < 0) continue;
    // The types not being rebuilt already show their stored form, and a swap would bring the clear
    // values back onto the attribute.
    if (was_stored && !(formats && formats->rebuild[slot])) continue;
    // A filled slot holds the stored form from before a decode. Swapping it in restores the same
    // bytes, where encoding again could give a hash with a new salt.
    if (e->e_saved_pw[slot]) {
      swap_with_slot(e, a, slot);
      continue;
    }
    const int format = format_for(req, type);
    const int n = count_values(a->a_vals);
    // The extra zeroed element ends the array, and a partly filled one ends at its first null, so
    // free_values can release it after a failure.
    auto* stored = static_cast<berval**>(calloc(static_cast<size_t>(n) + 1, sizeof(berval*)));
    if (!stored) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_encode_pwd_secretkey: malloc for attrp->a_vals failed.\n");
      return RDBM_LDAP_NO_MEMORY;
    }
    berval** clear = a->a_vals;
    int rc = 0;
    for (int i = 0; i < n && !rc; ++i) {
      berval* made = nullptr;
      rc = rdbm_attr_encode_pwd_val(req, format, clear[i], &made);
      if (rc) break;
      // Even an unchanged value is duplicated, since the attribute and the slot each free their
      // own array.
      if (!made && !(made = ber_bvdup(clear[i]))) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - rdbm_attr_encode_pwd_secretkey: ber_bvdup failed.\n");
        rc = RDBM_LDAP_NO_MEMORY;
        break;
      }
      stored[i] = made;
    }
    if (rc) {
      free_values(stored);  // the attribute keeps its values
      return rc;
    }
    a->a_vals = stored;
    e->e_saved_pw[slot] = clear;
    e->e_saved_pw_count[slot] = n;
    if (keep_clear) {
      // A value given in a reversible stored form keeps its clear text in
      // the slot like every other.
      for (int i = 0; i < n; ++i) {
        bool decoded = false;
        berval* c = clear_copy(clear[i], &decoded);
        if (!c) {
          RDBM_DEBUG(RDBM_LEVEL_ERROR,
                     "Error - rdbm_attr_encode_pwd_secretkey: ch_realloc failed for *e_vals[i]->bv_val\n");
          return RDBM_LDAP_NO_MEMORY;
        }
        if (decoded) {
          ber_bvfree(clear[i]);
          clear[i] = c;
        } else {
          ber_bvfree(c);
        }
      }
    }
  }
  e->e_flags |= ENTRY_FLAG_SECRETS_STORED;
  return 0;
}

// Encodes the values of a modification in place. The result is the sum of the codes of all values,
// not an LDAP code: it is 0 when each was accepted, while two refusals with 19 give 38.
int rdbm_attr_mod_encode_pwd_secretkey(_RDBMRequest* req, LDAPMod* mod, int password_type) {
  if (!mod || !mod->mod_bvalues) return 0;
  int format = format_for(req, password_type);
  if (format == PWD_FORMAT_CLEAR) {
    // Clear storage: only a raw digest handed over in a replace or add is
    // brought into its stored text form.
    if (mod->mod_op & LDAP_MOD_DELETE) return 0;
    bool digest = false;
    for (berval** v = mod->mod_bvalues; *v; ++v)
      if (check_format((*v)->bv_val ? (*v)->bv_val : "", static_cast<unsigned>((*v)->bv_len)) == PWD_FORMAT_SHA)
        digest = true;
    if (!digest) return 0;
    // The encoder returns at once for PWD_FORMAT_CLEAR, so the digest needs a format of its own to
    // be converted.
    format = PWD_FORMAT_SHA;
  }
  int sum = 0;
  for (berval** v = mod->mod_bvalues; *v; ++v) sum += rdbm_attr_encode_pwd_val(req, format, *v, nullptr);
  return sum;
}

// Puts clear values on the attributes and keeps the stored ones in the slots for a later encode to
// swap back. One-way values appear as their stored text. Returns the number of values decoded or
// swapped in, or -1 when memory runs out; for the change log it passes on the result of
// rdbm_decode_changes_pwds.
int rdbm_attr_decode_pwd_secretkey(entry* e, _Backend* be) {
  if (!e || !(e->e_flags & ENTRY_FLAG_SECRETS_STORED)) return 0;
  if (be && !be->be_first_rdbm && be->be_suffix && be->be_suffix[0] &&
      strcasecmp(be->be_suffix[0], "cn=changelog") == 0)
    return rdbm_decode_changes_pwds(e);
  int decoded = 0;
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    const int slot = pwd_slot_of(getAttrPasswordType(a));
    if (slot < 0) continue;
    if (e->e_saved_pw[slot]) {
      // Counted before the swap, while the slot still holds the clear values.
      decoded += count_values(e->e_saved_pw[slot]);
      swap_with_slot(e, a, slot);
      continue;
    }
    const int n = count_values(a->a_vals);
    auto* clear = static_cast<berval**>(calloc(static_cast<size_t>(n) + 1, sizeof(berval*)));
    if (!clear) return -1;
    for (int i = 0; i < n; ++i) {
      bool was = false;
      if (!(clear[i] = clear_copy(a->a_vals[i], &was))) {
        free_values(clear);
        return -1;
      }
      decoded += was ? 1 : 0;
    }
    e->e_saved_pw[slot] = a->a_vals;
    e->e_saved_pw_count[slot] = n;
    a->a_vals = clear;
  }
  e->e_flags &= static_cast<unsigned char>(~ENTRY_FLAG_SECRETS_STORED);
  return decoded;
}

// Rebuilds the text of each change record line by line with its secrets reversed. No slot keeps
// the stored text, so this cannot be undone by a swap as in rdbm_attr_decode_pwd_secretkey.
// Returns 0, 1 for a secret that cannot be reversed, or RDBM_LDAP_NO_MEMORY.
int rdbm_decode_changes_pwds(entry* e) {
  if (!e) return 0;
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    asyntaxinfo* info = a->a_info ? a->a_info : attr_get_info(a->a_type);
    if (!info || info->asi_wellknown != -23) continue;
    for (berval** v = a->a_vals; v && *v; ++v) {
      // The lines are taken from a copy, and the value is replaced only once its new text is
      // complete, so a failure leaves the value being worked on as it was.
      std::string text((*v)->bv_val ? (*v)->bv_val : "", (*v)->bv_len);
      char* next = text.data();
      size_t used = 0, cap = text.size() + 1;
      char* out = static_cast<char*>(calloc(cap, 1));
      if (!out) return RDBM_LDAP_NO_MEMORY;
      for (char* line = str_getline(&next); line && *line; line = str_getline(&next)) {
        if (strcmp(line, "-") == 0) {
          // Three bytes are needed for the dash, the newline and the null, but used grows by two
          // so that the next line overwrites the null. With used 10 and cap 12, 13 exceeds 12 and
          // cap becomes 76.
          if (used + 3 > cap) {
            char* g = static_cast<char*>(realloc(out, cap + 64));
            if (!g) {
              free(out);
              return RDBM_LDAP_NO_MEMORY;
            }
            out = g;
            cap += 64;
          }
          memcpy(out + used, "-\n", 3);
          used += 2;
          continue;
        }
        char *type = nullptr, *value = nullptr;
        int len = 0;
        if (str_parse_line(line, &type, &value, &len) != 0) continue;
        std::string shown(value ? value : "", static_cast<size_t>(len > 0 ? len : 0));
        char* clear = nullptr;
        // A change record carries its attribute types as text, so they are matched by name and not
        // through getAttrPasswordType.
        const bool secret = strcasecmp(type, "USERPASSWORD") == 0 || strcasecmp(type, "SECRETKEY") == 0 ||
                            strcasecmp(type, "REPLICACREDENTIALS") == 0 ||
                            strcasecmp(type, "ORV-REPLICAKEYPWD") == 0;
        if (secret && reversible(check_format(shown.c_str(), static_cast<unsigned>(shown.size())))) {
          if (unformat_password(shown.c_str(), &clear, g_DirKeyData) != 1) {
            free(out);
            return 1;
          }
          shown = clear ? clear : "";
          free(clear);
        }
        // Takes out, used and cap by address because the buffer can move and grow: clear text and
        // its line need not fit the source's size.
        if (put_type_and_value(&out, &used, &cap, type, shown.c_str(), static_cast<int>(shown.size()))) {
          free(out);
          return RDBM_LDAP_NO_MEMORY;
        }
      }
      free((*v)->bv_val);
      (*v)->bv_val = out;
      (*v)->bv_len = static_cast<ber_len_t>(used);
    }
  }
  e->e_flags &= static_cast<unsigned char>(~ENTRY_FLAG_SECRETS_STORED);
  return 0;
}

// Returns 0 when no password type is changed, -2 when only user passwords are, -1 for one of the
// other secret types and 1 for an unknown attribute. The last two end the scan at once, while -2
// lets it go on, so a user password followed by a secret key gives -1.
signed char findEntryALLPasswordAttr(LDAPMod* mods) {
  signed char found = 0;
  for (LDAPMod* m = mods; m; m = m->mod_next) {
    asyntaxinfo* info = attr_get_info(m->mod_type);
    if (!info) return 1;
    const int t = getAttrinfoPasswordType(info);
    if (t == ATTR_WK_REPLICAKEYPWD || t == ATTR_WK_REPLICACREDENTIALS || t == ATTR_WK_SECRETKEY) return -1;
    if (t == ATTR_WK_USERPASSWORD) found = -2;
  }
  return found;
}
