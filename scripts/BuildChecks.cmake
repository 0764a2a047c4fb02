# What the build checks beyond compiling, and what ./test needs to build no more than it runs.
# Included at the end of the top CMakeLists.txt, after LinkGraph.cmake (whose target walk it
# uses), once every target and test exists.
#
# - Qt's code generators run only where a file asks for them: qt_standard_project_setup()
#   switches AUTOMOC and AUTOUIC on for every target, which then scans its files and compiles
#   an empty mocs_compilation.cpp at every build.
# - Every header compiles on its own (the test `headers`): both builds compile in batches, where
#   a file that leans on an include of a neighbour compiles all the same.
# - The code passes .clang-tidy's checks (`tidy`) and is as clang-format sets it (`format`).
# - label-targets.txt and test-needs.txt: what the tests of a label need built, for ./test.

tess_targets_below(${PROJECT_SOURCE_DIR} tess_checked_targets)

set(tess_header_entries "")
foreach(target IN LISTS tess_checked_targets)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
    continue()
  endif()
  get_target_property(folder ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(needs_moc OFF)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(h|cpp)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} OUTPUT_VARIABLE path)
    if(NOT path MATCHES "^${PROJECT_SOURCE_DIR}/" OR NOT EXISTS ${path})
      continue()
    endif()
    file(STRINGS ${path} qt_macros REGEX "^[ \t]*Q_(OBJECT|GADGET|NAMESPACE)([^A-Za-z0-9_]|$)"
      LIMIT_COUNT 1)
    if(qt_macros)
      set(needs_moc ON)
    endif()
    if(path MATCHES "\\.h$")
      string(REPLACE "\\" "\\\\" path "${path}")
      string(REPLACE "\"" "\\\"" path "${path}")
      list(APPEND tess_header_entries "    {\"target\": \"${target}\", \"header\": \"${path}\"}")
    endif()
  endforeach()
  if(NOT needs_moc)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF)
  endif()
endforeach()
list(JOIN tess_header_entries ",\n" tess_header_entries)
file(WRITE ${PROJECT_BINARY_DIR}/header-check.json
  "{\"headers\": [\n${tess_header_entries}\n]}\n")

find_package(Python3 COMPONENTS Interpreter)
if(TESSALINE_TESTS AND Python3_FOUND)
  # Each header with the flags of the target that lists it, as the compile database gives them.
  add_test(NAME headers COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-headers.py
    ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  # It compiles on two cores while the tests beside it mostly wait.
  set_tests_properties(headers PROPERTIES LABELS build PROCESSORS 2 COST 170 TIMEOUT 900)
  tess_test_needs(headers)
  # What changed of the program's and the tools' code against .clang-tidy, with the flags the
  # test build compiles it with (scripts/tidy.py --all: the whole tree).
  add_test(NAME tidy COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/tidy.py
    ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR} 2)
  set_tests_properties(tidy PROPERTIES LABELS build PROCESSORS 2 COST 60 TIMEOUT 900)
  tess_test_needs(tidy)
  # Every C++ file as clang-format sets it.
  add_test(NAME format COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-format.py
    ${PROJECT_SOURCE_DIR})
  set_tests_properties(format PROPERTIES LABELS unit)
  tess_test_needs(format)
endif()

if(TESSALINE_TESTS)
  # label-targets.txt: each label's test programs, one label a line; test-needs.txt: what each
  # test that is no test program needs built (a test it does not name needs everything).
  # scripts/test-targets.py reads them with ctest's own list of the tests a run selects.
  get_property(labels GLOBAL PROPERTY TESSALINE_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  list(SORT labels)
  set(lines "")
  foreach(label IN LISTS labels)
    get_property(targets GLOBAL PROPERTY TESSALINE_LABEL_TARGETS_${label})
    list(REMOVE_DUPLICATES targets)
    list(JOIN targets " " targets)
    list(APPEND lines "${label} ${targets}")
  endforeach()
  list(JOIN lines "\n" lines)
  file(WRITE ${PROJECT_BINARY_DIR}/label-targets.txt "${lines}\n")
  get_property(declared GLOBAL PROPERTY TESSALINE_TESTS_DECLARED)
  set(lines "")
  foreach(test IN LISTS declared)
    get_property(needed GLOBAL PROPERTY TESSALINE_TEST_NEEDS_${test})
    list(JOIN needed " " needed)
    list(APPEND lines "${test} ${needed}")
  endforeach()
  list(JOIN lines "\n" lines)
  file(WRITE ${PROJECT_BINARY_DIR}/test-needs.txt "${lines}\n")
endif()
