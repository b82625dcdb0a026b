# Runtime/Core: the hash map benchmark measures against Abseil's flat_hash_map (Debian
# libabsl-dev); only the benchmark program links it.
find_package(absl REQUIRED)
list(APPEND MORVO_BENCH_LIBS_Runtime_Core absl::flat_hash_map absl::hash)

# Runtime/Core/Format: real numbers are formatted through double-conversion (Debian
# libdouble-conversion-dev).
list(APPEND MORVO_RUNTIME_SYSTEM_LIBS double-conversion)
# The formatting benchmark measures against libfmt (Debian libfmt-dev); only the benchmark
# program links it.
find_package(fmt REQUIRED)
list(APPEND MORVO_BENCH_LIBS_Runtime_Core fmt::fmt)
