# Checks that includes run one way between the folders of the repository:
#   Tavrin/     includes only the C++ standard library, Tavrin/ and Platform/'s public headers;
#   Platform/   public headers (all but *Bridge.hpp and Platform/Simulation/) include only Support/, other
#               public headers and system headers; no file of Platform/ includes Tavrin/, nor the
#               simulated Mac's driver (Simulator/Driver/, Tools/), which stands above it;
#   Simulator/  rooms include only themselves and the rooms before them, in the order below; only
#               Driver/ and Tools/ may include Platform/ or Tavrin/;
#   Support/    includes only the C++ standard library and Support/.
# Every offending include is printed as "FILE:LINE: includes X: RULE", and the script fails.
#
#   cmake -DSOURCE_DIR=<the repository> -P cmake/CheckLayering.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()

# The rooms of the simulated Mac, in the order their includes run.
set(rooms Runtime Preferences HID System Events Input Driver Tools)
# The rooms that boot and drive the program, and so may reach Platform/ and Tavrin/.
set(driving_rooms Driver Tools)

# The headers of the C++ standard library (C++23), without the C headers of the form <name.h>.
set(standard_headers
  algorithm any array atomic barrier bit bitset cassert ccomplex cctype cerrno cfenv cfloat charconv
  chrono cinttypes ciso646 climits clocale cmath codecvt compare complex concepts condition_variable
  coroutine csetjmp csignal cstdalign cstdarg cstdbool cstddef cstdint cstdio cstdlib cstring ctgmath
  ctime cuchar cwchar cwctype deque exception execution expected filesystem flat_map flat_set format
  forward_list fstream functional future generator initializer_list iomanip ios iosfwd iostream
  istream iterator latch limits list locale map mdspan memory memory_resource mutex new numbers
  numeric optional ostream print queue random ranges ratio regex scoped_allocator semaphore set
  shared_mutex source_location span spanstream sstream stack stacktrace stdexcept stdfloat stop_token
  streambuf string string_view strstream syncstream system_error thread tuple type_traits typeindex
  typeinfo unordered_map unordered_set utility valarray variant vector version)

# Where a repository file lives: Support, Tavrin, PlatformPublic, PlatformPrivate, Simulator/ROOM,
# Simulator (outside every room) or Other.
function(place_of path out)
  if(path MATCHES "^Support/")
    set(place Support)
  elseif(path MATCHES "^Tavrin/")
    set(place Tavrin)
  elseif(path MATCHES "^Platform/Simulation/" OR path MATCHES "^Platform/.*Bridge\\.hpp$")
    set(place PlatformPrivate)
  elseif(path MATCHES "^Platform/.*\\.(h|hpp)$")
    set(place PlatformPublic)
  elseif(path MATCHES "^Platform/")
    set(place PlatformPrivate)
  elseif(path MATCHES "^Simulator/([^/]+)/")
    set(room "${CMAKE_MATCH_1}")
    if(room IN_LIST rooms)
      set(place "Simulator/${room}")
    else()
      set(place Simulator)
    endif()
  elseif(path MATCHES "^Simulator/")
    set(place Simulator)
  else()
    set(place Other)
  endif()
  set(${out} "${place}" PARENT_SCOPE)
endfunction()

# What an include names: "standard" (a C++ standard header), "system" (any other header from outside
# the repository) or the repository path of the file it names.
function(target_of text including out)
  if(text MATCHES "^<(.*)>$")
    set(name "${CMAKE_MATCH_1}")
    if(name IN_LIST standard_headers)
      set(target standard)
    elseif(name MATCHES "^(Support|Tavrin|Platform|Simulator)/")
      set(target "${name}")
    else()
      set(target system)
    endif()
  else()
    string(REGEX REPLACE "^\"(.*)\"$" "\\1" name "${text}")
    get_filename_component(directory "${SOURCE_DIR}/${including}" DIRECTORY)
    if(EXISTS "${SOURCE_DIR}/${name}")
      set(target "${name}")
    elseif(EXISTS "${directory}/${name}")
      file(RELATIVE_PATH target "${SOURCE_DIR}" "${directory}/${name}")
    elseif(name MATCHES "^(Support|Tavrin|Platform|Simulator)/")
      set(target "${name}")
    else()
      set(target system)
    endif()
  endif()
  set(${out} "${target}" PARENT_SCOPE)
endfunction()

# The rule an include breaks, or nothing.
function(broken_rule from target out)
  set(rule "")
  if(target STREQUAL "standard")
    set(to standard)
  elseif(target STREQUAL "system")
    set(to system)
  else()
    place_of("${target}" to)
  endif()

  if(from STREQUAL "Support")
    if(NOT to MATCHES "^(standard|Support)$")
      set(rule "Support/ includes only the C++ standard library and Support/")
    endif()
  elseif(from STREQUAL "Tavrin")
    if(NOT to MATCHES "^(standard|Tavrin|PlatformPublic)$")
      string(CONCAT rule "Tavrin/ includes only the C++ standard library, Tavrin/ and Platform/'s public"
             " headers (not a *Bridge.hpp, not Platform/Simulation/)")
    endif()
  elseif(from STREQUAL "PlatformPublic")
    if(NOT to MATCHES "^(standard|system|Support|PlatformPublic)$")
      string(CONCAT rule "Platform/'s public headers include only Support/, other public headers of"
             " Platform/ and system headers (never Simulator/, Tavrin/ or a private header of Platform/)")
    endif()
  elseif(from STREQUAL "PlatformPrivate")
    if(to STREQUAL "Tavrin")
      set(rule "Platform/ never includes Tavrin/")
    elseif(to MATCHES "^Simulator/(.*)$" AND CMAKE_MATCH_1 IN_LIST driving_rooms)
      set(rule "Platform/ never includes the driver (Simulator/Driver/, Tools/): it stands above Platform/")
    elseif(to STREQUAL "Other")
      set(rule "Platform/ includes only Platform/, Simulator/, Support/ and headers from outside the repository")
    endif()
  elseif(from STREQUAL "Simulator")
    list(JOIN rooms ", " room_list)
    set(rule "every file of Simulator/ lives in one of its rooms (${room_list})")
  elseif(from MATCHES "^Simulator/(.*)$")
    set(room "${CMAKE_MATCH_1}")
    list(FIND rooms "${room}" room_index)
    if(to MATCHES "^Simulator/(.*)$")
      list(FIND rooms "${CMAKE_MATCH_1}" target_index)
      if(target_index GREATER room_index)
        list(JOIN rooms " -> " room_order)
        set(rule "a room of Simulator/ includes only itself and the rooms before it (${room_order})")
      endif()
    elseif(to STREQUAL "Simulator")
      set(rule "a room of Simulator/ includes only files of its rooms")
    elseif(to MATCHES "^(Tavrin|Platform)")
      if(NOT room IN_LIST driving_rooms)
        set(rule "Simulator/ never includes Platform/ or Tavrin/ (only Simulator/Driver/ and Tools/ may)")
      endif()
    elseif(to STREQUAL "Other")
      set(rule "Simulator/ includes only Simulator/, Support/ and headers from outside the repository")
    endif()
  endif()
  set(${out} "${rule}" PARENT_SCOPE)
endfunction()

set(patterns)
foreach(folder Support Tavrin Platform Simulator)
  foreach(extension h hpp cpp cc ipp inc)
    list(APPEND patterns "${SOURCE_DIR}/${folder}/*.${extension}")
  endforeach()
endforeach()
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" ${patterns})
list(SORT files)

set(violations 0)
foreach(file IN LISTS files)
  place_of("${file}" from)
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  if(from STREQUAL "Simulator")
    # A file outside the rooms is reported once, whatever it includes.
    broken_rule("${from}" standard rule)
    message("${file}: ${rule}")
    math(EXPR violations "${violations} + 1")
    continue()
  endif()
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "#[ \t]*include[ \t]*(<[^>]*>|\"[^\"]*\")")
      continue()
    endif()
    set(text "${CMAKE_MATCH_1}")
    target_of("${text}" "${file}" target)
    broken_rule("${from}" "${target}" rule)
    if(rule)
      # The line number, for the message only.
      file(READ "${SOURCE_DIR}/${file}" content)
      string(FIND "${content}" "${line}" offset)
      string(SUBSTRING "${content}" 0 ${offset} before)
      string(REGEX MATCHALL "\n" newlines "${before}")
      list(LENGTH newlines number)
      math(EXPR number "${number} + 1")
      message("${file}:${number}: includes ${text}: ${rule}")
      math(EXPR violations "${violations} + 1")
    endif()
  endforeach()
endforeach()

list(LENGTH files checked)
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) of ${checked} files break the layering")
endif()
message("layering: ${checked} files, every include runs one way")
