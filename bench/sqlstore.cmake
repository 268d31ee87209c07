# The store's connection pool: check-out and check-in by ten threads
# against a bare mutex-and-condition pool (the ratio is printed).
wev_bench(sqlstore_pool_bench SOURCES ${PROJECT_SOURCE_DIR}/store/core/bench/pool_bench.cpp LIBS sqlstore_static)
