# Builds the web client into ${CMAKE_SOURCE_DIR}/dist whenever its sources change.
# The asset embedder relies on VEZ_WEB_DIST_DIR, VEZ_WEB_DIST_STAMP and the target vez_web_client.

find_program(VEZ_NODE node)
find_program(VEZ_NPM npm)
if(NOT VEZ_NODE OR NOT VEZ_NPM)
  message(FATAL_ERROR "The web client needs node and npm on PATH; scripts/setup installs them.")
endif()

set(VEZ_WEB_CLIENT_DIR ${CMAKE_SOURCE_DIR}/web-client)
set(VEZ_WEB_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
set(VEZ_WEB_DIST_STAMP ${CMAKE_BINARY_DIR}/web-client/dist.stamp)

# scripts/ holds the precache order the build uses and the check that ends the build.
file(GLOB_RECURSE VEZ_WEB_CLIENT_INPUTS CONFIGURE_DEPENDS
  ${VEZ_WEB_CLIENT_DIR}/src/*
  ${VEZ_WEB_CLIENT_DIR}/public/*
  ${VEZ_WEB_CLIENT_DIR}/scripts/*)
list(APPEND VEZ_WEB_CLIENT_INPUTS
  ${VEZ_WEB_CLIENT_DIR}/index.html
  ${VEZ_WEB_CLIENT_DIR}/package.json
  ${VEZ_WEB_CLIENT_DIR}/package-lock.json
  ${VEZ_WEB_CLIENT_DIR}/vite.config.js
  ${VEZ_WEB_CLIENT_DIR}/tailwind.config.js
  ${VEZ_WEB_CLIENT_DIR}/postcss.config.js)

# Same stamp as scripts/setup, so a tree set up either way installs the packages only once.
set(VEZ_WEB_MODULES_STAMP ${VEZ_WEB_CLIENT_DIR}/node_modules/.setup-stamp)
add_custom_command(
  OUTPUT ${VEZ_WEB_MODULES_STAMP}
  COMMAND ${VEZ_NPM} ci --no-audit --no-fund
  COMMAND ${CMAKE_COMMAND} -E touch ${VEZ_WEB_MODULES_STAMP}
  WORKING_DIRECTORY ${VEZ_WEB_CLIENT_DIR}
  DEPENDS ${VEZ_WEB_CLIENT_DIR}/package-lock.json
  COMMENT "Installing the web client's npm packages"
  VERBATIM)

add_custom_command(
  OUTPUT ${VEZ_WEB_DIST_STAMP}
  COMMAND ${VEZ_NPM} run build --silent
  COMMAND ${CMAKE_COMMAND} -E touch ${VEZ_WEB_DIST_STAMP}
  WORKING_DIRECTORY ${VEZ_WEB_CLIENT_DIR}
  DEPENDS ${VEZ_WEB_CLIENT_INPUTS} ${VEZ_WEB_MODULES_STAMP}
  COMMENT "Building the web client into dist/"
  VERBATIM)

add_custom_target(vez_web_client ALL DEPENDS ${VEZ_WEB_DIST_STAMP})
