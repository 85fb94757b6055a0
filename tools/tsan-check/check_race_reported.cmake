# Runs each race program under the preset's ThreadSanitizer options and its
# suppression file, and again with CHECKED_OPTIONS added (those that the
# window tests add when they check the libraries' calls): the race between
# the two functions it names must be reported, and no suppression may have
# matched it. PROGRAMS is a list of program|function|function, each with
# |argument when the program is given one (the race it makes). The races
# whose first function is in UNCHECKED_TOO run a third time, with
# UNCHECKED_OPTIONS added (those that the window tests add otherwise, as
# they run by default). Those options leave the calls into the sanitizer's
# interceptors unchecked, a GLib call's reading of our buffer as much as
# our own close, free or realloc (measured): only a race between accesses
# of our code itself is reported then.
foreach(entry IN LISTS PROGRAMS)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 program)
  list(GET parts 1 first)
  list(GET parts 2 second)
  set(argument "")
  list(LENGTH parts count)
  if(count GREATER 3)
    list(GET parts 3 argument)
  endif()
  set(option_sets "" ":${CHECKED_OPTIONS}")
  list(FIND UNCHECKED_TOO "${first}" unchecked_too)
  if(unchecked_too GREATER -1)
    list(APPEND option_sets ":${UNCHECKED_OPTIONS}")
  endif()
  foreach(extra IN LISTS option_sets)
    set(options "suppressions=${SUPPRESSIONS}:print_suppressions=1:log_path=stderr:halt_on_error=0${extra}")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "TSAN_OPTIONS=${options}" ${program} ${argument}
      RESULT_VARIABLE status
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    if(NOT output MATCHES "WARNING: ThreadSanitizer: data race")
      message(FATAL_ERROR "${program} ${argument} (${options}): the race was not reported (exit ${status}):\n${output}")
    endif()
    if(NOT output MATCHES "${first}" OR NOT output MATCHES "${second}")
      message(FATAL_ERROR "${program} ${argument} (${options}): the report does not name ${first} and ${second}:\n${output}")
    endif()
    if(output MATCHES "Matched [0-9]+ suppression")
      message(FATAL_ERROR "${program} ${argument} (${options}): a suppression matched our race:\n${output}")
    endif()
    message(STATUS "${program} ${argument} (${options}): the race of ours is reported, no suppression matched")
  endforeach()
endforeach()
