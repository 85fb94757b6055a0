# Upload, program reset and EEPROM erase: the upload job and upload_sketch,
# the reset sketches, the reset worker and reset_program, the EEPROM-erase
# wait on the serial port; the compile-and-upload steps both jobs run, and
# the lower-casing the failure classifications share.
target_sources(app_build PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/job_steps.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/upload_job.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/upload_command.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/reset_sketch.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/eeprom_wait.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/reset_job.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/reset_command.cpp)

set(upload_whole_libs
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_shell>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_build>"
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_build_tools>")

# The jobs and commands against a scripted tool and socat's terminals.
find_program(VELKA_SOCAT socat)
velka_test(app_build_upload_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/upload_job_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/reset_sketch_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/eeprom_wait_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/reset_job_test.cpp
  LIBS ${upload_whole_libs} velkac_project_reader)
target_include_directories(app_build_upload_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)
target_compile_definitions(app_build_upload_tests PRIVATE VELKA_SOCAT="${VELKA_SOCAT}")

# Real uploads: avrdude through the tool's stand-in into the official mega
# boot loader running in the simulator, and the reset sketches compiled for
# every shipped board.
if(TARGET arduino-cli AND TARGET avrsim)
  velka_test(app_build_upload_firmware_tests LABEL firmware TIMEOUT 900
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/upload_firmware_test.cpp
    LIBS ${upload_whole_libs} velkac_project_reader app_monitor)
  target_include_directories(app_build_upload_firmware_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests
    ${PROJECT_SOURCE_DIR}/app/monitor/tests)
  target_compile_definitions(app_build_upload_firmware_tests PRIVATE
    VELKA_ARDUINO_CLI_PATH="$<TARGET_FILE:arduino-cli>" VELKA_AVRSIM="$<TARGET_FILE:avrsim>"
    VELKA_SOCAT="${VELKA_SOCAT}")
  add_dependencies(app_build_upload_firmware_tests arduino-cli avrsim)
endif()
