# The desktop window (GTK 3 + WebKitGTK 4.1): app/src/shell/ with the window's generated asset
# table and the window icon, as the library vez_shell that the program links.
if(NOT VEZ_BUILD_SHELL)
  return()
endif()

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(BROTLI_DEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The 32 x 32 window icon, compiled in as bytes.
set(VEZ_WINDOW_ICON ${CMAKE_SOURCE_DIR}/shell/icons/32x32.png)
set(VEZ_WINDOW_ICON_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/generated/window_icon.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VEZ_WINDOW_ICON})
file(READ ${VEZ_WINDOW_ICON} VEZ_ICON_HEX HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," VEZ_ICON_BYTES "${VEZ_ICON_HEX}")
file(CONFIGURE OUTPUT ${VEZ_WINDOW_ICON_SOURCE} CONTENT
"// Generated from shell/icons/32x32.png at configure time. Do not edit.
#include \"shell/app_context.hpp\"

namespace vez::shell {
namespace {
constexpr unsigned char ICON[] = {@VEZ_ICON_BYTES@};
}  // namespace
std::span<const unsigned char> window_icon_png() { return ICON; }
}  // namespace vez::shell
" @ONLY)

# The web view and everything that calls the web engine: built into a module that the program
# loads once its window is shown, and into a static library for the tests.
set(VEZ_WEB_VIEW_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/asset_scheme.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/command_bridge.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/navigation_policy.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/test_probe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/web_view.cpp)
file(GLOB VEZ_SHELL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/shell/*.cpp)
list(REMOVE_ITEM VEZ_SHELL_SOURCES ${VEZ_WEB_VIEW_SOURCES})

pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_library(vez_shell STATIC ${VEZ_SHELL_SOURCES} ${VEZ_WINDOW_ICON_SOURCE}
                             ${VEZ_WEBVIEW_ASSETS_SOURCE})
target_compile_options(vez_shell PRIVATE ${VEZ_WARNINGS})
target_link_libraries(vez_shell PUBLIC vez_core PkgConfig::GTK ${CMAKE_DL_LIBS})

add_library(vez_web_view STATIC ${VEZ_WEB_VIEW_SOURCES})
target_compile_options(vez_web_view PRIVATE ${VEZ_WARNINGS})
target_link_libraries(vez_web_view PUBLIC vez_shell PkgConfig::WEBKIT PkgConfig::BROTLI_DEC)

# The module takes the program's own code (the asset tables, the command names, the JSON
# writer) from the executable, which exports those namespaces to it; it links only the web
# engine and the Brotli decoder.
add_library(ve-zirezuzira-webview MODULE ${VEZ_WEB_VIEW_SOURCES})
set_target_properties(ve-zirezuzira-webview PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_compile_options(ve-zirezuzira-webview PRIVATE ${VEZ_WARNINGS})
target_include_directories(ve-zirezuzira-webview PRIVATE
  $<TARGET_PROPERTY:vez_core,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(ve-zirezuzira-webview PRIVATE
  $<TARGET_PROPERTY:vez_core,INTERFACE_COMPILE_DEFINITIONS>)
target_link_libraries(ve-zirezuzira-webview PRIVATE Boost::headers PkgConfig::WEBKIT
                      PkgConfig::BROTLI_DEC)
set(VEZ_WEB_VIEW_EXPORTS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/web_view_exports.list)

# The shell tests compare every served file with its source; the test target is made later.
cmake_language(DEFER DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} CALL vez_tell_shell_tests_the_assets_dir)
function(vez_tell_shell_tests_the_assets_dir)
  if(TARGET test_shell)
    target_compile_definitions(test_shell PRIVATE VEZ_EMBEDDED_ASSETS_DIR="${VEZ_ASSETS_DIR}")
  endif()
endfunction()
