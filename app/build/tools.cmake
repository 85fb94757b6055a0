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
# The build job in app_build runs its tools through this library; linked
# whole, as every program that links it takes it (it registers a command).
target_link_libraries(app_build PUBLIC "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_build_tools>")

# The download is served from 127.0.0.1 by cpp-httplib in the tests.
pkg_check_modules(TOOLS_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
velka_test(app_build_tools_tests LABEL unit
  SOURCES
    tests/runner_test.cpp
    tests/progress_test.cpp
    tests/upload_control_test.cpp
    tests/tool_location_test.cpp
    tests/tool_download_test.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_shell>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_build_tools>"
       PkgConfig::LIBZIP PkgConfig::TOOLS_TEST_HTTPLIB)
# The loopback server of the download tests comes from app/testing.
target_include_directories(app_build_tools_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests
  ${PROJECT_SOURCE_DIR}/app/testing)
