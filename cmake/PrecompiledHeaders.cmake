# Most sources of the libraries, the explorer and the benchmarks spend half their build time reading
# the same standard headers; a target with four sources or more reads them once, into a precompiled
# header of its own.
#
# With a compiler launcher (ccache) they are left out: ccache does not cache a build that uses a
# precompiled header unless told to be sloppy about it, and its cache saves more. Nothing relies on a
# header coming from here: each file includes what it uses, and the lock check (scripts/check-locks)
# compiles every file of the libraries and the explorer on its own, without them.
option(TAVRIN_PRECOMPILED_HEADERS "Precompile the standard headers of the larger targets" ON)

function(tavrin_precompiled_headers target)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(NOT TAVRIN_PRECOMPILED_HEADERS OR CMAKE_CXX_COMPILER_LAUNCHER OR count LESS 4)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
    <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map> <memory>
    <mutex> <optional> <set> <span> <sstream> <string> <string_view> <system_error> <thread> <utility>
    <variant> <vector>)
  # GCC 12 then reports bounds that cannot occur inside std::string's own copies (-Wstringop-overflow
  # and -Warray-bounds in char_traits.h, on `"text" + std::string` at -O3 and on string copies under
  # ThreadSanitizer at -O1), which it does not report when the same headers are read as text; it is
  # the misreading that -Wno-restrict answers in cmake/Warnings.cmake. The builds with ccache, which
  # precompile nothing, keep both warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-stringop-overflow -Wno-array-bounds)
  endif()
endfunction()
