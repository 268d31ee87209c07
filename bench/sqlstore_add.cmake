# Adds per second through the store's add slot, one and eight threads,
# against bare entry-row writes on the same database (ratio printed).
wev_bench(sqlstore_add_bench SOURCES ${PROJECT_SOURCE_DIR}/store/update/bench/add_bench.cpp
          LIBS sqlstore_static wev_testsupport libplugapi libsrvutil libsecutil libqx7 wev_schema_files GTest::gtest
               ${CMAKE_DL_LIBS})
add_dependencies(sqlstore_add_bench libsqlstore textsvc_tables libvkt7krxs)
# The store is loaded as a plug-in by path: the build's own one, wherever
# the program is started from (WEV_BUILD_LIB still overrides it).
target_compile_definitions(sqlstore_add_bench PRIVATE WEV_BENCH_LIB_DIR="${PROJECT_BINARY_DIR}/lib")
