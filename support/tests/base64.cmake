# Tests of the Base64 kit (support_base64).
velka_test(support_base64_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp
  LIBS support_base64)
