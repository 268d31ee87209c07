// search_limits.cpp - group, client and server search limits combined.
#include "store/search/include/search_limits.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/host/include/host_connection.h"
#include "platform/host/include/srv_registries.h"
#include "store/access/include/acl_cache.h"
#include "store/access/include/acl_eval.h"
#include "store/access/include/acl_groups.h"
#include "platform/host/include/host_operation.h"
#include "store/core/include/rdbm_debug.h"

namespace {

// Settles the size limit, time limit and stop time a search runs under.
// determine_search_tlimit_slimit picks the source: limits already kept on the connection, else the
// limits of the caller's groups, else the server defaults. Kept and group limits go through
// determine_final_search_limits, which weighs them against the client's request; the defaults
// bypass it. Both routes use -1 for no limit, and the defaults give a stop time of 0 when no time
// limit applies.
int effective(int client, int group) {
  // A client value of 0 or less leaves the choice to the group, and a group value of 0 sets no
  // cap. Client 500 with group 100 gives 100, client 50 with group 100 stays 50, and 0 with 0
  // returns -1.
  if (client <= 0 || (group != 0 && group < client)) client = group;
  return client == 0 ? -1 : client;
}

bool boundCaller(const Operation* op) {
  const char* anybody = ANYBODY_STR ? ANYBODY_STR : "CN=ANYBODY";
  return op && (op->o_user_type & 0x3) && op->o_dn && *op->o_dn && strcasecmp(op->o_dn, anybody) != 0;
}

bool anyGroupLimits(const GSLInfoCB* g) { return g && (g->localhost || g->policies); }

}  // namespace

void determine_final_search_limits(_RDBMRequest* req, int* slimit, int* tlimit, long* stop, int groupSize,
                                   int groupTime) {
  *slimit = effective(*slimit, groupSize);
  *tlimit = effective(*tlimit, groupTime);
  time_t start = req && req->op ? req->op->o_time : time(nullptr);
  *stop = *tlimit > 0 ? start + *tlimit : 0;
  if (*tlimit > 0 && *stop < 1) *tlimit = -1;
}

int determine_search_tlimit_slimit(_RDBMRequest* req, accessrequestinfo** ariOut, int* tlimit, int* slimit,
                                   long* stop) {
  accessrequestinfo* dummy = nullptr;
  // Refers to the caller's pointer when one is given, so a structure built here reaches the
  // caller, and so does the reset to null after a failure.
  accessrequestinfo*& ari = ariOut ? *ariOut : dummy;
  Connection* conn = req->conn;
  Operation* op = req->op;
  // Limits kept on the connection are its bound identity's; an operation
  // that names its own identity or groups is limited by those.
  const bool ownGroups = op && op->o_groups_own;
  if (conn && conn->c_gsl_set && !ownGroups) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_search_cache:use search limits in conn\n");
    determine_final_search_limits(req, slimit, tlimit, stop, conn->c_gsl_size, conn->c_gsl_time);
    return 0;
  }
  GSLInfoCB* gsl = getGSLInfoCB();
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GSL:search limits are not set in the conn struct\n");
  auto serverDefaults = [&]() {
    // Brings -1, this code's mark for no limit, to 0 before the call; zero or less is turned back
    // into -1 after it.
    if (*tlimit < 0) *tlimit = 0;
    if (*slimit < 0) *slimit = 0;
    time_t hostStop = 0;
    determine_tlimit_slimit(req->be, op, tlimit, slimit, &hostStop);
    if (*tlimit <= 0) *tlimit = -1;
    if (*slimit <= 0) *slimit = -1;
    // The stop time counts from the operation's start, as with group limits.
    *stop = *tlimit > 0 ? static_cast<long>(op && op->o_time ? op->o_time : time(nullptr)) + *tlimit : 0;
    return 0;
  };
  if (!conn || !boundCaller(op) || !anyGroupLimits(gsl)) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_search_cache:no GSL entry defined!\n");
    return serverDefaults();
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GSL:find the groups to which this bound dn belong\n");
  if (!ari) {
    if (int rc = CreateAccessRequestStruct(&ari)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "rdbm_search_cache:createAccessReqestStruct failed,rc=%d!\n", rc);
      return rc;
    }
    if (int rc = set_access_req_info_vals(ari, op)) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR, "=> set_access_req_info_vals failed for gsl!\n");
      FreeAccessRequestInfoStruct(ari);
      ari = nullptr;
      return rc;
    }
    ari->req = req;
  }
  if (int rc = CheckAccessGroups(ari)) {
    RDBM_DEBUG(RDBM_LEVEL_ERROR, "CheckAccessGroups failed for gsl! rc=%d\n", rc);
    FreeAccessRequestInfoStruct(ari);
    ari = nullptr;
    return rc;
  }
  // The pointer array refers into these strings, so copies must stay unchanged and in scope until
  // both limit lookups are done.
  std::vector<std::string> copies = RequesterGroups(req);
  std::vector<char*> groups;
  for (std::string& g : copies) groups.push_back(g.data());
  groups.push_back(nullptr);
  int size = -1, time = -1;
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GSL:find the group limits in cn=localhost for this bound dn\n");
  getMaxGSLEntryLimits(groups.data(), 1, &size, &time);
  // The second lookup runs when either value is still -1. If one remains -1 even then, for example
  // size 200 and time -1, the pair is neither used nor kept and the server defaults apply.
  if (size == -1 || time == -1) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "GSL:find the group limits in cn=orvpolicies for this bound dn\n");
    getMaxGSLEntryLimits(groups.data(), 2, &size, &time);
  }
  if (size == -1 || time == -1) {
    RDBM_DEBUG(RDBM_LEVEL_TRACE, "GSL:user groups do not match gsl entries\n");
    return serverDefaults();
  }
  // Later searches on this connection then take the early return above and skip the group lookup.
  if (!ownGroups) {
    conn->c_gsl_size = size;
    conn->c_gsl_time = time;
    conn->c_gsl_set = 1;
  }
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "GSL:choose between requested and gsl limits\n");
  determine_final_search_limits(req, slimit, tlimit, stop, size, time);
  RDBM_DEBUG(RDBM_LEVEL_TRACE, "rdbm_search_cache:conn slimit=%d,tlimit=%d\n", size, time);
  return 0;
}
