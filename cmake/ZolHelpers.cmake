# Helpers shared by the per-folder CMakeLists.

# Libraries are listed here in dependency order so that a folder may link any
# folder before it; a folder without a CMakeLists.txt yet is skipped.
set(ZOL_LIB_FOLDERS platform fbkit log analysis comm database protocol devices ui app measure calibration results settings)
# Folders built only with the GUI. src/app, src/measure, src/results and
# src/settings are not among them: they build their display-free part always
# and their window classes only with the GUI.
set(ZOL_GUI_FOLDERS ui calibration)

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
