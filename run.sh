#!/usr/bin/env bash
# ./run.sh <tool>   set up, build (Release) and start a tool
# ./run.sh test     set up, build and run the whole test suite
set -euo pipefail
cd "$(dirname "$0")"

# Tool name -> CMake target; a tool is listed once its target exists.
TOOLS=(flashdeck flashdeck-talk sealsmith probebench lanrig)

jobs=$(nproc 2>/dev/null || echo 2)
# Most tests wait on sockets and timers rather than compute: two per core keep the cores busy.
test_jobs=$((jobs * 2))

usage() {
  echo "usage: ./run.sh <tool> [args...] | ./run.sh test"
  if [ ${#TOOLS[@]} -eq 0 ]; then
    echo "No tool is built yet; './run.sh test' builds and tests the runtime."
  else
    echo "tools: ${TOOLS[*]}"
  fi
}

# Flashdeck embeds the public half of the package key. Without FLASHDECK_PACKAGE_KEY a
# local pair is made once, outside the tree; Sealsmith signs with its private half.
package_key() {
  if [ -n "${FLASHDECK_PACKAGE_KEY:-}" ]; then
    echo "$FLASHDECK_PACKAGE_KEY"
    return
  fi
  local dir="${MERVANE_PACKAGE_KEY_DIR:-$HOME/.local/share/mervane/package-key}"
  ./scripts/make-package-key.sh "$dir" >&2
  echo "$dir/rsa_public.key"
}

configure() {  # configure <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DFLASHDECK_PACKAGE_KEY="$(package_key)" "$@" >/dev/null
}

# stage <name> <command...>: runs one stage and prints its duration, for the CI log.
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "== stage $name: $((SECONDS - start)) s"
}

run_tests() {
  stage "ASan build" asan_build
  stage "ASan tests" env ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir build/test -j "$test_jobs" --output-on-failure

  # Every test that drives no window again under ThreadSanitizer.
  stage "TSan build" tsan_build
  stage "TSan tests" env TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir build/tsan -j "$test_jobs" --output-on-failure

  stage "fuzz build" fuzz_build
  stage "fuzz smoke runs" fuzz_smoke
  echo "== total: $SECONDS s"
}

asan_build() {
  configure build/test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DMERVANE_BUILD_TESTS=ON -DMERVANE_BUILD_BENCH=ON -DMERVANE_SANITIZE=address
  cmake --build build/test -j "$jobs"
}

tsan_build() {
  configure build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" \
    -DMERVANE_BUILD_TESTS=ON -DMERVANE_SANITIZE=thread -DMERVANE_COMPONENTS=all
  cmake --build build/tsan -j "$jobs" --target mervane_tests
}

fuzz_build() {
  CC=clang CXX=clang++ cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
  cmake --build build/fuzz -j "$jobs"
}

# A bounded libFuzzer run of each target over its seed corpus (clang only): the TLX/1.0
# stream, parser and writer, the control sessions' and links' request handling, the XML
# reader and writer, the parity code's receive side and the WAV reader. Each run is one
# process for 30 s, so as many run at once as there are cores.
fuzz_smoke() {
  local runs=(
    "tlx_stream_fuzzer tlx.dict tlx_stream"
    "tlx_session_fuzzer tlx.dict tlx_session"
    "xml_parse_fuzzer xml.dict xml_parse"
    "fec_receive_fuzzer fec.dict fec_receive"
    # An allocation sized from a WAV header field fails the run.
    "wave_reader_fuzzer wav.dict wave_reader -malloc_limit_mb=64 -max_len=1048576"
    "memory_image_fuzzer mpeg.dict memory_image"
  )
  local i run pid pids failed=0
  for ((i = 0; i < ${#runs[@]}; i += jobs)); do
    pids=()
    for run in "${runs[@]:i:jobs}"; do
      # shellcheck disable=SC2086  # each entry is a target, its dictionary, seeds, options
      fuzz_run $run &
      pids+=($!)
    done
    for pid in "${pids[@]}"; do
      wait "$pid" || failed=1
    done
  done
  return "$failed"
}

fuzz_run() {  # fuzz_run <target> <dictionary> <seed corpus> [libFuzzer options...]
  local target=$1 dict=$2 seeds=$3 corpus
  shift 3
  corpus=$(mktemp -d)
  "build/fuzz/$target" -max_total_time=30 -dict="fuzz/$dict" "$@" \
    -artifact_prefix=build/fuzz/ "$corpus" "fuzz/corpus/$seeds" 2>"build/fuzz/$target.log" \
    || { tail -40 "build/fuzz/$target.log"; rm -rf "$corpus"; return 1; }
  rm -rf "$corpus"
  echo "fuzz smoke run of $target: no crash in 30 s"
}

run_tool() {
  local tool=$1; shift
  local known=""
  for t in "${TOOLS[@]}"; do [ "$t" = "$tool" ] && known=1; done
  if [ -z "$known" ]; then usage; exit 2; fi
  configure build/release -DCMAKE_BUILD_TYPE=Release
  cmake --build build/release -j "$jobs" --target "$tool"
  cd build/release/bin
  exec "./$tool" "$@"
}

if [ $# -lt 1 ]; then usage; exit 2; fi
case "$1" in
  test) stage "set-up" ./scripts/setup.sh; run_tests ;;
  *) ./scripts/setup.sh; run_tool "$@" ;;
esac
