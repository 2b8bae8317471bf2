# Where test programs and the libraries only tests load are built: beside
# build/bin, never in it.
set(KDR_TESTS_DIR ${CMAKE_BINARY_DIR}/tests)

# kdr_executable(name SOURCES ... LIBS ...): a program of the system. Every
# program links the guarded new/delete replacement (when enabled) and the
# runtime library.
function(kdr_executable name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} kdr_lib kdr_heap_new)
endfunction()

# kdr_gtest(name SOURCES ... LIBS ... [NETNS]): one GoogleTest binary under
# CTest, built into build/tests/. NETNS runs it inside a private network
# namespace.
function(kdr_gtest name)
  cmake_parse_arguments(K "NETNS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} kdr_lib kdr_gtest_support kdr_heap_new)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KDR_TESTS_DIR})
  if(K_NETNS)
    add_test(NAME ${name} COMMAND ${KDR_NETNS_RUNNER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS netns)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()

# kdr_tsan(test ...): the tests also run under ThreadSanitizer
# (scripts/tsan-concurrency.sh runs every test with the label). Call it in the
# folder that made the tests.
function(kdr_tsan)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS tsan)
endfunction()
