# Trace facility: a trace point with tracing off, records per second with
# tracing on against write(2) of the same bytes.
wev_bench(trace_bench SOURCES ${PROJECT_SOURCE_DIR}/trace/bench/trace_bench.cpp LIBS libtracebuf)
if(TARGET libtraceapi)
  target_link_libraries(trace_bench PRIVATE libtraceapi)
  target_compile_definitions(trace_bench PRIVATE WEV_BENCH_HAVE_TRACEAPI)
endif()
