tamblix_add_test(test_host_side attach/host_side_test.cpp
  LIBS tamblix_extension_api tamblix_registry)
tamblix_add_test(test_attach attach/attach_test.cpp LIBS tamblix_extension)

# The module as a host loads it; only the host's libraries are linked.
tamblix_add_test(test_attach_module attach/attach_module_test.cpp
  LIBS tamblix_extension_api tamblix_extension_ui_proto ${CMAKE_DL_LIBS})
target_compile_definitions(test_attach_module PRIVATE
  TAMBLIX_MODULE_PATH="$<TARGET_FILE:scsi_hard_disc_module>")
add_dependencies(test_attach_module scsi_hard_disc_module)
