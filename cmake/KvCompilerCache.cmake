# The compiler cache, where the machine has one. Its folder is the user's own (~/.cache/ccache), so a later
# build on the same machine finds it, whatever folder the clone is in: paths below the source tree are hashed
# relative to it and the working folder is left out of the hash. Precompiled headers are cached only with the
# two sloppiness settings. Qt's test module defines its build and source folders for QFINDTESTDATA, which no
# test of ours uses, so those two are left out of the hash as well. A fresh machine builds the same, only slower.
find_program(KV_CCACHE ccache)
if(KV_CCACHE)
  get_filename_component(kv_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  set(KV_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${kv_root} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros
    "CCACHE_IGNOREOPTIONS=-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*" ${KV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${KV_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KV_CCACHE_LAUNCHER})
endif()
