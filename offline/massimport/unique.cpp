// The unique-attribute constraints around a load. A type the database's
// policy makes unique loses its UNIQUE constraint for the load of its
// table and gets it back after it, also when that load fails (the
// script's failure path adds it before it ends); a type the input's
// policy entry makes unique gets its constraint after all loads. A
// constraint that cannot be added is named in "addUniqueAttrs.log", and
// the run then ends with a failure (checkConstraints).
//
// Every table, constraint and column name reaches SQL text quoted by
// qx7QuoteIdentifier; the policy's values only name types looked up in the
// schema.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "offline/massimport/include/massimport.h"
#include "offline/massimport/mi_internal.h"
#include "platform/host/include/host_connection.h"
#include "platform/host/include/host_operation.h"
#include "platform/host/include/plugapi.h"
#include "store/core/include/dbx.h"
#include "store/core/include/rdbm_slots.h"
#include "store/core/include/tables.h"

namespace {

const char kPolicyType[] = "ORV-UNIQUEATTRIBUTETYPES";
const char kDropLog[] = "dropUniqueAttrs.log";
const char kAddLog[] = "addUniqueAttrs.log";

// The column the constraint covers: the truncated column where the table
// has one (long values not kept reversed), else the value column.
const char* constraintColumn(const asyntaxinfo* info) {
  if (info->asi_trunc_column && info->asi_trunc_column->col_name && !(info->asi_syntax & SYNTAX_REV))
    return info->asi_trunc_column->col_name;
  return info->asi_value_column ? info->asi_value_column->col_name : nullptr;
}

// The names of a type's constraint statements; false when one of them is
// no ordinary identifier.
struct Names {
  std::string attr;        // the value column, as the logs name it
  std::string table;       // "S"."T"
  std::string constraint;  // the value column's first 16 characters and UA
  std::string column;
};
bool namesOf(const asyntaxinfo* info, Names* n) {
  if (!info || !info->asi_value_column || !info->asi_value_column->col_name || !info->asi_table_name) return false;
  const char* col = constraintColumn(info);
  n->attr = info->asi_value_column->col_name;
  n->table = mi_quoted(info->asi_table_name);
  n->constraint = mi_quoted((n->attr.substr(0, 16) + "UA").c_str());
  n->column = mi_quoted(col);
  return !n->table.empty() && !n->constraint.empty() && !n->column.empty() && mi_plain_name(n->attr.c_str());
}

// A statement as the script's double-quoted qx7 argument: the quotes of
// the names escaped.
std::string shellQuoted(const std::string& sql) {
  std::string out = "\"";
  for (char c : sql) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string addStatement(const Names& n) {
  return "ALTER TABLE " + n.table + " ADD CONSTRAINT " + n.constraint + " UNIQUE (" + n.column + ")";
}

// The values the input's policy entries give, by entry and type, for the
// types whose constraint then cannot be added.
struct PolicyValue {
  std::string ndn, type, value;
};
std::vector<PolicyValue>& policyValues() {
  static std::vector<PolicyValue> v;
  return v;
}

bool policyDn(const char* ndn) {
  return ndn && (strcmp(ndn, "CN=UNIQUEATTRIBUTES,CN=LOCALHOST") == 0 ||
                 strcmp(ndn, "CN=UNIQUEATTRIBUTES,CN=ORVPOLICIES") == 0);
}

}  // namespace

int unique_attr_list_add(unique_attr_node** head, const char* name) {
  if (!head || !name) {
    MI_ERROR("unique_attr_list_add: Invalid parameter.\n");
    return 1;
  }
  auto* n = static_cast<unique_attr_node*>(calloc(1, sizeof(unique_attr_node)));
  if (!n) {
    MI_ERROR("unique_attr_list_add: Can't allocate UAInfo structure.\n");
    return 90;
  }
  if (!(n->name = strdup(name))) {
    MI_ERROR("unique_attr_list_add: strdup failed.\n");
    free(n);
    return 90;
  }
  n->next = *head;
  *head = n;
  return 0;
}

bool unique_attr_listed(const unique_attr_node* list, const char* name) {
  for (; list && name; list = list->next)
    if (list->name && strcasecmp(list->name, name) == 0) return true;
  return false;
}

int unique_attr_list_init(_Backend* be, bulk_info* b) {
  rdbminfo* ri = be ? rdbm_info(be) : nullptr;
  if (!ri || !b || !b->unique_attrs) {
    MI_ERROR("unique_attr_list_init: Invalid parameter. rc = %d\n", 1);
    return 1;
  }
  if (!b->hdbc) {
    MI_ERROR("unique_attr_list_init: Connection handle (hdbc) is NULL.\n");
    return 1;
  }
  asyntaxinfo* info = attr_get_info(kPolicyType);
  if (!info || !info->asi_value_column || !info->asi_value_column->col_name) {
    MI_ERROR("unique_attr_list_init: Attribute information for %s can't be obtained. rc = %d\n", kPolicyType, 80);
    return 80;
  }
  const char* dot = info->asi_table_name ? strchr(info->asi_table_name, '.') : nullptr;
  if (!dot) {
    MI_ERROR("unique_attr_list_init: short table name could not be obtained\n");
    return 1;
  }
  int exists = 0;
  const int trc = rdbm_table_exists(ri, b->hdbc, dot + 1, &exists);
  if (!dbx_ok(trc)) return dbx_to_ldap(trc);
  if (!exists) return 0;
  const std::string table = mi_quoted(info->asi_table_name), column = mi_quoted(info->asi_value_column->col_name);
  if (table.empty() || column.empty()) return 1;
  char value[4001] = "";
  SQLINTEGER ind = 0;
  return mi_read_rows(
      b, "SELECT " + column + " FROM " + table + " FOR FETCH ONLY",
      [&](SQLHSTMT st) { return DBXBindCol(st, 1, SQL_C_CHAR, value, sizeof value, &ind); },
      [&]() {
        int rc = 0;
        // A value naming no type of the schema adds nothing.
        asyntaxinfo* named = ind >= 0 ? attr_get_info(value) : nullptr;
        if (named && named->asi_names && named->asi_names[0] &&
            !unique_attr_listed(b->unique_attrs->db, named->asi_names[0]) &&
            (rc = unique_attr_list_add(&b->unique_attrs->db, named->asi_names[0])) != 0)
          MI_ERROR("unique_attr_list_init: unique_attr_list_add() failed. rc = %d\n", rc);
        value[0] = 0;
        return rc;
      });
}

int mi_unique_policy_value(bulk_info* b, const char* ndn, const asyntaxinfo* info, const char* value, int vlen) {
  if (!b || !info || !policyDn(ndn) || !info->asi_names || !info->asi_names[0] ||
      strcasecmp(info->asi_names[0], kPolicyType) != 0)
    return 0;
  const std::string name(value ? value : "", static_cast<size_t>(vlen > 0 ? vlen : 0));
  asyntaxinfo* named = attr_get_info(name.c_str());
  if (!named || !named->asi_names || !named->asi_names[0]) {
    MI_ERROR("bulk_print_values:  Attribute information for %s can't be obtained.\n", name.c_str());
    return 80;
  }
  if (!b->unique_attrs) return 0;
  const char* canonical = named->asi_names[0];
  policyValues().push_back({ndn, canonical, name});
  if (unique_attr_listed(b->unique_attrs->db, canonical) || unique_attr_listed(b->unique_attrs->input, canonical))
    return 0;
  return unique_attr_list_add(&b->unique_attrs->input, canonical);
}

void CHECK_UAERROR(FILE* fp) {
  fputs("RC=$?  \n if [[ $RC -ne 0 ]] \n then  \necho $ATTR >> $UA_LOG\n\n fi   \n\n", fp);
}

int dropUnqiueConstraint(FILE* fp, asyntaxinfo* info) {
  if (!info || !fp) return 89;
  Names n;
  if (!namesOf(info, &n)) {
    MI_ERROR("massimport__dropUnique: no QX7 column to drop a unique constraint on.\n");
    return 80;
  }
  fprintf(fp, "\nATTR=%s\n", n.attr.c_str());
  fprintf(fp, "UA_LOG=%s\n", kDropLog);
  fprintf(fp, "qx7 %s\n", shellQuoted("ALTER TABLE " + n.table + " DROP CONSTRAINT " + n.constraint).c_str());
  CHECK_UAERROR(fp);
  // Until its add block has run, a failing load adds the constraint on the
  // way out.
  fprintf(fp, "UA_ATTR=%s\n", n.attr.c_str());
  fprintf(fp, "UA_READD=%s\n", shellQuoted(addStatement(n)).c_str());
  return 0;
}

int estUniqueConstraint(FILE* fp, asyntaxinfo* info, rdbminfo* ri, bulk_info* b) {
  Names n;
  if (!fp || !ri || !b || !namesOf(info, &n)) {
    MI_ERROR("massimport__dropUnique: no QX7 column to establish a unique constraint on.\n");
    return 80;
  }
  backendAttrStruct* state = find_backendAttrStruct(info, ri->dbname);
  if (!state || state->table_state != 1) {
    if (int rc = create_attr_table(info, ri, b->hdbc, SQL_COMMIT)) {
      PrintMessage(6, 1, 60, info->asi_names && info->asi_names[0] ? info->asi_names[0] : "");
      return rc;
    }
  }
  fprintf(fp, "\nATTR=%s\n", n.attr.c_str());
  fprintf(fp, "UA_LOG=%s\n", kAddLog);
  fprintf(fp, "qx7 %s\n", shellQuoted(addStatement(n)).c_str());
  CHECK_UAERROR(fp);
  fputs("UA_READD=\n", fp);
  return 0;
}

int estUniqueConstraints(FILE* fp, unique_attr_node* list, rdbminfo* ri, bulk_info* b) {
  for (unique_attr_node* u = list; u; u = u->next) {
    asyntaxinfo* info = u->name ? attr_get_info(u->name) : nullptr;
    if (!info) continue;
    if (int rc = estUniqueConstraint(fp, info, ri, b)) return rc;
  }
  return 0;
}

void unique_attr_lists_settle(bulk_info* b) {
  if (!b || !b->unique_attrs) return;
  unique_attr_lists* l = b->unique_attrs;
  while (unique_attr_node* n = l->input) {
    l->input = n->next;
    n->next = l->db;
    l->db = n;
  }
}

int mi_unregister_failed_unique(bulk_info* b) {
  if (!b || !b->be) return 1;
  // The value columns the script could not make unique.
  std::vector<std::string> failed;
  {
    FILE* fp = fopen((std::string(b->import_dir) + kAddLog).c_str(), "r");
    if (!fp) return 0;
    char line[401];
    while (fgets(line, sizeof line, fp)) {
      line[strcspn(line, "\n")] = 0;
      if (line[0]) failed.push_back(line);
    }
    fclose(fp);
  }
  // The types whose constraint failed, with the value text that names
  // them: the input's policy values, and the types the database's policy
  // already listed.
  std::vector<std::pair<std::string, std::string>> drop;
  auto failedType = [&](const char* type) {
    asyntaxinfo* info = attr_get_info(type);
    Names n;
    if (!info || !namesOf(info, &n)) return false;
    for (const std::string& f : failed)
      if (f == n.attr) return true;
    return false;
  };
  for (const PolicyValue& p : policyValues())
    if (failedType(p.type.c_str())) drop.push_back({p.type, p.value});
  for (unique_attr_node* u = b->unique_attrs ? b->unique_attrs->db : nullptr; u; u = u->next)
    if (u->name && failedType(u->name)) drop.push_back({u->name, u->name});
  int result = 0;
  for (const auto& [typeName, valueText] : drop) {
    for (const char* policy : {"CN=UNIQUEATTRIBUTES,CN=LOCALHOST", "CN=UNIQUEATTRIBUTES,CN=ORVPOLICIES"}) {
      // The policy entry loses the value through the store's own modify:
      // the type is then not listed as unique, as the store itself leaves
      // a type whose values it cannot make unique.
      std::string value = valueText;
      berval bv{static_cast<ber_len_t>(value.size()), value.data()};
      berval* vals[] = {&bv, nullptr};
      std::string type = kPolicyType;
      LDAPMod mod{};
      mod.mod_op = LDAP_MOD_DELETE | LDAP_MOD_BVALUES;
      mod.mod_type = type.data();
      mod.mod_bvalues = vals;
      std::string ndn = policy;
      Operation op;
      op.initialize();
      op.o_tag = OP_TAG_MODIFY;
      op.o_dn = strdup(b->be->be_root_dn ? b->be->be_root_dn : "");
      Connection conn;
      slapi_pblock* pb = slapi_pblock_new();
      int rc = 1;
      if (pb && slapi_pblock_set(pb, SLAPI_BACKEND, b->be) == 0 && slapi_pblock_set(pb, SLAPI_OPERATION, &op) == 0 &&
          slapi_pblock_set(pb, SLAPI_CONNECTION, &conn) == 0 &&
          slapi_pblock_set(pb, SLAPI_TARGET_DN, ndn.data()) == 0 && slapi_pblock_set(pb, SLAPI_MODIFY_MODS, &mod) == 0) {
        slapi_set_thread_backend(b->be);
        // The loader binds no modify slot: the store's own, by name.
        rc = rdbm_back_modify(pb);
      }
      if (pb) slapi_pblock_destroy(pb);
      // No such entry (32) or no such value (16): that policy did not list it.
      if (rc == 0) {
        MI_TRACE("massimport: %s is no longer listed as unique in %s\n", typeName.c_str(), policy);
      } else if (rc != 16 && rc != 32) {
        MI_ERROR("Error - the unique type %s cannot be taken from %s, rc=%d\n", typeName.c_str(), policy, rc);
        result = rc;
      }
    }
  }
  return result;
}
