/*
 * repl_session.h - what a consumer can take: the capability bits of its
 * root DSE, and the agreement's filter kept in line with them and with
 * the capabilities the agreement excludes.
 */
#ifndef WEV_REPLICATION_REPL_SESSION_H
#define WEV_REPLICATION_REPL_SESSION_H

#include "include/wev_export.h"
#include "replication/include/replica.h"

// replAgmt::supportedCapabilities.
enum {
  REPL_CAP_TOPOLOGY = 0x0001,
  REPL_CAP_ENTRY_UUID = 0x0002,
  REPL_CAP_POLICY_ENTRIES = 0x0080,
  REPL_CAP_AES = 0x0200,
  REPL_CAP_ACCOUNT_LOCK = 0x0800,
  REPL_CAP_CONTROL_27 = 0x1000,
  REPL_CAP_MULTI_THREADED = 0x2000,
  REPL_CAP_POLICY_TOPOLOGY = 0x4000,
};

// The root DSE's attribute names.
extern WEV_EXPORT const char* const SUPPORTED_ATTR_NAME;  // "orv-supportedcapabilities"
extern WEV_EXPORT const char* const SERVER_ID_ATTR_NAME;  // "orv-serverid"

// The bit of one capability OID (exact comparison), 0 for any other value.
WEV_EXPORT unsigned replCapabilityBit(const char* oid);
// This server's consumer capabilities added to the host's features.
WEV_EXPORT void replRegisterConsumerCapabilities();
// The bits of a null-terminated list of values.
WEV_EXPORT unsigned replCapabilityBits(char** values);

enum replication_server_types { REPL_SERVER_UNKNOWN = 0, REPL_SERVER_GATEWAY = 1, REPL_SERVER_NON_GATEWAY = 2 };

// True when the agreement's consumer is a gateway server of its context.
extern "C" WEV_EXPORT bool is_gateway(replAgmt* ra);
// Gateway or not, and the agreement's change bits cleared.
WEV_EXPORT replication_server_types check_consumer(replAgmt* ra);

// Applies URL and credential changes to the connection bookkeeping.
WEV_EXPORT void check_agreement(replAgmt* ra);

// The agreement's filter must exist.
WEV_EXPORT void set_filters_based_on_consumer(replAgmt* ra);
WEV_EXPORT void set_filters_based_on_agreement(replAgmt* ra);

#endif
