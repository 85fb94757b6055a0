# Tests of the coded-message wrapper (support_message).
velka_test(support_message_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/message_variant_test.cpp
  LIBS support_message)
