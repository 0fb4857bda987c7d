# Warnings as errors for our own code only; third-party headers come in as SYSTEM.
function(vvx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wimplicit-fallthrough -Wconversion
                                           -Wdouble-promotion -Wold-style-cast -Werror)
  # Clang's -Wconversion also checks signedness, which GCC's leaves out for C++: one rule set
  # under both compilers (the fuzz build uses Clang).
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>)
endfunction()

# A library of ours: vvx_library(name SOURCES ... DEPS ...)
function(vvx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  vvx_warnings(${name})
endfunction()

# A developer tool of ours: vvx_tool(name SOURCES ... DEPS ...)
function(vvx_tool name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  vvx_warnings(${name})
endfunction()

# A GoogleTest executable registered with ctest under its labels: unit (the default) or
# integration, and tsan besides for the tests that the TSan build runs (those that cross
# threads).
function(vvx_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LABEL;SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  vvx_warnings(${name})
  list(GET ARG_LABEL 0 firstLabel)
  gtest_discover_tests(${name} PROPERTIES LABELS ${firstLabel} DISCOVERY_TIMEOUT 60
                       WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  # Several labels ("LABEL unit tsan"): discovery can't carry a list, so a script that ctest
  # reads after the discovered tests gives each of them all of the labels.
  list(LENGTH ARG_LABEL labelCount)
  if(labelCount GREATER 1)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "foreach(test IN LISTS ${name}_TESTS)\n"
                         "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABEL}\")\n"
                         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()
