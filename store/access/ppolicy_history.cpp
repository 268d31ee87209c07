// Password history: values "time#2.5.4.35#length#data" in the PWDHISTORY
// table, the check of a new password against them, and the recording of
// the old password with the oldest values trimmed beyond the limit.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/srv_globals.h"
#include "security/include/pwd_format.h"
#include "store/access/ppolicy_sql.h"
#include "store/core/include/rdbm_debug.h"

using pwdsql::AttrTable;
using pwdsql::result_of;
using pwdsql::Stmt;

namespace {

const char kSyntax[] = "2.5.4.35";  // userpassword_oid

// Offsets of the three separators of a value; false when one is missing.
bool separators(const char* v, size_t len, size_t pos[3]) {
  size_t found = 0;
  for (size_t i = 0; i < len && found < 3; ++i)
    if (v[i] == '#') pos[found++] = i;
  return found == 3;
}

// The length field of a value (text of len bytes), or -1 when the value is
// malformed: a missing separator, a field that is not 1 to 4 digits, or a
// length larger than the rest of the value.
int length_field(const char* v, size_t len, size_t* dataStart) {
  size_t pos[3];
  if (!v || !separators(v, len, pos)) return -1;
  const size_t digits = pos[2] - pos[1] - 1;
  if (digits < 1 || digits > 4) return -1;
  int n = 0;
  for (size_t i = pos[1] + 1; i < pos[2]; ++i) {
    if (!isdigit(static_cast<unsigned char>(v[i]))) return -1;
    n = n * 10 + (v[i] - '0');
  }
  if (pos[2] + 1 + static_cast<size_t>(n) > len) return -1;
  if (dataStart) *dataStart = pos[2] + 1;
  return n;
}

// The time field of a value (up to its first separator).
std::string time_field(const char* v) {
  const char* hash = strchr(v, '#');
  return hash ? std::string(v, hash) : std::string(v);
}

void free_values(std::vector<char*>& v) {
  for (char*& s : v) {
    free(s);
    s = nullptr;
  }
}

// The history values of the entry, all of them. 0, 94 or a code.
int read_all(_RDBMRequest* req, unsigned long eid, std::vector<char*>* out) {
  int n = 0;
  int rc = pwdGetNumberofAttributes(req, eid, &n, "PWDHISTORY", 0, nullptr);
  if (rc) return rc;
  if (n <= 0) return PWD_RESULT_NO_ROW;
  out->assign(n + 1, nullptr);
  int count = 0;
  rc = pwdGetHistoryData(req, eid, "PWDHISTORY", out->data(), &count, nullptr, n);
  out->resize(count);
  return rc;
}

}  // namespace

int pwdGetPwdLengthFromHistory(const char* value) {
  return value ? length_field(value, strlen(value), nullptr) : -1;
}

int pwdGetHistoryLength(const char* value) {
  size_t start = 0;
  const int n = value ? length_field(value, strlen(value), &start) : -1;
  return n < 0 ? -1 : static_cast<int>(start) + n;
}

int pwdCreateHistoryString(const char* time, const char* password, int length, char** out) {
  if (!out) return 1;
  *out = nullptr;
  if (!time || !password || length < 0) return 1;
  char lenText[5];
  const int k = snprintf(lenText, sizeof lenText, "%d", length);
  if (k < 1 || k > 4) return 1;
  const size_t tlen = strlen(time);
  char* v = static_cast<char*>(calloc(tlen + 8 + length + k + 4, 1));
  if (!v) return 1;
  char* p = v;
  memcpy(p, time, tlen);
  p += tlen;
  *p++ = '#';
  memcpy(p, kSyntax, 8);
  p += 8;
  *p++ = '#';
  memcpy(p, lenText, k);
  p += k;
  *p++ = '#';
  memcpy(p, password, length);
  *out = v;
  return 0;
}

int pwdInsertPasswordHistory(_RDBMRequest* req, unsigned long eid, const char* attr, const char* newValue,
                             const char* oldValue, int mode) {
  if (!newValue || (mode == 2 && (!oldValue || !*oldValue))) return RDBM_LDAP_OTHER;
  if (pwd_request_connection(req)) return RDBM_LDAP_OTHER;
  AttrTable t;
  if (int rc = pwdsql::resolve(attr, &t)) return rc;
  Stmt s(req);
  int rc;
  if (mode == 2) {
    rc = s.prepare("UPDATE " + t.table + " SET " + t.column + "=? WHERE " + t.column + "=? AND EID = ?");
    s.addText(newValue);
    s.addText(oldValue);
    s.addInt(static_cast<long>(eid));
  } else if (!t.trunc.empty()) {
    rc = s.prepare("INSERT INTO " + t.table + " (EID, " + t.column + ", " + t.trunc + ", " + t.reversedTrunc +
                   ") VALUES (?, ?, ?, ?)");
    s.addInt(static_cast<long>(eid));
    s.addText(newValue);
    s.addText("0");
    s.addText("0");
  } else {
    rc = s.prepare("INSERT INTO " + t.table + " (EID, " + t.column + ") VALUES (?, ?)");
    s.addInt(static_cast<long>(eid));
    s.addText(newValue);
  }
  if (!dbx_ok(rc)) return result_of(rc);
  return result_of(s.execute());
}

int pwdDeletePasswordHistoryEntry(_RDBMRequest* req, unsigned long eid, const char* attr, const char* value) {
  if (!value) return RDBM_LDAP_OTHER;
  if (pwd_request_connection(req)) return RDBM_LDAP_OTHER;
  AttrTable t;
  if (int rc = pwdsql::resolve(attr, &t)) return rc;
  Stmt s(req);
  int rc = s.prepare("DELETE FROM " + t.table + " WHERE " + t.column + "=? AND EID=?");
  if (!dbx_ok(rc)) return result_of(rc);
  s.addText(value);
  s.addInt(static_cast<long>(eid));
  return result_of(s.execute());
}

int pwdGetHistoryData(_RDBMRequest* req, unsigned long eid, const char* attr, char** values, int* count,
                      long* lengths, int capacity) {
  const bool history = attr && strcasecmp(attr, "PWDHISTORY") == 0;
  return pwdsql::read_values(req, eid, attr, nullptr, values, count, lengths, capacity,
                             history ? pwdsql::kHistoryValue : pwdsql::kText);
}

int pwdGetOldestHistory(_RDBMRequest* req, unsigned long eid, const char* attr, char* out, int count) {
  if (!out || count < 1) return PWD_RESULT_NO_ROW;
  out[0] = 0;
  std::vector<char*> v(count + 1, nullptr);
  int n = 0;
  int rc = pwdGetHistoryData(req, eid, attr, v.data(), &n, nullptr, count);
  if (rc) return rc;
  int oldest = -1;
  std::string oldestTime;
  for (int i = 0; i < n; ++i) {
    if (strlen(v[i]) >= PWD_VALUE_BUF) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - pwdGetOldestHistory: wev_strlcpy failed. rc = %d\n", 1);
      free_values(v);
      return RDBM_LDAP_OTHER;
    }
    std::string t = time_field(v[i]);
    // Equal times keep the earlier value.
    if (oldest < 0 || t < oldestTime) {
      oldest = i;
      oldestTime = t;
    }
  }
  if (oldest >= 0) snprintf(out, PWD_VALUE_BUF, "%s", v[oldest]);
  free_values(v);
  return oldest >= 0 ? 0 : PWD_RESULT_NO_ROW;
}

int pwdCheckHistoryData(_RDBMRequest* req, unsigned long eid, int inHistory, attr*, const char* newPassword,
                        int length) {
  (void)inHistory;  // the array is sized from the stored values, which may exceed the limit
  std::vector<char*> v;
  int rc = read_all(req, eid, &v);
  if (rc == PWD_RESULT_NO_ROW) return 0;
  if (rc) {
    free_values(v);
    return rc;
  }
  rc = 0;
  for (char* value : v) {
    size_t start = 0;
    const int n = length_field(value, strlen(value), &start);
    if (n < 0) {
      rc = 19;  // a malformed value refuses the change
      break;
    }
    std::string stored(value + start, n);
    if (verify_password(newPassword, length, stored.c_str(), n, 0, g_DirKeyData) == 0) {
      rc = 19;
      break;
    }
  }
  free_values(v);
  return rc;
}

int pwdUpdateHistory(_RDBMRequest* req, unsigned long eid, entry* e, int inHistory, int addMods, LDAPMod** mods) {
  char now[PWD_TIME_BUF] = {};
  if (pwdGetCurrentTime(now, nullptr, 0))
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - pwdGetCurrentTime: wev_asprintf failed. rc = %d\n", 1);
  const berval* pw = pwdsql::first_value(e, "USERPASSWORD");
  if (!pw) return 0;
  // A clear password is kept encrypted; an encoded one as it is.
  char* data = nullptr;
  const int format = check_format(pw->bv_val, static_cast<unsigned>(pw->bv_len));
  const int len = format_password(format == PWD_FORMAT_CLEAR ? PWD_FORMAT_AES256 : PWD_FORMAT_CLEAR, nullptr,
                                  g_DirKeyData, pw->bv_val, static_cast<int>(pw->bv_len), &data);
  if (len <= 0 || !data) {
    free(data);
    return RDBM_LDAP_OTHER;  // nothing is written without a value to write
  }
  char* value = nullptr;
  int rc = pwdCreateHistoryString(now, data, len, &value);
  free(data);
  if (rc || !value) return RDBM_LDAP_OTHER;
  struct Free {
    char* p;
    ~Free() { free(p); }
  } freeValue{value};

  int count = 0;
  rc = pwdGetNumberofAttributes(req, eid, &count, "PWDHISTORY", 0, nullptr);
  if (rc && rc != PWD_RESULT_NO_ROW) return rc;
  std::vector<char> oldest(PWD_VALUE_BUF + 1);
  while (count > inHistory) {
    rc = pwdGetOldestHistory(req, eid, "PWDHISTORY", oldest.data(), count);
    if (rc == PWD_RESULT_NO_ROW) break;
    if (rc) return rc;
    if (addMods) {
      if (int e2 = pwdAddValuetoMods("PWDHISTORY", oldest.data(), LDAP_MOD_DELETE | LDAP_MOD_BVALUES, mods))
        return e2;
    }
    rc = pwdDeletePasswordHistoryEntry(req, eid, "PWDHISTORY", oldest.data());
    if (rc == PWD_RESULT_NO_ROW) break;
    if (rc) return rc;
    --count;
  }
  bool replaced = false;
  if (count == inHistory && count > 0) {
    rc = pwdGetOldestHistory(req, eid, "PWDHISTORY", oldest.data(), count);
    if (rc && rc != PWD_RESULT_NO_ROW) return rc;
    if (rc == 0) {
      // The oldest value could be read: replace it. Otherwise (the rows
      // changed since they were counted) the new value is inserted.
      if (addMods) {
        if (int e2 = pwdAddValuetoMods("PWDHISTORY", oldest.data(), LDAP_MOD_DELETE | LDAP_MOD_BVALUES, mods))
          return e2;
      }
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "pwdUpdateHistory: Replacing oldest pwdHistory attr.\n");
      rc = pwdInsertPasswordHistory(req, eid, "PWDHISTORY", value, oldest.data(), 2);
      replaced = true;
    }
  }
  if (!replaced) rc = pwdInsertPasswordHistory(req, eid, "PWDHISTORY", value, nullptr, 1);
  if (rc == 0 && addMods) rc = pwdAddValuetoMods("PWDHISTORY", value, LDAP_MOD_ADD | LDAP_MOD_BVALUES, mods);
  return rc;
}
