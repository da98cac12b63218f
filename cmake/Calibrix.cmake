include(${CMAKE_CURRENT_LIST_DIR}/Pch.cmake)

# calibrix_area_library(<name> SOURCES <files...> LIBRARIES <targets...>):
# one static library per source area, built from the files listed. An area
# includes headers as "area/File.h" from src/, and sim/ as "sim/File.h".
function(calibrix_area_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBRARIES})
  # Areas on the shell (or on Widgets directly) have windows.
  if(ARG_LIBRARIES MATCHES "calibrix_shell|Qt6::Widgets")
    calibrix_use_pch(${name} widgets)
  else()
    calibrix_use_pch(${name} core)
  endif()
endfunction()
