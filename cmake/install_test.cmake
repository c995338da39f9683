# Installs the built tree into scratch prefixes (directly, under DESTDIR, and
# moved after installing) and runs the installed tool from outside the tree.
if(TARGET scsi-disc)
  add_test(NAME installed_tree
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/installed_tree_test.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_INSTALL_BINDIR}
            ${TAMBLIX_PLUGIN_INSTALL_DIR} ${CMAKE_INSTALL_MANDIR})
endif()
