# cpack -G DEB (scripts/package.sh): the files of cmake --install under /usr.
# The runtime libraries the binaries link (protobuf-lite, the C++ runtime)
# become dependencies through dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME scsi-hard-disc)
set(CPACK_PACKAGE_VENDOR "The scsi-hard-disc developers")
set(CPACK_PACKAGE_CONTACT "The scsi-hard-disc developers <scsi-hard-disc@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SCSI hard disc plug-in for an emulated 8-bit micro, and the scsi-disc tool")
set(CPACK_PACKAGE_DESCRIPTION
  "scsi-hard-disc.so is a SCSI hard disc that a host emulator loads onto the bus of the emulated machine's SCSI host adapter; its contents live in a DAT file of sectors and a DSC file of geometry. scsi-disc makes and inspects those images and drives the disc through the adapter's registers.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The plug-in links the host's libraries; in this package they are the
# tool's private copies, which dpkg-shlibdeps must find to read them. It runs
# in the package's staging root, so the folder is given from there.
string(REGEX REPLACE "^/" "" staged_prefix ${CPACK_PACKAGING_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${staged_prefix}/${TAMBLIX_TOOL_LIBRARY_INSTALL_DIR})
include(CPack)
