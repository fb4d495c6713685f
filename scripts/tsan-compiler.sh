# Sourced by scripts/test.sh and scripts/stress.sh: the thread sanitizer
# tree is configured with clang where it is installed (scripts/setup.sh
# installs it for the fuzz targets), with GCC where it is not. Side by side
# with GCC's, clang's thread checker ran the threaded tests in a quarter
# less processor time, and compiled them in a twelfth less.
tsan_clang=no
tsan_compiler=()
if command -v clang++ >/dev/null; then
  tsan_clang=yes
  tsan_compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
fi

# clang_or_afresh TREE yes|no: a tree an earlier run configured with the
# other compiler starts afresh, as CMake keeps a tree's compiler.
clang_or_afresh() {
  local has=no
  [ -f "$1/CMakeCache.txt" ] || return 0
  if grep -q '^CMAKE_CXX_COMPILER:.*clang++$' "$1/CMakeCache.txt"; then
    has=yes
  fi
  if [ "$has" != "$2" ]; then
    rm -rf "$1"
  fi
}
