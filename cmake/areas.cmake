# One static library per area: an area is a folder under a floor (src/<floor>/) whose
# CMakeLists.txt calls vellumio_area(). Its sources are every .cpp beneath it except those of a
# deeper area (a sub-folder with a CMakeLists.txt of its own). Each floor folder is an include
# root, published by every library of that floor, so `#include "vault/atomic.h"` names the file
# by its area. scripts/check_layers reads these calls: the dependency lists are the
# architecture.
#
#   vellumio_area(<name> [MODULE] [DEPS targets...] [PRIVATE_DEPS targets...]
#                 [HEADERS targets...])
#
# DEPS are public, PRIVATE_DEPS stay inside the area (heavy third-party code), HEADERS are areas
# whose headers the area includes without linking them (a plugin's interface). MODULE builds a
# loadable plugin instead of a static library.

function(vellumio_area_sources out dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  file(GLOB_RECURSE nested CONFIGURE_DEPENDS ${dir}/*/CMakeLists.txt)
  foreach(n IN LISTS nested)
    get_filename_component(ndir ${n} DIRECTORY)
    if(ndir STREQUAL dir)
      continue()
    endif()
    set(kept)
    foreach(s IN LISTS srcs)
      string(FIND "${s}" "${ndir}/" at)
      if(NOT at EQUAL 0)
        list(APPEND kept ${s})
      endif()
    endforeach()
    set(srcs ${kept})
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

function(vellumio_floor_root out dir)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/src ${dir})
  string(REGEX REPLACE "/.*" "" floor "${rel}")
  set(${out} ${PROJECT_SOURCE_DIR}/src/${floor} PARENT_SCOPE)
endfunction()

function(vellumio_area name)
  cmake_parse_arguments(A "MODULE" "" "DEPS;PRIVATE_DEPS;HEADERS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  vellumio_area_sources(srcs ${dir})
  vellumio_floor_root(root ${dir})
  set(target vellumio_${name})
  if(A_MODULE)
    add_library(${target} MODULE ${srcs})
    target_include_directories(${target} PRIVATE ${root})
  else()
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${root})
  endif()
  target_link_libraries(${target} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  foreach(h IN LISTS A_HEADERS)
    target_include_directories(${target} PRIVATE
      $<TARGET_PROPERTY:${h},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
endfunction()

# A program of the entry floor: <name> from the folder's main.cpp, linking DEPS.
function(vellumio_program name)
  cmake_parse_arguments(P "" "" "DEPS" ${ARGN})
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# One test program per library, from every .cpp under tests/<folder>.
function(vellumio_tests folder)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${folder}_tests ${srcs})
  target_include_directories(${folder}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${folder}_tests PRIVATE
                             VELLUMIO_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  target_link_libraries(${folder}_tests PRIVATE ${T_DEPS} vellumio_test_support GTest::gtest
                        GTest::gmock GTest::gtest_main)
  # Beside the programs, as the tests find the build's resources folder from their own place.
  set_target_properties(${folder}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # The time limit is a ceiling for a hung test, not a measure of speed: the engine and
  # end-to-end recording tests take minutes of CPU, and far longer beside a busy machine.
  gtest_discover_tests(${folder}_tests DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "VELLUMIO_TEST=1" TIMEOUT 1200)
endfunction()

# A benchmark from bench/<name>.cpp (run by hand, never by ctest).
function(vellumio_bench name)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  add_executable(${name} ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(${name} PRIVATE ${B_DEPS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()
