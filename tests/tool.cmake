if(TARGET scsi-disc)
  find_package(nlohmann_json REQUIRED)
  tamblix_add_test(tool_parts_tests tool/tool_parts_test.cpp LIBS scsi_disc_parts)

  tamblix_add_test(trace_capture_tests tool/trace_capture_test.cpp
    LIBS scsi_disc_parts nlohmann_json::nlohmann_json)

  tamblix_add_test(raw_session_tests tool/raw_session_test.cpp tool/sense_text_test.cpp
    LIBS scsi_disc_parts nlohmann_json::nlohmann_json)
  target_compile_definitions(raw_session_tests PRIVATE SCSI_DISC_TOOL="$<TARGET_FILE:scsi-disc>")
  add_dependencies(raw_session_tests scsi-disc scsi_hard_disc_module)

  tamblix_add_test(tool_habits_tests tool/tool_habits_test.cpp
    LIBS scsi_disc_parts nlohmann_json::nlohmann_json)
  target_compile_definitions(tool_habits_tests PRIVATE SCSI_DISC_TOOL="$<TARGET_FILE:scsi-disc>")
  add_dependencies(tool_habits_tests scsi-disc)

  tamblix_add_test(scsi_disc_tool_tests tool/scsi_disc_tool_test.cpp
    LIBS nlohmann_json::nlohmann_json)
  target_compile_definitions(scsi_disc_tool_tests PRIVATE
    SCSI_DISC_TOOL="$<TARGET_FILE:scsi-disc>"
    SCSI_DISC_MODULE="$<TARGET_FILE:scsi_hard_disc_module>")
  add_dependencies(scsi_disc_tool_tests scsi-disc scsi_hard_disc_module)
endif()

# check, resize, import, export and sparse create, and their faults; snapshot,
# compare, checksum and the export/import streams (checked against sha256sum,
# cmp, qemu-img, jq and zstd): the tool as a process of its own on real files,
# limits, a mounted tmpfs and a loop-mounted XFS.
if(TARGET scsi-disc)
  find_package(nlohmann_json REQUIRED)
  tamblix_add_test(image_lifecycle_tests tool/image_lifecycle_test.cpp
    LIBS nlohmann_json::nlohmann_json)
  tamblix_add_test(image_lifecycle_fault_tests tool/image_lifecycle_fault_test.cpp)
  tamblix_add_test(image_tools_tests tool/snapshot_compare_checksum_test.cpp
    LIBS nlohmann_json::nlohmann_json)
  tamblix_add_test(file_bytes_tests tool/file_bytes_test.cpp LIBS scsi_disc_parts)
  foreach(test image_lifecycle_tests image_lifecycle_fault_tests image_tools_tests)
    target_compile_definitions(${test} PRIVATE
      SCSI_DISC_TOOL="$<TARGET_FILE:scsi-disc>"
      SCSI_DISC_MODULE="$<TARGET_FILE:scsi_hard_disc_module>")
    add_dependencies(${test} scsi-disc scsi_hard_disc_module)
  endforeach()
endif()

# The jobs that replace an image's files, killed or failed at every writing
# system call by strace, as root.
if(TARGET scsi-disc)
  add_test(NAME tool_crash_points
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tool/crash_points_test.sh $<TARGET_FILE:scsi-disc>)
  set_tests_properties(tool_crash_points PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()

# Every job that writes files, under signals, refused renames, unwritable
# files, odd destinations and another process's locks.
if(TARGET scsi-disc)
  tamblix_add_test(image_job_fault_table_tests tool/image_job_fault_table_test.cpp)
  target_compile_definitions(image_job_fault_table_tests PRIVATE
    SCSI_DISC_TOOL="$<TARGET_FILE:scsi-disc>"
    SCSI_DISC_MODULE="$<TARGET_FILE:scsi_hard_disc_module>")
  add_dependencies(image_job_fault_table_tests scsi-disc scsi_hard_disc_module)
endif()
