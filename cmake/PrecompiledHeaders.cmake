# Most sources of the libraries, the explorer and the benchmarks spend half their build time reading
# the same standard headers; a target with four sources or more reads them from a precompiled header.
# The header is made once, by the first such target, and every later target reuses it: they are all
# compiled with the same flags, and a header precompiled for one serves them all. A target whose
# libraries add flags that change what the standard headers declare (readline's _XOPEN_SOURCE,
# pango's -pthread) cannot use it, and precompiles one of its own. Were a reused header not valid for
# a target after all, the compiler says so (-Winvalid-pch, an error like every warning).
#
# With a compiler launcher (ccache) they are left out: ccache does not cache a build that uses a
# precompiled header unless told to be sloppy about it, and its cache saves more. Nothing relies on a
# header coming from here: each file includes what it uses, which the builds with ccache, reading
# every header as text, keep checking.
option(TAVRIN_PRECOMPILED_HEADERS "Precompile the standard headers of the larger targets" ON)

set(tavrin_standard_headers
  <algorithm> <array> <atomic> <charconv> <chrono> <cmath> <condition_variable> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <deque> <filesystem> <fstream> <functional> <limits> <map> <memory>
  <mutex> <optional> <set> <span> <sstream> <string> <string_view> <system_error> <thread> <utility>
  <variant> <vector>)

# Whether TARGET gets a precompiled header at all.
function(tavrin_wants_precompiled_headers target out)
  get_target_property(sources ${target} SOURCES)
  list(LENGTH sources count)
  if(NOT TAVRIN_PRECOMPILED_HEADERS OR CMAKE_CXX_COMPILER_LAUNCHER OR count LESS 4)
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Whether one of the pkg-config libraries TARGET links adds compiler flags beyond its include folders
# (readline's -D_XOPEN_SOURCE=600, pango's -pthread): they define macros that change what the standard
# headers declare, so a header precompiled without them does not match.
function(tavrin_links_flags target out)
  set(${out} FALSE PARENT_SCOPE)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  foreach(library IN LISTS libraries)
    if(library MATCHES "^PkgConfig::" AND TARGET ${library})
      get_target_property(options ${library} INTERFACE_COMPILE_OPTIONS)
      if(options)
        set(${out} TRUE PARENT_SCOPE)
      endif()
    endif()
  endforeach()
endfunction()

# GCC 12 reports bounds that cannot occur inside std::string's own copies (-Wstringop-overflow and
# -Warray-bounds in char_traits.h, on `"text" + std::string` at -O3 and on string copies under
# ThreadSanitizer at -O1), which it does not report when the same headers are read as text; it is the
# misreading that -Wno-restrict answers in cmake/Warnings.cmake. The builds with ccache, which
# precompile nothing, keep both warnings.
function(tavrin_precompiled_header_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-stringop-overflow -Wno-array-bounds)
  endif()
endfunction()

# Gives TARGET the standard headers precompiled, from the first target's header when it can; call it
# after the target's libraries are linked.
function(tavrin_precompiled_headers target)
  tavrin_wants_precompiled_headers(${target} wanted)
  if(NOT wanted)
    return()
  endif()
  tavrin_links_flags(${target} own)
  get_property(maker GLOBAL PROPERTY tavrin_standard_header_maker)
  if(maker AND NOT own)
    target_precompile_headers(${target} REUSE_FROM ${maker})
  else()
    target_precompile_headers(${target} PRIVATE ${tavrin_standard_headers})
    if(NOT own)
      set_property(GLOBAL PROPERTY tavrin_standard_header_maker ${target})
    endif()
  endif()
  tavrin_precompiled_header_warnings(${target})
endfunction()
