# Compiler settings shared by every target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

option(MORVO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(MORVO_WERROR "Treat warnings as errors" OFF)

find_program(MORVO_CCACHE ccache)
if(MORVO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${MORVO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${MORVO_CCACHE})
endif()

# Math results are specified bit for bit: no fast-math, no fused multiply-add contraction.
# SSE2 is the x86-64 baseline; -mcx16 lets the compiler emit the 16-byte compare-and-swap.
add_compile_options(-Wall -Wextra -fno-fast-math -ffp-contract=off -mcx16 -fno-strict-aliasing)
# Source locations in logs and assertions read relative to the repository root.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
if(MORVO_WERROR)
  add_compile_options(-Werror)
endif()

if(MORVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

set(CMAKE_CXX_FLAGS_RELEASE "-O2 -g1 -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-O2 -g1 -DNDEBUG")
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g")
