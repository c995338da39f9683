# scsi-disc(1), written by hand in mdoc(7) (docs/scsi-disc.1.in): the page
# carries what --help does not (the script syntax, the DAT and DSC files,
# exit statuses per command, examples), and mdoc's markup lets mandoc check
# it. The installed folders and the version are filled in here; the tests
# hold the page to mandoc -T lint and man --warnings, and its COMMANDS
# section to the subcommands the tool has.
if(NOT TARGET scsi-disc)
  return()
endif()

set(man_page ${PROJECT_BINARY_DIR}/man/scsi-disc.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/scsi-disc.1.in ${man_page} @ONLY)
add_custom_command(
  OUTPUT ${man_page}.gz
  # -n: no name or time stamp in the archive, so the same page gives the same bytes.
  COMMAND gzip -9nkf ${man_page}
  DEPENDS ${man_page}
  COMMENT "Compressing the scsi-disc(1) manual page"
  VERBATIM)
add_custom_target(scsi_disc_man_page ALL DEPENDS ${man_page}.gz)
install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(TAMBLIX_BUILD_TESTS)
  add_test(NAME man_page
    COMMAND ${PROJECT_SOURCE_DIR}/tests/install/man_page_test.sh $<TARGET_FILE:scsi-disc> ${man_page})
endif()
