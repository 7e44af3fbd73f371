# The program's assets folder next to its binaries (bin/assets): data files, brand logos and fonts, filled by
# kv_copy_assets.cmake at every build. Fonts and logos come from the npm cache of scripts/install-deps.sh and
# from Debian's font packages; what is missing falls back quietly.
set(KV_NPM_PREFIX "$ENV{HOME}/.cache/kestravin/npm" CACHE PATH "npm prefix holding @fontsource/onest and simple-icons")
if(DEFINED ENV{KESTRAVIN_NPM_PREFIX})
  set(KV_NPM_PREFIX "$ENV{KESTRAVIN_NPM_PREFIX}")
endif()
set(KV_ASSETS_OUT ${CMAKE_BINARY_DIR}/bin/assets)
add_custom_target(kv_assets ALL
  COMMAND ${CMAKE_COMMAND} -DSRC=${PROJECT_SOURCE_DIR}/assets -DOUT=${KV_ASSETS_OUT} -DNPM=${KV_NPM_PREFIX}
    -DJETBRAINS_DIR=/usr/share/fonts/truetype/jetbrains-mono
    -DMATERIAL_DIR=/usr/share/fonts/truetype/material-design-icons-iconfont
    -P ${PROJECT_SOURCE_DIR}/cmake/kv_copy_assets.cmake
  COMMENT "Copying assets"
  VERBATIM)
