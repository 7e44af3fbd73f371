# The sanitized build links with lld where the machine has it: several times faster than the default linker on
# the large instrumented libraries and test programs.
if(KV_SANITIZE)
  find_program(KV_LLD ld.lld)
  find_program(KV_UNITY_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  find_program(KV_UNITY_PYTHON python3 REQUIRED)
endif()

# Qt's test module, without the build and source folders it defines for every target that links it (they serve
# QFINDTESTDATA, which no test uses): so a test program compiles the same in any clone and the compiler cache
# serves a clone in another folder.
add_library(kv_qt_test INTERFACE)
target_link_libraries(kv_qt_test INTERFACE $<TARGET_FILE:Qt6::Test> Qt6::Core)
target_include_directories(kv_qt_test SYSTEM INTERFACE $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(kv_qt_test INTERFACE QT_TESTLIB_LIB)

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
# -O0. The -O1 libraries gain almost nothing from it and lose wall time to long groups at the end of their stage.
# scripts/unity_groups.py keeps apart files that define the same name, so no file sees another's helpers;
# the grouping is worked out again whenever a source changes. The group files are written here rather than by
# CMake's own unity build: they include their sources by paths relative to the tree, so they read the same in
# any clone and the compiler cache serves a clone in another folder too.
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
  set(groups)
  foreach(line ${lines})
    if(line MATCHES "^([0-9]+)\t(.+)$")
      set(group ${CMAKE_MATCH_1})
      list(APPEND groups ${group})
      list(APPEND members_${group} ${CMAKE_MATCH_2})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES groups)
  set(grouped_files)
  foreach(group ${groups})
    list(LENGTH members_${group} count)
    if(count LESS 2)
      continue()
    endif()
    set(content "// Generated by the build: a group of ${target}'s sources compiled as one.\n")
    foreach(member ${members_${group}})
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${member})
      string(APPEND content "#include \"${rel}\"\n")
    endforeach()
    set(out ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${group}.cpp)
    # Written only when it changes, so a new configure rebuilds nothing.
    file(CONFIGURE OUTPUT ${out} CONTENT "${content}" @ONLY)
    set_source_files_properties(${out} TARGET_DIRECTORY ${target} PROPERTIES SKIP_AUTOMOC ON)
    target_sources(${target} PRIVATE ${out})
    list(APPEND grouped_files ${members_${group}})
  endforeach()
  # The grouped files leave the target's own list (a source's properties are shared by every target of its
  # folder, so marking them would hide them from another program that compiles one of them on its own).
  get_target_property(sources ${target} SOURCES)
  set(kept)
  foreach(f ${sources})
    get_filename_component(full ${f} ABSOLUTE BASE_DIR ${folder})
    if(NOT full IN_LIST grouped_files)
      list(APPEND kept ${f})
    endif()
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  # GCC takes a grouped file for a header and would refuse its anonymous-namespace types in coroutine frames
  # and fields; the optimised build, which compiles every file on its own, keeps the warning.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${files} ${PROJECT_SOURCE_DIR}/scripts/unity_groups.py)
endfunction()
