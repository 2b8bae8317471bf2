# The XMI benchmark needs the device engine and the scripted unit of the
# tests (which stands on the test support's in-memory channel).
if(TARGET bench_xmi)
  target_link_libraries(bench_xmi PRIVATE kdr_device kdr_test_support)
  target_include_directories(bench_xmi PRIVATE ${CMAKE_SOURCE_DIR}/tests/manager/device)
endif()
