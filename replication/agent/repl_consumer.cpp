// repl_consumer.cpp - the supplier's side of the wire towards one
// consumer: connections opened, bound and closed, the consumer's root DSE
// and key data read, changes sent and their results interpreted, and the
// entry of a conflict re-added.
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <new>
#include <string>

#include "client/include/ldap_bind.h"
#include "client/include/ldap_controls.h"
#include "client/include/ldap_search.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_ssl.h"
#include "client/include/ldap_update.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/srv_misc.h"
#include "platform/host/include/srv_mods.h"
#include "platform/host/include/srvutil.h"
#include "replication/include/repl_consumer.h"
#include "replication/include/repl_entrycopy.h"
#include "replication/include/repl_session.h"
#include "replication/include/replica.h"
#include "security/include/aes_keydata.h"
#include "security/include/pwd_format.h"
#include "platform/host/include/host_operation.h"
#include "support/include/debuglog.h"

using repl::debug;

// Drives the supplier's sessions with one consumer over the LDAP client library. get_connected is
// the loop that ties it together: it opens a session, binds it, learns about the consumer on
// connection 0, and waits with a growing delay after failures. Changes then go out with
// sendUpdate, which does not wait, and getLdapResult collects the answer by message ID and may
// re-add the entry of a conflict. The agreement holds the shared state: per-connection handles and
// bind states, the bind control list, cryptoMatched and the retry delay. A connection must be
// bound before changes are sent on it.
const char* const REPL_CONFLICT_CONTROL_OID = "1.3.6.1.4.1.32473.1.10.24";
// Bind control added by bindWith when the context is a gateway; its value is the context's server
// ID, or an empty text when there is none.
const char* const REPL_GATEWAY_BIND_OID = "1.3.6.1.4.1.32473.1.10.18";
const char* const REPL_AES_BIND_OID = "1.3.6.1.4.1.32473.1.10.28";
// Upper bound in seconds of the growing wait between attempts; replRetryDelay takes zero or a
// negative value as 1.
int g_repl_retry_seconds = 60;

namespace {

const char* orNull(const char* s) { return s ? s : "NULL"; }

// Replaces an owned text of the agreement's status under its mutex: the
// status attributes read them under it.
void replaceText(replAgmt* ra, char** field, const char* value) {
  // The copy is made before the lock is taken, so the mutex is held only for the swap, and a
  // failed allocation leaves the old text in place. A null value clears the field.
  char* copy = value ? strdup(value) : nullptr;
  if (value && !copy) {
    debug("set_status_from_ld: allocation failed for the additional text\n");
    return;
  }
  pthread_mutex_lock(&ra->ra_mutex);
  free(*field);
  *field = copy;
  pthread_mutex_unlock(&ra->ra_mutex);
}

// Whether the text is set in the environment.
bool envSet(const char* name) {
  char* v = ldap_getenv(name);
  bool set = v != nullptr;
  free(v);
  return set;
}

// One SSL environment per key database: the client library's current
// environment is made again only when another key database (or password)
// is asked for; sessions made before keep theirs. The lock makes the
// choice and the session's creation one step.
pthread_mutex_t sslMutex = PTHREAD_MUTEX_INITIALIZER;
// Key file and password the current environment was made with, compared by sslSession to decide
// whether it can be reused. Both are read and written with sslMutex held.
std::string sslKeyFile;
std::string sslPassword;
bool sslMade = false;

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead store.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

void wipeFree(char* p) {
  if (!p) return;
  volatile char* v = p;
  for (size_t i = 0; p[i]; ++i) v[i] = 0;
  free(p);
}

// The SSL session of an agreement's connection, or null with *rc set.
LDAP* sslSession(replAgmt* ra, int conn, int* rc) {
  // An agreement with its own key file uses its own password, which may be unset. Without a key
  // file the server's key ring is used, and its password replaces the one kept in the agreement.
  // The local copy is wiped on each path once it exists.
  const char* file = ra->keyFile;
  char* password = nullptr;
  if (file) {
    if (ra->ra_keypwd && !(password = strdup(ra->ra_keypwd))) {
      *rc = 90;
      return nullptr;
    }
  } else {
    file = gSocketConfig.keyRingFile;
    if (gSocketConfig.keyRingPassword) {
      char* kept = strdup(gSocketConfig.keyRingPassword);
      if (!kept) {
        debug("Error - connectToReplica: allocation failed for ra->ra_keypwd\n");
        *rc = 90;
        return nullptr;
      }
      wipeFree(ra->ra_keypwd);
      ra->ra_keypwd = kept;
      if (!(password = strdup(kept))) {
        *rc = 90;
        return nullptr;
      }
    }
  }
  pthread_mutex_lock(&sslMutex);
  // A null file or password is compared as an empty text, so that "none" matches "none" and does
  // not force a new environment at each connection.
  const std::string wantFile = file ? file : "";
  const char* pw = password ? password : "";
  if (!sslMade || sslKeyFile != wantFile || sslPassword != pw) {
    int reason = 0;
    int src = ldap_ssl_environment_init(file, password, 0, &reason);
    if (src != 0) {
      debug("Error - connectToReplica: ldap_environment_ssl_init failed conn=%d rc=0x%x (%d) reasonCode=0x%x (%d)\n",
            conn, src, src, reason, reason);
      // After a failed initialisation the remembered values describe nothing usable. Clearing the
      // flag makes the next call initialise again even if it asks for the same file and password.
      sslMade = false;
      wipe(sslPassword);
      pthread_mutex_unlock(&sslMutex);
      wipeFree(password);
      set_status_from_ld(ra, ra->ld[conn]);
      *rc = 8;
      return nullptr;
    }
    sslMade = true;
    sslKeyFile = wantFile;
    wipe(sslPassword);
    sslPassword = pw;
  }
  wipeFree(password);
  // Created before the mutex is released: another agreement's thread could otherwise switch the
  // environment to its own key database in between, and this session would be made with the wrong
  // one.
  LDAP* ld = ldap_ssl_init(ra->ra_host, ra->port, ra->keyLabel);
  pthread_mutex_unlock(&sslMutex);
  if (!ld) {
    debug("Error - connectToReplica: ldap_ssl_init(%s,%d, %s) failed for conn=%d\n", ra->ra_host, ra->port,
          orNull(ra->keyLabel), conn);
    *rc = 8;
  }
  return ld;
}

// Bounds check for the arrays kept per connection (ld, bindState, needConnect, ra_statusID);
// callers test it before indexing them.
bool validIndex(int conn) { return conn >= 0 && conn < REPL_MAX_CONNECTIONS; }

// A bind that never reached the consumer because the TLS handshake failed
// says why (the certificate verification error): "Can't contact LDAP
// server" alone sends the operator looking for a stopped consumer. Said
// with the bind failure, on the first and then about once an hour.
void reportHandshakeFailure(replAgmt* ra, LDAP* ld, int rc) {
  // bindFailures is read here before reportBindFailure raises it, so 0 and 60 here are the same
  // failures that appear there as 1 and 61, and both messages come out together.
  if (!ra->useSsl || rc != LDAP_SERVER_DOWN || ra->bindFailures % 60 != 0) return;
  char* why = nullptr;
  ldap_get_lderrno(ld, nullptr, &why);
  if (why && *why) slapi_printmessage(5, 8, 123, orNull(ra->ra_dn), orNull(ra->ra_host), ra->port, why);
  ldap_memfree(why);
}

}  // namespace

// Moves the last result to previousResult and stores the session's current error in its place.
// Without a session the result becomes 0. An empty error text leaves the earlier additional text
// as it was.
int set_status_from_ld(replAgmt* ra, LDAP* ld) {
  ra->previousResult = ra->lastResult;
  if (!ld) {
    ra->lastResult = 0;
    return 0;
  }
  char* matched = nullptr;
  char* text = nullptr;
  ra->lastResult = ldap_get_lderrno(ld, &matched, &text);
  if (text && *text) replaceText(ra, &ra->lastResultAdditional, text);
  ldap_memfree(matched);
  ldap_memfree(text);
  return ra->lastResult;
}

// Makes the session handle and stores it in ra->ld[conn]; binding is left to bindToReplica.
// Returns 0, 7 for a missing agreement or host or a bad index, 1 when ldap_init fails, and 8 or 90
// from the SSL path. The slot is overwritten, so an earlier session in it must have been unbound
// first, as get_connected does.
extern "C" int connectToReplica(replAgmt* ra, int conn) {
  if (!ra) {
    debug("Error - connectToReplica: missing replication agreement\n");
    return 7;
  }
  if (!ra->ra_host || !*ra->ra_host) {
    debug("Error - connectToReplica: missing replica host name\n");
    return 7;
  }
  if (!validIndex(conn)) return 7;
  LDAP* ld = nullptr;
  if (!ra->useSsl) {
    ld = ldap_init(ra->ra_host, ra->port);
    if (!ld) {
      debug("Error - connectToReplica: ldap_init(%s, %d) failed conn=%d\n", ra->ra_host, ra->port, conn);
      return 1;
    }
  } else {
    int rc = 0;
    ld = sslSession(ra, conn, &rc);
    if (!ld) return rc;
  }
  ra->ld[conn] = ld;
  // Referrals of the consumer are its own business: never chased.
  int off = 0;
  int rc = ldap_set_option(ld, LDAP_OPT_REFERRALS, &off);
  if (rc != 0)
    debug("Error - connectToReplica: ldap_set_option failed for conn=%d LDAP_OPT_REFERRALS rc=0x%x (%d)\n", conn, rc,
          rc);
  return 0;
}

// Binds by the agreement's method: 1 with DN and password, 3 with SASL EXTERNAL, while 2 makes no
// bind call. The return code steers reportBindFailure: 81 (server down) and 5 make it drop the
// session, the other codes keep the handle for another bind.
extern "C" int bindToReplica(replAgmt* ra, LDAPControl** serverControls, int conn) {
  if (!ra) {
    debug("Error - bindToReplica: missing replication agreement\n");
    return 7;
  }
  if (!validIndex(conn)) return 7;
  LDAP* ld = ra->ld[conn];
  int rc = 0;
  switch (ra->bindMethod) {
    case 1: {
      if (!ra->bindDn || !*ra->bindDn || !ra->bindCredentials || !*ra->bindCredentials) {
        debug("Error - bindToReplica: missing bind DN or password in agreement\n");
        return 7;
      }
      // A password never crosses the wire in the clear unless the
      // administrator says so.
      if (!ra->useSsl && !envSet("ORVSLAPD_REPL_ALLOW_PLAINTEXT")) {
        // Said on the first refusal and then about once an hour, as the
        // other bind failures are.
        if (ra->bindFailures % 60 == 0) slapi_printmessage(5, 8, 54, orNull(ra->ra_dn), orNull(ra->ra_host), ra->port);
        return 7;
      }
      // Credentials read back from their entry (at start-up) come in
      // their stored, reversible form: the clear text is recovered here,
      // at each bind, and never kept.
      char* clear = replClearCredentials(ra->bindCredentials);
      // Null from replClearCredentials means the stored value is not in a reversible form or could
      // not be decoded; it is then used as it stands.
      char* password = clear ? clear : ra->bindCredentials;
      if (serverControls) {
        struct berval cred;
        cred.bv_val = password;
        cred.bv_len = static_cast<ber_len_t>(strlen(password));
        struct berval* serverCred = nullptr;
        // ldap_simple_bind_s has no parameter for controls, so a bind that must carry them goes
        // through the SASL call with the password as its credentials.
        rc = ldap_sasl_bind_s(ld, ra->bindDn, "", &cred, serverControls, nullptr, &serverCred);
        ber_bvfree(serverCred);
      } else {
        rc = ldap_simple_bind_s(ld, ra->bindDn, password);
      }
      // password may point into this buffer, so nothing may use it after this block.
      if (clear) {
        memset(clear, 0, strlen(clear));
        free(clear);
      }
      if (rc == 0) return 0;
      debug("Error - bindToReplica: ldap_simple_bind_s for %s:%d failed rc=%d %s\n", orNull(ra->ra_host), ra->port,
            rc, ldap_err2string(rc));
      reportHandshakeFailure(ra, ld, rc);
      set_status_from_ld(ra, ld);
      return rc == LDAP_SERVER_DOWN ? 81 : 4;
    }
    case 3: {
      struct berval* serverCred = nullptr;
      // EXTERNAL sends no DN or password: the consumer takes the identity from the layer below,
      // such as the client certificate of the TLS session.
      rc = ldap_sasl_bind_s(ld, nullptr, "EXTERNAL", nullptr, serverControls, nullptr, &serverCred);
      ber_bvfree(serverCred);
      if (rc == 0) return 0;
      debug("Error - bindToReplica: ldap_sasl_bind_s using EXTERNAL for %s:%d failed rc=%d %s\n",
            orNull(ra->ra_host), ra->port, rc, ldap_err2string(rc));
      reportHandshakeFailure(ra, ld, rc);
      set_status_from_ld(ra, ld);
      return rc == LDAP_SERVER_DOWN ? 81 : 6;
    }
    case 2:
      debug("bindToReplica: Kerberos bind for %s:%d\n", orNull(ra->ra_host), ra->port);
      return 5;
    default:
      debug("Error - bindToReplica: unknown authentication type=%d for %s:%d\n", ra->bindMethod, orNull(ra->ra_host),
            ra->port);
      return 3;
  }
}

// Closes the session and empties its slot, which is what makes get_connected open a new one. The
// bind state is cleared and the closing reported only if the connection was bound. With nothing
// open it does nothing and returns 0, so it can be called twice.
extern "C" int unbindFromReplica(replAgmt* ra, int conn) {
  if (!ra || !validIndex(conn) || !ra->ld[conn]) return 0;
  if (ra->bindState[conn] != 0) {
    ra->bindState[conn] = 0;
    slapi_printmessage(5, 1, 28, orNull(ra->ra_dn), orNull(ra->ra_host), ra->port);
  }
  int rc = ldap_unbind(ra->ld[conn]);
  if (rc != 0) debug("unbindFromReplica: ldap_unbind failed rc=%d %s\n", rc, ldap_err2string(rc));
  ra->ld[conn] = nullptr;
  return rc;
}

// Reads the consumer's capabilities and server ID from its root DSE. Returns 0, the search's
// error, or REPL_RC_WRONG_CONSUMER, on which learnConsumer gives up the session. Without an open
// session there is nothing to ask and 0 comes back.
extern "C" int getRootDSE(replAgmt* ra, int conn) {
  if (!ra || !validIndex(conn) || !ra->ld[conn]) return 0;
  LDAP* ld = ra->ld[conn];
  char* attrs[] = {const_cast<char*>(SUPPORTED_ATTR_NAME), const_cast<char*>(SERVER_ID_ATTR_NAME), nullptr};
  LDAPMessage* res = nullptr;
  int rc = ldap_search_st(ld, "", LDAP_SCOPE_BASE, "OBJECTCLASS=*", attrs, 0, &ra->searchTimeLimit, &res);
  if (rc != 0) {
    debug("Error - getRootDSE: RA=%lu.%d search failed rc=%d %s\n", static_cast<unsigned long>(ra->eid), conn, rc,
          ldap_err2string(rc));
    ldap_msgfree(res);
    return rc;
  }
  LDAPMessage* e = ldap_first_entry(ld, res);
  BerElement* it = nullptr;
  char* name = e ? ldap_first_attribute(ld, e, &it) : nullptr;
  if (e && !name)
    debug("getRootDSE: RA=%lu.%d the root DSE has no attributes\n", static_cast<unsigned long>(ra->eid), conn);
  for (; name; name = ldap_next_attribute(ld, e, it)) {
    char** values = ldap_get_values(ld, e, name);
    if (strcasecmp(name, SUPPORTED_ATTR_NAME) == 0) {
      // Bits are only added: a capability recorded by an earlier read is not removed here when the
      // consumer no longer lists it.
      ra->supportedCapabilities |= replCapabilityBits(values);
    } else if (strcasecmp(name, SERVER_ID_ATTR_NAME) == 0 && values && values[0] && g_serverId && *g_serverId &&
               strcasecmp(values[0], g_serverId) == 0) {
      // This very server, or one made with its ID: its changes would come
      // back to it as another supplier's.
      slapi_printmessage(5, 8, 121, orNull(ra->ra_dn), values[0], g_serverId);
      rc = REPL_RC_WRONG_CONSUMER;
    } else if (strcasecmp(name, SERVER_ID_ATTR_NAME) == 0 && values && values[0] && ra->consumerId &&
               strcasecmp(values[0], ra->consumerId) != 0) {
      // A differing ID is reported in either case, but only a definite one refuses the consumer.
      // With "A1" agreed and "B2" answering, rc becomes REPL_RC_WRONG_CONSUMER; with "UNKNOWN"
      // agreed the message is printed and rc stays 0.
      slapi_printmessage(5, 8, 39, orNull(ra->ra_dn), ra->consumerId, values[0]);
      // Another server than the one agreed on answers at this address:
      // it gets nothing (an unset or unknown consumer ID agrees on any).
      if (strcasecmp(ra->consumerId, "UNKNOWN") != 0 && *ra->consumerId) rc = REPL_RC_WRONG_CONSUMER;
    }
    ldap_value_free(values);
    ldap_memfree(name);
  }
  ldap_ber_free(it);
  ldap_msgfree(res);
  return rc;
}

// Finds out whether the consumer encrypts with the same key data, by reading its sync and salt
// values and having them checked against this server's keys. cryptoMatched is cleared first, so
// each failure leaves it at 0 and passwords are decoded before a re-add. A return of 0 means the
// check was made, not that the keys match.
extern "C" int compare_aes_crypto_entry(replAgmt* ra, int on_connection) {
  if (!ra) return 1;
  ra->cryptoMatched = 0;
  LDAP* ld = validIndex(on_connection) ? ra->ld[on_connection] : nullptr;
  char* sync = nullptr;
  char* salt = nullptr;
  int rc = 0;
  if (ld) {
    char* attrs[] = {const_cast<char*>("orv-slapdCryptoSync"), const_cast<char*>("orv-slapdCryptoSalt"), nullptr};
    LDAPMessage* res = nullptr;
    rc = ldap_search_st(ld, "CN=CRYPTO,CN=LOCALHOST", LDAP_SCOPE_BASE, "OBJECTCLASS=*", attrs, 0,
                        &ra->searchTimeLimit, &res);
    LDAPMessage* e = rc == 0 ? ldap_first_entry(ld, res) : nullptr;
    for (int i = 0; e && i < 2 && rc == 0; ++i) {
      char** v = ldap_get_values(ld, e, attrs[i]);
      // The first round fills sync, the second salt. An attribute the consumer does not return
      // leaves its pointer null, which is not an error at this point.
      if (v && v[0] && !((i == 0 ? sync : salt) = strdup(v[0]))) rc = 90;
      ldap_value_free(v);
    }
    ldap_msgfree(res);
    if (rc != 0)
      debug("compare_aes_crypto_entry: RA=%lu.%d rc=%d\n", static_cast<unsigned long>(ra->eid), on_connection, rc);
  }
  if (rc == 0) {
    int matched = 0;
    rc = ld ? checkKeyStashFile(1, g_DirKeyData, sync, salt, &matched) : 1;
    if (rc == 0 && matched) ra->cryptoMatched = 1;
  }
  free(sync);
  free(salt);
  return rc;
}

// Starts one change on the connection and returns without waiting; ro_msgid identifies it for
// getLdapResult. A return of 0 with ro_msgid still 0 means nothing was sent, as for an add or
// modify whose filtered list is empty. The filtered mods and controls are used, so they must be
// set before the call.
extern "C" int sendUpdate(replAgmt* ra, replOperation* ro, int conn) {
  if (!ra || !ro || !validIndex(conn)) return 1;
  ra->lastSendTime.store(time(nullptr), std::memory_order_relaxed);
  ro->ro_msgid = 0;
  LDAP* ld = ra->ld[conn];
  const unsigned long eid = ra->eid;
  const char* dn = orNull(ro->ro_dn);
  int rc = 0;
  const char* call = "";
  switch (ro->ro_type) {
    case 74:
      call = "ldap_delete_ext";
      rc = ldap_delete_ext(ld, ro->ro_dn, ro->ro_filtered_controls, nullptr, &ro->ro_msgid);
      break;
    case 102:
      if (!ro->ro_filtered_mods || !ro->ro_filtered_mods[0]) {
        debug("sendUpdate: RA=%lu.%d no data for modify DN=[%s]\n", eid, conn, dn);
        return 0;
      }
      call = "ldap_modify_ext";
      rc = ldap_modify_ext(ld, ro->ro_dn, ro->ro_filtered_mods, ro->ro_filtered_controls, nullptr, &ro->ro_msgid);
      break;
    case 104:
      if (!ro->ro_filtered_mods || !ro->ro_filtered_mods[0]) {
        debug("sendUpdate: RA=%lu.%d no data for add DN=[%s]\n", eid, conn, dn);
        return 0;
      }
      call = "ldap_add_ext";
      rc = ldap_add_ext(ld, ro->ro_dn, ro->ro_filtered_mods, ro->ro_filtered_controls, nullptr, &ro->ro_msgid);
      break;
    case 108:
      call = "ldap_rename";
      rc = ldap_rename(ld, ro->ro_dn, ro->ro_newrdn, ro->ro_newsuperior, static_cast<int>(ro->ro_deleteoldrdn),
                       ro->ro_filtered_controls, nullptr, &ro->ro_msgid);
      break;
    default:
      debug("Error - sendUpdate: RA=%lu.%d bad operation=%d DN=[%s]\n", eid, conn, static_cast<int>(ro->ro_type), dn);
      return 1;
  }
  if (rc != 0) {
    debug("sendUpdate: RA=%lu.%d %s failed rc=%d\n", eid, conn, call, rc);
    ro->ro_msgid = 0;
    // Whatever error the client library gave, the caller sees 81, the same code as for a consumer
    // that is down.
    return 81;
  }
  return 0;
}

// Waits for the answer to the change in ro_msgid and leaves it in ro_result, which is also
// returned: the consumer's code, 81 when the wait fails or a stop cuts it short, 85 on timeout, or
// the outcome of a conflict re-add. ro owns ro_result_msg, and the text of an earlier call is
// freed here.
extern "C" int getLdapResult(replAgmt* ra, replOperation* ro, int conn) {
  if (!ra || !ro || !validIndex(conn)) return 1;
  const unsigned long eid = ra->eid;
  ro->ro_result = -1;
  free(ro->ro_result_msg);
  ro->ro_result_msg = nullptr;
  ra->ra_statusID[conn] = ro->ro_id;
  LDAPMessage* res = nullptr;
  // The time limit waited out in slices of at most a second, so that a
  // stop of the server or of the agreement ends the wait promptly.
  long long left = static_cast<long long>(ra->updateTimeLimit.tv_sec) * 1000000LL + ra->updateTimeLimit.tv_usec;
  int got = 0;
  for (;;) {
    // A limit of 2.5 seconds is waited out as slices of 1, 1 and 0.5 seconds, after which left is
    // 0 and the loop ends. A limit of zero gives one poll that does not block.
    const long long slice = left < 1000000LL ? (left > 0 ? left : 0) : 1000000LL;
    struct timeval limit = {static_cast<time_t>(slice / 1000000LL), static_cast<suseconds_t>(slice % 1000000LL)};
    got = ldap_result(ra->ld[conn], ro->ro_msgid, 1, &limit, &res);
    left -= slice;
    // Tested before the stop condition, so an answer that has already arrived is still used while
    // the server is stopping.
    if (got != 0 || left <= 0) break;
    if (repl::serverState() != 1 || ra->ra_deleted) {
      debug("getLdapResult: RA=%lu.%d stopping: no result for change ID=%u\n", eid, conn, ro->ro_id);
      ro->ro_result = 81;
      return 81;
    }
  }
  if (got < 0) {
    debug("Error - getLdapResult: RA=%lu.%d ldap_result failed rc=%d, assume consumer is down\n", eid, conn, got);
    ro->ro_result = 81;
    return 81;
  }
  if (got == 0) {
    debug("getLdapResult: RA=%lu.%d ldap_result timed out rc=%d\n", eid, conn, got);
    ro->ro_result = 85;
    return 85;
  }
  char* text = nullptr;
  LDAPControl** controls = nullptr;
  int code = 0;
  // The last argument, 0, keeps the message allocated; it is freed once at the end, together with
  // the text and controls.
  int rc = ldap_parse_result(ra->ld[conn], res, &code, nullptr, &text, nullptr, &controls, 0);
  if (rc != 0) {
    debug("Error - getLdapResult: RA=%lu.%d ldap_parse_result failed rc=%d\n", eid, conn, rc);
    ro->ro_result = rc;
  } else {
    ro->ro_result = code;
  }
  if (ro->ro_result != 0 && text && *text && !(ro->ro_result_msg = strdup(text)))
    debug("Error - getLdapResult: RA=%lu.%d cannot duplicate additional message from LDAP result\n", eid, conn);
  if (ro->ro_result == LDAP_OTHER) {
    if (!controls)
      debug("Error - getLdapResult: RA=%lu.%d No controls were returned from consumer for rc=LDAP_OTHER\n", eid,
            conn);
    // The conflict control on an LDAP_OTHER answer asks for the supplier's copy of the entry. The
    // outcome of the re-add replaces the consumer's code, so a successful one turns the failed
    // change into result 0. Only the first matching control is acted on.
    for (LDAPControl** c = controls; c && *c && (*c)->ldctl_oid; ++c) {
      if (strcasecmp((*c)->ldctl_oid, REPL_CONFLICT_CONTROL_OID) != 0) continue;
      slapi_printmessage(5, 8, 80, orNull(ro->ro_dn), orNull(ra->ra_host), ra->port);
      ro->ro_result = reAddEntryToResolveConflict(ra, ro, conn);
      break;
    }
  }
  ldap_controls_free(controls);
  ldap_memfree(text);
  ldap_msgfree(res);
  return ro->ro_result;
}

namespace {

// "*" returns user attributes only; operational ones have to be named to come back from the
// search. An attribute missing from this list would be missing from the re-added entry too.
const char* const kConflictAttrs[] = {
    "*",           "modifiersName",  "modifyTimestamp", "creatorsName",         "createTimestamp",
    "orv-filteraclinherit", "orv-filteraclentry", "ACLPROPAGATE", "ACLENTRY", "ACLSOURCE",
    "OWNERPROPAGATE", "OWNERSOURCE", "ENTRYOWNER",  "orv-entryuuid",  "pwdchangedtime",
    "pwdaccountlockedtime", "pwdexpirationwarned", "pwdfailuretime", "pwdhistory", "pwdgraceusetime",
    "pwdreset",    "orv-pwdaccountlocked", nullptr};

// The sum of the lengths of the entry's values.
unsigned long entrySize(const entry* e) {
  unsigned long n = 0;
  for (const attr* a = e->e_attrs; a; a = a->a_next)
    for (struct berval** v = a->a_vals; v && *v; ++v) n += (*v)->bv_len;
  return n;
}

// The largest entry size that is re-added, with 0 for no limit. The configuration object is
// created on first use, and if that fails, or the configured value is not positive, no limit
// applies.
long conflictLimit() {
  if (!g_repl_config) {
    if (!ReplConfig::_instance) ReplConfig::_instance = new (std::nothrow) ReplConfig();
    g_repl_config = ReplConfig::_instance;
  }
  long limit = g_repl_config ? g_repl_config->getConflictMaxEntrySize() : 0;
  return limit > 0 ? limit : 0;
}

// The supplier's copy of the entry (duplicated), or null with *rc: 0
// nothing to re-add, else the failure.
entry* conflictEntry(const char* dn, int* rc) {
  slapi_pblock* res = slapi_search_internal(dn, 0, "(objectclass=*)", repl::manageDsaItControls,
                                            const_cast<char**>(kConflictAttrs), 0);
  if (!res) {
    *rc = 1;
    return nullptr;
  }
  // Starts as a failure, so that a result block that yields no code is not taken for success.
  int code = 1;
  int count = 0;
  entry** entries = nullptr;
  slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_RESULT, &code);
  entry* copy = nullptr;
  // 32 is "no such object": the supplier no longer has the entry either, so there is nothing to
  // restore and this counts as success.
  if (code == 32) {
    *rc = 0;
  } else if (code != 0) {
    *rc = code;
  } else {
    slapi_pblock_get(res, SLAPI_NENTRIES, &count);
    slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries);
    if (count == 0) {
      *rc = 0;
    } else if (!entries || !entries[0]) {
      *rc = 1;
    } else if (!(copy = slapi_entry_dup(entries[0]))) {
      *rc = 90;
    }
  }
  // The entries belong to the search result released here, which is why the caller gets a
  // duplicate; it must free that with slapi_entry_free.
  repl::freeResult(res);
  return copy;
}

}  // namespace

// Sends the supplier's current copy of the entry as an add and waits for the answer. Returns 0
// when the add succeeds, and also when the entry is gone here or over the size limit;
// getLdapResult stores the value as the result of the original change.
extern "C" int reAddEntryToResolveConflict(replAgmt* ra, replOperation* ro, int conn) {
  if (!ra || !ro || !validIndex(conn)) {
    debug("Error - reAddEntryToResolveConflict: missing replication agreement or replication operation\n");
    return 1;
  }
  int rc = 0;
  entry* e = conflictEntry(ro->ro_dn, &rc);
  if (!e) return rc;
  long limit = conflictLimit();
  // Example: with a limit of 1000, values of 600 and 500 bytes add up to 1100 and the entry is
  // skipped with a message. Attribute names are not counted.
  if (limit != 0 && entrySize(e) > static_cast<unsigned long>(limit)) {
    slapi_printmessage(5, 8, 84, orNull(e->e_dn));
    slapi_entry_free(e);
    return 0;
  }
  Operation op;
  op.initialize();
  getExplicitACLs(e);
  rc = getOpAttrsFromEntry(e, &op);
  if (rc == 0) rc = createOpAttribControl(&op, 0);
  LDAPMod** mods = nullptr;
  if (rc == 0 && !(mods = EntryToLDAPMod(e->e_attrs))) {
    debug("Error - reAddEntryToResolveConflict: Allocate mod array failed. Out of memory\n");
    rc = 90;
  }
  // The re-add goes through the agreement's filter as every change does,
  // and carries clear passwords unless the consumer's key data match.
  replOperation add = {};
  // Room for two controls and the null that ends the list. The second slot points to a control
  // held by op, so op must not be cleaned up before the add has been sent.
  LDAPControl* controls[3] = {repl::manageDsaItControls[0], nullptr, nullptr};
  if (rc == 0) {
    for (LDAPControl** c = op.o_ctrls; c && *c; ++c)
      if ((*c)->ldctl_oid && strcmp((*c)->ldctl_oid, OP_ATTRIB_CONTROL_OID) == 0) controls[1] = *c;
    add.ro_type = 104;
    add.ro_dn = e->e_dn;
    add.ro_mods = mods;
    add.ro_controls = controls;
    add.ro_flags = 1;
    // Done ahead of the filter, so that the filter works on the values in the form in which they
    // will be sent.
    if (!ra->cryptoMatched) decodeReploperModList(&add);
    if (ra->filter) {
      rc = applyFilterToReplOperation(&add, ra->filter);
    } else {
      add.ro_filtered_mods = mods;
      add.ro_filtered_controls = controls;
    }
  }
  if (rc == 0) {
    slapi_printmessage(5, 8, 81, orNull(e->e_dn), orNull(ra->ra_host), ra->port);
    rc = ldap_add_ext_s(ra->ld[conn], e->e_dn, add.ro_filtered_mods, add.ro_filtered_controls, nullptr);
    if (rc == 0)
      slapi_printmessage(5, 8, 82, orNull(e->e_dn), orNull(ra->ra_host), ra->port);
    else
      slapi_printmessage(5, 8, 83, orNull(e->e_dn), orNull(ra->ra_host), ra->port);
  }
  // Only a filter gives add lists of its own. Without one its filtered fields are the same
  // pointers as mods and the local controls array, and cleaning them here as well as freeing mods
  // below would release the same memory twice. add starts zeroed, so this also holds when an
  // earlier step failed.
  if (ra->filter) {
    cleanup_filtered_data(&add);
  }
  free_ldmarr(mods);
  slapi_entry_free(e);
  op.cleanUp();
  return rc;
}

// Starts the delete of a subtree on connection 0. The message ID is not kept, so a return of 0
// says only that the request went out, not that the consumer carried it out.
extern "C" int sendSubtreeDelete(replAgmt* ra, replOperation* ro) {
  if (!ra || !ro) return 1;
  int msgid = 0;
  debug("sendSubtreeDelete: RA=%lu context %s DN=[%s]\n", static_cast<unsigned long>(ra->eid), orNull(ra->ra_ctxt_dn),
        orNull(ro->ro_dn));
  int rc = ldap_delete_ext(ra->ld[0], ro->ro_dn, ro->ro_filtered_controls, nullptr, &msgid);
  if (rc != 0) {
    debug("Error - send_sendSubtreeDelete: RA=%lu Subtree deletion replication failed - will not be attempted again\n",
          static_cast<unsigned long>(ra->eid));
    slapi_printmessage(5, 8, 51, "?", orNull(ra->ra_dn), orNull(ro->ro_dn), static_cast<int>(ro->ro_id));
  }
  return rc;
}

// Returns newly allocated clear text that the caller must wipe and free, or null when the value is
// in no reversible form or cannot be decoded.
char* replClearCredentials(const char* stored) {
  if (!stored) return nullptr;
  char* clear = nullptr;
  const int form = check_format(stored, static_cast<unsigned>(strlen(stored)));
  if ((form == PWD_FORMAT_IMASK || form >= PWD_FORMAT_AES256) && unformat_password(stored, &clear, g_DirKeyData) == 1)
    return clear;
  free(clear);
  return nullptr;
}

namespace {
// Guards retryDelay and retryStepAt. One mutex serves all agreements; it is held only for a few
// assignments.
pthread_mutex_t retryMutex = PTHREAD_MUTEX_INITIALIZER;
}  // namespace

// Returns how many seconds to wait before the next attempt and moves the shared delay on when its
// last step has run out. With a limit of 60 the steps are 1, 2, 4, 8, 16, 32, 60 and then 60
// again.
int replRetryDelay(replAgmt* ra) {
  const int limit = g_repl_retry_seconds > 0 ? g_repl_retry_seconds : 1;
  const time_t now = time(nullptr);
  pthread_mutex_lock(&retryMutex);
  int seconds = ra->retryDelay;
  // The connections of an agreement that fail together take one step,
  // not one each: the wait doubles once the last one has passed.
  if (seconds <= 0 || now >= ra->retryStepAt + seconds) {
    // Comparing with half the limit before doubling keeps the product within the limit: 32 is not
    // below 30, so the next step is 60 and not 64.
    seconds = seconds <= 0 ? 1 : (seconds >= limit / 2 ? limit : seconds * 2);
    ra->retryStepAt = now;
  }
  ra->retryDelay = seconds;
  pthread_mutex_unlock(&retryMutex);
  // The stored delay can exceed a limit that was lowered since, so it is cut to the current one.
  return seconds < limit ? seconds : limit;
}

// Sets the delay to 0, so the next failure starts again at one second whatever retryStepAt still
// holds.
void replRetrySucceeded(replAgmt* ra) {
  if (!ra) return;
  pthread_mutex_lock(&retryMutex);
  ra->retryDelay = 0;
  pthread_mutex_unlock(&retryMutex);
}

void wait_to_retry_backoff(replAgmt* ra, const char* why) {
  if (ra) wait_to_retry(replRetryDelay(ra), ra, why);
}

namespace {

// Whether a TCP connection to the consumer's address is taken within a
// second (nothing is sent on it).
bool consumerListens(const replAgmt* ra) {
  struct addrinfo hints {};
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  const std::string service = std::to_string(ra->port);
  // A name that cannot be resolved counts as not listening, just like a refused connection.
  if (!ra->ra_host || getaddrinfo(ra->ra_host, service.c_str(), &hints, &found) != 0) return false;
  bool open = false;
  for (struct addrinfo* a = found; a && !open; a = a->ai_next) {
    // Non-blocking, so that connect returns at once and the poll below bounds the wait; a blocking
    // connect could last for the system's own timeout. Each address of the host gets its own
    // second.
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      open = true;
    } else if (errno == EINPROGRESS) {
      struct pollfd p = {fd, POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      // A socket becomes writable when the connection attempt fails as well as when it succeeds;
      // SO_ERROR tells the two apart.
      open = poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return open;
}

}  // namespace

// Waits out the backoff delay like wait_to_retry_backoff, but can end early when the consumer's
// port starts taking connections again. get_connected uses it where no session could be made, and
// reportBindFailure for a consumer that is down.
void wait_to_reconnect(replAgmt* ra, const char* why) {
  if (!ra) return;
  const int seconds = replRetryDelay(ra);
  // With waits this short, probing the port would gain next to nothing.
  if (seconds <= 2) {
    wait_to_retry(seconds, ra, why);
    return;
  }
  // A consumer that comes back (its port refused a connection during this
  // wait and takes one now) is tried at once: after a restart the rest of
  // a long wait would be all of the drain's delay. One that never refused
  // (it takes connections but its sessions fail) waits it out.
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool refused = false;
  for (;;) {
    wait_to_retry(1, ra, why);
    if (ra->ra_deleted || repl::serverState() != 1) return;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Measured on the monotonic clock rather than by counting rounds: a probe takes time of its
    // own, a signalled wait ends early, and setting the system clock must not stretch or cut the
    // delay.
    if (now.tv_sec - start.tv_sec >= seconds) return;
    if (!consumerListens(ra)) {
      refused = true;
    } else if (refused) {
      debug("wait_to_reconnect: RA=%lu the consumer %s:%d takes connections again\n",
            static_cast<unsigned long>(ra->eid), orNull(ra->ra_host), ra->port);
      return;
    }
  }
}

// Sleeps on the agreement's condition variable, so a signal on it ends the wait early. There is no
// loop around the wait: an early or spurious wake-up simply returns, and callers look at the state
// again themselves. The caller must not hold ra_mutex.
void wait_to_retry(int seconds, replAgmt* ra, const char* why) {
  if (!ra) return;
  debug("wait_to_retry: RA=%lu waits %d seconds to %s\n", static_cast<unsigned long>(ra->eid), seconds,
        why ? why : "retry");
  struct timespec until;
  // pthread_cond_timedwait takes an absolute time, so the deadline is the current time plus the
  // delay.
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += seconds;
  pthread_mutex_lock(&ra->ra_mutex);
  if (!ra->ra_deleted && repl::serverState() == 1) pthread_cond_timedwait(&ra->cond, &ra->ra_mutex, &until);
  pthread_mutex_unlock(&ra->ra_mutex);
}

namespace {

bool hasControl(LDAPControl** list, const char* oid) {
  for (LDAPControl** c = list; c && *c; ++c)
    if ((*c)->ldctl_oid && strcmp((*c)->ldctl_oid, oid) == 0) return true;
  return false;
}

bool boundWithGatewayControl(replAgmt* ra) { return hasControl(ra->bindControls, REPL_GATEWAY_BIND_OID); }

// A failed bind reported and waited for; the connection dropped where the
// consumer is gone or the method cannot bind.
void reportBindFailure(replAgmt* ra, int n, int rc) {
  ++ra->bindFailures;
  // Messages appear for failures 1, 61, 121 and so on; the count returns to 0 after a successful
  // bind in get_connected.
  if (ra->bindFailures % 60 == 1) {
    const char* text = ldap_err2string(ra->lastResult);
    switch (ra->bindMethod) {
      case 1: slapi_printmessage(5, 8, 36, text, orNull(ra->ra_dn), orNull(ra->bindDn)); break;
      case 2: slapi_printmessage(5, 8, 37, text, orNull(ra->ra_dn), orNull(ra->bindDn)); break;
      case 3: slapi_printmessage(5, 8, 38, text, orNull(ra->ra_dn)); break;
      default: slapi_printmessage(5, 8, 45, orNull(ra->ra_host), ra->port); break;
    }
  }
  // After 81 or 5 the session is closed, so the next round of get_connected connects afresh. In
  // the other cases the handle stays and only the bind is repeated.
  switch (rc) {
    case 90:
      slapi_printmessage(0, 8, 7);
      wait_to_retry_backoff(ra, "rebind after allocation error");
      break;
    case 81:
      unbindFromReplica(ra, n);
      wait_to_reconnect(ra, "reconnect after server down");
      break;
    case 5:
      unbindFromReplica(ra, n);
      wait_to_retry_backoff(ra, "rebind after kerberos bind failure");
      break;
    default: wait_to_retry_backoff(ra, "rebind after bind error"); break;
  }
}

// Chooses the controls for a bind. A gateway binds with the gateway control, a consumer whose keys
// matched with the agreement's list, any other with none. Returns 9 when controls are needed but
// the list is empty, which reportBindFailure treats as an ordinary bind error.
int bindWith(replAgmt* ra, int n) {
  replCtxt* ctxt = ra->ctxt;
  if (ctxt && ctxt->isGateway) {
    if (!boundWithGatewayControl(ra)) {
      const char* id = ctxt->serverId ? ctxt->serverId : "";
      // Under the mutex: the control operations read the list meanwhile
      // (gatewayBound), and the addition may move it.
      pthread_mutex_lock(&ra->ra_mutex);
      const int added =
          ldap_add_control(REPL_GATEWAY_BIND_OID, static_cast<int>(strlen(id)), id, 0, &ra->bindControls);
      pthread_mutex_unlock(&ra->ra_mutex);
      if (added != 0)
        debug("get_connected: RA=%lu the gateway bind control was not added\n", static_cast<unsigned long>(ra->eid));
    }
    ra->checkConsumer = 0;
    if (!ra->bindControls) return 9;
    int rc = bindToReplica(ra, ra->bindControls, n);
    if (rc == 0) ra->checkConsumer = 1;
    return rc;
  }
  // cryptoMatched is left over from an earlier learnConsumer, so the other connections, and later
  // sessions, bind with the AES control straight away.
  if (ra->cryptoMatched) return ra->bindControls ? bindToReplica(ra, ra->bindControls, n) : 9;
  ra->checkConsumer = 0;
  return bindToReplica(ra, nullptr, n);
}

// After the first bind of a session of connection 0: the consumer's
// capabilities, its filter, and the AES bind control when the key data
// match. False when the consumer must get nothing on this session.
bool learnConsumer(replAgmt* ra) {
  int rc = getRootDSE(ra, 0);
  if (rc == REPL_RC_WRONG_CONSUMER) return false;
  // A failed read does not cost the session. started is still set, so the next bind of connection
  // 0 tries to read the root DSE again.
  if (rc != 0) return true;
  ra->started = 0;
  if (ra->filter) {
    set_filters_based_on_consumer(ra);
    ra->filter->display();
  }
  if (ra->supportedCapabilities & REPL_CAP_AES) rc = compare_aes_crypto_entry(ra, 0);
  if (rc != 0 || !ra->cryptoMatched) return true;
  // The list outlives the session, so the control may be there from an earlier one; testing first
  // keeps it from being added twice.
  if (!hasControl(ra->bindControls, REPL_AES_BIND_OID)) {
    pthread_mutex_lock(&ra->ra_mutex);
    ldap_add_control(REPL_AES_BIND_OID, 0, nullptr, 1, &ra->bindControls);
    pthread_mutex_unlock(&ra->ra_mutex);
  }
  // If the control could not be added, the consumer is not told that encrypted values may come, so
  // the match is withdrawn and passwords go on being decoded.
  if (!hasControl(ra->bindControls, REPL_AES_BIND_OID)) {
    ra->cryptoMatched = 0;
    return true;
  }
  // The session is bound already, but without the AES control, so it is bound again with it. The
  // state is cleared first: if this bind fails, get_connected finds the connection unbound and
  // binds it once more.
  ra->bindState[0] = 0;
  rc = bindToReplica(ra, ra->bindControls, 0);
  if (rc == 0)
    ra->bindState[0] = ra->bindMethod;
  else
    reportBindFailure(ra, 0, rc);
  return true;
}

}  // namespace

// Blocks until connection n is open and bound, or until the server or the agreement is stopping.
// Nothing is returned, so a caller has to look at the state to tell the two apart. Each failure
// waits and goes back to the top, where the stop conditions are read again.
extern "C" void get_connected(replAgmt* ra, int n) {
  if (!ra || !validIndex(n)) return;
  for (;;) {
    if (repl::serverState() != 1 || ra->ra_deleted) return;
    if (ra->ld[n] && ra->bindState[n] != 0 && !ra->needConnect[n]) return;
    check_agreement(ra);
    if (ra->needConnect[n] && ra->ld[n]) {
      unbindFromReplica(ra, n);
      // started marks connection 0 as a new session, whose consumer has to be examined by
      // learnConsumer after the bind.
      if (n == 0) ra->started = 1;
    }
    if (!ra->ld[n]) {
      int rc = connectToReplica(ra, n);
      // The slot is tested rather than the return code, because the rest of the loop works with
      // the handle.
      if (!ra->ld[n]) {
        ++ra->bindFailures;
        if (rc == 90)
          slapi_printmessage(0, 8, 7);
        else if (ra->bindFailures % 60 == 1)
          slapi_printmessage(5, 1, 1, orNull(ra->ra_host), ra->port);
        wait_to_reconnect(ra, "reconnect to consumer");
        continue;
      }
      ra->needConnect[n] = 0;
      ra->bindState[n] = 0;
      if (n == 0) ra->started = 1;
    }
    const bool gateway = ra->ctxt && ra->ctxt->isGateway;
    const bool withControl = boundWithGatewayControl(ra);
    // A bind made under the other role does not count: one with the gateway control when this is
    // no longer a gateway, or a gateway whose control list lacks it. Clearing the state makes the
    // code below bind again on the same session.
    if ((ra->bindState[n] != 0 && withControl && !gateway) || (gateway && !withControl)) ra->bindState[n] = 0;
    if (ra->bindState[n] != 0) continue;
    int rc = bindWith(ra, n);
    if (rc != 0) {
      reportBindFailure(ra, n, rc);
      continue;
    }
    // The state holds the bind method, which is not 0 after a successful bind; 0 stands for
    // unbound.
    ra->bindState[n] = ra->bindMethod;
    ra->bindFailures = 0;
    if (ra->useSsl)
      slapi_printmessage(5, 1, 30, orNull(ra->ra_dn), orNull(ra->ra_host), ra->port);
    else
      slapi_printmessage(5, 1, 29, orNull(ra->ra_dn), orNull(ra->ra_host), ra->port);
    if (n == 0 && ra->started && !learnConsumer(ra)) {
      // The consumer is not the agreed one, so the session is closed before changes can go out on
      // it. started is set again so that the next session is examined too.
      unbindFromReplica(ra, 0);
      ra->started = 1;
      wait_to_retry_backoff(ra, "reconnect to the agreed consumer");
      continue;
    }
    // Reached only once the consumer has been accepted. A wrong consumer, whose bind succeeds each
    // time, therefore keeps lengthening the delay instead of resetting it.
    replRetrySucceeded(ra);
  }
}
