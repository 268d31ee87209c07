# Text services: the tis_printf engine against the C library's printf.
wev_bench(textsvc_print_bench
  SOURCES ${PROJECT_SOURCE_DIR}/textsvc/bench/print_bench.cpp
  LIBS libtextsvc)
