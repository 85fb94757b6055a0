# Tests and benchmark of the TOML reader and writer (support_toml).
velka_test(support_toml_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/toml_parse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/toml_write_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/toml_render_test.cpp
  LIBS support_toml)

# The toml-test corpus, toml++ as a position oracle and Python's tomllib as
# the reader of what the writer produces.
velka_test(support_toml_conformance LABEL conformance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/toml_corpus_test.cpp
  LIBS support_toml nlohmann_json::nlohmann_json
  TIMEOUT 300)

velka_benchmark(support_toml_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../bench/toml_bench.cpp
  LIBS support_toml)
