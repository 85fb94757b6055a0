# Tests and benchmark of the project JSON form, the file writer and the
# open and save commands.
velka_test(app_project_json_tests LABEL unit
  SOURCES
    tests/project_json_test.cpp
    tests/toml_writer_test.cpp
  LIBS app_project_io)

# A save run as another user (the permission test).
add_executable(project_save_probe tests/save_probe.cpp)
target_compile_options(project_save_probe PRIVATE ${VELKA_WARNINGS})
target_link_libraries(project_save_probe PRIVATE app_project_io)

velka_test(app_project_files_tests LABEL unit
  SOURCES
    tests/project_files_test.cpp
    tests/project_files_access_test.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_project_files>" app_shell_core)
target_include_directories(app_project_files_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)
target_compile_definitions(app_project_files_tests PRIVATE VELKA_SAVE_PROBE="$<TARGET_FILE:project_save_probe>")
add_dependencies(app_project_files_tests project_save_probe)

# 1,000 saves killed at random moments. Each kill costs a fork of the test
# process, a few milliseconds on an idle machine.
velka_test(app_project_save_durability LABEL unit TIMEOUT 600
  SOURCES tests/save_durability_test.cpp
  LIBS app_project_io app_shell_core)
target_include_directories(app_project_save_durability PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)

# Every sample project against Python's tomllib and Node's JSON.parse.
velka_test(app_project_files_samples LABEL conformance
  SOURCES tests/sample_projects_test.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_project_files>" app_shell_core)
target_include_directories(app_project_files_samples PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests
  ${PROJECT_SOURCE_DIR}/velkac/project_reader/tests)

velka_benchmark(app_project_files_benchmark
  SOURCES bench/project_files_bench.cpp
  LIBS app_project_io)

# The four forms of the project (file and JSON, read and written) against
# their recorded outputs over the samples, the corpus and the error paths.
velka_test(app_project_schema_golden LABEL unit
  SOURCES tests/schema_golden_test.cpp
  LIBS app_project_io)
