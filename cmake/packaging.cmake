# What `make install` puts under PREFIX and what `make deb` (cpack -G DEB)
# packs under /usr: the programs, their man pages gzipped, and the licence
# and Debian changelog in share/doc/tallywords. A further program needs
# its install(TARGETS) line and one tallywords_man_page() call.
include(GNUInstallDirs)

set(TALLYWORDS_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tallywords)

find_program(TALLYWORDS_GZIP gzip REQUIRED)

# Installs a text file compressed at build time; -9 as Debian policy asks,
# -n so that the archive holds no name or time and builds alike each time.
function(tallywords_install_gzipped source destination name)
  set(out ${CMAKE_BINARY_DIR}/gz/${destination}/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gz/${destination}
    COMMAND ${TALLYWORDS_GZIP} -9n -c ${source} > ${out}
    DEPENDS ${source}
    VERBATIM)
  string(MAKE_C_IDENTIFIER "gz_${destination}_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION ${destination})
endfunction()

# Installs the man page PAGE of section 1, e.g. tallywords/tallywords.1.
function(tallywords_man_page page)
  get_filename_component(name ${page} NAME)
  tallywords_install_gzipped(${PROJECT_SOURCE_DIR}/${page} ${CMAKE_INSTALL_MANDIR}/man1 ${name})
endfunction()

tallywords_man_page(tallywords/tallywords.1)
tallywords_man_page(tallymerge/tallymerge.1)
tallywords_man_page(tallymerge/shard-count.1)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${TALLYWORDS_DOC_DIR})
tallywords_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog ${TALLYWORDS_DOC_DIR} changelog)

set(CPACK_PACKAGE_NAME tallywords)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quenlow Toolkit")
set(CPACK_PACKAGE_CONTACT "Quenlow Toolkit maintainers <maintainers@quenlow.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "exact word-frequency lists of texts, counted whole or in shards")
set(CPACK_PACKAGE_DESCRIPTION
    "tallywords reads a text on standard input, splits it into words at
white space and writes one line per distinct word, the word and how
often it occurs, to standard output. It is a filter for pipelines and
one tool of the Quenlow Toolkit. tallymerge sums lists that tallywords
made with one -hash into the list of the whole text, so that a corpus
can be counted in shards on many cores or machines; shard-count does
both for one file with GNU parallel.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_NAME tallywords)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# shard-count runs the parts through GNU parallel; the rest needs none.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS parallel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # name_version_arch.deb; arch from dpkg
# Library dependencies come from the binary itself when dpkg-shlibdeps (of
# dpkg-dev) is there, and otherwise from the libraries a C++ program needs.
find_program(TALLYWORDS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TALLYWORDS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()

include(CPack)
