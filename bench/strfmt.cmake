# Formatting engine against the platform's snprintf on a typical debug line.
wev_bench(strfmt_bench
  SOURCES ${PROJECT_SOURCE_DIR}/support/bench/strfmt_bench.cpp
  LIBS libstrfmt)
