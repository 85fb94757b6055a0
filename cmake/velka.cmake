# Shared build rules of the studio's native code.

# -Wrestrict is off: g++ 12 reports false overlaps inside std::string
# assignments at -O2 and above (GCC bug 105329).
set(VELKA_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers -Wno-restrict)
# The same optimiser also reports false out-of-bounds copies inside inlined
# std::vector code; in optimised builds they stay warnings.
if(CMAKE_BUILD_TYPE MATCHES "Release|RelWithDebInfo|MinSizeRel")
  list(APPEND VELKA_WARNINGS -Wno-error=array-bounds -Wno-error=stringop-overflow)
endif()

if(VELKA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(VELKA_THREAD_SANITIZER)
  if(VELKA_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be combined")
  endif()
  # -Wno-tsan: g++ 12 warns of every atomic_thread_fence it cannot model,
  # and asio's handlers inline one into our code.
  add_compile_options(-fsanitize=thread -O1 -g -fno-omit-frame-pointer -Wno-tsan)
  # Optimised, g++ 12 also takes asio's coroutine frames for mismatched
  # allocations, and reports the false copies above: warnings here too.
  list(APPEND VELKA_WARNINGS -Wno-error=mismatched-new-delete -Wno-error=array-bounds -Wno-error=stringop-overflow)
  add_link_options(-fsanitize=thread)
endif()

# Multiplies the time limit of every test of the directory it runs in by
# VELKA_TEST_TIME_SCALE; deferred to the end of each directory that
# declares tests through the functions below, so that tests added there by
# add_test are scaled too.
function(velka_scale_test_timeouts)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} TIMEOUT seconds)
    if(seconds)
      math(EXPR seconds "${seconds} * ${VELKA_TEST_TIME_SCALE}")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${seconds})
    endif()
  endforeach()
endfunction()

macro(velka_scale_timeouts_of_this_directory)
  get_property(scheduled DIRECTORY PROPERTY VELKA_TIMEOUTS_SCALED)
  if(NOT scheduled AND NOT VELKA_TEST_TIME_SCALE EQUAL 1)
    set_property(DIRECTORY PROPERTY VELKA_TIMEOUTS_SCALED TRUE)
    cmake_language(DEFER CALL velka_scale_test_timeouts)
  endif()
endmacro()

# Gives each test process a temporary folder of its own (see the file).
set(VELKA_OWN_TEMP_FOLDER_SOURCE ${CMAKE_CURRENT_LIST_DIR}/../app/testing/own_temp_folder.cpp)

# velka_library(<target> [SOURCES ...] [LIBS ...] [PUBLIC_INCLUDE dir])
# A static library of our own code with the house warnings.
function(velka_library target)
  cmake_parse_arguments(ARG "" "PUBLIC_INCLUDE" "SOURCES;LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  velka_scale_timeouts_of_this_directory()
  target_compile_options(${target} PRIVATE ${VELKA_WARNINGS})
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${target} PUBLIC ${ARG_PUBLIC_INCLUDE})
  endif()
  if(ARG_LIBS)
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# velka_test(<name> LABEL unit|conformance|firmware SOURCES ... [LIBS ...]
#            [TIMEOUT seconds] [WORKING_DIRECTORY dir])
# A GoogleTest program whose cases become CTest tests carrying the label.
function(velka_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;WORKING_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "velka_test(${name}) needs a LABEL")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # The cases are found at test time: their limit is scaled here.
  math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${VELKA_TEST_TIME_SCALE}")
  math(EXPR discovery_timeout "60 * ${VELKA_TEST_TIME_SCALE}")
  velka_scale_timeouts_of_this_directory()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  add_executable(${name} ${ARG_SOURCES} ${VELKA_OWN_TEMP_FOLDER_SOURCE})
  target_compile_options(${name} PRIVATE ${VELKA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VELKA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VELKA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # testing::TempDir() names a folder of this build tree, so that two clones
  # running the same tests at once never write into each other's files;
  # inside it, each test process takes a folder of its own.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/test-tmp)
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${ARG_WORKING_DIRECTORY}
    DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT}
               ENVIRONMENT "TEST_TMPDIR=${PROJECT_BINARY_DIR}/test-tmp")
endfunction()

# velka_benchmark(<name> SOURCES ... [LIBS ...])
# A Google Benchmark program; run by hand, never as a test.
function(velka_benchmark name)
  if(NOT VELKA_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VELKA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# velka_copy_beside(<target> <folder>...)
# Copies folders of the source tree (boards, hardware) into the binary folder
# of <target>, before it is linked. Every program of one binary folder shares
# one copy, made by one target: two programs copying into the same folder
# after their links raced each other in a parallel build ("Error copying
# directory"). The copy is made again when a file of the folder changes.
function(velka_copy_beside target)
  get_target_property(out_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT out_dir)
    set(out_dir ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  foreach(folder IN LISTS ARGN)
    file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${out_dir}/${folder})
    string(MAKE_C_IDENTIFIER "copy_${rel}" copy_target)
    if(NOT TARGET ${copy_target})
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*)
      set(stamp ${out_dir}/${folder}.copied)
      add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/${folder} ${out_dir}/${folder}
        COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
        DEPENDS ${files}
        VERBATIM)
      add_custom_target(${copy_target} DEPENDS ${stamp})
    endif()
    add_dependencies(${target} ${copy_target})
  endforeach()
endfunction()

# The programs the display tests run (scripts/setup installs them); when one
# is missing, its test fails saying so. Each display test gets an X server
# of its own through tests/e2e/xvfb_run.py, which takes the arguments of
# `xvfb-run -a -s ...` but lets the server choose a free display itself:
# xvfb-run's own choice races when ctest starts several at once.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VELKA_XVFB_RUN ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/xvfb_run.py)
find_program(VELKA_WEBKIT_WEBDRIVER WebKitWebDriver)
if(NOT VELKA_WEBKIT_WEBDRIVER)
  set(VELKA_WEBKIT_WEBDRIVER WebKitWebDriver)
endif()
