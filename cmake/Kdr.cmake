# kdr_executable(name SOURCES ... LIBS ...): a program of the system. Every
# program links the guarded new/delete replacement (when enabled) and the
# runtime library.
function(kdr_executable name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} kdr_lib kdr_heap_new)
endfunction()

# kdr_gtest(name SOURCES ... LIBS ... [NETNS]): one GoogleTest binary under
# CTest. NETNS runs it inside a private network namespace.
function(kdr_gtest name)
  cmake_parse_arguments(K "NETNS" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${K_SOURCES})
  target_link_libraries(${name} PRIVATE ${K_LIBS} kdr_lib kdr_test_support kdr_heap_new
                        GTest::gtest GTest::gmock)
  if(K_NETNS)
    add_test(NAME ${name} COMMAND ${KDR_NETNS_RUNNER} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS netns)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
