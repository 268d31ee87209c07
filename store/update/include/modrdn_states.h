/*
 * modrdn_states.h - the DN states a modify-DN holds.
 *
 * A rename or move touches up to four DNs: the old DN (delete_pending), its
 * parent (delete_child_pending), the new DN (add_pending) and the new
 * parent (add_child_pending). They are reserved in one fixed order (the
 * longer DN first, at equal length the one that sorts first), so that two
 * operations exchanging names wait for each other instead of for ever, and
 * released with the outcome once the database work is done. A state the
 * request could not take is never completed.
 */
#ifndef WEV_STORE_UPDATE_MODRDN_STATES_H
#define WEV_STORE_UPDATE_MODRDN_STATES_H

#include "store/core/include/rdbm.h"

// What one modify-DN reserved; the DN texts belong to the caller. The
// parents are null unless the entry moves; a parent EID is -1 when its
// state was not taken.
struct ModrdnStates {
  char* matched = nullptr;  // out, the caller frees it
  char* failed = nullptr;   // out: which of the DNs below was refused
  char* target = nullptr;
  unsigned long target_eid = 0;
  bool target_held = false;
  char* target_parent = nullptr;
  unsigned long target_parent_eid = static_cast<unsigned long>(-1);
  bool target_parent_held = false;
  char* new_dn = nullptr;
  bool new_dn_held = false;
  char* new_parent = nullptr;
  unsigned long new_parent_eid = static_cast<unsigned long>(-1);
  bool new_parent_held = false;
};

// 0, or the refusal of the first state not granted (68 the new DN exists,
// 32 the target or new parent is missing); moving an entry below itself
// gives 32 with the target as the failed DN, or 66 when the new DN exists.
// 1 for missing arguments.
int request_dn_state(_RDBMRequest* req, char** matched, char** failed_norm_dn, char* target_norm_dn,
                     unsigned long* target_eid, bool* target_locked, char* target_parent_norm_dn,
                     unsigned long* target_parent_eid, bool* target_parent_locked, char* new_norm_dn,
                     bool* new_dn_locked, char* new_parent_norm_dn, unsigned long* new_parent_eid,
                     bool* new_parent_locked);
int request_target_state(_RDBMRequest* req, char** matched, char** failed_norm_dn, char* target_norm_dn,
                         unsigned long* target_eid, bool* target_locked, char* target_parent_norm_dn,
                         unsigned long* target_parent_eid, bool* target_parent_locked);
int request_new_state(_RDBMRequest* req, char** matched, char** failed_norm_dn, char* new_norm_dn,
                      bool* new_dn_locked, char* new_parent_norm_dn, unsigned long* new_parent_eid,
                      bool* new_parent_locked);

// Completes exactly the held states (failed 0 success, 1 failure). Inside
// a client transaction the old side stays held for the transaction's end.
void complete_dn_state(_RDBMRequest* req, int failed, unsigned long target_eid, char* target_norm_dn,
                       bool target_locked, char* target_parent_norm_dn, unsigned long target_parent_eid,
                       bool target_parent_locked, char* new_norm_dn, bool new_dn_locked, char* new_parent_norm_dn,
                       unsigned long new_parent_eid, bool new_parent_locked);
void complete_target_state(_RDBMRequest* req, int failed, char* target_norm_dn, unsigned long target_eid,
                           bool target_locked, char* target_parent_norm_dn, unsigned long target_parent_eid,
                           bool target_parent_locked);
void complete_new_state(_RDBMRequest* req, int failed, char* new_norm_dn, unsigned long target_eid,
                        bool new_dn_locked, char* new_parent_norm_dn, unsigned long new_parent_eid,
                        bool new_parent_locked);

// The record forms of the two calls above.
int request_dn_state(_RDBMRequest* req, ModrdnStates& s);
void complete_dn_state(_RDBMRequest* req, int failed, ModrdnStates& s);

#endif
