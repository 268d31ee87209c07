// search_env.h - the shipped schema loaded into the host's schema facility
// with the table schema of a test.
#ifndef WEV_STORE_SEARCH_TESTS_SEARCH_ENV_H
#define WEV_STORE_SEARCH_TESTS_SEARCH_ENV_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/host/include/ldcf_api.h"

namespace searchtest {

inline void loadSchema(const char* tableSchema) {
  const char* src = getenv("WEV_SOURCE_DIR");
  std::string dir = std::string(src ? src : ".") + "/share/schema/";
  ASSERT_EQ(0, ldcf_api_schema_init());
  for (const char* f : {"V3.config.at", "V3.config.oc", "V3.orv.at", "V3.orv.oc", "V3.system.at", "V3.system.oc",
                        "V3.user.at", "V3.user.oc", "V3.modifiedschema"})
    ASSERT_EQ(0, ldcf_api_schema_parse((dir + f).c_str())) << f;
  ldcf_api_set_table_schema(tableSchema);
  ASSERT_EQ(0, ldcf_api_schema_complete());
  ASSERT_EQ(0, ldcf_api_schema_complete_db_names());
}

}  // namespace searchtest

#endif
