# Tests of the text, number and file kits (support_text).
velka_test(support_text_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/text_utf8_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_white_space_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_debug_quote_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/numbers_int_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/numbers_float_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fs_atomic_test.cpp
  LIBS support_text ICU::uc ICU::data)
