// The store's configuration: the settings of its section (phase 0), the
// finishing step that connects, builds or migrates the tables and loads
// what the store keeps in memory (phase 1), the server-start step (phase
// 2) and the run-time settings update.
#include "store/core/include/startup.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srvutil.h"
#include "security/include/aes_keydata.h"
#include "security/include/slapd_mask.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "store/core/include/pool.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_tables.h"
#include "store/core/include/startup_services.h"
#include "store/core/include/tables.h"
#include "support/include/catmsg.h"

namespace {

// Both the ceiling and the fallback for orv-slapdDbConnections: parseConfigLine turns a value
// outside 1 to 50 into 50, so "0", "80" and "abc" (which atoi reads as 0) all give 50.
enum { kMaxConnections = 50 };

// limit bounds how far src is read and size bounds what dst receives, terminator included. Longer
// text is cut without a sign to the caller: with size 9 and limit 8, a 12-character source leaves
// 8 characters and the terminator. size must be at least 1, since size - 1 would wrap at 0.
void copy_text(char* dst, size_t size, const char* src, size_t limit) {
  size_t n = strnlen(src, limit);
  if (n >= size) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// Commits the first connection's work when it made attribute tables and
// settles them: the internal operations of the start run on other pooled
// connections, which would wait for those tables (and their mutex) until
// the phase ended. 0 or the commit's failure.
int settle_first_tables(rdbminfo* ri, connection_entry* first) {
  // A flag of 1 means this connection made attribute tables that are not yet committed and that
  // tableList_Mutex is still held for them. Any other value makes the call do nothing, which is
  // why finish_steps can repeat it before each group of internal operations.
  if (!first || first->attr_table_flag != 1) return 0;
  int trc = DBXTransact(ri->henv, first->hdbc, SQL_COMMIT);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "finish_read_config: tables settled, commit rc=%d\n", trc);
  // On a failed commit the flag stays 1 and the mutex stays held. The code travels up to
  // end_phase1, whose rollback branch looks at the same flag to release them.
  if (!dbx_ok(trc)) return dbx_to_ldap(trc);
  // The shared state is updated before the mutex is released, so a thread that was waiting for the
  // mutex finds the tables already marked as settled. The value 1 goes with a commit; end_phase1
  // passes 2 after a rollback.
  set_attr_table_flag(ri, 1);
  first->attr_table_flag = 0;
  pthread_mutex_unlock(&ri->tableList_Mutex);
  return 0;
}

// The end step of phase 1: commit (code 0) or roll back on the first
// connection, settle the attribute tables the phase made, and close the
// pool with its environment. 0 or 80.
int end_phase1(_Backend* be, rdbminfo* ri, connection_entry* first, int rc) {
  if (rc != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "Error - finish_read_config: serious error encountered rc=%d, rolling back any pending transactions\n",
               rc);
    // If the database was never opened there is no transaction to undo and no pool to close here.
    // Whatever code came in, the caller gets RDBM_LDAP_CONFIG_ERROR; the original code appears
    // only in the trace above.
    if (!ri->connected || !first) return RDBM_LDAP_CONFIG_ERROR;
    int trc = DBXTransact(ri->henv, first->hdbc, SQL_ROLLBACK);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "finish_read_config: Rollback rc=%d\n", trc);
    if (dbx_ok(trc) && first->attr_table_flag == 1) {
      set_attr_table_flag(ri, 2);
      first->attr_table_flag = 0;
      pthread_mutex_unlock(&ri->tableList_Mutex);
    }
    // The pool goes whatever the rollback did: a failed start leaves no
    // session behind (the server ends the transaction with the session).
    disconnect_db(ri, 1);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE,
             "finish_read_config: no serious errors encountered, committing all pending transactions\n");
  int trc = first ? DBXTransact(ri->henv, first->hdbc, SQL_COMMIT) : DBX_SUCCESS;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "finish_read_config: Commit rc=%d\n", trc);
  if (first && dbx_ok(trc) && first->attr_table_flag == 1) {
    set_attr_table_flag(ri, 1);
    first->attr_table_flag = 0;
    pthread_mutex_unlock(&ri->tableList_Mutex);
  }
  // The pool is closed after a good phase 1 too. Phase 2 opens one again when it finds
  // ri->connected clear, so pointers into ri->connections must not be kept across the phases.
  int drc = disconnect_db(ri, 1);
  (void)be;
  // A commit that worked does not make the phase succeed by itself: a failing disconnect also
  // turns the result into an error.
  return dbx_ok(trc) && drc == 0 ? 0 : RDBM_LDAP_CONFIG_ERROR;
}

// Step 3: the settings that name the database and its user. 0 when the
// database was opened, else the code.
int open_configured_db(_Backend* be, rdbminfo* ri) {
  const unsigned all = RDBM_DEFINED_DBNAME | RDBM_DEFINED_USERID | RDBM_DEFINED_USERPW;
  // parseConfigLine sets no other bits than these three, so equality means that name, user and
  // password have all been given. This case is tested first, so use_process_id makes no difference
  // here once all three are present.
  if (ri->defined == all) {
    if (int rc = initialize_db(be)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: initialize_db failed rc=%d\n", rc);
      return rc;
    }
    return 0;
  }
  // With the process identity in use, the database name alone is enough; a missing user ID or
  // password is not an error.
  if (ri->use_process_id == 1 && (ri->defined & RDBM_DEFINED_DBNAME)) {
    if (int rc = initialize_db(be)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: initialize_db failed rc=%d defined=%d\n", rc,
                 ri->defined);
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "      - No database connection.\n");
      return rc;
    }
    return 0;
  }
  // With use_process_id at 1, this point is reached only when the name bit is missing, so one
  // message covers it. Otherwise each missing setting gets its own message, and one start can
  // report all three.
  if (ri->use_process_id == 1) {
    PrintMessage(2, 8, 3, "orv-slapdDbName");
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "finish_read_config: initialize_db defined=%d\n", ri->defined);
    if (!(ri->defined & RDBM_DEFINED_DBNAME)) PrintMessage(2, 8, 3, "orv-slapdDbName");
    if (!(ri->defined & RDBM_DEFINED_USERID)) PrintMessage(2, 8, 39, "orv-slapdDbUserID");
    if (!(ri->defined & RDBM_DEFINED_USERPW)) PrintMessage(2, 8, 40, "orv-slapdDbUserPW");
  }
  RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error finish_read_config:- No database connection.\n");
  return RDBM_LDAP_CONFIG_ERROR;
}

// Step 9b: the crypto entry and the key stash that must match it.
int check_crypto(_Backend* be, rdbminfo* ri, connection_entry* first) {
  // The entry has to be there before getDirCryptoSyncData reads the sync and salt values from it.
  // Both calls use the first connection, so the read also sees an entry that is not yet committed.
  int rc = createCryptoSyncEntry(be, first);
  if (rc != 0) {
    PrintMessage(0, 8, 64, "createCryptoSyncEntry");
    return rc;
  }
  char* sync = nullptr;
  char* salt = nullptr;
  rc = getDirCryptoSyncData(be, first, &sync, &salt);
  if (rc != 0) {
    PrintMessage(0, 8, 64, "getDirCryptoSyncData");
  } else {
    int match = 0;
    rc = checkKeyStashFile(1, g_DirKeyData, sync, salt, &match);
    if (rc != 0 || !match) {
      PrintMessage(34, 8, 7, "directory");
      // checkKeyStashFile can succeed and still report no match. Without this line rc would stay 0
      // and the start would go on with a key stash that does not belong to the directory.
      if (rc == 0) rc = RDBM_LDAP_OTHER;
    }
  }
  // Both strings belong to this function. They start as null and free accepts null, so this one
  // exit serves the failing paths as well.
  free(sync);
  free(salt);
  (void)ri;
  return rc;
}

// Steps 5 to 11 on the first connection; the code of the first failure.
int finish_steps(_Backend* be, rdbminfo* ri, connection_entry* first) {
  // The short path: it derives the schema and table names, renormalizes the root DN and gives the
  // connections their result buffers. It returns before create_tables and before the
  // access-control, alias and group steps below.
  if (be->be_skip_finish) {
    // The length is tested before the copy because copy_text would silently cut the name, and a
    // shortened schema name would be a different schema.
    if (strlen(ri->dbuserid) > RDBM_SCHEMA_LEN) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: user ID %s longer than %d characters\n",
                 ri->dbuserid, RDBM_SCHEMA_LEN);
      return RDBM_LDAP_CONFIG_ERROR;
    }
    copy_text(ri->schema, sizeof ri->schema, ri->dbuserid, RDBM_SCHEMA_LEN);
    create_system_table_names(ri);
    if (int rc = ldcf_api_schema_complete_db_names()) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: ldcf_api_schema_complete_db_names() failed rc=%d\n",
                 rc);
      return RDBM_LDAP_CONFIG_ERROR;
    }
    if (int rc = renormalize_dn(be)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: renormalize_dn failed rc=%d\n", rc);
      return RDBM_LDAP_CONFIG_ERROR;
    }
    for (int i = 0; i < ri->nconnections; ++i) {
      allOpStruct* a = ri->connections[i].allOpInfo;
      // A connection that already has a buffer keeps it, so running the loop again neither leaks
      // nor replaces one. The size is recorded only after the allocation worked; if one fails, the
      // buffers given out earlier stay with their connections.
      if (!a || a->d2e_result_buffer) continue;
      a->d2e_result_buffer = static_cast<char*>(calloc(1, RDBM_RESULT_BUF));
      if (!a->d2e_result_buffer) {
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: malloc failed in file %s near line %d\n",
                   __FILE__, __LINE__);
        return RDBM_LDAP_NO_MEMORY;
      }
      a->d2e_result_size = RDBM_RESULT_BUF;
    }
    return 0;
  }
  if (int rc = create_tables(be, first)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: create_tables failed rc=%d\n", rc);
    return RDBM_LDAP_CONFIG_ERROR;
  }
  // create_tables may have reopened the pool (a new database).
  first = &ri->connections[0];
  // first is a by-value parameter, so the new address set above stays local to this function.
  // finish_read_config therefore reads the first connection again after the call.
  if (int rc = rdbm_dyn_groups_initialize(be, first)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: Dynamic Groups initialize failed. rc=%d\n", rc);
    return rc;
  }
  if (int rc = AddToGAT(be->be_root_dn, 1, be)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: AddToGatGat failed at adminDn = %s\n",
               be->be_root_dn ? be->be_root_dn : "");
    return rc;
  }
  // Gates the steps that only a directory backend needs: policies, crypto check, administrator
  // group, aliases and proxy groups. The access-control check and createEJXDomainList run for
  // other backends too.
  const bool directory = rdbm_is_directory_backend(be);
  if (directory) {
    if (be->be_caller == BE_CALLER_SERVER) {
      // addORVpoliciesRootEntry is given no connection, unlike check_crypto, so pending attribute
      // tables on the first connection must be committed before it runs.
      if (int rc = settle_first_tables(ri, first)) return rc;
      if (int rc = addORVpoliciesRootEntry(be)) {
        PrintMessage(0, 8, 64, "addORVpoliciesRootEntry");
        return rc;
      }
    }
    if (int rc = check_crypto(be, ri, first)) return rc;
    if (be->be_caller == BE_CALLER_SERVER) {
      // Settled once more because the steps since the last commit worked on the first connection
      // and may have made attribute tables again. If they made none, the call returns at once.
      if (int rc = settle_first_tables(ri, first)) return rc;
      if (int rc = build_global_admin_group_list(be)) {
        PrintMessage(0, 8, 64, "build_global_admin_group_list");
        return rc;
      }
      // The suffix list ends with a null pointer and may itself be null. The comparison is
      // case-sensitive, so only a suffix spelled exactly in capitals counts. The break builds the
      // policy data once, and its result does not affect the start.
      for (char** s = be->be_suffix; s && *s; ++s)
        if (strcmp(*s, "CN=PWDPOLICY") == 0) {
          build_pwdpolicy_info(be);
          break;
        }
    }
  }
  int acls = 0;
  // The query runs on the first connection because that one sees its own uncommitted rows, which
  // another pooled connection would not. The answer then goes into the GAT through SetACLinGAT.
  if (int rc = AclsDefinedinDB(be, &acls, first->hdbc)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: CheckACL failed,rc=%d\n", rc);
    return rc;
  }
  SetACLinGAT(be, acls);
  if (directory) {
    int aliases = 0;
    if (int rc = AliasesExist(be, &aliases, first->hdbc)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: AliasesExist failed,rc=%d\n", rc);
      return rc;
    }
    setAliasOptGlobal(aliases);
  }
  if (int rc = createEJXDomainList(be)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: createEJXDomainList failed,rc=%d\n", rc);
    return rc;
  }
  if (directory) {
    // Only the server's start commits its first connection early: the
    // loaders' start keeps its work to the phase's own end.
    if (be->be_caller == BE_CALLER_SERVER)
      if (int rc = settle_first_tables(ri, first)) return rc;
    if (int rc = buildGSLList(be)) {
      PrintMessage(0, 8, 64, "buildGSLList");
      return rc;
    }
    // The results of these two calls are ignored, so a failure to load proxy group members does
    // not stop the start, whereas a failing buildGSLList does.
    GetProxyGroupMembers(be, 1);
    GetProxyGroupMembers(be, 2);
  }
  return 0;
}

// Phase 2: the full pool, the unique-attribute check, the cache loader.
int phase2(_Backend* be, rdbminfo* ri) {
  ri->running = 1;
  if (!ri->connected) {
    if (initialize_db(be) != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - reconnect_db failed |\n");
      return RDBM_LDAP_CONFIG_ERROR;
    }
  }
  ri->connected = 1;
  if (be->be_skip_finish) return 0;
  int rc = 0;
  // The check borrows connection 0 directly, so an empty pool skips it. It is limited to the
  // backend marked be_first_rdbm.
  if (be->be_first_rdbm && ri->nconnections > 0) rc = checkforUniqueConstraints(be, &ri->connections[0]);
  // The cache loader is started only for the server and only after the check above has passed;
  // other callers finish phase 2 without one.
  if (rc == 0 && be->be_caller == BE_CALLER_SERVER) rc = rdbm_change_attr_cache_config(be);
  return rc;
}

}  // namespace

// Handles one name and value pair per call and only stores it; nothing is connected until
// finish_read_config. Names match without regard to case, a repeated setting replaces the earlier
// one, and an unknown name is traced but still returns 0, so it does not stop the start.
int parseConfigLine(int argc, char** argv, _Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return RDBM_LDAP_CONFIG_ERROR;
  if (argc != 2 || !argv || !argv[0] || !argv[1]) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Incorrect number of arguments for rdbm database attribute %s \n",
               argv && argv[0] ? argv[0] : "");
    return RDBM_LDAP_OTHER;
  }
  const char* name = argv[0];
  const char* value = argv[1];
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Parsing RDBM attribute %s\n", name);
  if (strcasecmp(name, "orv-slapdDbName") == 0) {
    copy_text(ri->dbname, RDBM_NAME_LEN + 1, value, RDBM_NAME_LEN);
    ri->defined |= RDBM_DEFINED_DBNAME;
  } else if (strcasecmp(name, "orv-slapdDbAlias") == 0) {
    copy_text(ri->dbalias, RDBM_NAME_LEN + 1, value, RDBM_NAME_LEN);
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Set database alias to %s\n", ri->dbalias);
    // The alias sets the same bit as the database name, so either setting alone satisfies the name
    // test in open_configured_db.
    ri->defined |= RDBM_DEFINED_DBNAME;
  } else if (strcasecmp(name, "orv-slapdDbUserID") == 0) {
    copy_text(ri->dbuserid, sizeof ri->dbuserid, value, RDBM_USER_LEN);
    ri->defined |= RDBM_DEFINED_USERID;
  } else if (strcasecmp(name, "orv-slapdUseProcessIdPw") == 0) {
    // Only "true" and "false" are recognized, in any case; another value leaves use_process_id as
    // it was and is not reported.
    if (strcasecmp(value, "false") == 0) ri->use_process_id = 0;
    if (strcasecmp(value, "true") == 0) ri->use_process_id = 1;
  } else if (strcasecmp(name, "orv-slapdDbUserPW") == 0) {
    // Decoded only in memory; neither form is ever traced.
    char* clear = nullptr;
    if (_slapd_utils_decode_buffer(value, &clear) != 0 || !clear) {
      _slapd_utils_decode_buffer_free(&clear);
      return RDBM_LDAP_NO_MEMORY;
    }
    copy_text(ri->dbuserpw, sizeof ri->dbuserpw, clear, RDBM_USER_LEN);
    _slapd_utils_decode_buffer_free(&clear);
    ri->defined |= RDBM_DEFINED_USERPW;
  } else if (strcasecmp(name, "orv-slapdDbInstance") == 0) {
    // The copy is made before the old string is freed, so running out of memory leaves the
    // previous instance name intact.
    char* copy = strdup(value);
    if (!copy) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "strdup dbinstance failed\n");
      return RDBM_LDAP_NO_MEMORY;
    }
    free(ri->dbinstance);
    ri->dbinstance = copy;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "%s: %s\n", name, value);
  } else if (strcasecmp(name, "orv-slapdDbConnections") == 0) {
    int n = atoi(value);
    if (n < 1 || n > kMaxConnections) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "%s value %d invalid, setting to %d\n", name, n, kMaxConnections);
      n = kMaxConnections;
    }
    be->be_db_connections = n;
  } else if (strcasecmp(name, "orv-slapdReplDBConns") == 0) {
    ri->repl_db_conns = atoi(value);
  } else {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Unknown attribute %s in the RDBM section \n", name);
  }
  return 0;
}

// Runs instance environment, connect, finish_steps and end_phase1 in that order. Errors do not
// return early once ri is known: rc is carried forward, later steps are skipped, and end_phase1
// still gets its chance to roll back and close.
int finish_read_config(_Backend* be) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "finish_read_config: start\n");
  rdbminfo* ri = rdbm_info(be);
  if (!ri) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - finish_read_config: RDBM backend info is NULL!\n");
    return RDBM_LDAP_CONFIG_ERROR;
  }
  char* env = ldap_getenv("QX7INSTANCE");
  RDBM_DEBUG(RDBM_LEVEL_TRACE,
             "finish_read_config: environment variable %s=%s; server configuration instance=%s\n", "QX7INSTANCE",
             env ? env : "", ri->dbinstance ? ri->dbinstance : "");
  int rc = 0;
  // The configured instance wins over the environment. With "inst2" configured and "inst1" in the
  // environment, the environment is set to "inst2"; with none configured, the environment's name
  // is adopted. This is done before the database is opened. If neither exists, dbinstance stays
  // null.
  if (!ri->dbinstance) {
    if (env && !(ri->dbinstance = strdup(env))) rc = RDBM_LDAP_NO_MEMORY;
  } else if (!env || strcasecmp(env, ri->dbinstance) != 0) {
    if (set_qx7_env(ri->dbinstance) != 0) rc = RDBM_LDAP_CONFIG_ERROR;
  }
  // env is this function's own copy, which is why the branch above duplicates it for
  // ri->dbinstance instead of keeping the pointer.
  free(env);
  connection_entry* first = nullptr;
  if (rc == 0) rc = open_configured_db(be, ri);
  if (rc == 0) {
    // Must be set before finish_steps: end_phase1 uses it to decide whether a failure leaves
    // anything to roll back and disconnect.
    ri->connected = 1;
    first = ri->nconnections > 0 ? &ri->connections[0] : nullptr;
    rc = first ? finish_steps(be, ri, first) : RDBM_LDAP_CONFIG_ERROR;
    // create_tables may have reopened the pool, so the earlier pointer could be stale. end_phase1
    // must commit or roll back on the connection that exists now.
    first = ri->nconnections > 0 ? &ri->connections[0] : nullptr;
  }
  // The result replaces rc, so a specific failure such as RDBM_LDAP_NO_MEMORY leaves this function
  // as RDBM_LDAP_CONFIG_ERROR.
  rc = end_phase1(be, ri, first, rc);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<== finish_read_config %d\n", rc);
  return rc;
}

int rdbm_back_config32(slapi_pblock* pb) {
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "==> rdbm_back_config32\n");
  _Backend* be = nullptr;
  // The starting value is no valid phase, so if the block supplies none, the call ends in the
  // invalid-state branch and not in phase 0.
  int phase = -1;
  int rc = 0;
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0 || !be) {
    rc = RDBM_LDAP_OTHER;
  } else if (!rdbm_info(be)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "%%rdbm backend info is null!\n");
    rc = RDBM_LDAP_CONFIG_ERROR;
  } else {
    slapi_pblock_get(pb, SLAPI_CONFIG_PHASE, &phase);
    if (phase == 0) {
      int argc = 0;
      char** argv = nullptr;
      slapi_pblock_get(pb, SLAPI_CONFIG_ARGC, &argc);
      slapi_pblock_get(pb, SLAPI_CONFIG_ARGV, &argv);
      rc = parseConfigLine(argc, argv, be);
    } else if (phase == 1) {
      rc = finish_read_config(be);
    } else if (phase == 2) {
      rc = phase2(be, rdbm_info(be));
    } else {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error: Invalid state. 0|1|2 is expected but passed %d\n", phase);
      rc = RDBM_LDAP_CONFIG_ERROR;
    }
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<== rdbm_back_config32 %d\n", rc);
  return rc;
}

// State 0 means no loader, 1 a loader started, 2 a reload asked for meanwhile. Of three quick
// calls, the first moves 0 to 1 and starts the thread, the second moves 1 to 2, and the third
// finds 2 and changes nothing; all return 0. The loader puts the state back to 0 when it ends.
int rdbm_change_attr_cache_config(_Backend* be) {
  rdbminfo* ri = rdbm_info(be);
  pthread_mutex_lock(&be->be_attr_cache_mutex);
  const int state = ri->attr_cache_config_state;
  int rc = 0;
  if (state == 0) {
    ri->attr_cache_config_state = 1;
  } else if (state == 1) {
    ri->attr_cache_config_state = 2;
  } else if (state != 2) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_change_attr_cache_config: illegal state: attr_cache_config_state=%d\n",
               state);
    rc = RDBM_LDAP_OTHER;
  }
  pthread_mutex_unlock(&be->be_attr_cache_mutex);
  // Only the caller that saw 0 goes on. State 1 already claims the start, so the mutex need not be
  // held while the thread is created.
  if (rc != 0 || state != 0) return rc;

  // The loader must not take the server's stop signal: it starts with
  // SIGTERM blocked, and the creating thread gets its own mask back.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // No one joins the loader, so it is detached and its resources are released when it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int err = pthread_create(&tid, &attr, rdbm_attr_cache_loader_thread, be);
  pthread_attr_destroy(&attr);
  // The mask is restored before err is examined, so the failure path gets it back too. The new
  // thread has inherited the blocked mask by then.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (err != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR,
               "rdbm_change_attr_cache_config failed to start a new attr cache loader thread, errno=%d (%s)\n", err,
               strerror(err));
    // Gives the claim back. If the state stayed 1, later calls would only move it to 2 and report
    // success with no loader running.
    pthread_mutex_lock(&be->be_attr_cache_mutex);
    ri->attr_cache_config_state = 0;
    pthread_mutex_unlock(&be->be_attr_cache_mutex);
    return RDBM_LDAP_OTHER;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_change_attr_cache_config successfully started a new attr cache loader thread\n");
  return 0;
}

// Applies only the fields whose changed flag is set. Changes take effect one by one and are not
// undone if a later one fails.
int rdbm_update_config(slapi_pblock* pb) {
  _Backend* be = nullptr;
  if (slapi_pblock_get(pb, SLAPI_BACKEND, &be) != 0 || !be) return RDBM_LDAP_OTHER;
  rdbminfo* ri = rdbm_info(be);
  if (!ri) return RDBM_LDAP_OTHER;
  rdbm_update_record* u = nullptr;
  if (int rc = slapi_pblock_get(pb, SLAPI_UPDATE_CONFIG_RECORD, &u)) return rc;
  if (!u) return RDBM_LDAP_OTHER;
  if (u->bypass_limit_changed) {
    pthread_mutex_lock(&ri->fcache.mutex);
    ri->fcache.bypass_limit = u->bypass_limit;
    pthread_mutex_unlock(&ri->fcache.mutex);
  }
  gatstruct* gat = rdbm_gat(be);
  // Without a GAT the two ACL cache changes are passed over, and the update still reports success.
  if (u->acl_cache_changed && gat) gat->cache_on = u->acl_cache_on;
  // Sets all three ACL caches and trims each under its own mutex.
  if (u->acl_cache_size_changed && gat) setACLCacheMaxSize(gat, u->acl_cache_size);
  if (u->filter_cache_size_changed) {
    // The new limit is set before the trim, so the trim works to the new size. cleanUpFilterCache
    // runs with fcache.mutex already held, and the hit and miss counts restart so that they
    // describe the resized cache.
    setFCacheMax(ri, u->filter_cache_size);
    pthread_mutex_lock(&ri->fcache.mutex);
    cleanUpFilterCache(ri);
    ri->num_filter_cache_hit = 0;
    ri->num_filter_cache_miss = 0;
    pthread_mutex_unlock(&ri->fcache.mutex);
  }
  if (u->entry_cache_size_changed) {
    setECacheMax(ri, u->entry_cache_size);
    pthread_mutex_lock(&ri->ecache.mutex);
    ri->num_entry_cache_hit = 0;
    ri->num_entry_cache_miss = 0;
    cleanUpEntryCache(ri);
    pthread_mutex_unlock(&ri->ecache.mutex);
    // Takes the DN cache's write lock and trims the cache (floor 150).
    setDNCacheMaxSize(ri, u->entry_cache_size);
  }
  if (u->admin_dn_changed && u->admin_dn) {
    // This comes last, so when it fails the cache changes above are already in force although the
    // caller receives an error.
    if (int rc = AddToGAT(u->admin_dn, 1, be)) return rc;
  }
  return 0;
}

// replace_DN gets the address of be_root_dn so that it can put another string in its place. A
// backend without a root DN has nothing to normalize and counts as success.
int renormalize_dn(_Backend* be) {
  if (!be || !be->be_root_dn) return 0;
  return replace_DN(&be->be_root_dn, 0);
}
