# Password and key library: key derivation, masking, bind verification.
wev_bench(secutil_bench SOURCES ${PROJECT_SOURCE_DIR}/security/bench/secutil_bench.cpp
          LIBS libsecutil)
target_compile_definitions(secutil_bench PRIVATE WEV_BENCH_LIB_DIR="${PROJECT_BINARY_DIR}/lib")
add_dependencies(secutil_bench libvkt7krxs)
