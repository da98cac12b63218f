# Precompiled headers: the Qt headers nearly every file includes are parsed
# once per build instead of once per file. One donor target per kind of
# target, each linking exactly the Qt modules of the targets that reuse it:
# the QT_*_LIB macros those modules define change what Qt's headers declare
# (QtTest adds its widget helpers only with QT_WIDGETS_LIB), and GCC takes
# a precompiled header only when they match. A target whose flags differ
# still builds: the compiler then reads the headers as usual.
option(CALIBRIX_PCH "Precompile the Qt headers most files include" ON)

function(calibrix_pch_donor kind header)
  add_library(calibrix_pch_${kind} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/donor.cpp)
  target_link_libraries(calibrix_pch_${kind} PRIVATE ${ARGN})
  target_precompile_headers(calibrix_pch_${kind} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
  set_target_properties(calibrix_pch_${kind} PROPERTIES AUTOMOC OFF)
endfunction()

if(CALIBRIX_PCH)
  calibrix_pch_donor(core Core.h Qt6::Core Qt6::SerialPort)
  calibrix_pch_donor(widgets Widgets.h Qt6::Widgets Qt6::SerialPort)
endif()

# calibrix_use_pch(<target> core|widgets|test|testwidgets)
function(calibrix_use_pch target kind)
  if(CALIBRIX_PCH AND TARGET calibrix_pch_${kind})
    target_precompile_headers(${target} REUSE_FROM calibrix_pch_${kind})
  endif()
endfunction()
