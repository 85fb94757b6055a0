# Tests of the project JSON form and the file writer.
velka_test(app_project_json_tests LABEL unit
  SOURCES
    tests/project_json_test.cpp
    tests/toml_writer_test.cpp
  LIBS app_project_io)

