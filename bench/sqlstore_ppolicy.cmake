# A successful bind's password-policy hooks against one bare prepared
# SELECT of a state table (ratio printed); the benchmark makes its own
# database on the PostgreSQL cluster.
wev_bench(sqlstore_ppolicy_bench SOURCES ${PROJECT_SOURCE_DIR}/store/access/bench/ppolicy_bench.cpp
          LIBS sqlstore_static wev_testsupport wev_schema_files)
