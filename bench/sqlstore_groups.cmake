# The store's nested-group closure upkeep in a tree of 1,000 groups and
# 10,000 member groups against bare writes of the same rows (ratio
# printed); the benchmark makes its own database.
wev_bench(sqlstore_groups_bench SOURCES ${PROJECT_SOURCE_DIR}/store/update/bench/nested_group_bench.cpp
          LIBS sqlstore_static wev_testsupport)
