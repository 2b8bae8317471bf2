# The link benchmark needs the device engine and the two-engine harness of the
# tests.
if(TARGET bench_lapzu)
  target_link_libraries(bench_lapzu PRIVATE kdr_device)
  target_include_directories(bench_lapzu PRIVATE ${CMAKE_SOURCE_DIR}/tests/manager/device)
endif()
