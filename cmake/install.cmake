# cmake --install: the plug-in in its own folder, the tool in bin/ with the
# host stand-in libraries it links in a private folder it reaches through its
# RPATH, and the README with its pages. Nothing is installed for building against.

install(TARGETS scsi_hard_disc_module LIBRARY DESTINATION ${TAMBLIX_PLUGIN_INSTALL_DIR})
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages the README links to, at the same place beside it.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

if(TARGET scsi-disc)
  install(TARGETS scsi-disc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS tamblix_extension_api tamblix_extension_ui_proto
    LIBRARY DESTINATION ${TAMBLIX_TOOL_LIBRARY_INSTALL_DIR})
  set_target_properties(scsi-disc PROPERTIES INSTALL_RPATH "$ORIGIN/${TAMBLIX_TOOL_TO_LIBRARY_DIR}")

  # The tool's version, and the plug-in's folder as seen from the tool's own.
  target_compile_definitions(scsi-disc PRIVATE SCSI_DISC_VERSION="${PROJECT_VERSION}")
  target_compile_definitions(scsi_disc_parts PRIVATE
    SCSI_DISC_INSTALLED_PLUGIN_DIR="${TAMBLIX_TOOL_TO_PLUGIN_DIR}")
endif()
