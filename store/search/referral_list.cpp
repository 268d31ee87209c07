// referral_list.cpp - the back end's referral entries in memory and the
// referrals and continuation references taken from them.
#include "store/search/include/referral_list.h"

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/slap_list.h"
#include "platform/host/include/slap_objects.h"
#include "platform/host/include/srvutil.h"
#include "store/core/include/dbx.h"
#include "store/core/include/entry_rows.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/tables.h"

namespace {

using RefList = List<RefObject*>;

RefList* refList(_Backend* be) { return be ? static_cast<RefList*>(be->be_ref_list) : nullptr; }

struct ListLock {
  explicit ListLock(_Backend* be) : be_(be) {
    ok_ = pthread_mutex_lock(&be_->be_ref_list_mutex) == 0;
    if (!ok_) RDBM_DEBUG(RDBM_LEVEL_ERROR, "Could not lock be_ref_list_mutex\n");
  }
  ~ListLock() {
    if (ok_ && pthread_mutex_unlock(&be_->be_ref_list_mutex) != 0)
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Could not unlock be_ref_list_mutex\n");
  }
  _Backend* be_;
  bool ok_;
};

void markChanged(_Backend* be) {
  if (rdbminfo* ri = rdbm_info(be)) ri->tran_referrals_changed = 1;
}

// The bytes a URL cannot carry as they are, %-encoded.
std::string urlEncoded(const char* s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p) {
    unsigned char c = *p;
    if (c <= 0x20 || c >= 0x7f || strchr("\"%<>?\\^`{|}#", c)) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool strictlyBelow(const char* dn, const char* above) {
  return dn && above && strlen(dn) > strlen(above) && dn_issuffix_norm(dn, above);
}

// The number of RDNs of a DN: its separators outside escapes and quotes,
// plus one (0 for the empty DN).
size_t rdnCount(const char* dn) {
  if (!dn || !*dn) return 0;
  size_t n = 1;
  bool quoted = false;
  for (const char* p = dn; *p; ++p) {
    if (*p == '\\' && p[1]) ++p;
    else if (*p == '"') quoted = !quoted;
    else if (!quoted && (*p == ',' || *p == ';')) ++n;
  }
  return n;
}

// The first rdns RDNs of dn as written, with the separator after them
// ("cn=a,"); empty when dn has fewer.
std::string leadingRdns(const char* dn, size_t rdns) {
  bool quoted = false;
  for (const char* p = dn; rdns && *p; ++p) {
    if (*p == '\\' && p[1]) ++p;
    else if (*p == '"') quoted = !quoted;
    else if (!quoted && (*p == ',' || *p == ';') && --rdns == 0) return std::string(dn, p - dn) + ",";
  }
  return "";
}

// The target DN as the client wrote it, when the operation carries it and
// it names the same DN as the normalised target; else the normalised one.
std::string targetAsSent(Operation* op, const char* target) {
  ldap_escDN* esc = nullptr;
  if (op && op->o_pb) slapi_pblock_get(op->o_pb, SLAPI_TARGET_ESCDN, &esc);
  if (esc && esc->dn && esc->ndn && strcasecmp(esc->ndn, target) == 0) return esc->dn;
  return target;
}

// The DN a URL of the object is rendered with for a target (step by
// step as the referral rules say); useOwn keeps the URL's own. The URL's
// DN and the target's own RDNs keep the spelling they were given in; only
// the comparisons use the normal forms.
std::string urlDnFor(const RefObject* obj, const Referral* r, Operation* op, const char* target, bool* useOwn) {
  *useOwn = false;
  if (!target || !*target) {
    *useOwn = true;
    return "";
  }
  const std::string sent = targetAsSent(op, target);
  if (!r->dn) return sent;
  if (strcasecmp(r->dn, obj->dn) == 0) {
    if (strictlyBelow(target, obj->dn)) return sent;
    *useOwn = true;
    return "";
  }
  if (strictlyBelow(target, obj->dn)) {
    // The target's trailing part that names the object becomes the URL's DN.
    const char* urlDn = r->desc && r->desc->lud_dn ? r->desc->lud_dn : r->dn;
    const size_t own = rdnCount(target) - rdnCount(obj->dn);
    std::string lead = leadingRdns(sent.c_str(), own);
    if (lead.empty() || rdnCount(sent.c_str()) != rdnCount(target)) lead = leadingRdns(target, own);
    return lead + urlDn;
  }
  *useOwn = true;
  return "";
}

// Renders every URL of the object; false when one could not be made.
bool renderUrls(RefObject* obj, Operation* op, const char* target, int scope, filter* f, int filterType,
                std::vector<char*>* out) {
  for (auto* n = obj->referrals.m_first; n; n = n->m_next) {
    Referral* r = n->m_item;
    bool own = false;
    std::string dn = urlDnFor(obj, r, op, target, &own);
    char* text = r->toString(own ? nullptr : dn.c_str(), scope, f, filterType);
    if (!text) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - scan_ref_list_v3: ldap_url_build() failed. Out of memory\n");
      return false;
    }
    out->push_back(text);
  }
  return true;
}

void freeUrls(std::vector<char*>& v) {
  for (char* s : v) free(s);
  v.clear();
}

}  // namespace

int ldap_url_build(LDAPURLDesc* desc, const char* newDn, int scope, char** out) {
  if (!out) return 1;
  *out = nullptr;
  if (!desc || !desc->lud_string) return 1;
  std::string text = desc->lud_string;
  size_t scheme = text.find("://");
  std::string head = scheme == std::string::npos ? "ldap://" : text.substr(0, scheme + 3);
  std::string rest = scheme == std::string::npos ? text : text.substr(scheme + 3);
  size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  std::string parts[4];  // DN, attributes, scope, filter
  if (slash != std::string::npos) {
    std::string tail = rest.substr(slash + 1);
    for (int i = 0; i < 4; ++i) {
      size_t q = i < 3 ? tail.find('?') : std::string::npos;
      parts[i] = tail.substr(0, q);
      if (q == std::string::npos) {
        tail.clear();
        break;
      }
      tail = tail.substr(q + 1);
    }
  }
  std::string url = head + host + "/" + (newDn ? urlEncoded(newDn) : parts[0]);
  std::string keep[3] = {desc->lud_attrs ? parts[1] : "", desc->lud_scope != -1 ? parts[2] : "",
                         desc->lud_filter ? parts[3] : ""};
  if (scope == 0) keep[1] = "base";
  int last = -1;
  for (int i = 0; i < 3; ++i)
    if (!keep[i].empty()) last = i;
  for (int i = 0; i <= last; ++i) url += "?" + keep[i];
  *out = strdup(url.c_str());
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "ldap_url_build: url=%s, rc=%d\n", *out ? *out : "", *out ? 0 : 90);
  if (!*out) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - ldap_url_build: strdup() failed. Out of memory\n");
    return 90;
  }
  return 0;
}

namespace {

// The referral object of an entry's ref values (each URL parsed, its DN
// in normal form); an LDAP code when a value is not a usable URL.
int build_ref_object(entry* e, attr* ref, RefObject** out) {
  *out = nullptr;
  auto* obj = new (std::nothrow) RefObject();
  if (!obj) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - Add_to_Ref_List: No memory is available for newref\n");
    return 90;
  }
  auto fail = [&](int rc) {
    delete obj;
    return rc;
  };
  if (obj->setDn(e->e_ndn ? e->e_ndn : e->e_dn) != 0) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - Add_to_Ref_List: No memory is available for newref->dn\n");
    return fail(90);
  }
  int n = 0;
  while (ref->a_vals[n]) ++n;
  obj->urls = static_cast<char**>(calloc(n + 1, sizeof(char*)));
  if (!obj->urls) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - Add_to_Ref_List: No memory is available for newref->urls\n");
    return fail(90);
  }
  for (int i = 0; i < n; ++i) {
    const char* value = ref->a_vals[i]->bv_val;
    if (!(obj->urls[i] = strdup(value))) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "Error - Add_to_Ref_List: strdup() failed. No memory is available for newref->urls[%d]\n", i);
      return fail(90);
    }
    LDAPURLDesc* desc = nullptr;
    if (int rc = ldap_url_parse_internal(value, &desc)) return fail(rc);
    auto* r = new (std::nothrow) Referral();
    if (!r) {
      ldap_free_urldesc(desc);
      return fail(90);
    }
    auto failRef = [&](int rc) {
      delete r;
      return fail(rc);
    };
    // The URL stays as stored: its DN names an entry of another server,
    // whose schema decides its normal form. The normal form made here
    // (the Referral's dn) serves the comparisons only.
    if (desc->lud_dn && *desc->lud_dn) {
      ldap_escDN* d = dn_normalize_esc(desc->lud_dn);
      if (!d || d->errcode) {
        int rc = !d ? 90 : d->errcode == 99 ? 90 : d->errcode;
        RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - Referral processing failed to parse URL: %s, rc=%d\n", value, rc);
        if (d) free_ldap_escDN(&d);
        ldap_free_urldesc(desc);
        return failRef(rc);
      }
      free_ldap_escDN(&d);
    }
    if (int rc = r->copyDesc(desc, true)) {
      ldap_free_urldesc(desc);
      return failRef(rc);
    }
    if (int rc = r->normalize()) return failRef(rc);
    if (r->setUrl(obj->urls[i]) != 0) return failRef(90);
    if (obj->referrals.addNoLock(r) != 0) return failRef(90);
  }
  *out = obj;
  return 0;
}

attr* ref_values(entry* e) {
  attr* ref = e ? attr_find(e, "ref", 0, nullptr) : nullptr;
  return ref && ref->a_vals && ref->a_vals[0] ? ref : nullptr;
}

}  // namespace

int Check_Ref_Urls(entry* e) {
  attr* ref = ref_values(e);
  if (!ref) return 16;
  RefObject* obj = nullptr;
  int rc = build_ref_object(e, ref, &obj);
  delete obj;
  return rc;
}

int Add_to_Ref_List(_Backend* be, entry* e, int markChange) {
  RefList* list = refList(be);
  if (!list || !e) return 1;
  attr* ref = ref_values(e);
  if (!ref) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "No ref attribute found\n");
    return 16;
  }
  RefObject* obj = nullptr;
  if (int rc = build_ref_object(e, ref, &obj)) return rc;
  ListLock lock(be);
  if (list->addNoLock(obj) != 0) {
    delete obj;
    return 90;
  }
  if (markChange == 1 && lock.ok_) markChanged(be);
  return 0;
}

int Delete_from_Ref_List(_Backend* be, entry* e, int markChange) {
  RefList* list = refList(be);
  if (!list || !e) return 0;
  const char* ndn = e->e_ndn ? e->e_ndn : e->e_dn;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "Delete_from_Ref_List: delete entry with DN=%s\n", ndn ? ndn : "");
  ListLock lock(be);
  for (auto* n = list->m_first; n; n = n->m_next) {
    RefObject* obj = n->m_item;
    if (!obj || !obj->dn || !ndn || strcasecmp(obj->dn, ndn) != 0) continue;
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "Delete_from_Ref_List: Found referral object entry to delete: DN=%s\n", obj->dn);
    if (markChange == 1) markChanged(be);
    list->removeNoLock(n);
    delete obj;
    break;
  }
  return 0;
}

int Build_Ref_List(_RDBMRequest* req) {
  _Backend* be = req ? req->be : nullptr;
  rdbminfo* ri = rdbm_info(be);
  RefList* list = refList(be);
  if (!ri || !req->hdbc_entry) return 1;
  if (!list) return 0;  // a back-end record without a referral list keeps none
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "=> Build_Ref_List\n");
  asyntaxinfo* oc = attr_get_info("objectclass");
  if (!oc) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - Build_Ref_List(attr_get_info):failed! (rc=%d)\n", 16);
    return 16;
  }
  const std::string octable = rdbm_quoted_table(oc);
  if (octable.empty()) return 90;
  std::string sql = std::string("SELECT ENTRYDATA, EID, ENTRYSIZE FROM ") + ri->sys_tables[RDBM_SYS_LDAP_ENTRY] +
                    " WHERE EID IN (SELECT EID FROM " + octable + " WHERE OBJECTCLASS=?) FOR FETCH ONLY";
  {
    // A reload (after a rollback) replaces what the list held.
    ListLock lock(be);
    list->clear(true);
  }
  SQLHDBC hdbc = req->hdbc_entry->hdbc;
  SQLHSTMT st = SQL_NULL_HSTMT;
  char marker[] = "REFERRAL";
  SQLINTEGER markerLen = 8, eid = 0, size = 0, dataInd = 0, eidInd = 0, sizeInd = 0;
  unsigned bufSize = RDBM_RESULT_BUF;
  char* buf = static_cast<char*>(malloc(bufSize));
  int rc = DBX_SUCCESS;
  auto failed = [&](const char* what, int r) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, what, r);
    return r;
  };
  if (!buf) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - Build_Ref_List(malloc): result failed! rc=%d,size=%d\n", 90, bufSize);
    return 90;
  }
  if (!dbx_ok(rc = DBXAllocStmt(hdbc, &st))) {
    failed("Error - Build_Ref_List(DBXAllocStmt):failed! (rc=%d)\n", rc);
  } else if (!dbx_ok(rc = DBXBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, marker, 9,
                                           &markerLen))) {
    failed("Error - Build_Ref_List(DBXBindParameter):failed!(rc=%d)\n", rc);
  } else if (!dbx_ok(rc = DBXExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS))) {
    failed("Error - Build_Ref_List(DBXExecDirect):failed!(rc=%d)\n", rc);
  } else if (!dbx_ok(rc = DBXBindCol(st, 1, SQL_C_CHAR, buf, RDBM_RESULT_BUF, &dataInd)) ||
             !dbx_ok(rc = DBXBindCol(st, 2, SQL_C_LONG, &eid, 0, &eidInd))) {
    failed("Error - Build_Ref_List(DBXBindCol):DATAENTRY failed!(rc=%d)\n", rc);
  } else if (!dbx_ok(rc = DBXBindCol(st, 3, SQL_C_LONG, &size, 0, &sizeInd))) {
    failed("Error - Build_Ref_List(DBXBindCol):entrysize failed!(rc=%d)\n", rc);
  } else {
    while (dbx_ok(rc = DBXFetch(st))) {
      char* text = buf;
      char* longText = nullptr;
      if (size > RDBM_ENTRYDATA_LEN) {
        unsigned longSize = 0;
        int id = eid;
        int lrc = rdbm_select_entryblob(req, &id, size, &longText, &longSize, SQL_NULL_HSTMT, nullptr, nullptr, 2,
                                        nullptr);
        if (!dbx_ok(lrc)) {
          free(longText);
          rc = failed("Error - Build_Ref_List(rdbm_select_entryblob): failed!(rc=%d)\n", lrc);
          break;
        }
        text = longText;
      } else if (dataInd == SQL_NULL_DATA) {
        continue;
      }
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Build_Ref_List: entry %d read\n", static_cast<int>(eid));
      entry* e = str2entry(text, 0, 0);
      free(longText);
      if (!e) continue;
      e->e_id = static_cast<unsigned>(eid);
      int arc = Add_to_Ref_List(be, e, 0);
      entry_free(e);
      if (arc == 90) {
        rc = 90;
        break;
      }
    }
    if (rc == DBX_NO_DATA) rc = DBX_SUCCESS;
  }
  if (st) DBXFreeStmt(st, SQL_DROP);
  free(buf);
  int out = rc > 0 ? rc : dbx_to_ldap(rc);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "<= Build_Ref_List %d\n", out);
  return out;
}

int scan_ref_list_v3(_Backend* be, Connection* conn, Operation* op, const char* dn, int scope, filter* f,
                     int filterType) {
  RefList* list = refList(be);
  if (!list) return 0;
  const bool emptyDn = !dn || !*dn;
  int rc = 0;
  bool sentReferences = false;
  ListLock lock(be);
  for (auto* n = list->m_first; n && rc == 0; n = n->m_next) {
    RefObject* obj = n->m_item;
    if (!obj || !obj->dn) continue;
    const bool below = !emptyDn && dn_issuffix_norm(dn, obj->dn);
    const bool above = emptyDn || dn_issuffix_norm(obj->dn, dn);
    if (!below && !above) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "scan_ref_list_v3: Skipping referral object: dn=%s, base= %s\n", obj->dn, dn);
      continue;
    }
    if (below && above) {  // the target is the referral entry
      if (!obj->urls || !obj->urls[0] || !obj->referrals.m_first) {
        rc = 32;
      } else if (!conn || !conn->c_send_ldap_result) {
        rc = 80;
      } else {
        conn->c_send_ldap_result(conn, op, 10, obj->dn, nullptr, obj->urls);
        rc = 10;
      }
      break;
    }
    std::vector<char*> urls;
    if (below) {  // the target lies below a referral entry
      bool ok = renderUrls(obj, op, dn, scope, nullptr, filterType, &urls);
      if (!ok && urls.empty()) {
        rc = 90;
        break;
      }
      urls.push_back(nullptr);
      if (!conn || !conn->c_send_ldap_result) {
        rc = 80;
      } else {
        // The referral entry is the part of the target this server holds.
        conn->c_send_ldap_result(conn, op, 10, obj->dn, nullptr, urls.data());
        rc = 10;
      }
      urls.pop_back();
      freeUrls(urls);
      break;
    }
    // A referral entry below the target: a continuation reference of a search.
    if (scope == -1) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE,
                 "scan_ref_list_v3: Skipping ref obj for operation other than search: dn=%s, base= %s\n", obj->dn, dn);
      continue;
    }
    // A base-scope search reaches nothing below its base.
    if (scope == 0) continue;
    int urlScope = scope;
    if (scope == 1) {
      char* parent = dn_parent_norm(be, obj->dn);
      bool child = parent && !emptyDn && strcasecmp(parent, dn) == 0;
      free(parent);
      if (!child) continue;
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "scan_ref_list_v3: one level search: referral dn=%s, base = %s\n", obj->dn, dn);
      urlScope = 0;
    }
    if (!obj->referrals.m_first) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "scan_ref_list_v3: ref object's urls array is empty\n");
      continue;
    }
    // A reference names where the search goes on: the referral entry for
    // a URL without a DN (never the base, which would start it again). No
    // filter: without one the client goes on with its own, and the text
    // made here would be the normalised filter.
    (void)f;
    renderUrls(obj, op, obj->dn, urlScope, nullptr, filterType, &urls);
    if (!urls.empty() && conn && conn->c_send_ldap_search_reference) {
      urls.push_back(nullptr);
      conn->c_send_ldap_search_reference(conn, op, urls.data());
      urls.pop_back();
      sentReferences = true;
    }
    freeUrls(urls);
  }
  if (sentReferences && rc == 0) {
    if (conn && conn->c_send_ldap_result) conn->c_send_ldap_result(conn, op, 0, nullptr, nullptr, nullptr);
    rc = 10;
  }
  return rc;
}

int scan_referrals_list(const char* dn, int scope, _Backend* be, int* referralCount, char** text) {
  if (referralCount) *referralCount = 0;
  if (!text) return 1;
  *text = nullptr;
  RefList* list = refList(be);
  if (!list || !list->m_first) return 0;
  std::string out = "Referral:";
  const bool emptyBase = !dn || !*dn;
  int taken = 0;
  bool first = true;
  ListLock lock(be);
  for (auto* n = list->m_first; n; n = n->m_next) {
    RefObject* obj = n->m_item;
    if (!obj || !obj->dn) continue;
    if (!obj->referrals.m_first) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - scan_referrals_list: No ref attribute in referral entry, dn: %s\n", obj->dn);
      continue;
    }
    const bool baseBelow = !emptyBase && dn_issuffix_norm(dn, obj->dn);
    const bool objBelow = emptyBase || dn_issuffix_norm(obj->dn, dn);
    if (!baseBelow && !objBelow) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Skipping referral for dn: <%s>, no match with base dn: <%s>\n", obj->dn, dn);
      continue;
    }
    bool take;
    if (baseBelow) {
      take = true;  // the base is the referral entry or lies below it
    } else if (scope == 0) {
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Skipping referral for dn: %s, base is a superior object to it: %s\n", obj->dn, dn);
      take = false;
    } else if (scope == 2) {
      take = true;
    } else {
      // One level reaches the base's children only.
      char* parent = dn_parent_norm(be, obj->dn);
      RDBM_DEBUG(RDBM_LEVEL_TRACE, "Scope = ONE, parent_ref_dn=%s\n", parent ? parent : "");
      take = parent && strcasecmp(parent, emptyBase ? "" : dn) == 0;
      free(parent);
    }
    if (!take) continue;
    ++taken;
    for (auto* rn = obj->referrals.m_first; rn; rn = rn->m_next) {
      Referral* r = rn->m_item;
      bool useBase = !emptyBase && (!r->dn || dn_issuffix(dn, r->dn));
      char* url = r->toString(useBase ? dn : nullptr, -1, nullptr, 0xA0);
      if (!url) continue;
      if (!first) out += "\n";
      out += url;
      first = false;
      free(url);
    }
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "scan_referrals_list: Done processing referral for dn: %s\nReferral buffer:\n%s\n",
               obj->dn, out.c_str());
  }
  if (referralCount) *referralCount = taken;
  if (taken == 0) return 0;
  *text = strdup(out.c_str());
  if (!*text) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "Error - scan_referrals_list: out of memory(%d)! \n", 90);
    return 90;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "scan_referrals_list: returning rc=%d, nrefs=%d, rbuf=%s\n", 9, taken, *text);
  return 9;
}
