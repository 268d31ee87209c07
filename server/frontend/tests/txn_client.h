// txn_client.h - a client transaction through the client library, for
// tests that run updates inside one.
#ifndef WEV_HOST_FRONTEND_TESTS_TXN_CLIENT_H
#define WEV_HOST_FRONTEND_TESTS_TXN_CLIENT_H

#include <gtest/gtest.h>

#include <string>

#include "client/include/ldap_client.h"
#include "client/include/ldap_dircontrols.h"

namespace txnclient {

// Starts a transaction on the session: its identifier, "" when refused.
inline std::string start(LDAP* ld) {
  struct berval* id = nullptr;
  EXPECT_EQ(ldap_start_transaction_s(ld, nullptr, nullptr, &id), LDAP_SUCCESS);
  char* text = ldap_get_tran_id(id);
  std::string s = text ? text : "";
  ldap_memfree(text);
  ber_bvfree(id);
  return s;
}

}  // namespace txnclient

#endif
