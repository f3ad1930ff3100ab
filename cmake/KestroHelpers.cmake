# Small helpers shared by every CMakeLists.txt of the tree.
include(GoogleTest)

# Adds each listed subdirectory that holds a CMakeLists.txt; parts of the tree that are not built yet
# are simply skipped.
function(kestro_add_subdirectories_if_present)
  foreach(dir IN LISTS ARGN)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# kestro_add_gtest(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>])
# One test program; every test case in it becomes a CTest test.
function(kestro_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    KESTRO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KESTRO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    KESTRO_PYTHON="${KESTRO_PYTHON}")
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  # The property list is itself a list: escape the separators so every label stays a label.
  string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS "${labels}")
endfunction()
