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
function(kv_precompile target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QByteArray> <QtCore/QList> <QtCore/QVariant>
    <QtCore/QTimer> <QtWidgets/QWidget> <vector> <string> <memory> <functional>)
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
