tamblix_add_test(test_host_side attach/host_side_test.cpp
  LIBS tamblix_extension_api tamblix_registry)
tamblix_add_test(test_attach attach/attach_test.cpp LIBS tamblix_extension)

# The module as a host loads it; only the host's libraries are linked.
tamblix_add_test(test_attach_module attach/attach_module_test.cpp
  LIBS tamblix_extension_api tamblix_extension_ui_proto ${CMAKE_DL_LIBS})
target_compile_definitions(test_attach_module PRIVATE
  TAMBLIX_MODULE_PATH="$<TARGET_FILE:scsi_hard_disc_module>")
add_dependencies(test_attach_module scsi_hard_disc_module)

# One writer per image, between this process and another emulator process:
# image_holder attaches discs to an adapter of its own as the test tells it.
add_executable(image_holder attach/image_holder.cpp)
target_link_libraries(image_holder PRIVATE tamblix_extension tamblix_warnings)
tamblix_add_test(test_image_lock attach/image_lock_test.cpp LIBS tamblix_extension)
target_compile_definitions(test_image_lock PRIVATE IMAGE_HOLDER="$<TARGET_FILE:image_holder>")
add_dependencies(test_image_lock image_holder)

# The scsi-disc tool against an image attached in the test's own process.
if(TARGET scsi-disc)
  tamblix_add_test(test_image_lock_tool attach/image_lock_tool_test.cpp LIBS tamblix_extension)
  target_compile_definitions(test_image_lock_tool PRIVATE
    SCSI_DISC_TOOL="$<TARGET_FILE:scsi-disc>"
    SCSI_DISC_MODULE="$<TARGET_FILE:scsi_hard_disc_module>")
  add_dependencies(test_image_lock_tool scsi-disc scsi_hard_disc_module)
endif()
