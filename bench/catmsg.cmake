# Catalog messages: look-up and printing against the C library's catgets
# and fprintf.
wev_bench(catmsg_bench
  SOURCES ${PROJECT_SOURCE_DIR}/support/catmsg/bench/catmsg_bench.cpp
  LIBS libcatmsg)
target_compile_definitions(catmsg_bench PRIVATE
  CATMSG_BENCH_TISDIR="${PROJECT_BINARY_DIR}/share/tis"
  CATMSG_BENCH_CATALOGS="${CATMSG_CATALOG_DIR}")
add_dependencies(catmsg_bench catmsg_catalogs textsvc_tables)
