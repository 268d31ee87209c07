# The store's filter resolution: an indexed equality filter over 100,000
# entries, cold and from the attribute cache against one prepared SELECT,
# from the filter cache against a hash map (ratios printed), and the
# attribute cache's memory per value; the benchmark makes its own
# database.
wev_bench(sqlstore_filters_bench SOURCES ${PROJECT_SOURCE_DIR}/store/search/bench/filter_bench.cpp
          LIBS sqlstore_static wev_testsupport)
target_compile_definitions(sqlstore_filters_bench PRIVATE WEV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
