# Shared by the scripts: install what is missing, build, run the suite, fuzz.
# shellcheck shell=bash

QUORVAN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUORVAN_PACKAGES=(
  g++ cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libudev-dev
  qt6-base-dev libgl-dev
  fonts-liberation2 fonts-dejavu-core fonts-nanum
  clang libclang-rt-14-dev lld
  dpkg-dev file
  lintian desktop-file-utils appstream groff-base
  # sz, which bench/link_gaps_bench runs beside quorvan-cli
  lrzsz
)
# What the Windows build and its tests need besides (scripts/test --windows):
# the mingw-w64 cross compiler with std::thread, wine to run the programs,
# and GoogleTest's sources to build it for Windows; a display of its own
# (xvfb-run, which needs xauth) for the window's tests.
QUORVAN_WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix wine wine64 googletest
  xvfb xauth
)

quorvan_install_missing() {
  local missing=()
  local pkg
  for pkg in "${QUORVAN_PACKAGES[@]}" "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
}

# Compiles go through ccache when it is there. Its cache is the user's
# (~/.cache/ccache, or CCACHE_DIR), so it outlives a clone and serves every
# clone on the machine: paths under the clone's parent folder are hashed
# relative to the build folder (base_dir), and the build folder's own path is
# left out of the hash (so debug info may name the folder of the clone that
# filled the cache). Nothing in the code relies on __FILE__ being absolute.
quorvan_ccache_setup() {
  command -v ccache >/dev/null || return 0
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$QUORVAN_ROOT")}"
  export CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_mtime,include_file_ctime}"
}

# quorvan_configure BUILD_DIR [cmake options...]: Ninja, and ccache when it is there.
quorvan_configure() {
  local dir=$1
  shift
  local launcher=()
  if command -v ccache >/dev/null; then
    quorvan_ccache_setup
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$QUORVAN_ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

# quorvan_build BUILD_DIR [cmake options...]
quorvan_build() {
  local dir=$1
  shift
  quorvan_configure "$dir" "$@"
  cmake --build "$dir" -j "$(nproc)"
}

# quorvan_build_targets BUILD_DIR TARGETS...: only those targets (and what
# they link), in a build folder configured as quorvan_build does, so that
# a later full build of the same folder reuses them.
quorvan_build_targets() {
  local dir=$1
  shift
  quorvan_configure "$dir"
  cmake --build "$dir" -j "$(nproc)" --target "$@"
}

# How many tests run at once. Most tests spend their time waiting on a
# pseudo-terminal, a clock or wine (the suites keep the cores a quarter to a
# half busy at this count), so three run per core; the long ones start first
# (their COST in tests/CMakeLists.txt).
quorvan_test_slots() {
  echo $(($(nproc) * 3))
}

# quorvan_ctest BUILD_DIR: the whole suite, in parallel.
quorvan_ctest() {
  (cd "$1" && ctest --output-on-failure -j "$(quorvan_test_slots)")
}

# quorvan_sanitizer KIND: sets sanitized_dir and sanitized_flags for KIND
# (address: ASan+UBSan in build-asan; thread: TSan in build-tsan).
quorvan_sanitizer() {
  case "$1" in
    address) sanitized_dir="$QUORVAN_ROOT/build-asan"; sanitized_flags="address,undefined" ;;
    thread) sanitized_dir="$QUORVAN_ROOT/build-tsan"; sanitized_flags="thread" ;;
    *) echo "unknown sanitizer: $1 (address or thread)" >&2; return 1 ;;
  esac
}

# quorvan_sanitized_build KIND: builds build-asan (KIND address: ASan+UBSan)
# or build-tsan (KIND thread).
quorvan_sanitized_build() {
  local sanitized_dir sanitized_flags
  quorvan_sanitizer "$1" || return 1
  echo "== build under -fsanitize=$sanitized_flags ($sanitized_dir)"
  quorvan_build "$sanitized_dir" -DQUORVAN_SANITIZE="$sanitized_flags" -DQUORVAN_BENCH=OFF
}

# quorvan_sanitized_suite KIND: builds build-asan (KIND address: ASan+UBSan)
# or build-tsan (KIND thread) and runs the whole suite there. Findings of
# every process, the simulator and the command-line tool started by a test
# included, go to files; any such file fails the run, whatever the test's
# own verdict was.
quorvan_sanitized_suite() {
  local sanitized_dir sanitized_flags
  quorvan_sanitizer "$1" || return 1
  quorvan_sanitized_build "$1" || return 1
  local dir=$sanitized_dir
  echo "== suite under -fsanitize=$sanitized_flags ($dir)"
  local logs="$dir/sanitizer-logs"
  rm -rf "$logs"
  mkdir -p "$logs"
  local suppressions="$QUORVAN_ROOT/scripts/sanitizer"
  local status=0
  ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1" \
  TSAN_OPTIONS="log_path=$logs/tsan:suppressions=$suppressions/tsan.supp:second_deadlock_stack=1:halt_on_error=1" \
    quorvan_ctest "$dir" || status=$?
  if compgen -G "$logs/*" >/dev/null; then
    echo "== sanitizer findings ($logs):"
    cat "$logs"/*
    status=1
  fi
  return $status
}

# quorvan_windows_suite: cross-builds build-win with mingw-w64 and runs its
# tests under wine in build-win/wineprefix (made when missing, headless).
# The serial port tests talk to quorvan-sim built for this machine (build/).
quorvan_windows_suite() {
  local native="$QUORVAN_ROOT/build" dir="$QUORVAN_ROOT/build-win"
  echo "== Windows build ($dir), tests under wine"
  local wine_run=("$QUORVAN_ROOT/scripts/wine-run" --prefix "$dir/wineprefix")
  # The two prefixes the tests use (the window tests' one is made by
  # tests/windows/on_display.sh otherwise) are made while the build runs:
  # making a prefix is mostly waiting, a quarter of a core for 15 s.
  mkdir -p "$dir"
  local display_prefix="$dir/wineprefix-display"
  "${wine_run[@]}" --prepare >/dev/null 2>&1 &
  local making_prefix=$!
  { "$QUORVAN_ROOT/scripts/wine-run" --prefix "$display_prefix" --prepare --unmanaged &&
      "$QUORVAN_ROOT/scripts/wine-run" --prefix "$display_prefix" --stop; } >/dev/null 2>&1 &
  local making_display_prefix=$!
  local status=0
  quorvan_build_targets "$native" quorvan-sim quorvan-cli || status=$?
  if [ $status -eq 0 ]; then
    quorvan_build "$dir" -DCMAKE_TOOLCHAIN_FILE="$QUORVAN_ROOT/cmake/mingw-w64-x86_64.cmake" \
      -DQUORVAN_NATIVE_SIM="$native/bin/quorvan-sim" -DQUORVAN_NATIVE_CLI="$native/bin/quorvan-cli" || status=$?
  fi
  # Made or not, the tests make what is missing; a failure shows there.
  wait "$making_prefix" "$making_display_prefix" || true
  [ $status -eq 0 ] || return $status
  # A fresh server for the tests: the one that made the prefix may be at the
  # end of its linger time by now, and a program that meets a server on its
  # way out fails at once.
  "${wine_run[@]}" --stop
  "${wine_run[@]}" --prepare
  (cd "$dir" && ctest --output-on-failure -j "$(quorvan_test_slots)" -L windows) || status=$?
  # The prefix's wine server would linger a while; this run is done with it.
  "${wine_run[@]}" --stop
  return $status
}

# quorvan_fuzz_build: builds the libFuzzer targets in build-fuzz with clang.
quorvan_fuzz_build() {
  local dir="$QUORVAN_ROOT/build-fuzz"
  quorvan_configure "$dir" -DCMAKE_CXX_COMPILER=clang++ -DQUORVAN_FUZZ=ON \
    -DQUORVAN_GUI=OFF -DQUORVAN_TESTS=OFF -DQUORVAN_BENCH=OFF
  cmake --build "$dir" -j "$(nproc)" --target fuzzers
}

# quorvan_fuzz_targets: the names of the fuzz targets (fuzz/<name>_fuzz.cpp).
quorvan_fuzz_targets() {
  local source
  for source in "$QUORVAN_ROOT"/fuzz/*_fuzz.cpp; do
    source=${source##*/}
    echo "${source%_fuzz.cpp}"
  done
}

# quorvan_fuzz_run TARGET SECONDS: runs one target from its seed corpus (new
# inputs go to build-fuzz/corpus/TARGET, a crash to build-fuzz/crashes/) and
# prints its speed. Fails on a crash, a leak or a timeout.
quorvan_fuzz_run() {
  local target=$1 seconds=$2
  local dir="$QUORVAN_ROOT/build-fuzz"
  local work="$dir/corpus/$target" crashes="$dir/crashes" log="$dir/fuzz-$target.log"
  mkdir -p "$work" "$crashes"
  local status=0
  "$dir/bin/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$crashes/$target-" "$work" "$QUORVAN_ROOT/fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  local runs speed
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  if [ $status -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz $target: FAILED (log $log, reproducer in $crashes/)"
    return 1
  fi
  echo "fuzz $target: ${runs:-?} executions in ${seconds} s, ${speed:-?} exec/s"
}
