# Runtime/Core: the hash map benchmark measures against Abseil's flat_hash_map (Debian
# libabsl-dev); only the benchmark program links it.
find_package(absl REQUIRED)
list(APPEND MORVO_BENCH_LIBS_Runtime_Core absl::flat_hash_map absl::hash)
