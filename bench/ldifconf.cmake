# Configuration model and schema reader: growth of DN parsing, file loading
# and name lists with their input (1x, 10x, 100x).
wev_bench(ldifconf_growth_bench
  SOURCES ${PROJECT_SOURCE_DIR}/config/bench/growth_bench.cpp
  LIBS ldifconf_static libschemaparse wev_testsupport)
