# Sourced by scripts/test.sh and scripts/stress.sh (from the clone's top
# folder): the sanitizer and thread
# sanitizer trees are configured with clang where it is installed
# (scripts/setup.sh installs it for the fuzz targets), with GCC where it is
# not; the optimised tree always with GCC, the compiler the package's users
# build with. On two cores with nothing cached, clang compiled the sanitizer
# tree in about a sixth less time than GCC; side by side, clang's thread
# checker ran the threaded tests in a quarter less processor time, and its
# address and undefined-behaviour checkers the sanitizer tree's tests as
# fast as GCC's, finding faults GCC's had not (their random hostile cases
# being others).
sanitizer_clang=no
sanitizer_compiler=()
if command -v clang++ >/dev/null; then
  sanitizer_clang=yes
  sanitizer_compiler=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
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

# The trees of this clone, each with its compiler.
clang_or_afresh build/test no
clang_or_afresh build/sanitize "$sanitizer_clang"
clang_or_afresh build/tsan "$sanitizer_clang"
