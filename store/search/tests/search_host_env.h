// search_host_env.h - the store loaded as the host loads it, started on a
// test database, with a small directory written the way the store keeps
// it, and client requests made as the host makes them: an Operation and
// a Connection whose senders record what the store sends, one block per
// request.
#ifndef WEV_STORE_SEARCH_TESTS_SEARCH_HOST_ENV_H
#define WEV_STORE_SEARCH_TESTS_SEARCH_HOST_ENV_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srv_globals.h"
#include "platform/host/include/slap_objects.h"
#include "platform/host/include/srv_mods.h"
#include "security/include/aes_keydata.h"
#include "security/include/aes_keygen.h"
#include "security/include/slapd_mask.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/acl_update.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm.h"
#include "store/core/include/tables.h"
#include "store/core/tests/core_env.h"
#include "store/search/include/attr_cache.h"
#include "store/search/include/filter_cache.h"
#include "store/search/include/referral_list.h"
#include "store/search/tests/directory_fixture.h"
#include "tests/support/store_host.h"
#include "tests/support/test_util.h"

namespace searchtest {

// Waits until count() reaches total for as long as it keeps moving; false
// when it stood still for idle (scaled): the threads that move it are
// stuck. A busy machine slows them without stopping them.
template <class Count>
bool waitWhileMoving(Count count, int total, std::chrono::milliseconds idle = std::chrono::seconds(30)) {
  int last = count();
  auto moved = std::chrono::steady_clock::now();
  while (last < total) {
    wevtest::sleepBriefly();
    const int now = count();
    if (now != last) {
      last = now;
      moved = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - moved > wevtest::scaled(idle)) {
      return false;
    }
  }
  return true;
}

// What the store sent for one request.
struct Sent {
  struct Entry {
    std::string dn;
    std::map<std::string, std::vector<std::string>> attrs;  // type as sent -> values
    bool has(const std::string& type) const {
      for (auto& [t, v] : attrs)
        if (strcasecmp(t.c_str(), type.c_str()) == 0) return true;
      return false;
    }
    std::vector<std::string> values(const std::string& type) const {
      for (auto& [t, v] : attrs)
        if (strcasecmp(t.c_str(), type.c_str()) == 0) return v;
      return {};
    }
  };
  std::mutex mutex;
  std::vector<Entry> entries;
  std::vector<std::vector<std::string>> references;
  std::vector<int> results;  // every final result sent, in order
  int nentries = -1;         // the count the search result carried
  int slowMs = 0;            // a slow client: the pause after each entry
  std::string matched, text;
};

inline Sent* sentOf(Connection* c) { return static_cast<Sent*>(c->c_sender_data); }

inline void recordResult(Connection* c, int rc, const char* matched, const char* text) {
  Sent* s = sentOf(c);
  std::lock_guard<std::mutex> g(s->mutex);
  s->results.push_back(rc);
  s->matched = matched ? matched : "";
  s->text = text ? text : "";
}

inline int recResult(Connection* c, Operation*, int rc, const char* m, const char* t, char**) {
  recordResult(c, rc, m, t);
  return 0;
}
inline int recSearchResult(Connection* c, Operation*, int rc, const char* m, const char* t, int n) {
  recordResult(c, rc, m, t);
  sentOf(c)->nentries = n;
  return 0;
}
inline int recResultExt(Connection* c, Operation*, int rc, const char*, struct berval*) {
  recordResult(c, rc, nullptr, nullptr);
  return 0;
}
// The entry as the wire sender would write it: the selected attributes
// without the denied ones.
inline int recEntry(_Backend*, Connection* c, Operation*, entry* e, char** attrs, int attrsonly, char** denied, int,
                    int) {
  Sent::Entry out;
  out.dn = e->e_dn ? e->e_dn : "";
  for (attr* a = e->e_attrs; a; a = a->a_next) {
    if (!slapi_dse_attr_selected(a->a_type, attrs)) continue;
    if (denied && *denied && slapi_dse_attr_selected(a->a_type, denied)) continue;  // with its tagged versions
    auto& vals = out.attrs[a->a_type];
    for (berval** v = a->a_vals; !attrsonly && v && *v; ++v) vals.push_back((*v)->bv_val);
  }
  Sent* s = sentOf(c);
  {
    std::lock_guard<std::mutex> g(s->mutex);
    s->entries.push_back(std::move(out));
  }
  if (s->slowMs) usleep(static_cast<useconds_t>(s->slowMs) * 1000);
  return 0;
}
inline int recReference(Connection* c, Operation*, char** urls) {
  std::vector<std::string> u;
  for (char** p = urls; p && *p; ++p) u.push_back(*p);
  Sent* s = sentOf(c);
  std::lock_guard<std::mutex> g(s->mutex);
  s->references.push_back(u);
  return 0;
}

// A client connection of the test.
struct Client {
  Connection conn;
  Sent sent;
  int& slowMs = sent.slowMs;
  explicit Client(const char* boundDn = nullptr, int userType = 0) : userType(userType) {
    conn.initialize();
    conn.c_send_ldap_result = recResult;
    conn.c_send_ldap_search_result = recSearchResult;
    conn.c_send_ldap_result_ext = recResultExt;
    conn.c_send_search_entry = recEntry;
    conn.c_send_ldap_search_reference = recReference;
    conn.c_sender_data = &sent;
    if (boundDn) dn = boundDn;
  }
  ~Client() { conn.cleanUp(); }
  void reset() {
    sent.entries.clear();
    sent.references.clear();
    sent.results.clear();
    sent.nentries = -1;
  }
  std::string dn;
  int userType;
};

// One search request as the host hands it over.
struct SearchArgs {
  std::string base;
  int scope = 2;
  std::string filter = "(objectclass=*)";
  std::vector<std::string> attrs;  // empty: none given
  bool attrsGiven = false;
  int sizeLimit = 0, timeLimit = 0, deref = 0, attrsOnly = 0;
  time_t started = 0;  // 0: now
  std::vector<LDAPControl*> controls;
  int opid = 1;
  bool endRequest = false;  // the host's end of a paged search
};

class SearchHost {
 public:
  explicit SearchHost(const char* tag, const char* suffix = "o=Test") : db_(tag) {
    unsetenv("ODBCCONN");
    wevtest::StoreSession s(db_);
    EXPECT_EQ(s.exec("CREATE BUFFERPOOL \"LDAPBP\" SIZE 100 PAGESIZE 32K NOT EXTENDED STORAGE"), SQL_SUCCESS);
    // The directory's key data, used by the crypto kit of the instance's
    // library folder.
    const char* lib = getenv("WEV_BUILD_LIB");
    const std::string kitDir = db_.instanceDir() + "/lib/krx/krxlib";
    EXPECT_EQ(system(("mkdir -p '" + kitDir + "'").c_str()), 0);
    EXPECT_EQ(symlink((std::string(lib ? lib : ".") + "/libvkt7krxs.so").c_str(), (kitDir + "/libvkt7krxs.so").c_str()),
              0);
    EXPECT_EQ(genTmpKeyDataVal("search-seed", "searchsalt12", &g_DirKeyData), 0);
    storetest::loadShippedSchema();
    char* encoded = nullptr;
    EXPECT_EQ(_slapd_utils_encode_buffer(db_.password().c_str(), &encoded), 0);
    std::string password = encoded ? encoded : "";
    _slapd_utils_encode_buffer_free(&encoded);
    host_ = new wevtest::StoreHost();
    _Backend* be = host_->be();
    be->be_first_rdbm = 1;
    be->be_root_dn = strdup("cn=admin");  // the store rewrites it in normal form
    suffixes_[0] = strdup(suffix);  // rewritten in normal form too
    be->be_suffix = suffixes_;
    be->be_size_limit = 500;
    be->be_time_limit = 3600;
    pthread_mutex_init(&be->be_paged_mutex, nullptr);
    // The referral list the host makes for every back end.
    pthread_mutex_init(&be->be_ref_list_mutex, nullptr);
    pthread_mutex_init(&be->be_ref_list_mutex2, nullptr);
    be->be_ref_list = new List<RefObject*>(0);
    g_server_state = 1;
    EXPECT_EQ(host_->start({{"orv-slapdDbName", db_.dbname()},
                            {"orv-slapdDbAlias", db_.alias()},
                            {"orv-slapdDbUserID", db_.user()},
                            {"orv-slapdDbUserPW", password},
                            {"orv-slapdDbConnections", "6"}}),
              0);
    // The start set the attribute-cache loader going: the tests make and
    // free caches of their own once it has ended.
    EXPECT_TRUE(wevtest::waitFor([&] {
      pthread_mutex_lock(&be->be_attr_cache_mutex);
      const bool done = ri()->attr_cache_config_state == 0;
      pthread_mutex_unlock(&be->be_attr_cache_mutex);
      return done;
    })) << "the attribute-cache loader did not end";
  }
  ~SearchHost() {
    host_->close();
    pthread_mutex_destroy(&host_->be()->be_paged_mutex);
    delete static_cast<List<RefObject*>*>(host_->be()->be_ref_list);
    pthread_mutex_destroy(&host_->be()->be_ref_list_mutex);
    pthread_mutex_destroy(&host_->be()->be_ref_list_mutex2);
    free(host_->be()->be_root_dn);
    free(suffixes_[0]);
    delete host_;
    ldcf_api_schema_init();
    wevtest::removeTree("/tmp/ldap32kcont_" + db_.dbname());
    freeAesKeyData(g_DirKeyData);
    g_DirKeyData = nullptr;
    g_server_state = 0;
  }

  _Backend* be() const { return host_->be(); }
  wevtest::StoreHost& storeHost() const { return *host_; }
  rdbminfo* ri() const { return rdbm_info(be()); }
  const wevtest::StoreDatabase& db() const { return db_; }

  // Makes an attribute cache (not loaded) as reading the configuration
  // does: under the cache lock.
  int createAttrCache(const char* type) {
    pthread_mutex_lock(&be()->be_attr_cache_mutex);
    const int rc = create_base_one_attr_cache(be(), type);
    pthread_mutex_unlock(&be()->be_attr_cache_mutex);
    return rc;
  }

  // Writes one entry as the store keeps it: its entry row, its descendant
  // rows, its value rows (tables made by the store's code when new) and
  // its access-control rows.
  using Restricted = std::vector<std::pair<std::string, std::string>>;
  void add(int eid, int peid, const std::string& dn, const std::string& body, const Restricted& restricted = {}) {
    std::vector<std::string> sql;
    rowsOf(eid, peid, dn, body, restricted, &sql);
    commit(sql);
  }
  // Many entries (identifier, parent, DN, body) in one transaction.
  void addMany(const std::vector<std::tuple<int, int, std::string, std::string>>& entries) {
    std::vector<std::string> sql;
    for (const auto& [eid, peid, dn, body] : entries) rowsOf(eid, peid, dn, body, {}, &sql);
    commit(sql);
  }
  // The rows of one entry into *sql; its access-control rows written.
  void rowsOf(int eid, int peid, const std::string& dn, const std::string& body, const Restricted& restricted,
              std::vector<std::string>* out) {
    std::vector<std::string>& sql = *out;
    const char* creator = "CN=ADMIN";
    entry* e = str2entry(("dn: " + dn + "\n" + body).c_str(), 0, 0);
    ASSERT_NE(nullptr, e) << dn;
    int len = 0;
    char* text = entry2str_wo_members(e, &len, 0);
    ldap_escDN* d = dn_normalize_esc(dn.c_str());
    std::string ndn = d && d->ndn ? d->ndn : dn;
    free_ldap_escDN(&d);
    const std::string t = ri()->sys_tables[RDBM_SYS_ENTRY];
    sql.push_back("INSERT INTO " + t +
                      " (EID, PEID, DN_TRUNC, DN, CREATOR, MODIFIER, CREATE_TIMESTAMP, MODIFY_TIMESTAMP, ENTRYDATA, "
                      "ENTRYSIZE) VALUES (" +
                      std::to_string(eid) + "," + std::to_string(peid) + "," + sqlQuote(prefix240(ndn)) + "," +
                      sqlQuote(ndn) + "," + sqlQuote(creator) + "," + sqlQuote("CN=MODIFIER") +
                      ",'2026-12-01 10:00:00','2026-12-02 11:30:00'," + sqlQuote(text) + "," + std::to_string(len) +
                      ")");
    free(text);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      peids_[eid] = peid;
      for (int a = eid; a > 0 && peids_.count(a); a = peids_[a])
        sql.push_back("INSERT INTO " + std::string(ri()->sys_tables[RDBM_SYS_DESC]) + " (DEID, AEID) VALUES (" +
                      std::to_string(eid) + "," + std::to_string(a) + ")");
    }
    for (attr* a = e->e_attrs; a; a = a->a_next) {
      asyntaxinfo* i = ldcf_api_attr_get_info(a->a_type, 0);
      ASSERT_NE(nullptr, i) << a->a_type;
      // Binary values (the passwords) are read from the entry, not searched.
      if (i->asi_syntax & SYNTAX_BIN) continue;
      ensureTable(i);
      for (berval** v = a->a_vals; v && *v; ++v) {
        // Boolean values are kept as 1 and 0.
        const char* value = (*v)->bv_val;
        if (i->asi_syntax & SYNTAX_BOOL) value = strcasecmp(value, "TRUE") == 0 ? "1" : "0";
        std::string row = valueRowSql(i, eid, value);
        sql.push_back(row.substr(0, row.size() - 1));  // without its ";"
      }
    }
    entry_free(e);
    // Access-control rows first: a search that finds the entry finds them.
    restrict(eid, peid, dn, restricted);
  }
  void commit(const std::vector<std::string>& sql) {
    // One transaction on a session of the test's own (no child process:
    // searches may be running on other threads).
    wevtest::StoreSession session(db_, false);
    for (const std::string& q : sql) EXPECT_EQ(SQL_SUCCESS, session.exec(q)) << q;
    EXPECT_EQ(SQL_SUCCESS, SQLTransact(session.env(), session.dbc(), SQL_COMMIT));
    flush_filter_cache(&ri()->fcache);  // as every update does
  }
  // Writes the ACL, owner and source rows of a new entry from its
  // restricted values (type, value) as the add operation's upkeep writes
  // them, and notes that the store holds explicit ACLs.
  void restrict(int eid, int peid, const std::string& dn, const Restricted& v) {
    // A pooled connection of its own: searches may be running.
    connection_entry* ce = getODBCConnectionForThread(ri(), 1);
    ASSERT_NE(nullptr, ce);
    Connection conn;
    conn.initialize();
    Operation op;
    _RDBMRequest req{be(), &conn, &op, ce, 0};
    accessrequestinfo* ari = nullptr;
    ASSERT_EQ(0, CreateAccessRequestStruct(&ari));
    ldap_escDN* d = dn_normalize_esc(dn.c_str());
    std::string ndn = d && d->ndn ? d->ndn : dn;
    free_ldap_escDN(&d);
    ari->targeteid = eid;
    ari->parenteid = peid;
    ari->targetdn = ndn.data();
    ari->req = &req;
    attrstruct* list = nullptr;
    for (auto it = v.rbegin(); it != v.rend(); ++it) {
      asyntaxinfo* info = ldcf_api_attr_get_info(it->first.c_str(), 0);
      ASSERT_NE(nullptr, info) << it->first;
      ASSERT_EQ(0, AddAttribute(&list, it->first.c_str(), it->second.c_str(), ACL_MODE_ADD_ENTRY,
                                static_cast<unsigned>(info->asi_access_class), info, 0));
    }
    EXPECT_EQ(0, UpdateRestrictedAttributes(ari, list, ACL_OP_ADD, ri()));
    EXPECT_TRUE(dbx_ok(DBXTransact(ri()->henv, ce->hdbc, SQL_COMMIT)));
    ReleaseAclWriteLock(&req);
    FreeAttrStruct(list);
    FreeAccessRequestInfoStruct(ari);
    conn.cleanUp();
    give_thread_connection_back_to_pool(ri(), ce);
    if (!v.empty()) {
      EXPECT_EQ(0, SetACLinGAT(be(), 1));
    }
  }

  // Adds a referral entry to the store's referral list, as an add does.
  void addReferral(const std::string& dn, const std::string& url) {
    entry* e = str2entry(("dn: " + dn + "\nobjectclass: referral\nref: " + url + "\n").c_str(), 1, 0);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, Add_to_Ref_List(be(), e, 0));
    entry_free(e);
  }

  // The attribute's table, made as the store makes it.
  void ensureTable(asyntaxinfo* i) {
    backendAttrStruct* st = find_backendAttrStruct(i, ri()->dbname);
    if (st && st->table_state == 1) return;
    connection_entry* ce = getODBCConnectionForThread(ri(), 1);
    ASSERT_NE(nullptr, ce);
    EXPECT_EQ(0, create_attr_table(i, ri(), ce->hdbc, SQL_COMMIT)) << i->asi_names[0];
    give_thread_connection_back_to_pool(ri(), ce);
  }

  // Runs one search for the client; the store's return code.
  int search(Client& c, const SearchArgs& a, PagedResults* paged = nullptr, _SortKey** sort = nullptr) {
    Operation op;
    op.o_tag = OP_TAG_SEARCH;
    op.o_opid = a.endRequest ? -1 : a.opid;
    op.o_time = a.started ? a.started : time(nullptr);
    op.o_user_type = c.userType;
    op.o_superuser = 0;
    op.o_dn = c.dn.empty() ? nullptr : strdup(c.dn.c_str());
    slapi_pblock* pb = slapi_pblock_new();
    ldap_escDN* esc = a.base.empty() ? nullptr : dn_normalize_esc(a.base.c_str());
    char* base = a.endRequest ? nullptr : strdup(esc ? esc->ndn : "");
    // Parsed as the front end parses a search request's filter.
    filter* f = a.endRequest ? nullptr : slapi_str2filter_search(a.filter.c_str());
    std::vector<char*> attrs;
    for (auto& s : a.attrs) attrs.push_back(const_cast<char*>(s.c_str()));
    attrs.push_back(nullptr);
    std::vector<LDAPControl*> ctrls = a.controls;
    ctrls.push_back(nullptr);
    int scope = a.scope, deref = a.deref, sl = a.sizeLimit, tl = a.timeLimit, ao = a.attrsOnly, mdsa = 0;
    slapi_pblock_set(pb, SLAPI_BACKEND, be());
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, base);
    slapi_pblock_set(pb, SLAPI_TARGET_ESCDN, esc);
    slapi_pblock_set(pb, SLAPI_SEARCH_FILTER, f);
    slapi_pblock_set(pb, SLAPI_SEARCH_STRFILTER, const_cast<char*>(a.filter.c_str()));
    slapi_pblock_set(pb, SLAPI_SEARCH_ATTRS, a.attrsGiven ? attrs.data() : nullptr);
    slapi_pblock_set(pb, SLAPI_REQCONTROLS, a.controls.empty() ? nullptr : ctrls.data());
    slapi_pblock_set(pb, SLAPI_SEARCH_SCOPE, &scope);
    slapi_pblock_set(pb, SLAPI_SEARCH_DEREF, &deref);
    slapi_pblock_set(pb, SLAPI_SEARCH_SIZELIMIT, &sl);
    slapi_pblock_set(pb, SLAPI_SEARCH_TIMELIMIT, &tl);
    slapi_pblock_set(pb, SLAPI_SEARCH_ATTRSONLY, &ao);
    slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &mdsa);
    c.conn.c_paged = paged;
    c.conn.c_sort_keys = sort;
    // The host puts the response controls it answers with in place first.
    if (paged) addRespControl(&op, RDBM_PAGED_OID_TEXT);
    if (sort) addRespControl(&op, RDBM_SORT_OID_TEXT, "\x30\x03\x0a\x01\x00", 5);
    slapi_set_thread_backend(be());
    int rc = be()->be_search(pb);
    slapi_set_thread_backend(nullptr);
    keepRespControls(op);
    c.conn.c_paged = nullptr;
    slapi_pblock_destroy(pb);
    free(base);
    free_ldap_escDN(&esc);
    if (f) filter_free(f);
    op.cleanUp();
    return rc;
  }
  // The response controls of the last request, by OID (value bytes); a
  // copy, as requests on other threads replace them.
  std::map<std::string, std::string> respControls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastRespControls_;
  }

  // Pooled connections checked out now.
  int inUse() const {
    int n = 0;
    pthread_mutex_lock(&ri()->conn_mutex);
    for (int i = 0; i < ri()->nconnections; ++i) n += ri()->connections[i].in_use;
    pthread_mutex_unlock(&ri()->conn_mutex);
    return n;
  }

  // Hands a request of kind tag for the target DN to the store's function
  // of the slot; fill sets the request's own slots. The store's code.
  template <typename Fill>
  int request(Client& c, int tag, const std::string& dn, SlapiPbFunc fn, Fill fill,
              std::vector<LDAPControl*> controls = {}, Operation* keep = nullptr) {
    Operation own;
    Operation& op = keep ? *keep : own;
    op.o_tag = tag;
    op.o_opid = 1;
    op.o_time = time(nullptr);
    op.o_user_type = c.userType;
    op.o_superuser = 0;
    if (!op.o_dn && !c.dn.empty()) op.o_dn = strdup(c.dn.c_str());
    slapi_pblock* pb = slapi_pblock_new();
    ldap_escDN* esc = dn_normalize_esc(dn.c_str());
    char* ndn = strdup(esc && esc->ndn ? esc->ndn : dn.c_str());
    controls.push_back(nullptr);
    int mdsa = 0;
    slapi_pblock_set(pb, SLAPI_BACKEND, be());
    slapi_pblock_set(pb, SLAPI_CONNECTION, &c.conn);
    slapi_pblock_set(pb, SLAPI_OPERATION, &op);
    slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn);
    slapi_pblock_set(pb, SLAPI_TARGET_ESCDN, esc);
    slapi_pblock_set(pb, SLAPI_REQCONTROLS, controls.size() > 1 ? controls.data() : nullptr);
    slapi_pblock_set(pb, SLAPI_MANAGEDSAIT, &mdsa);
    fill(pb);
    slapi_set_thread_backend(be());
    int rc = fn(pb);
    slapi_set_thread_backend(nullptr);
    // What the host frees once the post-operation plug-ins ran: the groups
    // a delete or rename changed (a transaction's own list is its own).
    ChangeList* groups = nullptr;
    if (!op.o_txn && slapi_pblock_get(pb, SLAPI_CHANGED_GROUPS, &groups) == 0) delete groups;
    keepRespControls(op);
    slapi_pblock_destroy(pb);
    free(ndn);
    free_ldap_escDN(&esc);
    if (!keep) op.cleanUp();
    return rc;
  }
  int compare(Client& c, const std::string& dn, const char* type, const std::string& value,
              std::vector<LDAPControl*> controls = {}) {
    berval v = {static_cast<ber_len_t>(value.size()), const_cast<char*>(value.c_str())};
    return request(c, OP_TAG_COMPARE, dn, be()->be_compare, [&](slapi_pblock* pb) {
      slapi_pblock_set(pb, SLAPI_COMPARE_TYPE, const_cast<char*>(type));
      slapi_pblock_set(pb, SLAPI_COMPARE_VALUE, &v);
    }, controls);
  }
  int bind(Client& c, const std::string& dn, const std::string& password, int method = 128,
           std::vector<LDAPControl*> controls = {}) {
    berval v = {static_cast<ber_len_t>(password.size()), const_cast<char*>(password.c_str())};
    return request(c, OP_TAG_BIND, dn, be()->be_bind, [&](slapi_pblock* pb) {
      slapi_pblock_set(pb, SLAPI_BIND_METHOD, &method);
      slapi_pblock_set(pb, SLAPI_BIND_CREDENTIALS, &v);
    }, controls);
  }

  // A paged-results record as the host makes it on the first request.
  PagedResults* newPaged(Client& c, int pageSize) {
    auto* pr = static_cast<PagedResults*>(calloc(1, sizeof(PagedResults)));
    int seq;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seq = ++pagedSeq_;
    }
    pr->pr_cookie = strdup(("cookie-" + std::to_string(seq)).c_str());
    pr->pr_first = 1;
    pr->pr_page_size = pageSize;
    pr->pr_last_used = time(nullptr);
    pr->pr_be = be();
    pr->pr_conn = &c.conn;
    pthread_mutex_lock(&be()->be_paged_mutex);
    pr->pr_next = static_cast<PagedResults*>(be()->be_paged_results);
    be()->be_paged_results = pr;
    ++be()->be_total_paged_res;
    pthread_mutex_unlock(&be()->be_paged_mutex);
    return pr;
  }

  static constexpr const char* RDBM_PAGED_OID_TEXT = "1.2.840.113556.1.4.319";
  static constexpr const char* RDBM_SORT_OID_TEXT = "1.2.840.113556.1.4.474";

 private:
  void keepRespControls(const Operation& op) {
    std::map<std::string, std::string> got;
    for (LDAPControl** p = op.o_resp_ctrls; p && *p; ++p)
      got[(*p)->ldctl_oid] =
          std::string((*p)->ldctl_value.bv_val ? (*p)->ldctl_value.bv_val : "", (*p)->ldctl_value.bv_len);
    std::lock_guard<std::mutex> lock(mutex_);
    lastRespControls_ = std::move(got);
  }
  static void addRespControl(Operation* op, const char* oid, const char* value = nullptr, size_t len = 0) {
    auto** arr = static_cast<LDAPControl**>(calloc(2, sizeof(LDAPControl*)));
    arr[0] = static_cast<LDAPControl*>(calloc(1, sizeof(LDAPControl)));
    arr[0]->ldctl_oid = strdup(oid);
    if (value) {
      arr[0]->ldctl_value.bv_val = static_cast<char*>(malloc(len));
      memcpy(arr[0]->ldctl_value.bv_val, value, len);
      arr[0]->ldctl_value.bv_len = static_cast<ber_len_t>(len);
    }
    if (!op->o_resp_ctrls) {
      op->o_resp_ctrls = arr;
      return;
    }
    size_t n = 0;
    while (op->o_resp_ctrls[n]) ++n;
    op->o_resp_ctrls = static_cast<LDAPControl**>(realloc(op->o_resp_ctrls, (n + 2) * sizeof(LDAPControl*)));
    op->o_resp_ctrls[n] = arr[0];
    op->o_resp_ctrls[n + 1] = nullptr;
    free(arr);
  }
  wevtest::StoreDatabase db_;
  wevtest::StoreHost* host_ = nullptr;
  char* suffixes_[2] = {nullptr, nullptr};
  // The test's own records, written by requests on several threads.
  mutable std::mutex mutex_;
  std::map<int, int> peids_;
  std::map<std::string, std::string> lastRespControls_;
  int pagedSeq_ = 0;
};

}  // namespace searchtest

#endif
