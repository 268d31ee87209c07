# The store's DN cache: the cost of a hit, alone and with 16 threads,
# against a shared ordered map (the ratio is printed).
wev_bench(sqlstore_dncache_bench SOURCES ${PROJECT_SOURCE_DIR}/store/search/bench/dn_cache_bench.cpp LIBS sqlstore_static)
