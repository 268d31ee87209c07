# splitsetup on 1,000,000 entries against an awk split of the same file in
# the same run, with the splitter's peak resident size.
wev_bench(splitsetup_bench SOURCES ${PROJECT_SOURCE_DIR}/splitsetup/bench/split_bench.cpp LIBS wev_testsupport)
target_compile_definitions(splitsetup_bench PRIVATE WEV_SPLITSETUP_PROGRAM="$<TARGET_FILE:splitsetup>")
add_dependencies(splitsetup_bench splitsetup)
