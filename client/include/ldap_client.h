/*
 * ldap_client.h - the client library's interface in one header: the BER
 * codecs, code-page translation, digests, the DN-to-partition hash, the
 * library-wide locks, the host look-ups, the user-information record
 * widths, and sessions with their results. Compiles as C.
 */
#ifndef WEV_CLIENT_LDAP_CLIENT_H
#define WEV_CLIENT_LDAP_CLIENT_H

#include "client/include/ber.h"
#include "client/include/digest.h"
#include "client/include/dnhash.h"
#include "client/include/ldap_hostent.h"
#include "client/include/ldap_locate.h"
#include "client/include/ldap_locks.h"
#include "client/include/ldap_controls.h"
#include "client/include/ldap_search.h"
#include "client/include/ldap_session.h"
#include "client/include/ldap_ssl.h"
#include "client/include/ldap_update.h"
#include "client/include/ldap_userinfo.h"
#include "client/include/ldap_bind.h"
#include "client/include/ldap_plugin.h"
#include "client/include/ldap_xlate.h"

#endif
