# Fails when a file under src/ includes a header of a layer above its own.
#
#   cmake -DSRC=<src dir> [-DWIDGETS_DIR=<QtWidgets include dir>]
#         [-DPLANT=<file relative to src>|<included header>] -P CheckLayers.cmake
#
# The layers, lowest first (docs/architecture.md):
#   link                              the drive link, no Widgets
#   params core, tuning core          widget-free, on the link (peers: never on one another)
#   shell                             main window, child-window lifecycle, shell windows
#   tuning, config, params, faults    the task windows (never on one another)
#   app                               main() and wiring
#   cli                               on the link and the cores only, no Widgets
# A file may include its own part and the parts below it. src/params and
# src/tuning hold a core and windows: a file belongs to the core when its
# library (calibrix_params_core, calibrix_tuning_core in src/CMakeLists.txt)
# lists it. sim/ is on the link and reached by the app and the CLI only.
# A file of the link, a core or the CLI that includes a Qt Widgets header
# (one found in WIDGETS_DIR) fails the check too.
#
# PLANT adds one include to one file before the check, as if the file held
# it: the check's own tests prove with it that a bad include is caught.

cmake_minimum_required(VERSION 3.25)

if(NOT SRC OR NOT IS_DIRECTORY "${SRC}")
  message(FATAL_ERROR "CheckLayers: SRC must name the src/ folder")
endif()

# The files of the two cores, as "params/File.h", from their libraries' lists.
file(READ "${SRC}/CMakeLists.txt" lists)
set(core_files "")
foreach(core IN ITEMS calibrix_params_core calibrix_tuning_core)
  string(REGEX MATCH "calibrix_area_library\\(${core}[ \t\r\n]+SOURCES([^)]*)LIBRARIES" block "${lists}")
  if(NOT block)
    message(FATAL_ERROR "CheckLayers: no source list of ${core} in ${SRC}/CMakeLists.txt")
  endif()
  string(REGEX MATCHALL "[A-Za-z0-9_/]+\\.(h|cpp)" files "${CMAKE_MATCH_1}")
  list(APPEND core_files ${files})
endforeach()

# The part a file (or an included header) "area/File.h" belongs to.
function(part_of path out)
  string(REGEX MATCH "^([^/]+)/" _ "${path}")
  set(area "${CMAKE_MATCH_1}")
  if(area STREQUAL "params" OR area STREQUAL "tuning")
    if(path IN_LIST core_files)
      set(area "${area}_core")
    endif()
  endif()
  set(${out} "${area}" PARENT_SCOPE)
endfunction()

# The parts a part may include besides its own.
set(below_link "")
set(below_params_core link)
set(below_tuning_core link)
set(below_shell link params_core tuning_core)
set(below_tuning link params_core tuning_core shell)
set(below_config link params_core tuning_core shell)
set(below_params link params_core tuning_core shell)
set(below_faults link params_core tuning_core shell)
set(below_app link params_core tuning_core shell tuning config params faults sim)
set(below_cli link params_core tuning_core sim)
set(no_widgets link params_core tuning_core cli)
set(known link params_core tuning_core shell tuning config params faults app cli sim)

set(widget_headers "")
if(WIDGETS_DIR AND IS_DIRECTORY "${WIDGETS_DIR}")
  file(GLOB widget_headers RELATIVE "${WIDGETS_DIR}" "${WIDGETS_DIR}/Q*")
endif()

set(planted_file "")
set(planted_include "")
if(PLANT)
  string(REPLACE "|" ";" plant "${PLANT}")
  list(GET plant 0 planted_file)
  list(GET plant 1 planted_include)
endif()

file(GLOB_RECURSE sources RELATIVE "${SRC}" "${SRC}/*.h" "${SRC}/*.cpp")
if(planted_file AND NOT planted_file IN_LIST sources)
  message(FATAL_ERROR "CheckLayers: ${planted_file} is not a file under ${SRC}")
endif()
set(faults "")
set(checked 0)
foreach(source IN LISTS sources)
  part_of("${source}" own)
  if(NOT own IN_LIST known)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${SRC}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
  if(source STREQUAL planted_file)
    list(APPEND lines "#include ${planted_include}")
  endif()
  get_filename_component(folder "${source}" DIRECTORY)
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
      set(header "${CMAKE_MATCH_1}")
      if(NOT header MATCHES "/")
        set(header "${folder}/${header}") # beside the file
      endif()
      part_of("${header}" target)
      if(NOT target IN_LIST known OR target STREQUAL own OR target IN_LIST below_${own})
        continue()
      endif()
      list(APPEND faults "${source} (${own}) includes \"${header}\" (${target}), a layer it may not use")
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>" AND own IN_LIST no_widgets)
      set(header "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^QtWidgets/" "" bare "${header}")
      if(header MATCHES "^QtWidgets/" OR (widget_headers AND bare IN_LIST widget_headers))
        list(APPEND faults "${source} (${own}) includes <${header}>, a Qt Widgets header")
      endif()
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults n)
  string(REPLACE ";" "\n  " text "${faults}")
  message(FATAL_ERROR "Layer check: ${n} include(s) against the layers:\n  ${text}")
endif()
message(STATUS "Layer check: ${checked} files under ${SRC}, every include within its layers")
