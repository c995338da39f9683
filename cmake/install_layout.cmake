# Where an installed tree keeps its parts. Every path the installed tool
# follows is relative to its own folder, so a prefix moved elsewhere (or
# staged under DESTDIR) keeps working.
set(CMAKE_INSTALL_DOCDIR share/doc/scsi-hard-disc CACHE PATH
  "Documentation (DATAROOTDIR/doc/scsi-hard-disc)")
include(GNUInstallDirs)

# The plug-in has a folder of its own: the one a host is pointed at.
set(TAMBLIX_PLUGIN_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/scsi-hard-disc)
# The host stand-in libraries are private to the tool: no other program links them.
set(TAMBLIX_TOOL_LIBRARY_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/scsi-disc)

file(RELATIVE_PATH TAMBLIX_TOOL_TO_PLUGIN_DIR
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/scsi-hard-disc)
file(RELATIVE_PATH TAMBLIX_TOOL_TO_LIBRARY_DIR
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/scsi-disc)

# Built programs find their libraries through $ORIGIN, and debug information
# names the build tree as ".", so no installed file names the build tree.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
add_compile_options(-ffile-prefix-map=${PROJECT_BINARY_DIR}=.)
