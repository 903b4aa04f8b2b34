# Installs the man page beside the program and describes the Debian package
# that `make deb` (cpack -G DEB) builds: tallywords_<version>_<arch>.deb,
# with the program in /usr/bin and the man page in /usr/share/man/man1.
include(GNUInstallDirs)

install(FILES ${PROJECT_SOURCE_DIR}/tallywords/tallywords.1
              ${PROJECT_SOURCE_DIR}/tallymerge/tallymerge.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_PACKAGE_NAME tallywords)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quenlow Toolkit")
set(CPACK_PACKAGE_CONTACT "Quenlow Toolkit maintainers <maintainers@quenlow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact word-frequency list of a text")
set(CPACK_PACKAGE_DESCRIPTION
    "tallywords reads a text on standard input, splits it into words at
white space and writes one line per distinct word, the word and how
often it occurs, to standard output. It is a filter for pipelines and
one tool of the Quenlow Toolkit.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME tallywords)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # name_version_arch.deb; arch from dpkg
# Library dependencies come from the binary itself when dpkg-shlibdeps (of
# dpkg-dev) is there, and otherwise from the libraries a C++ program needs.
find_program(TALLYWORDS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TALLYWORDS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
endif()

include(CPack)
