# Sourced by the bench scripts: bench_build <build folder> <target>... configures the folder for
# the benchmarks (Release when it is new; an existing folder keeps its configuration) and builds
# the targets.
bench_build() {
    local root build
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    build=$1
    shift
    if [ -f "$build/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$build" -DZELVAR_BENCH=ON >/dev/null
    else
        cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELVAR_BENCH=ON >/dev/null
    fi
    cmake --build "$build" --target "$@" >/dev/null
}
