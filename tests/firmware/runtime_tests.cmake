# The sample projects compiled by the compiler entry, built for their boards
# and run in the simulator. Included where both the firmware bench and the
# monitoring codecs exist.
velka_test(runtime_firmware_test LABEL firmware TIMEOUT 600
  SOURCES ${PROJECT_SOURCE_DIR}/tests/firmware/runtime_monitoring_test.cpp
  LIBS firmware_bench velkac_sketch velkac_project_reader app_monitor
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR})

find_package(PkgConfig)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBMODBUS IMPORTED_TARGET libmodbus)
endif()
if(LIBMODBUS_FOUND)
  velka_test(runtime_modbus_firmware_test LABEL firmware TIMEOUT 600
    SOURCES ${PROJECT_SOURCE_DIR}/tests/firmware/runtime_modbus_test.cpp
    LIBS firmware_bench velkac_sketch velkac_project_reader PkgConfig::LIBMODBUS
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  velka_test(runtime_raised_areas_firmware_test LABEL firmware TIMEOUT 600
    SOURCES ${PROJECT_SOURCE_DIR}/tests/firmware/runtime_raised_areas_test.cpp
    LIBS firmware_bench velkac_sketch velkac_project_reader PkgConfig::LIBMODBUS
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  velka_test(runtime_slaves_firmware_test LABEL firmware TIMEOUT 600
    SOURCES ${PROJECT_SOURCE_DIR}/tests/firmware/runtime_slaves_test.cpp
    LIBS firmware_bench velkac_sketch velkac_project_reader PkgConfig::LIBMODBUS
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endif()

velka_test(runtime_cnet_firmware_test LABEL firmware TIMEOUT 600
  SOURCES ${PROJECT_SOURCE_DIR}/tests/firmware/runtime_cnet_test.cpp
  LIBS firmware_bench velkac_sketch velkac_project_reader
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR})

velka_test(runtime_compile_firmware_test LABEL firmware TIMEOUT 900
  SOURCES ${PROJECT_SOURCE_DIR}/tests/firmware/runtime_compile_test.cpp
  LIBS firmware_bench velkac_runtime
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
