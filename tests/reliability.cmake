# What the disc must survive: faults of the host's files, a trace consumer that
# stops, and long runs checked against a model of the disc.
add_library(tamblix_disc_model STATIC
  reliability/disc_model.cpp
  reliability/command_mirror.cpp
  reliability/model_checked_disc.cpp)
target_include_directories(tamblix_disc_model PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tamblix_disc_model PUBLIC tamblix_bus tamblix_disc PRIVATE tamblix_warnings)

tamblix_add_test(test_reliability
  reliability/long_run_test.cpp
  reliability/fuzz_regression_test.cpp
  LIBS tamblix_disc_model)
tamblix_add_test(test_reliability_files
  reliability/file_fault_test.cpp
  LIBS tamblix_extension)
# Kept apart so the ThreadSanitizer build runs it with the trace tests.
tamblix_add_test(test_reliability_trace
  reliability/trace_backlog_test.cpp
  LIBS tamblix_bus tamblix_disc)
# scsi-disc create as a process of its own, on files that cannot take it all.
if(TARGET scsi-disc)
  tamblix_add_test(test_reliability_tool reliability/tool_fault_test.cpp)
  target_compile_definitions(test_reliability_tool PRIVATE
    SCSI_DISC_TOOL="$<TARGET_FILE:scsi-disc>")
  add_dependencies(test_reliability_tool scsi-disc)
endif()
