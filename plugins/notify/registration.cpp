// Registration records: the event ID, the identity and connection of the
// registering client, and the checks of a change registration's request.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/host/include/srvutil.h"
#include "plugins/notify/notify.h"

// Builds the record of one client's registration and decides whether it may stand. The
// constructors copy the client's names and the request's OID out of the parameter block and take
// an event ID; readBer then fills in base, scope and change kinds, and check tests them. readBer
// has to come before check, since until then scope is -1 and base is null. The ID that response
// encodes comes from the shared hostname and the uid counter, which uid_mutex guards.
Registration::Registration(slapi_pblock* pb) {
  ldtr_function_local<0x3E0C0200, 33, 0x1000> scope(nullptr);
  gen_uid();
  if (slapi_pblock_get(pb, SLAPI_CONNECTION, &conn) != 0) {
    EN_DEBUG("slapi_pblock_get failed: SLAPI_CONNECTION\n");
    conn = nullptr;
  }
  char* dn = nullptr;
  // A slot that is present wins over the connection's DN even when it holds null; boundDn then
  // stays null and checkReg answers 53.
  bool haveDn = slapi_pblock_get(pb, SLAPI_CONN_DN, &dn) == 0;
  if (conn) {
    pthread_mutex_lock(&conn->c_user_mutex);
    if (conn->c_dn_alt) connSecondDn = slapi_ch_strdup(conn->c_dn_alt);
    // The front end keeps the bound DN on the connection only.
    if (!haveDn && conn->c_dn) boundDn = slapi_ch_strdup(conn->c_dn);
    pthread_mutex_unlock(&conn->c_user_mutex);
  }
  if (haveDn) {
    boundDn = dn ? slapi_ch_strdup(dn) : nullptr;
  } else if (!conn) {
    EN_DEBUG("slapi_pblock_get failed: SLAPI_CONN_DN\n");
  }
  char* oid = nullptr;
  if (slapi_pblock_get(pb, SLAPI_EXT_OP_REQ_OID, &oid) != 0) {
    EN_DEBUG("slapi_pblock_get failed: SLAPI_EXT_OP_REQ_OID\n");
  } else if (oid) {
    requestOid = slapi_ch_strdup(oid);
  }
}

Registration::~Registration() {
  free(boundDn);
  free(connSecondDn);
  free(eventIdText);
  free(requestOid);
}

int Registration::gen_uid() {
  ldtr_function_local<0x3E0C0300, 33, 0x1000> scope(nullptr);
  if (eventIdText) return 0;
  const char* host = hostname ? hostname : "";
  size_t size = strlen(host) + 1024;
  eventIdText = static_cast<char*>(malloc(size));
  if (!eventIdText) return static_cast<int>(scope.rc = 90);
  if (pthread_mutex_lock(&uid_mutex) != 0) EN_DEBUG("Could not lock uid_mutex\n");
  // Formatting and counting share one lock, so two threads cannot take the same number: with host
  // "h" and uid 7 the ID is "h.7" and uid becomes 8.
  snprintf(eventIdText, size, "%s.%u", host, uid);
  ++uid;
  if (pthread_mutex_unlock(&uid_mutex) != 0) EN_DEBUG("Could not unlock uid_mutex\n");
  return 0;
}

int Registration::checkReg() {
  if (boundDn && *boundDn && strcasecmp(boundDn, "CN=ANYBODY") != 0) return 0;
  return 53;
}

int Registration::response(struct berval** out) {
  ldtr_function_local<0x3E0C0400, 33, 0x1000> scope(nullptr);
  BerElement* ber = ber_alloc_t(1);
  if (!ber) {
    EN_DEBUG("ber_alloc_t failed\n");
    return static_cast<int>(scope.rc = 90);
  }
  int rc = 0;
  if (ber_printf(ber, "s", eventIdText ? eventIdText : "") == -1) {
    EN_DEBUG("ber_printf failed\n");
    rc = 80;
  } else if (ber_flatten(ber, out) != 0) {
    // On success *out is a newly allocated berval that the caller frees; the encoder itself is
    // freed below on both paths.
    EN_DEBUG("ber_flatten failed\n");
    rc = 80;
  }
  ber_free(ber, 1);
  return static_cast<int>(scope.rc = rc);
}

ChangeRegistration::ChangeRegistration(slapi_pblock* pb) : Registration(pb) { eventType = 0; }

ChangeRegistration::~ChangeRegistration() { free(base); }

// Expects ber to stand at the base string, past the sequence's opening and its leading enumerated
// value. Unreadable BER gives 2 and a base that does not normalize gives 21, but a bad scope or
// type is only marked here, for check to refuse.
int ChangeRegistration::readBer(BerElement* ber) {
  ldtr_function_local<0x3E0C0500, 33, 0x1000> trc(nullptr);
  char* text = nullptr;
  long sc = -1;
  if (ber_scanf(ber, "ai", &text, &sc) == LBER_ERROR) {
    EN_DEBUG("ChangeRegistration::readBer: ber_scanf failed\n");
    free(text);
    return static_cast<int>(trc.rc = 2);
  }
  // A value past an int is no scope (not one that wraps into 0 to 2).
  scope = sc < 0 || sc > 2 ? -1 : static_cast<int>(sc);
  ber_len_t len = 0;
  // The change kinds are optional: at the end of the data type keeps its default of 15, all four
  // bits.
  if (ber_peek_tag(ber, &len) != LBER_DEFAULT) {
    long t = 0;
    if (ber_scanf(ber, "i}", &t) == LBER_ERROR) {
      EN_DEBUG("ChangeRegistration::readBer: ber_scanf failed reading type\n");
      free(text);
      return static_cast<int>(trc.rc = 2);
    }
    // 16 marks a value out of range; checkType refuses it because 16 | 15 is 31.
    type = t < 0 || t > 15 ? 16u : static_cast<unsigned>(t);
  }
  base = slapi_dn_normalize_v3(text);
  free(text);
  if (!base) return static_cast<int>(trc.rc = 21);
  return 0;
}

int ChangeRegistration::checkType() {
  // At least one of the four low bits and no other: 5 passes, 0 and 16 give 92.
  if ((type | 15u) != 15u || (type & 15u) == 0) return 92;
  return 0;
}

int ChangeRegistration::checkScope() { return static_cast<unsigned>(scope) < 3 ? 0 : 2; }

// Reads the base entry itself (scope 0) under the client's own identity. A failed search and an
// empty result both give 32.
int ChangeRegistration::checkBase() {
  ldtr_function_local<0x3E0C0600, 33, 0x1000> trc(nullptr);
  slapi_pblock* res =
      slapi_search_internal_bind(boundDn, connSecondDn, base, 0, "objectclass=*", nullptr, 0, nullptr);
  if (!res) return static_cast<int>(trc.rc = 90);
  int rc = 0, n = 0;
  entry** entries = nullptr;
  if (slapi_pblock_get_int(res, SLAPI_PLUGIN_INTOP_RESULT, &rc) != 0) {
    EN_DEBUG("slapi_pblock_get_int failed: SLAPI_PLUGIN_INTOP_RESULT\n");
    rc = 32;
  } else if (rc != 0) {
    rc = 32;
  } else if (slapi_pblock_get_int(res, SLAPI_NENTRIES, &n) != 0) {
    EN_DEBUG("slapi_pblock_get_int failed: SLAPI_NENTRIES\n");
    rc = 80;
  } else if (n == 0) {
    rc = 32;
  } else if (slapi_pblock_get(res, SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES, &entries) != 0) {
    EN_DEBUG("slapi_pblock_get failed: SLAPI_PLUGIN_INTOP_SEARCH_ENTRIES\n");
    rc = 80;
  } else if (!entries || !entries[0]) {
    rc = 32;
  }
  slapi_free_search_results_internal(res);
  slapi_pblock_destroy(res);
  return static_cast<int>(trc.rc = rc);
}

// The first failure is the answer, and the search comes last: an anonymous client that sends type
// 0 gets 53, not 92.
int ChangeRegistration::check() {
  ldtr_function_local<0x3E0C0700, 33, 0x1000> trc(nullptr);
  int rc = checkReg();
  if (rc == 0) rc = checkType();
  if (rc == 0 && static_cast<unsigned>(scope) >= 3) rc = 2;
  if (rc == 0) rc = checkBase();
  return static_cast<int>(trc.rc = rc);
}
