# The Debian package: `cpack -G DEB` in the build tree turns what `cmake --install` puts in
# place (the program and its manual page) into scrivora_<version>_<arch>.deb.

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "scrivora")
set(CPACK_PACKAGE_VERSION "${SCRIVORA_VERSION}")
set(CPACK_PACKAGE_VENDOR "Scrivora developers")
set(CPACK_PACKAGE_CONTACT "Scrivora developers <scrivora@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen tool to search files for a string and replace it")
# Broken into lines here: CPack puts them into the control file as they stand.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Scrivora searches a set of text files, chosen by a wildcard pattern, for one"
  "string and writes a cross-reference report of the numbers of the lines that"
  "contain it, to a file, a device or the printer. On request it replaces the"
  "string in every file, or replaces each matching line by the lines of a text"
  "file, keeping backup copies. Everything is asked on one form in an 80x25"
  "terminal.")
set(CPACK_STRIP_FILES ON)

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
