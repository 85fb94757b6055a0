# The native layering check: at the end of the configure run, every target
# of the build is written to layering-targets.json (its folder, sources,
# include folders and links, as declared), and the test native_layering
# reads that file beside the #include lines of the sources and headers
# (cmake/check_layering.py says what it accepts). A target may include its
# own headers and those of the targets it links directly or through their
# PUBLIC links; the link graph has no cycle.

function(velka_layering_targets_of dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    velka_layering_targets_of(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(velka_layering_json_list out)
  set(items)
  foreach(item ${ARGN})
    string(REPLACE "\\" "\\\\" item "${item}")
    string(REPLACE "\"" "\\\"" item "${item}")
    list(APPEND items "\"${item}\"")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

function(velka_layering_write)
  velka_layering_targets_of(${PROJECT_SOURCE_DIR} targets)
  set(entries)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(fields "\"name\": \"${target}\", \"type\": \"${type}\", \"source_dir\": \"${source_dir}\"")
    foreach(property SOURCES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                     LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(values ${target} ${property})
      if(NOT values)
        set(values)
      endif()
      velka_layering_json_list(json ${values})
      string(APPEND fields ", \"${property}\": ${json}")
    endforeach()
    list(APPEND entries "  {${fields}}")
  endforeach()
  list(JOIN entries ",\n" body)
  file(WRITE ${PROJECT_BINARY_DIR}/layering-targets.json "[\n${body}\n]\n")
endfunction()

cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL velka_layering_write)

add_test(NAME native_layering
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_layering.py
    --targets ${PROJECT_BINARY_DIR}/layering-targets.json
    --source-dir ${PROJECT_SOURCE_DIR} --binary-dir ${PROJECT_BINARY_DIR})
set_tests_properties(native_layering PROPERTIES LABELS unit TIMEOUT 60)

# The check itself, on a small tree with one fault of each kind.
add_test(NAME native_layering_check_finds_faults
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/check_layering_test.py)
set_tests_properties(native_layering_check_finds_faults PROPERTIES LABELS unit TIMEOUT 60)
