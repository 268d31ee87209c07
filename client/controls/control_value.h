// control_value.h - helpers of the control builders and parsers: a new
// control record, and bounded reads of the length codec over a value.
#ifndef WEV_CLIENT_CONTROL_VALUE_H
#define WEV_CLIENT_CONTROL_VALUE_H

#include "client/include/ldap_session.h"

namespace dirclient::controls {

// A zero-filled control with a copy of oid and the given criticality;
// null when memory runs out.
LDAPControl *newControl(const char *oid, int critical);
void freeControl(LDAPControl *c);

// A length field at *p, inside [*p, end), whose length also fits in what
// is left after it: true and *p advanced, else false.
bool readLength(unsigned char **p, const unsigned char *end, int *len);

// The response controls that follow a received message's operation, read
// from a private copy of its decoder: 0 with *out (null when there are
// none), 84 or 90.
int messageControls(const LDAPMessage *msg, LDAPControl ***out);

} // namespace dirclient::controls

#endif
