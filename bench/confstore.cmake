# The configuration back end over the wire (orvslapd in configuration-only
# mode) against slapd's back_ldif on the same entries: modify and base
# search on files of 100 and 2,000 entries.
wev_bench(confstore_bench
  SOURCES ${PROJECT_SOURCE_DIR}/configstore/bench/confstore_bench.cpp
  LIBS libdirclient wev_testsupport wev_schema_files)
target_compile_definitions(confstore_bench PRIVATE
  WEV_SLAPD_PLAIN_PROGRAM="$<TARGET_FILE:orvslapd>"
  WEV_SLAPDTESTBE_PATH="$<TARGET_FILE:libslapdtestbe>"
  WEV_SLAPD_RUN_PATH="${WEV_RDBM_CLIENT_DIR}:${PROJECT_BINARY_DIR}/lib")
add_dependencies(confstore_bench orvslapd libslapdtestbe libconfstore)
