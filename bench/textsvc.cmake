# Text services: the table converters against the C library's iconv.
wev_bench(textsvc_bench
  SOURCES ${PROJECT_SOURCE_DIR}/textsvc/bench/convert_bench.cpp
  LIBS libtextsvc)
target_compile_definitions(textsvc_bench PRIVATE TEXTSVC_BENCH_TISDIR="${TEXTSVC_TISDIR}")
add_dependencies(textsvc_bench textsvc_tables)
