# Runs each race program under the preset's ThreadSanitizer options and its
# suppression file, and again with CHECKED_OPTIONS added (those that the
# window tests add when they check the libraries' calls): the race between
# the two functions it names must be reported, and no suppression may have
# matched it. PROGRAMS is a list of program|function|function.
foreach(entry IN LISTS PROGRAMS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 program)
  list(GET parts 1 first)
  list(GET parts 2 second)
  foreach(extra "" ":${CHECKED_OPTIONS}")
    set(options "suppressions=${SUPPRESSIONS}:print_suppressions=1:log_path=stderr:halt_on_error=0${extra}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "TSAN_OPTIONS=${options}" ${program}
      RESULT_VARIABLE status
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(NOT output MATCHES "WARNING: ThreadSanitizer: data race")
      message(FATAL_ERROR "${program} (${options}): the race was not reported (exit ${status}):\n${output}")
    endif()
    if(NOT output MATCHES "${first}" OR NOT output MATCHES "${second}")
      message(FATAL_ERROR "${program} (${options}): the report does not name ${first} and ${second}:\n${output}")
    endif()
    if(output MATCHES "Matched [0-9]+ suppression")
      message(FATAL_ERROR "${program} (${options}): a suppression matched our race:\n${output}")
    endif()
    message(STATUS "${program} (${options}): the race of ours is reported, no suppression matched")
  endforeach()
endforeach()
