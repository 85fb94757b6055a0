# The tool runner: child processes, upload control and cancel_upload,
# progress and stage events, the Arduino tool's location and download.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)

velka_library(app_build_tools
  SOURCES
    src/runner.cpp
    src/progress.cpp
    src/upload_control.cpp
    src/tool_location.cpp
    src/tool_download.cpp
  PUBLIC_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include
  LIBS app_shell_core velka_platform support CURL::libcurl OpenSSL::Crypto PkgConfig::LIBZIP fmt::fmt)
velka_commands(app_build_tools)
