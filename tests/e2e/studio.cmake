# The studio in the real web view, driven through WebKitWebDriver under a
# headless X server. A second build of it embeds a main page that never
# reports ready (the studio's own splash page and version script, and a
# small main page of its own), so that the splash can only go by its
# fall-back. Included from app/CMakeLists.txt, where the command libraries
# are known.
set(noready_pages ${CMAKE_CURRENT_BINARY_DIR}/pages-noready)
file(GLOB_RECURSE public_files RELATIVE ${PROJECT_SOURCE_DIR}/web/public CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/web/public/*)
file(GLOB_RECURSE noready_files RELATIVE ${CMAKE_CURRENT_LIST_DIR}/pages-noready CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/pages-noready/*)
list(REMOVE_ITEM public_files ${noready_files})
foreach(file ${public_files})
  configure_file(${PROJECT_SOURCE_DIR}/web/public/${file} ${noready_pages}/${file} COPYONLY)
endforeach()
foreach(file ${noready_files})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/pages-noready/${file} ${noready_pages}/${file} COPYONLY)
endforeach()
velka_asset_table(studio_noready_assets FOLDER ${noready_pages} SYMBOL velka_interface_assets)

add_executable(velka-studio-noready ${PROJECT_SOURCE_DIR}/app/main.cpp)
target_compile_options(velka-studio-noready PRIVATE ${VELKA_WARNINGS})
target_link_libraries(velka-studio-noready PRIVATE app_shell_run ${whole_command_libraries} studio_noready_assets)

# The X server launcher of the display tests: rigs started together get a
# display each, and only the run's own clients are let in.
add_test(NAME display_launcher COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/xvfb_run_test.py)
set_tests_properties(display_launcher PROPERTIES LABELS e2e PROCESSORS 2 TIMEOUT 180)

add_test(NAME studio_webview
  COMMAND ${VELKA_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/studio_webview.py
    --driver ${VELKA_WEBKIT_WEBDRIVER}
    --studio $<TARGET_FILE:velka-studio>
    --studio-noready $<TARGET_FILE:velka-studio-noready>
    --out ${CMAKE_CURRENT_BINARY_DIR}/studio-webview
    --lsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/lsan-suppressions.txt
    --ubsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/ubsan-suppressions.txt)
# It checks that the main page hands over by itself well inside the 8 s
# fall-back: on a machine that every other test loads at once the page can
# take longer than that, so it runs alone.
set_tests_properties(studio_webview PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE
  ENVIRONMENT VELKA_TEST_TIME_SCALE=${VELKA_TEST_TIME_SCALE})

# The window as a user meets it: a window manager's close, the GTK file
# chooser, the exit with no child left. Alone, like the test above: the
# screen is one for all, and keys go to whichever window has the focus.
add_test(NAME studio_window
  COMMAND ${VELKA_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/studio_window.py
    --driver ${VELKA_WEBKIT_WEBDRIVER}
    --studio $<TARGET_FILE:velka-studio>
    --out ${CMAKE_CURRENT_BINARY_DIR}/studio-window
    --lsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/lsan-suppressions.txt
    --ubsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/ubsan-suppressions.txt)
set_tests_properties(studio_window PROPERTIES LABELS e2e TIMEOUT 240 RUN_SERIAL TRUE
  ENVIRONMENT VELKA_TEST_TIME_SCALE=${VELKA_TEST_TIME_SCALE})

# What each call into the page (a command's answer, an event) leaves in the
# studio's own memory: thousands of answers through the real bridge, the
# main process's growth per call under a bound. Alone, like the window
# test: other rigs beside it would not change its figure, but it loads the
# machine for its seconds.
add_test(NAME studio_bridge
  COMMAND ${VELKA_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/studio_bridge.py
    --driver ${VELKA_WEBKIT_WEBDRIVER}
    --studio $<TARGET_FILE:velka-studio>
    --out ${CMAKE_CURRENT_BINARY_DIR}/studio-bridge
    --lsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/lsan-suppressions.txt
    --ubsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/ubsan-suppressions.txt)
set_tests_properties(studio_bridge PROPERTIES LABELS e2e TIMEOUT 180 RUN_SERIAL TRUE
  ENVIRONMENT VELKA_TEST_TIME_SCALE=${VELKA_TEST_TIME_SCALE})

# The window as a screen reader meets it: the accessibility tree and events
# over AT-SPI on a session and accessibility bus of the test's own, with live
# monitoring of the sample's firmware in the simulator at the end. Alone,
# like the window test: keys go to whichever window has the focus. The
# AT-SPI client (python3-pyatspi) is Debian's, for Debian's own Python.
find_program(VELKA_SYSTEM_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
add_test(NAME studio_access
  COMMAND ${VELKA_XVFB_RUN} -a -s "-screen 0 1280x1024x24"
    ${VELKA_SYSTEM_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/studio_access.py
    --driver ${VELKA_WEBKIT_WEBDRIVER}
    --studio $<TARGET_FILE:velka-studio>
    --project ${PROJECT_SOURCE_DIR}/tests/projects/motor_start_stop.vk2
    $<$<TARGET_EXISTS:avrsim>:--avrsim=$<TARGET_FILE:avrsim>>
    --out ${CMAKE_CURRENT_BINARY_DIR}/studio-access
    --lsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/lsan-suppressions.txt
    --ubsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/ubsan-suppressions.txt)
set_tests_properties(studio_access PROPERTIES LABELS e2e TIMEOUT 240 RUN_SERIAL TRUE
  ENVIRONMENT VELKA_TEST_TIME_SCALE=${VELKA_TEST_TIME_SCALE})

# The window under Wayland: weston's headless backend, started by the test
# itself (no X display at all, so GTK takes its Wayland backend).
add_test(NAME studio_wayland
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/studio_wayland.py
    --driver ${VELKA_WEBKIT_WEBDRIVER}
    --studio $<TARGET_FILE:velka-studio>
    --out ${CMAKE_CURRENT_BINARY_DIR}/studio-wayland
    --lsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/lsan-suppressions.txt
    --ubsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/ubsan-suppressions.txt)
# Alone like the X11 tests: the first-frame and splash checks read the
# screen while the studio starts, which a loaded machine makes unreliable.
set_tests_properties(studio_wayland PROPERTIES LABELS e2e TIMEOUT 240 RUN_SERIAL TRUE
  ENVIRONMENT VELKA_TEST_TIME_SCALE=${VELKA_TEST_TIME_SCALE})

# The window under Wayland with a real pointer and keyboard: weston's X11
# backend is one window on a headless X server and takes its input as the
# seat's (the headless backend has no seat); the studio runs on weston with
# no X display. The page's controls under the resize edges, a resize from
# an edge, and Open through the file chooser's location field. Alone: the
# pointer and the keys are the screen's.
add_test(NAME studio_wayland_input
  COMMAND ${VELKA_XVFB_RUN} -a -s "-screen 0 1600x1000x24"
    ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/studio_wayland.py --input
    --driver ${VELKA_WEBKIT_WEBDRIVER}
    --studio $<TARGET_FILE:velka-studio>
    --project ${PROJECT_SOURCE_DIR}/tests/projects/motor_start_stop.vk2
    --out ${CMAKE_CURRENT_BINARY_DIR}/studio-wayland-input
    --lsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/lsan-suppressions.txt
    --ubsan-suppressions ${PROJECT_SOURCE_DIR}/platform/gtk/ubsan-suppressions.txt)
set_tests_properties(studio_wayland_input PROPERTIES LABELS e2e TIMEOUT 120 RUN_SERIAL TRUE
  ENVIRONMENT VELKA_TEST_TIME_SCALE=${VELKA_TEST_TIME_SCALE})
