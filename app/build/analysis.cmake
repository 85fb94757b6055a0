# The editor analyses: validate_ladder, list_arduino_globals,
# collect_memory_usage and plan_timer_tick_change, and the reading of the
# whole project that they and the build command take as an argument.
target_sources(app_build PRIVATE
  ${CMAKE_CURRENT_SOURCE_DIR}/src/analysis_project_json.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/validate_ladder_command.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/globals_command.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/memory_usage_command.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/timer_tick_command.cpp)
target_link_libraries(app_build PUBLIC velkac_validate velkac_names velkac_hal_services velkac_sketch)

velka_test(app_build_analysis_tests LABEL unit
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/analysis_project_json_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/analysis_commands_test.cpp
  LIBS "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_shell>" "$<LINK_LIBRARY:WHOLE_ARCHIVE,app_build>")
target_include_directories(app_build_analysis_tests PRIVATE ${PROJECT_SOURCE_DIR}/app/shell/tests)
# The commands read the boards folder beside the running program.
velka_copy_beside(app_build_analysis_tests boards)
