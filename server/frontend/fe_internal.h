// fe_internal.h - what the front end's sources share.
#ifndef WEV_HOST_FRONTEND_FE_INTERNAL_H
#define WEV_HOST_FRONTEND_FE_INTERNAL_H

#include <string>

#include "client/include/ldap_records.h"
#include "server/frontend/include/fe_pdu.h"
#include "platform/host/include/slap_records.h"

namespace frontend {

// The response tag of a request tag.
unsigned response_tag(int opTag);

// One whole response message (LDAPResult with the optional referral, SASL
// credentials and extended-response parts) with its controls.
bool encode_result(int msgid, unsigned resTag, int rc, const char* matched, const char* text,
                   char** referrals, const char* extOid, const struct berval* extValue,
                   const struct berval* saslCreds, LDAPControl** ctrls, std::string* out);
// A search result entry with the attributes selected by attrs ("1.1":
// none), without those of denied.
bool encode_entry(int msgid, const entry* e, char** attrs, int attrsonly, char** denied,
                  std::string* out);
bool encode_reference(int msgid, char** urls, std::string* out);
bool encode_notice_of_disconnection(int rc, const char* text, std::string* out);
// A control value from a ber_printf format taking an int and, when s is
// given, a string with its length. out->bv_val is malloc'ed.
bool encode_control_value(const char* fmt, int a, const std::string* s, struct berval* out);

}  // namespace frontend

#endif  // WEV_HOST_FRONTEND_FE_INTERNAL_H
