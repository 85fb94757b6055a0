# Runs each race program under the preset's ThreadSanitizer options and its
# suppression file, and again with CHECKED_OPTIONS added (those that the
# window tests add when they check the libraries' calls): a report of the
# race between the two functions it names must be printed, and no
# suppression may have matched it. PROGRAMS is a list of
# program|function|function, each with |argument when the program is given
# one (the race it makes). The races whose first function is in
# UNCHECKED_TOO run a third time, with UNCHECKED_OPTIONS added (those that
# the window tests add otherwise, as they run by default). Those options
# leave the calls into the sanitizer's interceptors unchecked, a GLib call's
# reading of our buffer as much as our own close, free or realloc
# (measured): only a race between accesses of our code itself is reported
# then.
#
# The programs whose first function is in WEB_VIEW run a web view: with the
# libraries' calls checked, WebKit's and JavaScriptCore's races among their
# own threads are reported or suppressed beside ours, so there the race of
# ours must have a report of its own, and a suppression may have matched
# (theirs; one that matched ours would have left no report of it). With
# the libraries' calls unchecked, only the `signal:` line may match, as in
# the window tests.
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
  list(FIND WEB_VIEW "${first}" web_view)
  foreach(extra IN LISTS option_sets)
    set(options "suppressions=${SUPPRESSIONS}:print_suppressions=1:log_path=stderr:halt_on_error=0${extra}")
    # JavaScriptCore's collector as the window tests run it under the
    # sanitizer (platform/gtk/tests/webdriver_client.py says why).
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env "TSAN_OPTIONS=${options}" JSC_useConcurrentGC=0 ${program} ${argument}
      RESULT_VARIABLE status
      OUTPUT_VARIABLE output
      ERROR_VARIABLE output)
    # The reports, one by one: each stands between lines of "=".
    string(REPLACE ";" "," text "${output}")
    string(REGEX REPLACE "(^|\n)=+\n" "\n;" reports "${text}")
    set(ours FALSE)
    foreach(report IN LISTS reports)
      if(report MATCHES "^WARNING: ThreadSanitizer: data race" AND report MATCHES "[ :]${first}[( ]" AND
         report MATCHES "[ :]${second}[( ]")
        set(ours TRUE)
      endif()
    endforeach()
    if(NOT ours)
      message(FATAL_ERROR "${program} ${argument} (${options}): no report of the race between ${first} and ${second} (exit ${status}):\n${output}")
    endif()
    if(web_view GREATER -1 AND NOT extra STREQUAL ":${UNCHECKED_OPTIONS}")
      # Theirs only, see above.
    elseif(web_view GREATER -1)
      string(REGEX MATCHALL "\n[0-9]+ [a-z_]+:" matched "${text}")
      list(FILTER matched EXCLUDE REGEX " signal:$")
      if(matched)
        message(FATAL_ERROR "${program} ${argument} (${options}): a suppression matched a race of ours:\n${output}")
      endif()
    elseif(output MATCHES "Matched [0-9]+ suppression")
      message(FATAL_ERROR "${program} ${argument} (${options}): a suppression matched our race:\n${output}")
    endif()
    message(STATUS "${program} ${argument} (${options}): the race of ours is reported")
  endforeach()
endforeach()
