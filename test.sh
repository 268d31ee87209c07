#!/bin/sh
# test.sh - install dependencies, build, and run every test twice: once in
# the normal build, once under AddressSanitizer and UndefinedBehaviorSanitizer;
# then the front end's, the store's and the proxy pipeline's tests under
# ThreadSanitizer.
set -eu
cd "$(dirname "$0")"
./scripts/deps.sh
JOBS=$(nproc)
ROOT=$(pwd)
# The tests' temporary folders go in one folder of this run, removed when
# every test passed (a failed test keeps its folder there to be looked at),
# so that runs do not fill /tmp. It is what /tmp is to the programs the
# tests start (servers that run as an instance's owner make their scratch
# files under $TMPDIR).
TESTTMP=$(mktemp -d /tmp/wev-tests.XXXXXX)
chmod 1777 "$TESTTMP"
export TMPDIR="$TESTTMP"
# A run that fails or is interrupted stops the shared PostgreSQL clusters
# its test trees started (CTest runs their stop only when it gets there).
stop_clusters() {
  for facts in build*/tests/pg_cluster.facts; do
    [ -f "$facts" ] && "${facts%/tests/pg_cluster.facts}/bin/wev_pg_cluster_ctl" stop "$facts" >/dev/null 2>&1
  done
  return 0
}
trap stop_clusters EXIT
trap 'exit 130' INT TERM

build() {
  dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# CTest counts a skipped test as passed: a skip is allowed only when a peer
# is absent and the skip says which (tests/support/peer_skip.h), so the
# results are checked for any other.
run_tests() {
  dir=$1; shift
  (cd "$dir" && "$@" --output-junit "$ROOT/$dir/ctest-junit.xml" \
     --test-output-size-passed 1000000)
  python3 scripts/check_skips.py "$ROOT/$dir/ctest-junit.xml"
}

build build
run_tests build ctest -j "$JOBS" --output-on-failure --timeout 600

build build-asan -DWEV_SANITIZE=ON -DWEV_BENCH=OFF
run_tests build-asan env ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
   LSAN_OPTIONS=suppressions=$ROOT/tests/lsan.supp \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   ctest -j "$JOBS" --output-on-failure --timeout 900
# Tests once more under ThreadSanitizer, where threads are where races
# live: the front end's (listener's I/O thread, workers, host and TLS
# threads), the store's (pool and caches), the proxy pipeline's (queue,
# sender, timer, thread base, connections and result threads) and the
# administration daemon's (accept thread, connection handlers, workers),
# and the replication agent's connection to a consumer and its threads
# (agent, senders and receivers of several connections).
# Only those programs are built, and only their tests run (each test is
# labelled with its program).
# One program a line, so that additions merge cleanly.
TSAN_TESTS="
frontend_test
store_core_test
store_search_test
store_searchop_test
store_update_ops_test
store_update_txn_test
store_access_test
ldap_queue_test
proxy_pipeline_test
admind_engine_test
admind_clients_test
proxy_wire_test
replica_consumer_test
replica_agent_test
replica_status_entry_test
"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEV_SANITIZE=thread -DWEV_BENCH=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build build-tsan -j "$JOBS" --target $TSAN_TESTS wev_pg_cluster_ctl
run_tests build-tsan env TSAN_OPTIONS=halt_on_error=0:exitcode=66 \
   ctest -j "$JOBS" -L "^($(echo $TSAN_TESTS | tr ' ' '|'))\$" --output-on-failure --timeout 900
# Each fuzz target runs briefly against its decoder (clang, libFuzzer).
FUZZ_SECONDS=${FUZZ_SECONDS:-15} ./scripts/fuzz.sh
# Every test stops what it started: nothing of the tests runs on.
python3 scripts/check_leftovers.py $$ "$ROOT" "$TESTTMP"
rm -rf "$TESTTMP"
echo "test.sh: all tests passed"
