# Installation beside the program's own rules (src/shell: the executable
# and its help file in libexec/quillok) and the Debian package made from it
# by CPack. Every rule installs under ${CMAKE_INSTALL_PREFIX} and so honours
# DESTDIR; the tests, benchmarks and fuzz targets have no install rules.

# The link on PATH: relative, so that it holds under any prefix and DESTDIR.
# A link in the build tree installed as a file stays a link, and lands in
# install_manifest.txt with the rest, for make uninstall.
file(RELATIVE_PATH quillok_link_target /${CMAKE_INSTALL_BINDIR}
     /${CMAKE_INSTALL_LIBEXECDIR}/quillok/quillok)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/link)
file(CREATE_LINK ${quillok_link_target} ${CMAKE_CURRENT_BINARY_DIR}/link/quillok SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/link/quillok DESTINATION ${CMAKE_INSTALL_BINDIR})

# The licence, under the name that Debian gives it.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
        RENAME copyright)

# The manual page, compressed without a time stamp (as Debian wants it), and
# built with the program so that installing the program alone finds it.
if(EXISTS ${PROJECT_SOURCE_DIR}/doc/quillok.1)
  set(quillok_man ${CMAKE_CURRENT_BINARY_DIR}/quillok.1.gz)
  add_custom_command(OUTPUT ${quillok_man}
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/doc/quillok.1 > ${quillok_man}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/quillok.1
    COMMENT "Compressing the manual page")
  add_custom_target(quillok_man ALL DEPENDS ${quillok_man})
  add_dependencies(quillok quillok_man)
  install(FILES ${quillok_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The completion of the command line, where bash-completion looks for it.
install(FILES ${PROJECT_SOURCE_DIR}/data/quillok.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quillok)

# The Debian package: `make package` (cpack -G DEB in a build made with
# QUILLOK_PER_USER_SETTINGS and the prefix /usr).
set(QUILLOK_MAINTAINER "The Quillok developers <quillok@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT ${QUILLOK_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "full-screen text-mode file encryption with DES")
set(CPACK_PACKAGE_DESCRIPTION
    "Quillok encrypts and decrypts one file at a time in place, with DES in
CBC or ECB mode, in the stream format of the classic Unix des(1) program.
It runs full-screen in a terminal of at least 80 columns by 24 rows: a file
selector, pass-phrase dialogs, a setup dialog, context help on F1 and the
mouse. Each user's settings are kept in ~/.config/quillok/quillok.cfg.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUILLOK_MAINTAINER})
set(CPACK_QUILLOK_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/changelog.cmake)
include(CPack)
