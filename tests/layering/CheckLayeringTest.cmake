# The layering check itself: a tree of one-include files, each breaking one rule or keeping to it,
# must fail with exactly the files that break a rule, each with its line and its rule.
#
#   cmake -DCHECK=<cmake/CheckLayering.cmake> -DWORK_DIR=<an empty folder> -P CheckLayeringTest.cmake
cmake_minimum_required(VERSION 3.25)

# FILE|INCLUDE|the start of the rule it breaks.
set(breaking
  "Tavrin/Simulator.cpp|\"Simulator/Runtime/Machine.hpp\"|Tavrin/ includes only"
  "Tavrin/Bridge.cpp|\"Platform/CoreGraphics/CGBridge.hpp\"|Tavrin/ includes only"
  "Tavrin/Simulation.cpp|\"Platform/Simulation/FailLoudly.hpp\"|Tavrin/ includes only"
  "Tavrin/Linux.cpp|<unistd.h>|Tavrin/ includes only"
  "Tavrin/LinuxFolder.hpp|<sys/stat.h>|Tavrin/ includes only"
  "Tavrin/Library.hpp|<cairo.h>|Tavrin/ includes only"
  "Tavrin/AngleSimulator.cpp|<Simulator/Runtime/Machine.hpp>|Tavrin/ includes only"
  "Platform/AppKit/Simulator.hpp|\"Simulator/System/StatusBar.hpp\"|Platform/'s public headers include only"
  "Platform/AppKit/Program.hpp|\"Tavrin/Shared.hpp\"|Platform/'s public headers include only"
  "Platform/AppKit/Private.hpp|\"Platform/IOKit/IOHIDBridge.hpp\"|Platform/'s public headers include only"
  "Platform/AppKit/Body.cpp|\"Tavrin/Shared.hpp\"|Platform/ never includes Tavrin/"
  "Platform/AppKit/Driver.cpp|\"Simulator/Driver/Session.hpp\"|Platform/ never includes the driver"
  "Platform/Simulation/Tool.cpp|\"Simulator/Tools/Tool.hpp\"|Platform/ never includes the driver"
  "Simulator/HID/Platform.cpp|\"Platform/IOKit/IOKitLib.hpp\"|Simulator/ never includes Platform/ or Tavrin/"
  "Simulator/Events/Program.hpp|\"Tavrin/MouseTap.hpp\"|Simulator/ never includes Platform/ or Tavrin/"
  "Simulator/Runtime/Later.hpp|\"Simulator/Preferences/Preferences.hpp\"|a room of Simulator/ includes only itself and the rooms before it"
  "Simulator/Driver/Later.cpp|\"Simulator/Tools/Tool.hpp\"|a room of Simulator/ includes only itself and the rooms before it"
  "Simulator/Input/Unroomed.cpp|\"Simulator/Loose.hpp\"|a room of Simulator/ includes only files of its rooms"
  "Support/Linux.cpp|<unistd.h>|Support/ includes only"
  "Support/Platform.hpp|\"Platform/CoreFoundation/CFPropertyList.hpp\"|Support/ includes only")
# FILE|INCLUDE that keep to the rules.
set(keeping
  "Tavrin/Keeps.cpp|<vector>"
  "Tavrin/Keeps.cpp|\"Platform/CoreGraphics/CGEvent.hpp\""
  "Tavrin/Keeps.cpp|\"Tavrin/Shared.hpp\""
  "Platform/CoreGraphics/Keeps.hpp|\"Support/PropertyList.hpp\""
  "Platform/CoreGraphics/Keeps.hpp|\"Platform/CoreFoundation/CFBase.hpp\""
  "Platform/CoreGraphics/Keeps.hpp|<sys/types.h>"
  "Platform/CoreGraphics/KeepsBridge.hpp|\"Simulator/Events/Event.hpp\""
  "Platform/CoreGraphics/Keeps.cpp|\"Simulator/Runtime/Machine.hpp\""
  "Platform/CoreGraphics/Keeps.cpp|\"Platform/CoreGraphics/CGBridge.hpp\""
  "Platform/Simulation/Keeps.cpp|<cstdio>"
  "Simulator/Preferences/Keeps.cpp|\"Simulator/Runtime/Machine.hpp\""
  "Simulator/Preferences/Keeps.cpp|\"Simulator/Preferences/Files.hpp\""
  "Simulator/Preferences/Keeps.cpp|\"Support/PropertyList.hpp\""
  "Simulator/Preferences/Keeps.cpp|<plist/plist.h>"
  "Simulator/Driver/Keeps.cpp|\"Platform/AppKit/NSApplication.hpp\""
  "Simulator/Driver/Keeps.cpp|\"Tavrin/AppDelegate.hpp\""
  "Simulator/Driver/Keeps.cpp|\"Simulator/Input/Keyboard.hpp\""
  "Simulator/Driver/Program/Keeps.cpp|\"Platform/Simulation/ProgramHook.hpp\""
  "Simulator/Tools/Keeps.cpp|\"Simulator/Driver/Session.hpp\""
  "Support/Keeps.cpp|<string>"
  "Support/Keeps.cpp|\"Support/PropertyList.hpp\"")

file(REMOVE_RECURSE "${WORK_DIR}")
# Each file opens with a comment line, so a break sits on line 2 (a keeping file may hold several).
foreach(case IN LISTS breaking keeping)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 path)
  list(GET fields 1 include)
  if(NOT EXISTS "${WORK_DIR}/${path}")
    file(WRITE "${WORK_DIR}/${path}" "// ${path}\n")
  endif()
  file(APPEND "${WORK_DIR}/${path}" "#include ${include}\n")
endforeach()
file(WRITE "${WORK_DIR}/Simulator/Loose.hpp" "#pragma once\n")

execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${WORK_DIR} -P "${CHECK}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)

set(failures "")
if(result EQUAL 0)
  string(APPEND failures "the check passed a tree that breaks the layering\n")
endif()
foreach(case IN LISTS breaking)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 path)
  list(GET fields 1 include)
  list(GET fields 2 rule)
  string(FIND "${output}" "${path}:2: includes ${include}: ${rule}" found)
  if(found EQUAL -1)
    string(APPEND failures "not reported as it should be: ${path}:2: includes ${include}: ${rule}...\n")
  endif()
endforeach()
string(FIND "${output}" "Simulator/Loose.hpp: every file of Simulator/ lives in one of its rooms" found)
if(found EQUAL -1)
  string(APPEND failures "a file outside the rooms of Simulator/ was not reported\n")
endif()
foreach(case IN LISTS keeping)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 path)
  string(FIND "${output}" "${path}:" found)
  if(NOT found EQUAL -1)
    string(APPEND failures "reported although it keeps to the rules: ${path}\n")
  endif()
endforeach()
list(LENGTH breaking expected)
math(EXPR expected "${expected} + 1")
string(FIND "${output}" "${expected} include(s) of" found)
if(found EQUAL -1)
  string(APPEND failures "the summary does not count ${expected} breaks\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}the check said:\n${output}")
endif()
message("the check reports every planted break and nothing else")
