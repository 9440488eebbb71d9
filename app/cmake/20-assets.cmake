# Embeds the web client's files into vez_core. The web-client build (10-web-client.cmake) names
# its output folder and stamp; without it a small fixture folder stands in, so the server and its
# tests build on machines without Node.
set(VEZ_ASSETS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/frontend_assets.cpp)
# The window's own table of the same files (Brotli, with script hash sources); 30-shell.cmake
# compiles it into the window library.
set(VEZ_WEBVIEW_ASSETS_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/webview_assets.cpp)

if(DEFINED VEZ_WEB_DIST_DIR)
  set(VEZ_ASSETS_DIR ${VEZ_WEB_DIST_DIR})
  set(VEZ_ASSETS_DEPENDS ${VEZ_WEB_DIST_STAMP})
  if(TARGET vez_web_client)
    list(APPEND VEZ_ASSETS_DEPENDS vez_web_client)
  endif()
else()
  set(VEZ_ASSETS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/web/fixture_assets)
  file(GLOB_RECURSE VEZ_ASSETS_DEPENDS CONFIGURE_DEPENDS ${VEZ_ASSETS_DIR}/*)
endif()

add_custom_command(
  OUTPUT ${VEZ_ASSETS_SOURCE} ${VEZ_WEBVIEW_ASSETS_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND embed-assets ${VEZ_ASSETS_DIR} ${VEZ_ASSETS_SOURCE} ${VEZ_WEBVIEW_ASSETS_SOURCE}
  DEPENDS embed-assets ${VEZ_ASSETS_DEPENDS}
  COMMENT "Embedding web assets from ${VEZ_ASSETS_DIR}"
  VERBATIM)
target_sources(vez_core PRIVATE ${VEZ_ASSETS_SOURCE})

# The web tests compare every served file with its source; the test target is made later.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL
  vez_tell_web_tests_the_assets_dir)
function(vez_tell_web_tests_the_assets_dir)
  if(TARGET test_web)
    target_compile_definitions(test_web PRIVATE VEZ_EMBEDDED_ASSETS_DIR="${VEZ_ASSETS_DIR}")
  endif()
endfunction()
