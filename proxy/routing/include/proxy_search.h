/*
 * proxy_search.h - a client search through the proxy: a base search goes
 * to the group holding the base, a one-level or subtree search to every
 * group of the partitions it spans, each server searched once; the entries
 * go to the client as they come, up to the size limit.
 *
 * A base search for the computed orv-allgroups is answered in two rounds:
 * the entry is read from the group holding it, then every server group
 * evaluates the groups the entry belongs to; the entry goes to the client
 * with all their answers merged once the last answer is in. m_groupLock
 * guards the merged groups and the entry; it is taken after the handler
 * lock.
 */
#ifndef WEV_PROXY_ROUTING_PROXY_SEARCH_H
#define WEV_PROXY_ROUTING_PROXY_SEARCH_H

#include <pthread.h>

#include <atomic>
#include <string>

#include "proxy/routing/include/proxy_operation.h"
#include "proxy/routing/include/proxy_router.h"
#include "proxy/routing/include/server_group.h"

namespace ProxyBackend {

class ProxySearch : public ProxyOperation {
 public:
  enum SearchState { SEARCH_NONE = 0, DONE = 1, NORMAL_BASE = 2, SUBTREE = 3, ONE_LEVEL = 4, ALL_GROUPS_BASE = 5 };

  ProxySearch(ProxyRouter& router, Connection* conn, Operation* op);
  ~ProxySearch() override;

  // 0 when the requests went out (the result follows), else the code the
  // client gets. sizeLimit 0 or less: none.
  int doSearch(const char* base, int scope, const char* filter, char** attrs, bool attrsOnly,
               LDAPControl** controls, int timeLimit, int sizeLimit, int deref);

  int handleResult(int type, LDAPOperation& op) override;
  int handleEntry(entry& e) override;
  int handleExtResponse(XopRequest& op) override;
  void handleReferral(List<Referral*>& refs) override;

  // The "type=value" strings of an entry's attributes (binary ones left
  // out), one per value, null-terminated; the caller frees it.
  static char** createAttrList(attr* attrs);
  // Values of the DNs, duplicates ignoring case dropped (the first
  // spelling kept); the caller frees it with ber_bvecfree.
  static berval** groupValues(char** dns);

 protected:
  // A limit a server ran into stays the client's result.
  bool isStickyCode(int rc) override;

 private:
  int baseSearch();
  int sendBaseSearch(char** attrs, bool& answered);
  int allGroupsBaseSearch();
  int allGroupsBaseResult(int type, LDAPOperation& op);
  int sendAllGroupsExOp();
  // One group evaluation answered or lost (op null: none went out): its
  // groups merged, and the entry and the result sent after the last.
  void allGroupsAnswer(LDAPOperation* op, char** groups);
  void sendAllGroupsEntry();
  int oneLevelSearch();
  int subSearch();
  int sendSearchRequestToList(GroupList& lists, const char* base, int scope, ServerGroup::ServerList& servers,
                              Ldap::Vector<char*>* partitions);
  int sendSearchRequest(ServerGroup& group, const char* base, int scope, char** attrs,
                        ServerGroup::ServerList* servers, Ldap::Vector<char*>* partitions);
  bool wantsAllGroups();

  std::string m_base;
  std::string m_filter;
  char** m_attrs = nullptr;
  bool m_attrsOnly = false;
  LDAPControl** m_controls = nullptr;  // the client's; not forwarded
  int m_scope = 0;
  int m_timeLimit = 0;
  int m_sizeLimit = 0;
  int m_deref = 0;
  int m_entryCount = 0;
  std::atomic<SearchState> m_state{SEARCH_NONE};
  pthread_mutex_t m_countLock;
  entry* m_allGroupsBaseEntry = nullptr;
  char** m_groups = nullptr;
  bool m_allGroupsSent = false;  // every group evaluation was handed out
  pthread_mutex_t m_groupLock;
};

}  // namespace ProxyBackend

#endif  // WEV_PROXY_ROUTING_PROXY_SEARCH_H
