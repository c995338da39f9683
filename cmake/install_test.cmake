# Installs the built tree into scratch prefixes (directly, under DESTDIR, and
# moved after installing) and runs the installed tool from outside the tree.
if(TARGET scsi-disc)
  # g++'s sanitizers record the full path of every header they check, the
  # generated protobuf headers under the build tree among them, whatever
  # -ffile-prefix-map says; such a build is never installed for real.
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
    set(TAMBLIX_SANITIZED_BUILD 1)
  else()
    set(TAMBLIX_SANITIZED_BUILD 0)
  endif()
  add_test(NAME installed_tree
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/install/installed_tree_test.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} ${CMAKE_INSTALL_BINDIR}
            ${TAMBLIX_PLUGIN_INSTALL_DIR} ${CMAKE_INSTALL_MANDIR})
  set_tests_properties(installed_tree PROPERTIES
    ENVIRONMENT "TAMBLIX_SANITIZED_BUILD=${TAMBLIX_SANITIZED_BUILD}")
endif()
