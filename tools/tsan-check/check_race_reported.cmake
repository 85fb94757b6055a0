# Runs the race program under the preset's ThreadSanitizer options and its
# suppression file: the race between our two functions must be reported,
# and no suppression may have matched it.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env
    "TSAN_OPTIONS=suppressions=${SUPPRESSIONS}:print_suppressions=1:log_path=stderr:halt_on_error=0"
    ${PROGRAM}
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT output MATCHES "WARNING: ThreadSanitizer: data race")
  message(FATAL_ERROR "the race was not reported (exit ${status}):\n${output}")
endif()
if(NOT output MATCHES "bump_from_the_main_loop" OR NOT output MATCHES "bump_from_our_thread")
  message(FATAL_ERROR "the report does not name both of our functions:\n${output}")
endif()
if(output MATCHES "Matched [0-9]+ suppression")
  message(FATAL_ERROR "a suppression matched our race:\n${output}")
endif()
message(STATUS "the race in our code is reported, no suppression matched")
