// repl_topology.h - the topology entries of one replication context, read
// on the supplier (entry copies ready to send) and on a target (DNs and
// checksums), and the update that brings the target in step.
#ifndef WEV_REPLICATION_REPL_TOPOLOGY_H
#define WEV_REPLICATION_REPL_TOPOLOGY_H

#include <time.h>

#include "client/include/ldap_records.h"
#include "include/wev_export.h"
#include "platform/host/include/slap_records.h"
#include "replication/include/replica.h"

typedef struct ldap LDAP;

// One topology entry; kind 1 context, 2 group, 3 subentry, 4 agreement, 5
// credential or schedule entry.
struct replTopology {
  char* dn;      // supplier: normalised; target: as returned
  char* origDn;  // supplier only: as stored
  int kind;
  int dnLevel;
  char* entryCheckSum;
  char* entryCheckSumOp;
  entry* copy;              // supplier only: the entry to send
  LDAPControl** controls;  // supplier only
  replTopology* next;
};

// Five chains, one per kind (kind - 1), each in the order found.
struct replTopologyList {
  replTopology* heads[5];
};

extern "C" {
// A new non-critical control without value; null on no memory.
WEV_EXPORT LDAPControl* create_replication_control(const char* oid);
// Frees a chain of attribute-name nodes.
WEV_EXPORT void free_special_attr_list(attr* names);
}

WEV_EXPORT replTopology* new_repl_topology_entry();
WEV_EXPORT replTopologyList* new_repl_topology_list();
WEV_EXPORT void free_repl_topology_entry(replTopology* t);
WEV_EXPORT void free_repl_topology_list(replTopologyList* l);
// 0, or 1 for a kind outside 1-5.
WEV_EXPORT int insert_repl_topology_entry(replTopology* t, replTopologyList* l);
WEV_EXPORT void dump_repl_topology_entry(replTopologyList* supplier, replTopologyList* consumer);
// The topology entry of a supplier's entry, or null when it is not one of
// the context's (or on failure).
WEV_EXPORT replTopology* create_repl_topology_entry(_Backend* be, entry* e, const char* ctxDn);
// Adds the do-not-replicate and no-conflict-resolution controls once.
WEV_EXPORT int build_replication_controls(replTopology* t);

// The first integer of a target's extended response, or 2 when name or
// value is missing or the value does not decode.
WEV_EXPORT int decode_repl_exop_response(const char* name, berval* value);

// LDAP codes; 32 nothing found.
WEV_EXPORT int build_supplier_list(_Backend* be, replCtxt* ctxt, replTopologyList* list, const char* ctxDn);
WEV_EXPORT int build_consumer_list(LDAP* ld, replCtxt* ctxt, replAgmt* agmt, const char* ctxDn,
                                   replTopologyList* supplier, replTopologyList* consumer, time_t stop);
WEV_EXPORT int update_target_topology_entries(LDAP* ld, replAgmt* agmt, replTopologyList* supplier,
                                              replTopologyList* consumer, const char* ctxDn, time_t stop);
WEV_EXPORT int add_target_topology_entry(LDAP* ld, replTopology* t);
WEV_EXPORT int modify_target_topology_entry(LDAP* ld, replTopology* t, replAgmt* agmt, const char* ctxDn, time_t stop);
WEV_EXPORT int delete_target_topology_entry(LDAP* ld, const char* dn);
WEV_EXPORT int get_target_topology_entry_attrs(LDAP* ld, const char* dn, attr** names, time_t stop);

#endif
