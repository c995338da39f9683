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

# The plug-in's files where people keep them: module_host is a host process
# of its own that loads the module with dlopen, run as the tests tell it
# (under strace, as another user).
add_executable(module_host attach/module_host.cpp)
target_include_directories(module_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(module_host PRIVATE
  tamblix_extension_api tamblix_extension_ui_proto tamblix_registry ${CMAKE_DL_LIBS} tamblix_warnings)
target_compile_definitions(module_host PRIVATE
  TAMBLIX_MODULE_PATH="$<TARGET_FILE:scsi_hard_disc_module>")
add_dependencies(module_host scsi_hard_disc_module)
if(TARGET scsi-disc)
  tamblix_add_test(test_plugin_files attach/plugin_files_test.cpp LIBS tamblix_disc)
  target_compile_definitions(test_plugin_files PRIVATE
    MODULE_HOST="$<TARGET_FILE:module_host>" SCSI_DISC_TOOL="$<TARGET_FILE:scsi-disc>")
  add_dependencies(test_plugin_files module_host scsi-disc)
endif()
