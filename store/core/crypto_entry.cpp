// The crypto synchronisation entry cn=crypto,cn=localhost: the process key
// data's synchronisation string and salt, kept in the directory so that a
// start with a key stash of another directory is refused.
//
// The entry is read and written on the configuration's own connection,
// inside the phase's transaction: a refused start rolls the new entry back
// with everything else the phase wrote.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/startup.h"
#include "store/core/include/tables.h"
#include "store/core/table_stmt.h"

using rdbm_tables::fetched;
using rdbm_tables::Stmt;

namespace {

const char kCryptoNdn[] = "CN=CRYPTO,CN=LOCALHOST";
enum { kLocalhostEid = 2 };

// The stored entry, or null with *rc 32 when there is none (or the code
// of the failed read).
entry* find_crypto_entry(rdbminfo* ri, SQLHDBC hdbc, int* rc) {
  Stmt st(hdbc);
  int drc = st.run(std::string("SELECT ENTRYDATA FROM ") + ri->sys_tables[RDBM_SYS_ENTRY] +
                       " WHERE DN = ? FOR FETCH ONLY",
                   {kCryptoNdn});
  std::string text(RDBM_RESULT_BUF, '\0');
  SQLINTEGER ind = 0;
  if (dbx_ok(drc)) drc = st.bindText(1, text.data(), RDBM_RESULT_BUF, &ind);
  if (dbx_ok(drc)) drc = st.fetch();
  if (drc == DBX_NO_DATA) {
    *rc = 32;
    return nullptr;
  }
  if (!fetched(drc)) {
    *rc = dbx_to_ldap(drc);
    return nullptr;
  }
  entry* e = ind > 0 ? str2entry(text.c_str(), 0, 0) : nullptr;
  *rc = e ? 0 : RDBM_LDAP_OTHER;
  return e;
}

// A copy of the first value of type, or null (*rc 1, or 90 for no memory).
char* first_value(entry* e, const char* type, int* rc) {
  attr* a = attr_find(e, type, 0, nullptr);
  if (!a || !a->a_vals || !a->a_vals[0] || !a->a_vals[0]->bv_val) {
    *rc = RDBM_LDAP_OTHER;
    return nullptr;
  }
  char* copy = strndup(a->a_vals[0]->bv_val, a->a_vals[0]->bv_len);
  *rc = copy ? 0 : RDBM_LDAP_NO_MEMORY;
  return copy;
}

}  // namespace

int createCryptoSyncEntry(_Backend* be, connection_entry* ce) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !ce) return RDBM_LDAP_OTHER;
  int rc = 0;
  entry* found = find_crypto_entry(ri, ce->hdbc, &rc);
  if (found) {
    entry_free(found);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "createCryptoSyncEntry: cn=crypto,cn=localhost entry already exists.\n");
    return 0;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE,
             "createCryptoSyncEntry: internal search of cn=crypto,cn=localhost entry failed, try to add it!\n");
  if (rc != 32) return rc;
  const aes_key_data* kd = g_DirKeyData;
  if (!kd || !kd->cryptoSync || !kd->cryptoSalt) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "createCryptoSyncEntry: no directory key data\n");
    return RDBM_LDAP_OTHER;
  }
  std::string text = std::string("dn: ") + RDBM_CRYPTO_DN +
                     "\ncn: crypto\nobjectclass: orv-cryptoConfig\nobjectclass: orv-slapdConfigEntry\n"
                     "objectclass: top\norv-slapdCryptoSync: " +
                     kd->cryptoSync + "\norv-slapdCryptoSalt: " + kd->cryptoSalt + "\n";
  entry* e = str2entry(text.c_str(), 0, 0);
  if (!e) return RDBM_LDAP_NO_MEMORY;
  pthread_mutex_lock(&ri->eid_mutex);
  const int eid = ri->next_eid++;
  pthread_mutex_unlock(&ri->eid_mutex);
  e->e_id = static_cast<decltype(e->e_id)>(eid);
  rc = rdbm_insert_start_entry(be, ce->hdbc, e, eid, kLocalhostEid, kCryptoNdn);
  entry_free(e);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "createCryptoSyncEntry: internal add with rc=%d\n", rc);
  return rc;
}

int getDirCryptoSyncData(_Backend* be, connection_entry* ce, char** sync, char** salt) {
  if (!sync || !salt) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - getDirCryptoSyncData: Invalid parameter. rc=%d\n", RDBM_LDAP_OTHER);
    return RDBM_LDAP_OTHER;
  }
  *sync = *salt = nullptr;
  rdbminfo* ri = rdbm_info(be);
  if (!ri || !ce) return RDBM_LDAP_OTHER;
  int rc = 0;
  entry* e = find_crypto_entry(ri, ce->hdbc, &rc);
  if (!e) return rc;
  *sync = first_value(e, "orv-slapdCryptoSync", &rc);
  if (rc == 0) *salt = first_value(e, "orv-slapdCryptoSalt", &rc);
  if (rc != 0) {
    free(*sync);
    *sync = nullptr;
  }
  entry_free(e);
  return rc;
}

namespace {

// Replaces the first value of type by a copy of v: 0, 1 (no value), 90.
int replace_first(entry* e, const char* type, const char* v) {
  attr* a = attr_find(e, type, 0, nullptr);
  if (!a || !a->a_vals || !a->a_vals[0]) return RDBM_LDAP_OTHER;
  char* copy = strdup(v);
  if (!copy) return RDBM_LDAP_NO_MEMORY;
  free(a->a_vals[0]->bv_val);
  a->a_vals[0]->bv_val = copy;
  a->a_vals[0]->bv_len = strlen(copy);
  return 0;
}

// Frees a clear text after overwriting it.
void wipe_free(char* s, size_t n) {
  if (!s) return;
  volatile char* p = s;
  for (size_t i = 0; i < n; ++i) p[i] = 0;
  free(s);
}

}  // namespace

int createPseudoCryptoSyncEntry(const char* sync, const char* salt, char** out) {
  if (!out || (!sync) != (!salt)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - createPseudoCryptoSyncEntry: Invalid parameter. rc = %d\n", 1);
    return RDBM_LDAP_OTHER;
  }
  *out = nullptr;
  slapi_pblock* pb = slapi_search_internal(RDBM_CRYPTO_DN, 0, "(objectclass=*)", nullptr, nullptr, 0);
  if (!pb) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "createPseudoCryptoSyncEntry:internal search failed,pblock is null!\n");
    return RDBM_LDAP_OTHER;
  }
  int rc = 0, n = 0;
  entry** entries = nullptr;
  slapi_pblock_get_int(pb, SLAPI_PLUGIN_INTOP_RESULT, &rc);
  slapi_pblock_get_int(pb, SLAPI_NENTRIES, &n);
  slapi_pblock_get(pb, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries);
  if (rc == 0 && (n == 0 || !entries || !entries[0])) rc = 32;
  if (rc == 0) {
    entry* e = entries[0];
    // In memory only: the stored entry keeps its values.
    if (sync) rc = replace_first(e, "orv-slapdCryptoSync", sync);
    if (rc == 0 && salt) rc = replace_first(e, "orv-slapdCryptoSalt", salt);
    if (rc == 0) {
      int len = 0;
      lockEnt2StrMutex();
      *out = entry2str(e, &len, 0);
      unlockEnt2StrMutex();
      if (!*out) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "createPseudoCryptoSyncEntry: entry2str() failed. Out of memory\n");
        rc = RDBM_LDAP_NO_MEMORY;
      }
    }
  }
  slapi_free_search_results_internal(pb);
  slapi_pblock_destroy(pb);
  return rc;
}

int reCryptPasswordData(const char* text, char** out, int* outLen, const aes_key_data* newKeyData) {
  if (!text || !out || !outLen || !newKeyData) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - reCryptPasswordData: Invalid parameter. rc = %d\n", 1);
    return RDBM_LDAP_OTHER;
  }
  *out = nullptr;
  *outLen = 0;
  entry* e = str2entry(text, 0, 0);
  if (!e) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - reCryptPasswordData: str2entry() failed. rc = %d\n", 90);
    return RDBM_LDAP_NO_MEMORY;
  }
  static const char* const kTypes[] = {"userpassword", "secretkey", "replicacredentials", "orv-replicakeypwd"};
  int rc = 0;
  bool changed = false;
  for (const char* type : kTypes) {
    attr* a = attr_find(e, type, 0, nullptr);
    for (struct berval** v = a ? a->a_vals : nullptr; rc == 0 && v && *v; ++v) {
      const int code = check_format((*v)->bv_val, static_cast<unsigned>((*v)->bv_len));
      if (code != PWD_FORMAT_AES256 && code != PWD_FORMAT_AES192 && code != PWD_FORMAT_AES128) continue;
      char* clear = nullptr;
      if (!unformat_password((*v)->bv_val, &clear, g_DirKeyData) || !clear) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - reCryptPasswordData: unformat_password() failed. rc = %d\n", 1);
        rc = RDBM_LDAP_OTHER;
        break;
      }
      const size_t clear_len = strlen(clear);
      char* formed = nullptr;
      const int n = format_password(code, nullptr, newKeyData, clear, static_cast<int>(clear_len), &formed);
      wipe_free(clear, clear_len);
      if (n <= 0 || !formed) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - reCryptPasswordData: format_password() failed. rc = %d\n", 1);
        free(formed);
        rc = RDBM_LDAP_OTHER;
        break;
      }
      free((*v)->bv_val);
      (*v)->bv_val = formed;
      (*v)->bv_len = static_cast<ber_len_t>(n);
      changed = true;
    }
    if (rc) break;
  }
  if (rc == 0 && changed) {
    int len = 0;
    lockEnt2StrMutex();
    *out = entry2str(e, &len, 0);
    unlockEnt2StrMutex();
    if (!*out) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - reCryptPasswordData: entry2str() failed. rc = %d\n", 90);
      rc = RDBM_LDAP_NO_MEMORY;
    } else {
      *outLen = len;
    }
  }
  entry_free(e);
  return rc;
}
