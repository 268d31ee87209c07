# The load utility against PostgreSQL's own COPY FROM of the same rows,
# without and with LOBs; the benchmark uses the shared private cluster.
wev_bench(qx7admin_bench SOURCES ${PROJECT_SOURCE_DIR}/platform/qx7/admin/bench/load_bench.cpp
          LIBS qx7admin_clp qx7_test_env PkgConfig::LIBPQ)
