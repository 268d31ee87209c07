// Matching a change against a change registration (change kinds, base and
// scope, also for the group entries changed with it) and the time stamp
// of a notification.
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include "platform/host/include/srvutil.h"
#include "plugins/notify/notify.h"

int ChangeRegistration::compareDn(const char* dn) {
  ldtr_function_local<0x3E0C0800, 33, 0x1000> trc(nullptr);
  ldap_escDN* d = dn ? parse_escDN(dn, 0, 1) : nullptr;
  ldap_escDN* b = base ? parse_escDN(base, 0, 1) : nullptr;
  int rc = 80;
  if (!d || !b || d->errcode != 0 || b->errcode != 0) {
    EN_DEBUG("ChangeRegistration::compare: parse failed\n");
  } else {
    int n = d->rdn_count, nb = b->rdn_count;
    bool inScope = n >= nb && (scope == 2 || (scope == 0 && n == nb) || (scope == 1 && n == nb + 1));
    if (inScope) {
      const ldapDN_elem33* de = d->elems;
      for (int i = 0; i < n - nb && de; ++i) de = de->next;
      const ldapDN_elem33* be = b->elems;
      rc = 0;
      for (int i = 0; i < nb; ++i, de = de->next, be = be->next) {
        if (!de || !be || !compare_ldapDN_elem33(de, be)) {
          rc = 80;
          break;
        }
      }
    }
  }
  if (d) free_ldap_escDN(&d);
  if (b) free_ldap_escDN(&b);
  return static_cast<int>(trc.rc = rc);
}

int ChangeRegistration::compare(ChangeNotification& n) {
  ldtr_function_local<0x3E0C0900, 33, 0x1000> trc(nullptr);
  if ((static_cast<unsigned>(n.type) & type) == 0) return static_cast<int>(trc.rc = 80);
  int rc = compareDn(n.dn);
  for (int i = 0; rc != 0 && i < n.changes.count; ++i) {
    const char* g = n.changes[i];
    if (g) rc = compareDn(g);
  }
  return static_cast<int>(trc.rc = rc);
}

char* formatTimestamp(const struct timeval& tv) {
  char* out = static_cast<char*>(malloc(100));
  if (!out) return nullptr;
  struct tm t;
  time_t sec = tv.tv_sec;
  gmtime_r(&sec, &t);
  int len = snprintf(out, 100, "%4d%02d%02d%02d%02d%02d.", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
  snprintf(out + len, 100 - len, "%03dZ", static_cast<int>(tv.tv_usec / 1000));
  return out;
}

char* genTimestamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return formatTimestamp(tv);
}
