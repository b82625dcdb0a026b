# Source discovery by area, so that adding a file never means editing a shared list.
#
# An area is a directory directly below one of the top folders (Runtime/Allocator,
# Modules/Audio, Editor/Src/Application, Tools/AssetCacheHost ...). Sources of Runtime/ and
# PlatformDependent/ areas form the MorvoRuntime library. Tests/ folders anywhere inside an
# area form that area's test program; Benchmarks/ folders form its benchmark program.

set(MORVO_NON_LIBRARY_DIRS "/Tests/|/Benchmarks/|/Fuzz/")

# Collects library sources of every area below the given top folders. An area that has its
# own CMakeLists.txt builds itself and is skipped here.
function(morvo_collect_sources out_var)
  set(result)
  foreach(top ${ARGN})
    file(GLOB areas LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/${top}/*")
    foreach(area ${areas})
      if(NOT IS_DIRECTORY ${area} OR EXISTS ${area}/CMakeLists.txt)
        continue()
      endif()
      file(GLOB_RECURSE files CONFIGURE_DEPENDS "${area}/*.cpp" "${area}/*.c")
      foreach(f ${files})
        if(NOT f MATCHES "${MORVO_NON_LIBRARY_DIRS}")
          list(APPEND result ${f})
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# An area may carry an Area.cmake, included at the top level before any target exists. It
# names what the area needs beyond the compiler: system libraries of the runtime
# (list(APPEND MORVO_RUNTIME_SYSTEM_LIBS ...)), and extra libraries of its test and benchmark
# programs (list(APPEND MORVO_TEST_LIBS_Runtime_Math ...), MORVO_BENCH_LIBS_<name>).
macro(morvo_include_area_settings)
  foreach(top ${ARGN})
    file(GLOB _morvo_area_files "${PROJECT_SOURCE_DIR}/${top}/*/Area.cmake")
    foreach(_morvo_area_file ${_morvo_area_files})
      include(${_morvo_area_file})
    endforeach()
  endforeach()
endmacro()

function(morvo_add_area_subdirectories)
  foreach(top ${ARGN})
    file(GLOB areas LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/${top}/*")
    foreach(area ${areas})
      if(IS_DIRECTORY ${area} AND EXISTS ${area}/CMakeLists.txt)
        add_subdirectory(${area})
      endif()
    endforeach()
  endforeach()
endfunction()

# Links the whole runtime, keeping objects that only register themselves through static
# initialisers.
function(morvo_link_runtime_whole target scope)
  target_link_libraries(${target} ${scope} "$<LINK_LIBRARY:WHOLE_ARCHIVE,MorvoRuntime>")
endfunction()

# Test and benchmark programs, one of each per area that has any. A test program is named
# after its area with '/' turned into '_' (Runtime_Allocator_Tests); gtest cases become
# individual CTest tests. Each benchmark program is also registered as a CTest test that runs
# every benchmark once with a minimal time, so they keep compiling and running.
function(morvo_add_area_tests)
  foreach(top ${MORVO_TOP_FOLDERS})
    file(GLOB areas LIST_DIRECTORIES true "${PROJECT_SOURCE_DIR}/${top}/*")
    foreach(area ${areas})
      if(NOT IS_DIRECTORY ${area})
        continue()
      endif()
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${area})
      string(REPLACE "/" "_" name ${rel})
      file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${area}/*/Tests/*.cpp" "${area}/Tests/*.cpp")
      if(tests)
        add_executable(${name}_Tests ${tests})
        target_link_libraries(${name}_Tests PRIVATE MorvoTestMain)
        if(MORVO_TEST_LIBS_${name})
          target_link_libraries(${name}_Tests PRIVATE ${MORVO_TEST_LIBS_${name}})
        endif()
        gtest_discover_tests(${name}_Tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
          PROPERTIES LABELS "${name}" ENVIRONMENT "MORVO_TEST_AREA=${rel}")
      endif()
      file(GLOB_RECURSE benches CONFIGURE_DEPENDS "${area}/*/Benchmarks/*.cpp" "${area}/Benchmarks/*.cpp")
      if(benches)
        add_executable(${name}_Benchmarks ${benches} ${PROJECT_SOURCE_DIR}/Tests/SanitizerDefaults.cpp)
        target_link_libraries(${name}_Benchmarks PRIVATE benchmark::benchmark)
        morvo_link_runtime_whole(${name}_Benchmarks PRIVATE)
        if(MORVO_BENCH_LIBS_${name})
          target_link_libraries(${name}_Benchmarks PRIVATE ${MORVO_BENCH_LIBS_${name}})
        endif()
        add_test(NAME ${name}_Benchmarks_Smoke
          COMMAND ${name}_Benchmarks --benchmark_min_time=0.001)
        set_tests_properties(${name}_Benchmarks_Smoke PROPERTIES LABELS "benchmark")
      endif()
    endforeach()
  endforeach()
endfunction()
