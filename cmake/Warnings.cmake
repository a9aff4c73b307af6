function(tavrin_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
    -Woverloaded-virtual -Wconversion -Wsign-conversion -Wdouble-promotion
    -Wformat=2 -Wimplicit-fallthrough)
  # GCC 12 reports uninitialised uses inside the standard library (std::optional, std::map,
  # std::function) once optimisation or the sanitizers change its inlining; they are guesses of the
  # optimiser, not faults of our code. Certain ones (-Wuninitialized) stay errors.
  # -Wrestrict likewise misreads std::string's own copies at -O3 (GCC bug 105651).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-restrict)
  endif()
  # clang checks the lock annotations of Support/ThreadSafety.hpp: a field marked GUARDED_BY touched
  # without its lock, or a function marked REQUIRES called without it, fails the build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE -Wthread-safety)
  endif()
endfunction()
