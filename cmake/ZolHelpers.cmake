# Helpers shared by the per-folder CMakeLists.

# The folders of src/, bottom-up: a folder may include and link only the
# folders before it (the layer check among the tests holds every include of
# src/ to this list); a folder without a CMakeLists.txt yet is skipped. The
# application core (app) sits below the pages, results below measure, and
# main, the application that hosts every page, on top.
set(ZOL_LIB_FOLDERS platform fbkit log analysis comm database protocol devices ui app results measure calibration
  settings main)
# Folders built only with the GUI. src/app, src/results, src/measure,
# src/calibration, src/settings and src/main are not among them: they build
# their display-free part always and their window classes only with the GUI.
set(ZOL_GUI_FOLDERS ui)

# zol_gui_folder(<name>) -> TRUE if the folder is only built with the GUI
function(zol_is_gui_folder name out)
  list(FIND ZOL_GUI_FOLDERS ${name} idx)
  if(idx GREATER -1)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Code that must reproduce the analysis routines' float/double steps exactly.
function(zol_strict_fp target)
  target_compile_options(${target} PRIVATE -ffp-contract=off -fno-fast-math)
endfunction()

# zol_add_gtest(<name> LABEL <label> SOURCES ... LIBS ...)
# One GoogleTest executable per folder, each test case visible to CTest.
function(zol_add_gtest name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  find_package(GTest REQUIRED)
  include(GoogleTest)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ZOL_TESTDATA_DIR="${ZOL_TESTDATA_DIR}"
    ZOL_SOURCE_DIR="${ZOL_SOURCE_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT})
endfunction()
