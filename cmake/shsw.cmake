# shsw_library(NAME SOURCES... DEPS ...): one library per source folder.
function(shsw_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# shsw_gzip(TARGET SOURCE OUTPUT): OUTPUT (a path in the build tree, ending
# in .gz) made from SOURCE by `gzip -9n`, as Debian wants manual pages and
# changelogs: the best compression and no name or time stamp, so the same
# text always gives the same bytes. Made with every build (target TARGET).
find_program(SHSW_GZIP gzip REQUIRED)
function(shsw_gzip target source output)
  string(REGEX REPLACE "\\.gz$" "" copy ${output})
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
                     COMMAND ${SHSW_GZIP} -9nf ${copy}
                     DEPENDS ${source}
                     COMMENT "Compressing ${source}"
                     VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${output})
endfunction()

# shsw_program(NAME SOURCES... DEPS ...): a program in build/bin, installed
# into bin/ with its manual page docs/NAME.1, when there is one, compressed
# (NAME.1.gz). The program sees the project's version as SHSW_VERSION.
function(shsw_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_definitions(${name} PRIVATE SHSW_VERSION="${PROJECT_VERSION}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${SHSW_BIN_DIR})
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(page ${CMAKE_SOURCE_DIR}/docs/${name}.1)
  if(EXISTS ${page})
    set(compressed ${CMAKE_BINARY_DIR}/man/${name}.1.gz)
    shsw_gzip(${name}_manpage ${page} ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endfunction()

# shsw_test(NAME SOURCES... DEPS ...): one GoogleTest binary, registered with ctest.
function(shsw_test name)
  if(NOT SHSW_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/test-bin)
  target_compile_definitions(${name} PRIVATE
    SHSW_BIN_DIR="${SHSW_BIN_DIR}" SHSW_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
