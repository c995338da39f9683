# scsi-disc(1), made from the tool's own --help-all by help2man, so the page
# lists every subcommand and option the tool has.
if(NOT TARGET scsi-disc)
  return()
endif()
find_program(HELP2MAN_PROGRAM help2man)
if(NOT HELP2MAN_PROGRAM)
  message(WARNING "help2man not found: no manual page for scsi-disc")
  return()
endif()

set(man_page ${PROJECT_BINARY_DIR}/man/scsi-disc.1)
# The FILES section names the installed layout.
set(man_page_include ${PROJECT_BINARY_DIR}/man/scsi-disc.h2m)
configure_file(${CMAKE_CURRENT_LIST_DIR}/scsi-disc.h2m.in ${man_page_include} @ONLY)
add_custom_command(
  OUTPUT ${man_page}.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
  COMMAND ${HELP2MAN_PROGRAM} --no-info --section=1 --help-option=--help-all
          "--name=make, inspect and exercise SCSI hard disc images"
          --include=${man_page_include}
          --output=${man_page} $<TARGET_FILE:scsi-disc>
  # -n: no time stamp in the archive, so the same page gives the same bytes.
  COMMAND gzip -9nf ${man_page}
  DEPENDS scsi-disc ${man_page_include}
  COMMENT "Making the scsi-disc(1) manual page"
  VERBATIM)
add_custom_target(scsi_disc_man_page ALL DEPENDS ${man_page}.gz)
install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
