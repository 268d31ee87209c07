// control_value.h - helpers of the control builders and parsers: a new
// control record, and bounded reads of the length codec over a value.
#ifndef WEV_CLIENT_CONTROL_VALUE_H
#define WEV_CLIENT_CONTROL_VALUE_H

#include "client/include/ldap_session.h"

#include <cstddef>

namespace dirclient::controls {

// A control made by ldap_create_control: a copy of oid, the criticality
// word as given, and a copy of len bytes as its value (no value when bytes
// is null; an empty one when bytes is given with len 0). Null when memory
// runs out.
LDAPControl *newControl(const char *oid, int critical, const char *bytes = nullptr, std::size_t len = 0);

// A length field at *p, inside [*p, end), whose length also fits in what
// is left after it: true and *p advanced, else false.
bool readLength(unsigned char **p, const unsigned char *end, int *len);

// The response controls that follow a received message's operation, read
// from a private copy of its decoder: 0 with *out (null when there are
// none), 84 or 90.
int messageControls(const LDAPMessage *msg, LDAPControl ***out);

} // namespace dirclient::controls

#endif
