# Sample projects through the compiler entry and the Arduino tools.
if(TARGET firmware_bench)
  velka_test(sketch_firmware_test LABEL firmware TIMEOUT 900
    SOURCES ${PROJECT_SOURCE_DIR}/tests/firmware/sketch_firmware_test.cpp
    LIBS firmware_bench velkac_sketch velkac_project_reader
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endif()
