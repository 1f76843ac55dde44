# The Debian package: `cpack -G DEB` in the build tree turns what `cmake --install` puts in
# place (the program, its manual page, the changelog, the copyright statement, the README and
# the lintian overrides) into scrivora_<version>_<arch>.deb.

# The maintainer: whoever builds the package, as Debian's tools find them (DEBFULLNAME and
# DEBEMAIL, then the checkout's git identity), unless set with -DSCRIVORA_MAINTAINER=.
set(maintainer "")
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  find_program(SCRIVORA_GIT git)
  if(SCRIVORA_GIT)
    execute_process(COMMAND ${SCRIVORA_GIT} -C ${CMAKE_SOURCE_DIR} config user.name
      OUTPUT_VARIABLE git_name OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${SCRIVORA_GIT} -C ${CMAKE_SOURCE_DIR} config user.email
      OUTPUT_VARIABLE git_email OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(git_name AND git_email)
      set(maintainer "${git_name} <${git_email}>")
    endif()
  endif()
endif()
if(NOT maintainer)
  set(maintainer "Scrivora maintainers <maintainers@scrivora.invalid>")
endif()
set(SCRIVORA_MAINTAINER "${maintainer}" CACHE STRING "The package's maintainer: Name <address>")

# The documentation directory: the changelog compressed as Debian wants it, reproducibly
# (gzip -n: no name, no time stamp), the copyright statement and the README.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in ${CMAKE_CURRENT_BINARY_DIR}/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  COMMAND ${SCRIVORA_GZIP} -9n -c ${CMAKE_CURRENT_BINARY_DIR}/changelog > ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog
  VERBATIM)
add_custom_target(scrivora_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
              ${CMAKE_CURRENT_LIST_DIR}/debian/copyright
              ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME scrivora)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "scrivora")
set(CPACK_PACKAGE_VERSION "${SCRIVORA_VERSION}")
set(CPACK_PACKAGE_VENDOR "Scrivora developers")
set(CPACK_PACKAGE_CONTACT "${SCRIVORA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen tool to search files for a string and replace it")
# Broken into lines here: CPack puts them into the control file as they stand.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Scrivora searches a set of text files, chosen by a wildcard pattern, for one"
  "string and writes a cross-reference report of the numbers of the lines that"
  "contain it, to a file, a device or the printer. On request it replaces the"
  "string in every file, or replaces each matching line by the lines of a text"
  "file, keeping backup copies. Everything is asked on one form in an 80x25"
  "terminal.")
# Stripped as dh_strip strips: cpack's strip (CMAKE_INSTALL_DO_STRIP) leaves the compiler's
# .comment section, which the package does not need either.
set(CPACK_STRIP_FILES ON)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/scrivora\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION "devel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
# The run-time libraries (ncurses among them) come from dpkg-shlibdeps; printing needs a
# spooler command, but searching does not.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "cups-client | lpr")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# `cpack --config CPackSourceConfig.cmake` packs the sources without the build trees.
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/")

include(CPack)
