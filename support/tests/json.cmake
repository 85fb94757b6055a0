# Tests of the strict JSON reader and its message kit (support_json).
velka_test(support_json_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/json_syntax_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_document_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/json_messages_test.cpp
  LIBS support_json nlohmann_json::nlohmann_json)

velka_benchmark(support_json_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_reader_bench.cpp
  LIBS support_json)
