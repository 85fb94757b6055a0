# Symbol tables and memory-write lists in files: the CSV codec, the
# workbook readers (xlsx, xlsb, xls, ods), the xlsx export and the four
# import and export commands.
find_package(PkgConfig REQUIRED)
pkg_check_modules(VELKA_LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(VELKA_EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(VELKA_XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)

velka_library(app_symbol_files
  SOURCES
    src/csv_codec.cpp
    src/symbol_json.cpp
    src/sheet_reader.cpp
    src/sheet_zip.cpp
    src/sheet_xlsx.cpp
    src/sheet_xlsb.cpp
    src/sheet_xls.cpp
    src/sheet_ods.cpp
    src/symbol_files.cpp
    src/symbol_commands.cpp
  PUBLIC_INCLUDE ${CMAKE_CURRENT_SOURCE_DIR}/include
  LIBS app_project_io app_shell_core velkac_project support_text ICU::uc ICU::data fmt::fmt
       PkgConfig::VELKA_LIBZIP PkgConfig::VELKA_EXPAT PkgConfig::VELKA_XLSXWRITER)
velka_commands(app_symbol_files)

velka_test(app_symbol_files_tests LABEL unit
  SOURCES
    tests/csv_codec_test.cpp
    tests/symbol_json_test.cpp
    tests/symbol_files_test.cpp
    tests/sheet_reader_test.cpp
    tests/symbol_commands_test.cpp
  LIBS app_shell_core "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_symbol_files>")
target_include_directories(app_symbol_files_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)
# The independent writers of the fixtures: Debian's Python, which carries
# python3-openpyxl, and Node with the npm package `xlsx` (scripts/setup).
find_program(VELKA_FIXTURE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(VELKA_NODE_PROGRAM node)
if(NOT VELKA_FIXTURE_PYTHON)
  set(VELKA_FIXTURE_PYTHON python3)
endif()
if(NOT VELKA_NODE_PROGRAM)
  set(VELKA_NODE_PROGRAM node)
endif()
target_compile_definitions(app_symbol_files_tests PRIVATE
  VELKA_PYTHON="${VELKA_FIXTURE_PYTHON}"
  VELKA_FIXTURE_PYTHON="${VELKA_FIXTURE_PYTHON}"
  VELKA_NODE_PROGRAM="${VELKA_NODE_PROGRAM}")

# The file commands given FIFOs, devices, huge sparse files and paths with
# U+0000 to read from and write to.
velka_test(app_file_commands_tests LABEL unit
  SOURCES tests/hostile_files_test.cpp
  LIBS app_shell_core "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_project_files>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_symbol_files>")
target_include_directories(app_file_commands_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)

velka_benchmark(symbol_files_bench
  SOURCES bench/symbol_files_bench.cpp
  LIBS app_shell_core "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_symbol_files>")
if(TARGET symbol_files_bench)
  target_include_directories(symbol_files_bench PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)
endif()
