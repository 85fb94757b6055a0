# The tool runner: child processes, upload control and cancel_upload,
# progress and stage events, the Arduino tool's location and download.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(PkgConfig REQUIRED)
# The downloaded archive is read by libarchive.
find_package(LibArchive REQUIRED)

velka_library(app_build_tools
  SOURCES
    src/runner.cpp
    src/port_node.cpp
    include/velka/build/process_job.hpp
    src/progress.cpp
    src/upload_control.cpp
    src/tool_location.cpp
    src/tool_download.cpp
    src/library_search.cpp
  PUBLIC_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include
  LIBS app_shell_core velka_platform support velkac_sketch CURL::libcurl OpenSSL::Crypto LibArchive::LibArchive
       fmt::fmt)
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
       PkgConfig::TOOLS_TEST_HTTPLIB)
# The loopback server of the download tests comes from app/testing; their
# archives are written by Python's tarfile.
target_include_directories(app_build_tools_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests
  ${PROJECT_SOURCE_DIR}/app/testing)
# The interpreter itself, not a version-manager shim that costs a second
# per start.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE velka_tools_python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE tools_python_found)
if(NOT tools_python_found EQUAL 0 OR NOT velka_tools_python)
  set(velka_tools_python ${Python3_EXECUTABLE})
endif()
target_compile_definitions(app_build_tools_tests PRIVATE VELKA_PYTHON3="${velka_tools_python}")
