// The registered functions whose code the store does not carry yet: each
// refuses the request (unwilling to perform), so that a host that loads
// the store sees every slot filled and no request is half served. Each is
// weak: the file that carries the real code defines the same name.
#include "store/core/include/rdbm_slots.h"

#include "store/core/include/rdbm.h"

namespace {
constexpr int kNotYet = RDBM_LDAP_UNWILLING_TO_PERFORM;
}  // namespace

#define RDBM_PENDING __attribute__((weak))

RDBM_PENDING int rdbm_back_bind(slapi_pblock*) { return kNotYet; }
RDBM_PENDING int rdbm_back_search(slapi_pblock*) { return kNotYet; }
RDBM_PENDING int rdbm_back_compare(slapi_pblock*) { return kNotYet; }
RDBM_PENDING int rdbm_back_modify(slapi_pblock*) { return kNotYet; }
RDBM_PENDING int rdbm_back_modrdn(slapi_pblock*) { return kNotYet; }
RDBM_PENDING int rdbm_back_add(slapi_pblock*) { return kNotYet; }
RDBM_PENDING int rdbm_back_delete(slapi_pblock*) { return kNotYet; }
RDBM_PENDING int rdbm_repl_check_migration_complete(_Backend*) { return kNotYet; }
RDBM_PENDING int rdbm_repl_insert_migration_suffix(_Backend*) { return kNotYet; }
RDBM_PENDING int rdbm_repl_update_migration_suffix(_Backend*) { return kNotYet; }
RDBM_PENDING int rdbm_schema_modify_attrtype(_Backend*, int, int, void*) { return kNotYet; }
RDBM_PENDING int rdbm_schema_modify_objclass(_Backend*, int, int, void*) { return kNotYet; }
RDBM_PENDING int rdbm_test_auth(_Backend*, Connection*, Operation*, const char*, int, char**) { return kNotYet; }
RDBM_PENDING int rdbm_update_attr_cache_config(_Backend*) { return kNotYet; }
RDBM_PENDING int rdbm_tran_commit(_Backend*, Connection*) { return kNotYet; }
RDBM_PENDING int rdbm_tran_rollback(_Backend*, Connection*) { return kNotYet; }
RDBM_PENDING int tran_fr_do_tran_repl_ops(Connection*, Operation*, int) { return kNotYet; }
