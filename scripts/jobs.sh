# Sourced by the scripts: the number of jobs that their builds and test runs use at once,
# CMAKE_BUILD_PARALLEL_LEVEL when it is set (a whole number from 1), otherwise every core.
# Exported again, so that every cmake --build started from a script uses the same number.
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
case "$jobs" in
  ''|*[!0-9]*|0*) echo "CMAKE_BUILD_PARALLEL_LEVEL is '$jobs'; set it to a whole number from 1, or unset it to use every core" >&2
                  exit 2 ;;
esac
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
