# The sanitized build links with lld where the machine has it: several times faster than the default linker on
# the large instrumented libraries and test programs.
if(KV_SANITIZE)
  find_program(KV_LLD ld.lld)
  find_program(KV_UNITY_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(KV_UNITY_PYTHON python3 REQUIRED)
endif()

# Settings shared by every target of our own code.
function(kv_configure_target target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror -Wno-missing-field-initializers
    $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized>)
  target_compile_definitions(${target} PRIVATE
    QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(KV_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
    if(KV_LLD)
      target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
    # Every program of the sanitized build stops at the first report, also when started by hand. A program
    # whose KV_LEAK_CHECK property is set before this call also checks for leaks at exit.
    get_target_property(type ${target} TYPE)
    get_target_property(leaks ${target} KV_LEAK_CHECK)
    if(type STREQUAL "EXECUTABLE" AND leaks)
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_leak_check.cpp)
    elseif(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/sanitizer_defaults.cpp)
    endif()
  endif()
endfunction()

# The heavy Qt headers, compiled once per target.
set(KV_PRECOMPILED_HEADERS
  <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QVariant>
  <QtCore/QTimer> <QtWidgets/QWidget> <vector> <string> <memory> <functional>)
function(kv_precompile target)
  target_precompile_headers(${target} PRIVATE ${KV_PRECOMPILED_HEADERS})
endfunction()

# Collects the C++ sources of the given folders (recursively), so adding a file needs no CMake edit.
function(kv_collect_sources out)
  set(all)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    list(APPEND all ${found})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# The sanitized build compiles a test program's sources in groups of up to eight, one translation unit each: the
# headers they share are read once and their shared inline code is generated once, which halves their build at
# -O0. The -O1 libraries gain almost nothing from it and lose wall time to long groups at the end of their stage,
# and compiled one by one they hit the compiler cache from a clone in any folder.
# scripts/unity_groups.py keeps apart files that define the same name, so no file sees another's helpers;
# the grouping is worked out again whenever a source changes.
function(kv_unity target)
  if(NOT KV_SANITIZE)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(files)
  foreach(f ${sources})
    if(f MATCHES "\\.cpp$")
      get_filename_component(f ${f} ABSOLUTE BASE_DIR ${folder})
      # Sources of the tree only: a generated one exists from the second configure on, and would make the
      # configure depend on a file the build writes.
      string(FIND "${f}" "${PROJECT_BINARY_DIR}/" in_build)
      if(EXISTS ${f} AND in_build EQUAL -1)
        list(APPEND files ${f})
      endif()
    endif()
  endforeach()
  execute_process(COMMAND ${KV_UNITY_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/unity_groups.py --root ${PROJECT_SOURCE_DIR}
    --size 8 ${files}
    OUTPUT_VARIABLE grouped RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "unity_groups.py failed for ${target}")
  endif()
  string(REPLACE "\n" ";" lines "${grouped}")
  foreach(line ${lines})
    if(line MATCHES "^([0-9]+)\t(.+)$")
      set_property(SOURCE ${CMAKE_MATCH_2} TARGET_DIRECTORY ${target} PROPERTY UNITY_GROUP ${target}_${CMAKE_MATCH_1})
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC takes a grouped file for a header and would refuse its anonymous-namespace types in coroutine frames
  # and fields; the optimised build, which compiles every file on its own, keeps the warning.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files} ${PROJECT_SOURCE_DIR}/scripts/unity_groups.py)
endfunction()
