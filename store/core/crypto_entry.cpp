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

#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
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
