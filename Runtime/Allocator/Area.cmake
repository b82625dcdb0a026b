# The allocator benchmarks compare against mimalloc (Debian libmimalloc-dev). Its shared library
# exports malloc and free as well, so linking it would make it the allocator of the whole
# benchmark process; the benchmark opens it at run time with local symbols instead and needs
# only the dynamic loader.
list(APPEND MORVO_BENCH_LIBS_Runtime_Allocator ${CMAKE_DL_LIBS})

# The allocator options change the allocator behind every label ("-systemallocator": the process
# heap, "-debugallocator": guard pages). The test programs of the runtime core run once more
# with each, as one CTest test per program and option, so that CI covers both sets. Test
# programs are made later; add_test resolves their names when the build files are generated.
foreach(_morvo_allocator_option systemallocator debugallocator)
  foreach(_morvo_option_program Runtime_Allocator_Tests Runtime_Core_Tests Runtime_Utilities_Tests)
    set(_morvo_option_test ${_morvo_option_program}_${_morvo_allocator_option})
    add_test(NAME ${_morvo_option_test} COMMAND ${_morvo_option_program} -${_morvo_allocator_option})
    set_tests_properties(${_morvo_option_test} PROPERTIES LABELS "allocatoroption" TIMEOUT 1200)
  endforeach()
endforeach()
