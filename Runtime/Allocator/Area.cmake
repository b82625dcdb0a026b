# The allocator benchmarks compare against mimalloc (Debian libmimalloc-dev). Its shared library
# exports malloc and free as well, so linking it would make it the allocator of the whole
# benchmark process; the benchmark opens it at run time with local symbols instead and needs
# only the dynamic loader.
list(APPEND MORVO_BENCH_LIBS_Runtime_Allocator ${CMAKE_DL_LIBS})
