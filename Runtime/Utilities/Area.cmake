# Runtime/Utilities: the compression front ends call LZ4 (liblz4-dev) and LZMA (liblzma-dev).
list(APPEND MORVO_RUNTIME_SYSTEM_LIBS lz4 lzma)
# The CRC-32 benchmark measures against zlib's crc32 (zlib1g-dev); only the benchmark links it.
list(APPEND MORVO_BENCH_LIBS_Runtime_Utilities z)
