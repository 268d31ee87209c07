# Project-wide build rules: warnings, symbol visibility, sanitizers, and the
# helpers every subsystem uses to declare its deliverables and tests.

add_compile_options(-Wall -Wextra)
# Only what a library marks with WEV_EXPORT leaves it.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

if(WEV_FUZZ)
  # Everything a fuzz target links is instrumented for coverage and checked
  # by the sanitizers; only the targets themselves link the fuzzer driver.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(wev_fuzz_all)
endif()

if(WEV_SANITIZE STREQUAL "thread")
  # Data races between the threads of a process (the front end's I/O
  # thread, workers and host thread; the store's pool).
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(WEV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# How much longer a test waits for what it waits on in this build: the
# sanitizers slow every process several times over (ThreadSanitizer most).
# The one place the factor is set; every test gets it as
# WEV_TEST_TIME_SCALE (tests/support/test_util.h timeScale(), and the
# scripts the tests run read the same variable).
# WEV_TEST_MEMORY_SCALE likewise for bounds on a process's memory: the
# thread sanitizer's shadow grows with every page the process touches.
if(WEV_SANITIZE STREQUAL "thread")
  set(WEV_TEST_TIME_SCALE 6)
  set(WEV_TEST_MEMORY_SCALE 4)
elseif(WEV_SANITIZE OR WEV_FUZZ)
  set(WEV_TEST_TIME_SCALE 3)
  set(WEV_TEST_MEMORY_SCALE 2)
else()
  set(WEV_TEST_TIME_SCALE 1)
  set(WEV_TEST_MEMORY_SCALE 1)
endif()

# Every subsystem includes another's headers by path from the project root
# ("support/include/debuglog.h"); the project-wide headers sit in include/.
include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)

set(WEV_EXPORT_CHECK ${PROJECT_SOURCE_DIR}/cmake/check_exports.sh)

# wev_shared_library(<name> SOURCES ... [LIBS ...] [EXPORTS <file>])
# A deliverable shared library under its deliverable name
# (the target "libfoo" produces "libfoo.so"). EXPORTS names a file of
# extended regular expressions, one per line, that every exported dynamic
# symbol must match; a test checks it, so nothing internal leaks out.
function(wev_shared_library name)
  cmake_parse_arguments(A "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_compile_definitions(${name} PRIVATE WEV_BUILDING_LIBRARY)
  if(A_LIBS)
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  endif()
  # A library names every library it needs. (Not in the fuzz build: clang
  # keeps the sanitizer runtime out of shared objects, so their references
  # to it are resolved by the fuzz program.)
  if(NOT WEV_FUZZ)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  if(A_EXPORTS)
    add_test(NAME ${name}.exports
             COMMAND ${WEV_EXPORT_CHECK} $<TARGET_FILE:${name}>
                     ${CMAKE_CURRENT_SOURCE_DIR}/${A_EXPORTS})
  endif()
endfunction()

# wev_plugin(<name> SOURCES ... [LIBS ...] [EXPORTS <file>])
# A library loaded by name with dlopen (back ends, plug-ins, kits).
function(wev_plugin name)
  cmake_parse_arguments(A "" "EXPORTS" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_compile_definitions(${name} PRIVATE WEV_BUILDING_LIBRARY)
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
  if(A_EXPORTS)
    add_test(NAME ${name}.exports
             COMMAND ${WEV_EXPORT_CHECK} $<TARGET_FILE:${name}>
                     ${CMAKE_CURRENT_SOURCE_DIR}/${A_EXPORTS})
  endif()
endfunction()

# wev_program(<name> SOURCES ... [LIBS ...])
function(wev_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if(A_LIBS)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
  endif()
endfunction()

# wev_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [PROPERTIES ...])
# A GoogleTest program; each test case becomes one CTest test, discovered
# when ctest runs (not at build time), so the sanitizer build needs no
# extra step. Tests run with the build's lib/ and bin/ folders known to them.
# PROPERTIES are further CTest properties for every case (for example
# FIXTURES_REQUIRED of a shared fixture such as the PostgreSQL cluster).
function(wev_gtest name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # gtest_discover_tests hands PROPERTIES through several list expansions
  # and a generated script; this separator survives them as one ";".
  set(sep "\\\\\\\\\\\\\\\\;")
  set(props ENVIRONMENT "WEV_BUILD_LIB=${PROJECT_BINARY_DIR}/lib${sep}WEV_BUILD_BIN=${PROJECT_BINARY_DIR}/bin${sep}WEV_SOURCE_DIR=${PROJECT_SOURCE_DIR}${sep}WEV_TEST_TIME_SCALE=${WEV_TEST_TIME_SCALE}${sep}WEV_TEST_MEMORY_SCALE=${WEV_TEST_MEMORY_SCALE}")
  # Each test is labelled with its program too, so that a run can pick the
  # tests of some programs (test.sh's ThreadSanitizer build).
  set(labels ${name} ${A_LABELS})
  string(REPLACE ";" "${sep}" labels "${labels}")
  list(APPEND props LABELS "${labels}")
  if(A_PROPERTIES)
    list(APPEND props ${A_PROPERTIES})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60
                       PROPERTIES ${props})
endfunction()

# wev_instance_script_test(<target>): a test that brings up instances with
# scripts/instance.py: the script and the build named to it
# (WEV_INSTANCE_SCRIPT, WEV_BUILD_DIR), the build tree laid out as the
# installation the script's instance tools work from, and in the sanitizer
# build WEV_ASAN_RUNTIME, what the script's interpreter preloads: the
# sanitizer's runtime first, then the C++ runtime and libcrypt, whose
# exceptions and password checks (the tools', in the interpreter) the
# sanitizer passes on only when they are there from the start.
function(wev_instance_script_test target)
  target_compile_definitions(${target} PRIVATE WEV_BUILD_DIR="${PROJECT_BINARY_DIR}"
                             WEV_INSTANCE_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/instance.py")
  add_dependencies(${target} wev_install_layout libcmdtools libinstance libldifconf libsecutil libossupport)
  if(WEV_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so OUTPUT_VARIABLE asan_runtime
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.so.6 OUTPUT_VARIABLE cxx_runtime
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    target_compile_definitions(${target} PRIVATE
                               WEV_ASAN_RUNTIME="${asan_runtime}:${cxx_runtime}:libcrypt.so.1")
  endif()
endfunction()

# wev_slapd_test(<target> SOURCES ... [LIBS ...] [PROPERTIES ...]): a test
# that runs the two builds of the server program (server/slapd) with the
# test back end, the replication library and the crypto kit at hand.
# WEV_SLAPD_TEST_LIBDIR is the folder of the build's plug-ins. Defined here
# because the plug-ins' and tools' tests use it from folders CMake reads
# before server/ (the targets it names are resolved at generate time).
function(wev_slapd_test target)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  wev_gtest(${target} SOURCES ${A_SOURCES} LIBS wev_testsupport libldifconf libdirclient wev_schema_files ${A_LIBS}
            PROPERTIES ${A_PROPERTIES})
  target_compile_definitions(${target} PRIVATE
    WEV_SLAPD_PROGRAM="$<TARGET_FILE:orvslapd_probe>"
    WEV_SLAPD_PLAIN_PROGRAM="$<TARGET_FILE:orvslapd>"
    WEV_SLAPDTESTBE_PATH="$<TARGET_FILE:libslapdtestbe>"
    WEV_SLAPD_TEST_LIBDIR="${PROJECT_BINARY_DIR}/lib"
    WEV_REPLICA_PATH="$<TARGET_FILE:libreplica>"
    WEV_SLAPD_RUN_PATH="${WEV_RDBM_CLIENT_DIR}:${PROJECT_BINARY_DIR}/lib")
  add_dependencies(${target} orvslapd orvslapd_probe libslapdtestbe libreplica libconfstore
                   libsasldefault libsasldigest)
endfunction()

# wev_fuzz(<name> SOURCES ... [LIBS ...] [SEEDS <dir>])
# A libFuzzer target (LLVMFuzzerTestOneInput), built only in the fuzz build
# (clang, -DWEV_FUZZ=ON, scripts/fuzz.sh) into <build>/fuzz/. SEEDS is a
# folder of sample inputs the run starts from.
function(wev_fuzz name)
  if(NOT WEV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  if(A_SEEDS)
    file(WRITE ${PROJECT_BINARY_DIR}/fuzz/${name}.seeds ${CMAKE_CURRENT_SOURCE_DIR}/${A_SEEDS})
  endif()
  add_dependencies(wev_fuzz_all ${name})
endfunction()
