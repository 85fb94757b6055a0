# Tests of the record-reading kit (support_record).
velka_test(support_record_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/record_test.cpp
  LIBS support_record)
