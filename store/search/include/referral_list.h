/*
 * referral_list.h - the referral entries of the back end, kept in memory
 * on the back-end record (List<RefObject*>, be_ref_list_mutex), and the
 * answers operations take from them: the referral for a target at or
 * below one (LDAP v3), continuation references for the referral entries
 * in a search's scope, and the referral text of LDAP v2.
 *
 * The add, modify and delete operations call Add_to_Ref_List and
 * Delete_from_Ref_List for entries of the class referral; the table
 * set-up and a rolled-back transaction call Build_Ref_List.
 */
#ifndef WEV_STORE_SEARCH_REFERRAL_LIST_H
#define WEV_STORE_SEARCH_REFERRAL_LIST_H

#include "client/include/ldap_url.h"
#include "platform/host/include/slap_records.h"
#include "store/core/include/rdbm.h"

class Connection;
class Operation;

// Loads every referral entry of the tables on the request's connection
// into the back end's list (which it empties first). An LDAP code.
int Build_Ref_List(_RDBMRequest* req);
// 0; 16 without a ref attribute; the URL parser's code; 90.
int Add_to_Ref_List(_Backend* be, entry* e, int markChange);
// Whether the entry's ref values are URLs the referral list can hold:
// 0, 16 when the entry has none, else the LDAP code of the first refused.
int Check_Ref_Urls(entry* e);
// Removes the object of the entry's DN. 0.
int Delete_from_Ref_List(_Backend* be, entry* e, int markChange);
// dn is the normalised target or search base; scope -1 for operations
// other than search. 10 when a referral or continuation references (and
// the closing result) were sent, 32 for a referral entry without URLs,
// 80 without a connection, else 0.
int scan_ref_list_v3(_Backend* be, Connection* conn, Operation* op, const char* dn, int scope, filter* f,
                     int filterType);
// The referral text for LDAP v2 clients: 9 with *text (caller frees) and
// the number of referral entries taken, or 0 and no text.
int scan_referrals_list(const char* dn, int scope, _Backend* be, int* referralCount, char** text);
// The URL kept in desc->lud_string rebuilt with another DN (null: its
// own) and scope (0 forces base, -1 keeps). 0 or 90.
int ldap_url_build(LDAPURLDesc* desc, const char* newDn, int scope, char** out);

#endif
