# Helpers shared by every library of the project.
#
# A library is made of components: one static library per folder (a subsystem
# or a layer of one). Components of a library are collected in a global
# property so the library's umbrella target can link all of them.

# vl_component(<target> LIBRARY <library> SOURCES ... [DEPS ...])
#   Adds a static component library whose headers are included as
#   "<library-folder>/<component-folder>/<file>.h" (include root: lib/).
function(vl_component target)
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES;DEPS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/lib)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(ARG_LIBRARY)
    set_property(GLOBAL APPEND PROPERTY VL_COMPONENTS_${ARG_LIBRARY} ${target})
  endif()
endfunction()

# vl_library(<target>) makes the umbrella target of a library from the
# components registered under its name. Components are linked whole so that
# translation units that only register factories are never dropped.
function(vl_library target)
  get_property(components GLOBAL PROPERTY VL_COMPONENTS_${target})
  add_library(${target} INTERFACE)
  foreach(c IN LISTS components)
    target_link_libraries(${target} INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${c}>")
  endforeach()
endfunction()

# vl_link_whole(<target> <umbrella>...) links programs to whole libraries.
# Components also reach the link as plain dependencies of one another, which
# CMake refuses beside the umbrella's whole-archive links unless the consumer
# overrides every component's feature; vl_finalize_whole_links() sets those
# overrides once every component of the project is known.
function(vl_link_whole target)
  target_link_libraries(${target} PRIVATE ${ARGN})
  set_property(GLOBAL APPEND PROPERTY VL_WHOLE_CONSUMERS ${target})
  set_property(TARGET ${target} APPEND PROPERTY VL_WHOLE_UMBRELLAS ${ARGN})
endfunction()

function(vl_finalize_whole_links)
  get_property(consumers GLOBAL PROPERTY VL_WHOLE_CONSUMERS)
  foreach(consumer IN LISTS consumers)
    get_property(umbrellas TARGET ${consumer} PROPERTY VL_WHOLE_UMBRELLAS)
    foreach(umbrella IN LISTS umbrellas)
      get_property(components GLOBAL PROPERTY VL_COMPONENTS_${umbrella})
      foreach(c IN LISTS components)
        set_property(TARGET ${consumer} PROPERTY LINK_LIBRARY_OVERRIDE_${c} WHOLE_ARCHIVE)
      endforeach()
    endforeach()
  endforeach()
endfunction()

# vl_use_test_paths(<target>) gives test code VL_SOURCE_DIR and VL_PYTHON: a forced header that
# declares them and one generated file of the build tree that defines them, so no absolute path
# reaches a test object's command line and the compiler cache serves every checkout.
function(vl_use_test_paths target)
  if(NOT TARGET vl_test_paths)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/vl_test_paths.cpp
         CONTENT [[namespace vl_test_paths {
const char* sourceDir() { return "${PROJECT_SOURCE_DIR}"; }
const char* python() { return "${VL_PYTHON}"; }
}  // namespace vl_test_paths
]])
    add_library(vl_test_paths STATIC ${CMAKE_BINARY_DIR}/vl_test_paths.cpp)
  endif()
  target_link_libraries(${target} PRIVATE vl_test_paths)
  target_compile_options(${target} PRIVATE
                         "SHELL:-include ${PROJECT_SOURCE_DIR}/lib/framework/tests/vl_test_paths.h")
endfunction()

# Test sources are a third of the project's code but two thirds of its compile time; optimising
# them for debugging (-Og) instead of speed costs a third less, while the code they test keeps
# the build's own level. Empty keeps the build type's level for them too.
set(VL_TEST_OPTIMIZATION "-Og" CACHE STRING "Optimisation flags of the test executables' own sources")

# vl_test(<target> SOURCES ... LIBS ...) adds a GoogleTest executable and
# registers each of its tests with CTest.
function(vl_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_compile_options(${target} PRIVATE ${VL_TEST_OPTIMIZATION})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  vl_use_test_paths(${target})
  set(environment "")
  if(VL_SANITIZE MATCHES "address")
    # Leak detection stays on; only the known leaks of libraries we do not own are suppressed.
    set(environment ENVIRONMENT
        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan_suppressions.txt")
  elseif(VL_SANITIZE MATCHES "thread")
    # Likewise the races the sanitizer sees inside uninstrumented libraries we do not own.
    set(environment ENVIRONMENT
        "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/tsan_suppressions.txt")
  endif()
  # Tests are listed when ctest runs, not by running every test executable during the build.
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES TIMEOUT 600 ${environment})
endfunction()

# vl_fuzzer(<name> <source> <exercise> [INSTRUMENT <target>...]) adds a libFuzzer target (for
# -DVL_FUZZ=ON, with clang): <source> holds the entry points and links the <exercise> library,
# the entry point it shares with the replay of its corpus in the default suite. The exercise and
# the INSTRUMENT targets are compiled for the fuzzer's coverage.
function(vl_fuzzer name source exercise)
  cmake_parse_arguments(ARG "" "" "INSTRUMENT" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VL_FUZZ needs clang (CXX=clang++)")
  endif()
  foreach(_target ${exercise} ${ARG_INSTRUMENT})
    target_compile_options(${_target} PRIVATE -fsanitize=fuzzer-no-link)
  endforeach()
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${exercise})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# vl_add_subdirectories() adds every child folder that has a CMakeLists.txt,
# so components can be added without editing the parent.
macro(vl_add_subdirectories)
  file(GLOB _vl_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _vl_children)
  foreach(_vl_child IN LISTS _vl_children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_vl_child}/CMakeLists.txt)
      add_subdirectory(${_vl_child})
    endif()
  endforeach()
endmacro()
