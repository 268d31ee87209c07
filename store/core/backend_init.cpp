// Registration: the store's functions in the host's parameter block, in
// the host's fixed order, and the controls the store understands.
#include <initializer_list>

#include "platform/host/include/plugapi.h"
#include "store/core/include/rdbm.h"
#include "store/core/include/rdbm_debug.h"
#include "store/core/include/rdbm_slots.h"
#include "store/repltables/include/repl_tables.h"

namespace {

template <typename F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

struct Slot {
  int slot;
  void* value;
};

// The order is the host's: note the initialisation hook between delete
// and configure, abandon after close, the replication-error slots -117 to
// -120, -123, -121, -122, and 302 between the authorisation test and the
// attribute-cache hook.
const Slot kSlots[] = {
    {200, fn(rdbm_back_bind)},
    {201, fn(rdbm_back_unbind)},
    {202, fn(rdbm_back_search)},
    {203, fn(rdbm_back_compare)},
    {204, fn(rdbm_back_modify)},
    {205, fn(rdbm_back_modrdn)},
    {206, fn(rdbm_back_add)},
    {207, fn(rdbm_back_delete)},
    {-19, fn(rdbm_back_init)},
    {209, fn(rdbm_back_config32)},
    {210, fn(rdbm_back_close)},
    {208, fn(rdbm_back_abandon)},
    {-72, fn(rdbm_repl_init)},
    {-73, fn(rdbm_repl_teardown)},
    {-62, fn(rdbm_repl_insert_change)},
    {-63, fn(rdbm_repl_insert_to_status)},
    {-64, fn(rdbm_repl_get_changes)},
    {-86, fn(rdbm_repl_count_changes)},
    {-65, fn(rdbm_repl_get_change_data)},
    {-66, fn(rdbm_repl_update_status)},
    {-69, fn(rdbm_repl_delete_from_change)},
    {-70, fn(rdbm_repl_delete_from_status)},
    {-71, fn(rdbm_repl_get_lastChangeId)},
    {-89, fn(rdbm_repl_check_migration_complete)},
    {-90, fn(rdbm_repl_insert_migration_suffix)},
    {-91, fn(rdbm_repl_update_migration_suffix)},
    {-92, fn(rdbm_repl_migrate_change_table)},
    {-93, fn(rdbm_repl_migrate_status_tables)},
    {-124, fn(rdbm_repl_init_change_table)},
    {-125, fn(rdbm_repl_drop_table)},
    {-117, fn(rdbm_replerror_init)},
    {-118, fn(rdbm_replerror_count)},
    {-119, fn(rdbm_replerror_insert)},
    {-120, fn(rdbm_replerror_get)},
    {-123, fn(rdbm_replerror_get_IDs)},
    {-121, fn(rdbm_replerror_delete_error)},
    {-122, fn(rdbm_replerror_delete_agreement)},
    {-132, fn(rdbm_repl_fixup_replstatus)},
    {-15, nullptr},
    {-16, nullptr},
    {-17, fn(rdbm_schema_modify_attrtype)},
    {-18, fn(rdbm_schema_modify_objclass)},
    {-87, fn(rdbm_test_auth)},
    {302, fn(rdbm_update_config)},
    {-104, fn(rdbm_update_attr_cache_config)},
    {-105, fn(rdbm_tran_commit)},
    {-106, fn(rdbm_tran_rollback)},
    {-107, fn(tran_fr_do_tran_repl_ops)},
    {-108, fn(rdbm_set_sql_type)},
    {-109, fn(rdbm_set_creator_name)},
    {-110, fn(rdbm_set_ldap_entry_name)},
    {-111, fn(rdbm_init_localConfig_vals)},
    {-112, fn(rdbm_set_running_flag)},
    {-113, fn(rdbm_restore_running_flag)},
    {-114, fn(rdbm_set_transaction_flag)},
    {-115, fn(rdbm_set_candidates_globals)},
    {-116, fn(rdbm_set_monitor_globals)},
    {-97, fn(rdbm_poll)},
};
static_assert(sizeof kSlots / sizeof kSlots[0] == 58);

struct Control {
  const char* oid;
  int mask;
};

const Control kControls[] = {
    {"2.16.840.1.113730.3.4.2", -1},     // ManageDsaIT
    {"1.3.6.1.4.1.32473.1.10.5", 120},   // transaction
    {"1.2.840.113556.1.4.473", 4},       // server-side sort
    {"1.2.840.113556.1.4.319", 4},       // paged results
    {"1.3.6.1.4.1.42.2.27.8.5.1", 253},  // password policy
    {"1.2.840.113556.1.4.805", 32},      // subtree delete
    {"1.3.6.1.4.1.32473.1.10.21", -1},   // group control
    {"1.3.6.1.4.1.32473.1.10.26", 96},   // omit group referential integrity
    {"1.3.6.1.4.1.32473.1.10.25", 96},   // modify groups only
};

}  // namespace

int rdbm_backend_init(slapi_pblock* pb) {
  int rc = 0;
  for (const Slot& s : kSlots) {
    rc = slapi_pblock_set(pb, s.slot, s.value);
    if (rc != 0) {
      RDBM_DEBUG(RDBM_LEVEL_ERROR,
                 "Error - rdbm_backend_init: rdbm backend initialization error. Function number=%d\n", s.slot);
      break;
    }
  }
  // The controls are the store's whether or not every slot was stored.
  for (const Control& c : kControls) slapi_register_supported_control(c.oid, c.mask);
  // The store keeps policy entries and the account-lock attributes.
  for (const char* oid : {"1.3.6.1.4.1.32473.1.32.18", "1.3.6.1.4.1.32473.1.32.54"})
    slapi_set_supported_feature_enabled(oid, 1);
  return rc;
}
