# The module as a host loads it: only the host's libraries are linked, the
# module is found in the build tree.
tamblix_add_test(test_plugin_module plugin/plugin_module_test.cpp
  LIBS tamblix_extension_api tamblix_extension_ui_proto ${CMAKE_DL_LIBS})
target_compile_definitions(test_plugin_module PRIVATE
  TAMBLIX_MODULE_PATH="$<TARGET_FILE:scsi_hard_disc_module>")
add_dependencies(test_plugin_module scsi_hard_disc_module)

tamblix_add_test(test_extension plugin/extension_test.cpp LIBS tamblix_extension)
tamblix_add_test(test_panel plugin/panel_test.cpp LIBS tamblix_extension)
