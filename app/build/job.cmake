# The build job and its commands: the sketch folder, the compile run with
# its failure text and ladder warnings, the SRAM budget after the compile,
# build_sketch and uploader_output_path. The runner and the tool location
# come from app_build_tools, the folders from the shell; the programs link
# those libraries whole.
target_sources(app_build PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/sketch_folder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/compile_run.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/build_job.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/build_command.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/uploader_output_command.cpp)
target_link_libraries(app_build PUBLIC app_settings velkac_board velkac_checks OpenSSL::Crypto ICU::uc)

set(build_job_whole_libs
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_shell>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_build>"
  "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_build_tools>")

velka_test(app_build_job_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/sketch_folder_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/compile_run_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/build_job_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/uploader_output_test.cpp
  LIBS ${build_job_whole_libs} velkac_project_reader)
target_include_directories(app_build_job_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)
velka_copy_beside(app_build_job_tests boards)

# build_sketch end to end through the Arduino tool's stand-in, for every
# sample project: real avr-gcc compiles, figures checked against avr-size;
# programs at the board's limits; word arithmetic run in the simulator.
if(TARGET arduino-cli AND TARGET firmware_bench)
  find_program(VELKA_AVR_SIZE avr-size)
  velka_test(app_build_job_firmware_tests LABEL firmware TIMEOUT 1200
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/build_job_firmware_test.cpp
    LIBS ${build_job_whole_libs} velkac_project_reader firmware_bench)
  target_include_directories(app_build_job_firmware_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)
  target_compile_definitions(app_build_job_firmware_tests PRIVATE
    VELKA_ARDUINO_CLI_PATH="$<TARGET_FILE:arduino-cli>" VELKA_AVR_SIZE="${VELKA_AVR_SIZE}")
  add_dependencies(app_build_job_firmware_tests arduino-cli)
endif()

# The studio's share of a build against the tool's compile run (run by hand).
if(TARGET arduino-cli)
  velka_benchmark(app_build_job_share_benchmark
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bench/build_job_share_benchmark.cpp
    LIBS ${build_job_whole_libs} velkac_project_reader)
  if(TARGET app_build_job_share_benchmark)
    target_compile_definitions(app_build_job_share_benchmark PRIVATE
      VELKA_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VELKA_ARDUINO_CLI_PATH="$<TARGET_FILE:arduino-cli>")
    add_dependencies(app_build_job_share_benchmark arduino-cli)
  endif()
endif()
