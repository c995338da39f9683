# cpack -G DEB (scripts/package.sh): the files of cmake --install under /usr,
# with the changelog and DEP-5 copyright file Debian asks of every package.
# The runtime libraries the binaries link (protobuf-lite, the C++ runtime)
# become dependencies through dpkg-shlibdeps. .ci/package-check holds the
# package to lintian: no error and no warning.

# The maintainer, "Name <address>". Unless given, it is whoever builds the
# package as Debian's own tools find them (DEBFULLNAME and DEBEMAIL, as dch
# reads them), else the git configuration of the checkout, else the author of
# its last commit.
if(NOT TAMBLIX_PACKAGE_MAINTAINER)
  set(maintainer "")
  if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
    if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" STREQUAL "")
      set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
    else()
      set(maintainer "$ENV{DEBEMAIL}")
    endif()
  endif()
  find_package(Git QUIET)
  if(NOT maintainer AND GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.name WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT_EXECUTABLE} config user.email WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_name AND git_email)
      set(maintainer "${git_name} <${git_email}>")
    else()
      execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%an\ <%ae> WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE maintainer OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(NOT maintainer)
    set(maintainer "scsi-hard-disc developers <scsi-hard-disc@localhost>")
  endif()
  set(TAMBLIX_PACKAGE_MAINTAINER "${maintainer}" CACHE STRING
    "Maintainer of the Debian package, \"Name <address>\"")
endif()
if(NOT TAMBLIX_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^@<> ]+@[^@<> ]+\\.[^@<> ]+>$")
  message(WARNING "TAMBLIX_PACKAGE_MAINTAINER is '${TAMBLIX_PACKAGE_MAINTAINER}': lintian wants "
    "\"Name <user@host.domain>\"; set it with -DTAMBLIX_PACKAGE_MAINTAINER=...")
endif()

set(CPACK_PACKAGE_NAME scsi-hard-disc)
set(CPACK_PACKAGE_VENDOR "The scsi-hard-disc developers")
set(CPACK_PACKAGE_CONTACT "${TAMBLIX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TAMBLIX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SCSI hard disc plug-in for an emulated 8-bit microcomputer")
# Lines of at most 80 columns; CPack indents each by one blank.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "scsi-hard-disc.so is a SCSI hard disc that a host emulator loads onto the"
  "bus of the emulated machine's SCSI host adapter. The disc's contents live"
  "in two host files: a DAT file of 256-byte sectors and a DSC file that holds"
  "its geometry."
  "."
  "The scsi-disc tool makes, checks, resizes, imports and exports those images,"
  "and drives the disc through the adapter's registers as the machine does,"
  "showing each command's status, data and sense, and the bus trace as text,"
  "JSON Lines or a waveform.")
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

# The changelog (a native package's, changelog.gz) and the copyright file.
set(TAMBLIX_PACKAGE_DOC_DIR ${PROJECT_BINARY_DIR}/package-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${TAMBLIX_PACKAGE_DOC_DIR}/changelog @ONLY)
add_custom_command(
  OUTPUT ${TAMBLIX_PACKAGE_DOC_DIR}/changelog.gz
  # -n: no name or time stamp in the archive, so the same text gives the same bytes.
  COMMAND gzip -9nkf ${TAMBLIX_PACKAGE_DOC_DIR}/changelog
  DEPENDS ${TAMBLIX_PACKAGE_DOC_DIR}/changelog
  VERBATIM)
add_custom_target(scsi_hard_disc_changelog ALL DEPENDS ${TAMBLIX_PACKAGE_DOC_DIR}/changelog.gz)
install(FILES ${TAMBLIX_PACKAGE_DOC_DIR}/changelog.gz ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
  DESTINATION ${CMAKE_INSTALL_DOCDIR})

# A stripped package keeps no compiler banners (.comment) or notes (.note)
# either, as dh_strip leaves a Debian package.
find_program(TAMBLIX_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
if(TAMBLIX_OBJCOPY)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      file(GLOB_RECURSE binaries
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/scsi-disc\"
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/*.so\")
      foreach(binary IN LISTS binaries)
        execute_process(COMMAND \"${TAMBLIX_OBJCOPY}\" --remove-section=.comment --remove-section=.note
          \"\${binary}\" COMMAND_ERROR_IS_FATAL ANY)
      endforeach()
    endif()")
endif()
include(CPack)
