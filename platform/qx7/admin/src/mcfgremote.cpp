/*
 * mcfgremote.cpp - manager configuration over a TCP attachment (see
 * mcfgremote.h). Only the query heap size (token 49) travels this way; the
 * service name (token 24) names a port of the remote machine's own
 * services table and gives -9011.
 */
#include "platform/qx7/admin/src/mcfgremote.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/qx7/admin/src/instance.h"
#include "platform/qx7/admin/src/status.h"

namespace qx7adm {

namespace {

constexpr uint16_t kQueryHeap = 49;
constexpr int32_t kQueryHeapDefault = 1024;

// Refuses what cannot go over TCP before anything is read or written.
int checkItems(uint16_t count, const qx7_cfg_item* items, sqlca* ca) {
  for (uint16_t i = 0; i < count; ++i) {
    if (!items[i].ptr_value) return setCa(ca, kBadArgument, nullptr, "value");
    if (items[i].token == 24) return setCa(ca, kNotOverTcp, nullptr, "24");
    if (items[i].token != kQueryHeap) return setCa(ca, kBadArgument, nullptr, std::to_string(items[i].token));
  }
  return 0;
}

int pgFailure(sqlca* ca, const std::string& state, const std::string& err) {
  if (state == "42501") return setCa(ca, kNotAuthorised, "42501", err);
  return setCa(ca, kPgError, state.empty() ? nullptr : state.c_str(), err);
}

}  // namespace

int remoteManagerGet(PGconn* c, uint16_t count, qx7_cfg_item* items, sqlca* ca) {
  if (int rc = checkItems(count, items, ca)) return rc;
  std::string have, err;
  if (!queryValue(c, "SELECT to_regclass('qx7sys.dbmcfg') IS NOT NULL", {}, have, err)) return pgFailure(ca, "", err);
  std::string value;
  if (have == "t" &&
      !queryValue(c, "SELECT value FROM qx7sys.dbmcfg WHERE token = $1::int", {std::to_string(kQueryHeap)}, value,
                  err))
    return pgFailure(ca, "", err);
  const int32_t n = value.empty() ? kQueryHeapDefault : static_cast<int32_t>(std::strtol(value.c_str(), nullptr, 10));
  for (uint16_t i = 0; i < count; ++i) std::memcpy(items[i].ptr_value, &n, sizeof n);
  return 0;
}

int remoteManagerSet(PGconn* c, uint16_t count, const qx7_cfg_item* items, sqlca* ca) {
  if (int rc = checkItems(count, items, ca)) return rc;
  std::string err, state;
  if (!exec(c, "CREATE TABLE IF NOT EXISTS qx7sys.dbmcfg (token integer PRIMARY KEY, value text NOT NULL)", {}, err,
            &state))
    return pgFailure(ca, state, err);
  for (uint16_t i = 0; i < count; ++i) {
    int32_t n;
    std::memcpy(&n, items[i].ptr_value, sizeof n);
    if (!exec(c,
              "INSERT INTO qx7sys.dbmcfg (token, value) VALUES ($1::int, $2) "
              "ON CONFLICT (token) DO UPDATE SET value = EXCLUDED.value",
              {std::to_string(items[i].token), std::to_string(n)}, err, &state))
      return pgFailure(ca, state, err);
  }
  return 0;
}

}  // namespace qx7adm
