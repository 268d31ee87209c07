// acl_env.h - a store back end on a database of the test's own with the
// entry, descendant, object-class, member, uniquemember, nested-group and
// ACL tables; entries are added through the store's own add upkeep, so
// their ACL, owner and SRC rows are what an add writes.
#ifndef WEV_STORE_ACCESS_TESTS_ACL_ENV_H
#define WEV_STORE_ACCESS_TESTS_ACL_ENV_H

#include <gtest/gtest.h>

#include <strings.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/ldcf_api.h"
#include "platform/host/include/plugapi.h"
#include "platform/host/include/srvutil.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/acl_tables.h"
#include "store/access/include/acl_update.h"
#include "store/core/include/tables.h"
#include "store/update/include/dyn_groups.h"
#include "store/update/tests/group_env.h"

namespace acltest {

using Rows = std::vector<std::vector<std::string>>;
// Attribute name and value of a restricted attribute.
using Values = std::vector<std::pair<std::string, std::string>>;

class AclEnv : public grptest::GroupEnv {
 protected:
  AclEnv() {
    loadSchema();
    for (const char* a : {"objectclass", "member", "uniquemember", "sn"}) {
      asyntaxinfo* info = ldcf_api_attr_get_info(a, 0);
      EXPECT_NE(info, nullptr) << a;
      if (info) {
        EXPECT_EQ(create_attr_table(info, ri(), conn(0)->hdbc, 0), 0) << a;
      }
    }
    EXPECT_TRUE(db_.psql("CREATE TABLE ldaps.ldap_desc (deid INTEGER NOT NULL, aeid INTEGER NOT NULL)"));
    _RDBMRequest r = request(0);
    EXPECT_EQ(create_acl_tables(&r), 0);
    commit();
    gat_ = rdbm_gat(be_.be());
    EXPECT_NE(gat_, nullptr);
    // Rows are written behind the caches' back here; the cache test has
    // its own.
    if (gat_) gat_->cache_on = 0;
    EXPECT_EQ(AddToGAT(const_cast<char*>("CN=ADMIN"), 1, be_.be()), 0);
    EXPECT_EQ(SetACLinGAT(be_.be(), 1), 0);
    ri()->dyn_groups = &dyn_;
    conn_.initialize();
  }
  ~AclEnv() override {
    ri()->dyn_groups = nullptr;
    dyn_.dyn_grps_clear();
    conn_.cleanUp();
  }

  // A request on pooled connection i for the host connection of the test.
  _RDBMRequest req(int i = 0, Operation* op = nullptr) {
    _RDBMRequest r = request(i, op);
    r.conn = &conn_;
    return r;
  }

  // The store's unbind of the test's host connection.
  void unbind() {
    slapi_pblock* pb = slapi_pblock_new();
    ASSERT_EQ(slapi_pblock_set(pb, SLAPI_CONNECTION, &conn_), 0);
    EXPECT_EQ(rdbm_back_unbind(pb), 0);
    slapi_pblock_destroy(pb);
  }

  // An entry with its rows: LDAP_ENTRY (text with the classes and the
  // extra lines), the object-class and member tables, LDAP_DESC (itself
  // and its ancestors) and, through the add upkeep, its ACL, owner and
  // SRC rows from the restricted values. Committed. 0 or the upkeep's
  // code (nothing committed then).
  int put(unsigned eid, int peid, const std::string& ndn, const std::vector<std::string>& classes = {},
          const std::string& extra = "", const Values& restricted = {}) {
    std::string text;
    for (const std::string& c : classes) text += "objectclass: " + c + "\n";
    text += extra;
    addEntry(eid, peid, ndn, text);
    parents_[eid] = peid;
    dns_[eid] = ndn;
    for (const std::string& c : classes) exec("INSERT INTO " + table("objectclass") + " (eid, objectclass) VALUES (" +
                                              std::to_string(eid) + ", '" + upper(c) + "')");
    for (int a = static_cast<int>(eid); a != -1; a = parents_.count(a) ? parents_[a] : -1)
      exec("INSERT INTO ldaps.ldap_desc (deid, aeid) VALUES (" + std::to_string(eid) + ", " + std::to_string(a) + ")");
    // Member values as the value tables keep them: normalised DNs.
    for (const auto& [attr, col] : {std::pair<std::string, std::string>{"member", "member"}, {"uniquemember",
                                                                                             "uniquemember"}}) {
      for (const std::string& line : lines(extra, attr)) {
        ldap_escDN* d = dn_normalize_esc(line.c_str());
        std::string n = d && d->ndn ? d->ndn : line;
        free_ldap_escDN(&d);
        exec("INSERT INTO " + table(attr) + " (eid, " + col + ", " + col + "_t, r" + col + "_t, o" + col +
             ") VALUES (" + std::to_string(eid) + ", '" + n + "', '" + n.substr(0, 240) + "', '', '" + attr + ": " +
             line + "')");
      }
    }
    int rc = addRestricted(eid, peid, ndn, restricted);
    if (rc == 0) commit();
    else rollback();
    return rc;
  }

  // The add upkeep for restricted values of a new entry.
  int addRestricted(unsigned eid, int peid, const std::string& ndn, const Values& restricted) {
    accessrequestinfo* ari = record(eid, ndn, peid);
    attrstruct* list = attrs(restricted, ACL_MODE_ADD_ENTRY);
    int rc = UpdateRestrictedAttributes(ari, list, ACL_OP_ADD, ri());
    FreeAttrStruct(list);
    FreeAccessRequestInfoStruct(ari);
    return rc;
  }

  // A modification of restricted attributes (op per value) through the
  // access check's update-only type, on connection 0; committed when it
  // succeeds.
  int modify(unsigned eid, const std::vector<std::pair<int, std::pair<std::string, std::string>>>& mods) {
    accessrequestinfo* ari = record(eid, dns_[eid], parents_[eid]);
    attrstruct* list = nullptr;
    for (auto it = mods.rbegin(); it != mods.rend(); ++it) add(&list, it->second.first, it->second.second, it->first);
    Operation op;
    _RDBMRequest r = req(0, &op);
    ari->req = &r;
    int rc = ProcessAcls(ari, ACL_OP_RESTRICTED, list, nullptr, nullptr);
    if (rc == 0) commit();
    else rollback();
    ReleaseAclWriteLock(&r);
    FreeAttrStruct(list);
    FreeAccessRequestInfoStruct(ari);
    return rc;
  }

  // An access-request record for target eid, its request on connection 0.
  accessrequestinfo* record(unsigned eid, const std::string& ndn, int peid) {
    accessrequestinfo* ari = nullptr;
    EXPECT_EQ(CreateAccessRequestStruct(&ari), 0);
    ari->targeteid = static_cast<int>(eid);
    ari->parenteid = peid;
    target_ = ndn;
    ari->targetdn = target_.data();
    req_ = req(0);
    ari->req = &req_;
    return ari;
  }

  // Attribute nodes of the values, in the order given, class from the
  // schema.
  static attrstruct* attrs(const Values& values, int op) {
    attrstruct* list = nullptr;
    for (auto it = values.rbegin(); it != values.rend(); ++it) add(&list, it->first, it->second, op);
    return list;
  }
  static void add(attrstruct** list, const std::string& name, const std::string& value, int op) {
    asyntaxinfo* info = ldcf_api_attr_get_info(name.c_str(), 0);
    ASSERT_NE(info, nullptr) << name;
    ASSERT_EQ(AddAttribute(list, name.c_str(), value.c_str(), op, static_cast<unsigned>(info->asi_access_class), info,
                           0),
              0);
  }

  // The committed SRC row of eid as "OWNSRC ACLSRC ACLTYPE", or "none".
  std::string src(unsigned eid) {
    Rows r = db_.rows("SELECT ownsrc, aclsrc, acltype FROM ldaps.src WHERE eid = " + std::to_string(eid));
    return r.empty() ? "none" : r[0][0] + " " + r[0][1] + " " + r[0][2];
  }
  Rows rows(const std::string& sql) { return db_.rows(sql); }

  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string table(const std::string& attr) {
    asyntaxinfo* info = ldcf_api_attr_get_info(attr.c_str(), 0);
    return info && info->asi_table_name ? info->asi_table_name : "";
  }
  static std::vector<std::string> lines(const std::string& text, const std::string& attr) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string l = text.substr(at, end - at);
      if (l.size() > attr.size() + 1 && strncasecmp(l.c_str(), attr.c_str(), attr.size()) == 0 &&
          l[attr.size()] == ':')
        out.push_back(l.substr(attr.size() + 2));
      at = end + 1;
    }
    return out;
  }
  void exec(const std::string& sql) {
    EXPECT_TRUE(dbx_ok(rdbm_exec_direct(conn(0)->hdbc, sql))) << sql;
  }

  gatstruct* gat_ = nullptr;
  DynamicGroups dyn_;
  Connection conn_;
  std::map<int, int> parents_;
  std::map<int, std::string> dns_;
  std::string target_;
  _RDBMRequest req_{};
};

}  // namespace acltest

#endif
