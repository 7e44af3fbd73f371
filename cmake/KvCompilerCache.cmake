# The compiler cache, where the machine has one. Its folder is the user's own (~/.cache/ccache), so a later
# build on the same machine finds it. Paths below the source tree are hashed relative to it and the working
# folder is left out of the hash, so a clone in another folder still hits; only the one source that knows the
# folders (tests/support/test_env.cpp) is compiled again there. Precompiled headers are cached only with the two
# sloppiness settings. A fresh machine builds the same, only slower.
find_program(KV_CCACHE ccache)
if(KV_CCACHE)
  get_filename_component(kv_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
  set(KV_CCACHE_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${kv_root} CCACHE_NOHASHDIR=1
    CCACHE_SLOPPINESS=pch_defines,time_macros ${KV_CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${KV_CCACHE_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KV_CCACHE_LAUNCHER})
endif()
