# Sourced by scripts/test, scripts/demo and scripts/fuzz: builds that keep
# their whole log, and the flags every plain build shares.
#
# Logs go to out/logs/ (LOGS): <folder>-configure.log and <folder>-build.log
# for every build folder, whatever the build's outcome.

ROOT=${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
LOGS=${LOGS:-$ROOT/out/logs}
JOBS=${JOBS:-$(nproc)}

# The plain build in build/: the demo and the tests configure it alike, so
# neither rebuilds what the other built.
PLAIN_BUILD_FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DUPD_WERROR=ON)

# A number of seconds as "1m05s".
format_seconds() {
  local s=$1
  if [ "$s" -ge 60 ]; then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

# The lines of LOG that tell what went wrong: the step that failed, the first
# error with the lines around it, then the end of the log, and where the
# whole log is.
show_failure() {
  local log=$1 first failed from last
  first=$(grep -n -m1 -E '(fatal )?error:|undefined reference to|CMake Error|ld returned' "$log" | cut -d: -f1 || true)
  failed=$(grep -n -E '^FAILED: ' "$log" | cut -d: -f1 | awk -v n="${first:-0}" 'n == 0 || $1 < n' | tail -n 1 || true)
  [ -n "$first" ] || first=$failed
  last=$(wc -l <"$log")
  if [ -n "$first" ]; then
    echo "--- the first error ($log, line $first):"
    from=$((first > 4 ? first - 4 : 1))
    if [ -n "$failed" ]; then
      sed -n "${failed}p" "$log"
      # The line after FAILED is the whole command line: left out.
      [ $from -gt $((failed + 1)) ] || from=$((failed + 2))
    fi
    sed -n "$from,$((first + 15))p" "$log"
  fi
  if [ -z "$first" ] || [ "$last" -gt $((first + 15)) ]; then
    echo "--- the end of the log:"
    tail -n 5 "$log"
  fi
  echo "--- the whole log: $log"
}

# The steps ninja ran, from a build log ("0" when there was nothing to do).
build_steps() {
  grep -c -E '^\[[1-9][0-9]*/[0-9]+\] ' "$1" || true
}

# build DIR [CMAKE_ARGS...] [-- TARGETS...]
# Configures DIR with Ninja and builds the targets (all when none are
# given). Prints one line on success; on failure the error and the log.
build() {
  local dir=$1
  shift
  local args=() targets=() t
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    args+=("$1")
    shift
  done
  [ $# -gt 0 ] && shift
  for t in "$@"; do targets+=(--target "$t"); done
  local name
  name=$(basename "$dir")
  local configure_log="$LOGS/$name-configure.log" build_log="$LOGS/$name-build.log"
  mkdir -p "$LOGS"
  if ! cmake -S "$ROOT" -B "$dir" -G Ninja "${args[@]}" >"$configure_log" 2>&1; then
    echo "$name: configuring FAILED"
    show_failure "$configure_log"
    return 1
  fi
  if ! cmake --build "$dir" -j "$JOBS" "${targets[@]}" >"$build_log" 2>&1; then
    echo "$name: build FAILED"
    show_failure "$build_log"
    return 1
  fi
  echo "$name: built, $(build_steps "$build_log") steps (log: $build_log)"
}

# The Windows cross-build (scripts/build-windows and the Windows phase of
# scripts/test configure it alike).
WINDOWS_BUILD_FLAGS=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DUPD_WERROR=ON)

# check_static_pe DIR
# Every .exe under DIR must be a PE32+ image that names no DLL of the
# compiler's runtime (libstdc++, libgcc, libwinpthread): linked statically.
check_static_pe() {
  local dir=$1 exe bad=0 count=0 dlls
  while IFS= read -r -d '' exe; do
    count=$((count + 1))
    if ! file -b "$exe" | grep -q '^PE32+ executable'; then
      echo "not a PE32+ executable: $exe ($(file -b "$exe"))"
      bad=1
      continue
    fi
    dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ {print $3}' |
      grep -i -E 'libstdc|libgcc|libwinpthread' || true)
    if [ -n "$dlls" ]; then
      echo "needs the compiler's DLLs: $exe ($(echo "$dlls" | tr '\n' ' '))"
      bad=1
    fi
  done < <(find "$dir" -path "$dir/wine" -prune -o -name '*.exe' -not -path '*/CMakeFiles/*' -print0)
  if [ $bad -ne 0 ]; then return 1; fi
  echo "$(basename "$dir"): $count static PE32+ executables"
}
