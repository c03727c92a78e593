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
  set_property(GLOBAL APPEND PROPERTY VL_UNITY_TARGETS ${target})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/lib)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  if(VL_PCH AND NOT VL_FUZZ)
    vl_use_pch(${target} vl_lib_pch)
  endif()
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
  vl_link_test_paths(${target})
  target_compile_options(${target} PRIVATE
                         "SHELL:-include ${PROJECT_SOURCE_DIR}/lib/framework/tests/vl_test_paths.h")
endfunction()

# vl_link_test_paths(<target>) links the generated definitions alone, for targets that read the
# header through the test programs' precompiled headers.
function(vl_link_test_paths target)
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
endfunction()

# Test sources are a third of the project's code but two thirds of its compile time; optimising
# them for debugging (-Og) instead of speed costs a third less, while the code they test keeps
# the build's own level. Empty keeps the build type's level for them too.
set(VL_TEST_OPTIMIZATION "-Og" CACHE STRING "Optimisation flags of the test executables' own sources")

# Parsing the standard library (and, for a test, GoogleTest) is a good part of every source's
# compile time. One precompiled copy of those headers for the library components and one for
# the test programs, each made once with that kind's own settings, serve every source of the
# kind; they come before the source's own includes, which no source of the tree minds (none
# defines a macro ahead of its includes). A source whose settings differ (options of its own)
# reads the headers themselves, and so would any other source the compiler found the
# precompiled copy unusable for: the result is the same either way. -DVL_PCH=OFF leaves them
# out.
option(VL_PCH "Precompile the standard headers, once for the components and once for the tests" ON)
set(VL_PCH_HEADERS
  <algorithm> <array> <atomic> <cassert> <cerrno> <chrono> <cmath> <cstdint> <cstdio> <cstdlib>
  <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set>
  <sstream> <string> <string_view> <system_error> <thread> <unordered_map> <utility> <vector>)

# vl_use_pch(<target> <kind>) gives the target the precompiled headers of its kind
# (vl_lib_pch or vl_test_pch), made by the first target of the kind. Every target of a kind is
# compiled with -pthread (_REENTRANT), which some of them get from their libraries anyway: a
# macro set on one side only makes the precompiled headers unusable.
function(vl_use_pch target kind)
  if(NOT TARGET ${kind})
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${kind}.cpp
         CONTENT "// Makes the precompiled headers of ${kind}.\n")
    add_library(${kind} OBJECT ${CMAKE_BINARY_DIR}/${kind}.cpp)
    target_compile_options(${kind} PRIVATE -pthread)
    if(kind STREQUAL "vl_test_pch")
      vl_test_compile_options(${kind})
      target_link_libraries(${kind} PRIVATE GTest::gtest)
      # The test-paths header too, since nothing may come before a precompiled header; named
      # through the include path, as an absolute name would differ in every checkout.
      target_include_directories(${kind} PRIVATE ${PROJECT_SOURCE_DIR}/lib)
      target_precompile_headers(${kind} PRIVATE <framework/tests/vl_test_paths.h>
                                <gtest/gtest.h> ${VL_PCH_HEADERS})
    else()
      target_precompile_headers(${kind} PRIVATE ${VL_PCH_HEADERS})
    endif()
  endif()
  target_compile_options(${target} PRIVATE -pthread)
  target_precompile_headers(${target} REUSE_FROM ${kind})
endfunction()

# The settings of a test program's own sources.
function(vl_test_compile_options target)
  target_compile_options(${target} PRIVATE ${VL_TEST_OPTIMIZATION})
  if(NOT VL_FULL_DEBUG_INFO AND NOT VL_SANITIZE)
    # A failing test names its file and line itself; line tables of the test code would only
    # serve a debugger, which -DVL_FULL_DEBUG_INFO=ON brings back.
    target_compile_options(${target} PRIVATE -g0)
  endif()
endfunction()

# vl_test(<target> SOURCES ... LIBS ...) adds a GoogleTest executable and
# registers each of its tests with CTest.
function(vl_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY VL_UNITY_TARGETS ${target})
  vl_test_compile_options(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                                          Threads::Threads)
  if(VL_PCH)
    vl_link_test_paths(${target})
    vl_use_pch(${target} vl_test_pch)
  else()
    vl_use_test_paths(${target})
  endif()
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

# Parsing the standard library, GoogleTest and the framework's headers is most of a small
# source's compile time, and every source pays it again. The sources of a library component or
# a test program are therefore compiled together, a few at a time, in translation units
# generated into the build tree. A unit includes its sources by their path relative to the
# unit, so the text of a unit, and with it the compiler cache's key, is the same in every
# checkout built into its own build/. Sources of the build tree, sources with compile settings
# of their own and sources that define or undefine a macro (which would reach the sources after
# them) compile alone, as do the sources named by vl_unity_alone() and every source of a target
# given the property VL_UNITY OFF. -DVL_UNITY=OFF compiles every source on its own.
option(VL_UNITY "Compile the sources of each component and test program together" ON)
set(VL_UNITY_BATCH 8 CACHE STRING "Sources compiled together in one translation unit")

# vl_unity_alone(<source>...) compiles these sources (paths relative to the calling folder) on
# their own, whichever target lists them.
function(vl_unity_alone)
  foreach(source IN LISTS ARGN)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE
               OUTPUT_VARIABLE path)
    set_property(GLOBAL APPEND PROPERTY VL_UNITY_ALONE_SOURCES "${path}")
  endforeach()
endfunction()

# vl_finalize_units() groups the sources of every component and test program (called once all
# of them and their sources are known).
function(vl_finalize_units)
  if(NOT VL_UNITY)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VL_UNITY_TARGETS)
  get_property(alone_sources GLOBAL PROPERTY VL_UNITY_ALONE_SOURCES)
  foreach(target IN LISTS targets)
    get_target_property(unity ${target} VL_UNITY)
    if(NOT unity STREQUAL "unity-NOTFOUND" AND NOT unity)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(grouped "")
    set(kept "")
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE
                 OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_tree)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
      set(alone TRUE)
      if(in_tree AND NOT in_build AND path MATCHES "\\.cpp$" AND EXISTS "${path}")
        file(STRINGS "${path}" defines REGEX "^[ \t]*#[ \t]*(define|undef)[ \t]")
        vl_source_settings(settings "${source}" ${target})
        if("${path}" IN_LIST alone_sources)
          list(APPEND settings alone)
        endif()
        if(NOT defines AND NOT settings)
          set(alone FALSE)
        endif()
      endif()
      if(alone)
        list(APPEND kept "${source}")
      else()
        list(APPEND grouped "${path}")
      endif()
    endforeach()
    list(LENGTH grouped count)
    if(count LESS 2)
      continue()
    endif()
    # Units of about equal size: nine sources make two units of five and four, not 8 and 1.
    math(EXPR unit_count "(${count} + ${VL_UNITY_BATCH} - 1) / ${VL_UNITY_BATCH}")
    set(unit_dir ${PROJECT_BINARY_DIR}/vl_units)
    set(units "")
    set(index 0)
    foreach(unit RANGE 1 ${unit_count})
      math(EXPR end "${count} * ${unit} / ${unit_count}")
      set(content "")
      set(members "")
      while(index LESS end)
        list(GET grouped ${index} path)
        cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${unit_dir} OUTPUT_VARIABLE relative)
        string(APPEND content "#include \"${relative}\"\n")
        list(APPEND members "${path}")
        math(EXPR index "${index} + 1")
      endwhile()
      list(LENGTH members size)
      if(size EQUAL 1)
        list(APPEND kept ${members})
      else()
        set(file ${unit_dir}/${target}_${unit}.cpp)
        file(CONFIGURE OUTPUT ${file} CONTENT "${content}")
        list(APPEND units ${file})
      endif()
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
  endforeach()
endfunction()

# vl_source_path(<out> <source> <target>) sets <out> to the absolute path of a source the target
# lists. A target lists its sources relative to its own folder, while the source-property
# commands called from the top-level file take a relative name as relative to the top folder.
function(vl_source_path out source target)
  get_target_property(source_dir ${target} SOURCE_DIR)
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# vl_source_settings(<out> <source> <target>) sets <out> to the compile settings the source has
# of its own in the target (empty when it has none).
function(vl_source_settings out source target)
  vl_source_path(path "${source}" ${target})
  set(settings "")
  foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES COMPILE_FLAGS)
    get_source_file_property(value "${path}" TARGET_DIRECTORY ${target} ${property})
    if(value)
      list(APPEND settings ${value})
    endif()
  endforeach()
  set(${out} "${settings}" PARENT_SCOPE)
endfunction()

# A source with compile settings of its own (a CPU variant's instruction set) would find the
# precompiled headers of its kind unusable; it reads the headers themselves, without a warning.
# So does every source of a target given the property VL_PCH OFF.
function(vl_finalize_pch)
  if(NOT VL_PCH)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VL_UNITY_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(pch ${target} VL_PCH)
    set(whole_target OFF)
    if(NOT pch STREQUAL "pch-NOTFOUND" AND NOT pch)
      set(whole_target ON)
    endif()
    foreach(source IN LISTS sources)
      vl_source_settings(settings "${source}" ${target})
      if(whole_target OR settings)
        vl_source_path(path "${source}" ${target})
        set_source_files_properties("${path}" TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# vl_check_thread_safety(<target>...) has Clang check the lock annotations of the targets' own
# sources (VL_GUARDED_BY and the others of framework/base/vl_mutex.h): a field read without its
# lock, a method called without the locks it requires, or a lock taken while one declared after
# it (VL_ACQUIRED_AFTER, VL_ACQUIRED_BEFORE) is held fails the build. The order is checked only
# under -Wthread-safety-beta, and only where the analysis sees both locks held (one scope, or a
# method's VL_REQUIRES). GCC knows no such analysis, so only a Clang build (CI's fuzz build)
# checks them.
set(VL_THREAD_SAFETY_FLAGS -Wthread-safety -Wthread-safety-beta -Werror=thread-safety)
function(vl_check_thread_safety)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    foreach(_target ${ARGN})
      target_compile_options(${_target} PRIVATE ${VL_THREAD_SAFETY_FLAGS})
    endforeach()
  endif()
endfunction()

# vl_check_lock_order(<name> <source> <target>) adds, in a Clang build, the target <name>, which
# compiles <source> with <target>'s include paths and definitions and the flags above: as it
# stands it must compile, and with VL_LOCK_ORDER_INVERTED (two locks taken out of their order)
# it must fail. CI's fuzz build builds it, so that an analysis that stopped checking the order
# (a flag lost, a declaration dropped) fails the build.
function(vl_check_lock_order name source target)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  add_custom_target(${name}
    COMMAND ${CMAKE_COMMAND} -P ${PROJECT_SOURCE_DIR}/cmake/VlExpectLockOrderError.cmake
            ${CMAKE_CXX_COMPILER} -std=c++${CMAKE_CXX_STANDARD} -fsyntax-only
            ${VL_THREAD_SAFETY_FLAGS} "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
            "$<$<BOOL:${definitions}>:-D$<JOIN:${definitions},;-D>>"
            ${CMAKE_CURRENT_SOURCE_DIR}/${source}
    COMMAND_EXPAND_LISTS VERBATIM)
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
  # "vl_fuzzers" builds every fuzz target (and only what they need).
  if(NOT TARGET vl_fuzzers)
    add_custom_target(vl_fuzzers)
  endif()
  add_dependencies(vl_fuzzers ${name})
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
