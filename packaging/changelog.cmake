# Run by CPack while it stages the Debian package (CPACK_INSTALL_SCRIPTS),
# never by make install: the changelog that Debian wants of every package.
# The version has no Debian revision, so the package is native and the file
# is changelog.gz. Its date is the time of packaging, or SOURCE_DATE_EPOCH
# where that is set, for a reproducible package.
string(TIMESTAMP quillok_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(quillok_doc "$ENV{DESTDIR}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_QUILLOK_DOCDIR}")
file(MAKE_DIRECTORY ${quillok_doc})
file(WRITE ${quillok_doc}/changelog
     "quillok (${CPACK_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
     "  * Release ${CPACK_PACKAGE_VERSION}.\n\n"
     " -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${quillok_date}\n")
execute_process(COMMAND gzip -9 -n -f ${quillok_doc}/changelog RESULT_VARIABLE quillok_gzip)
if(NOT quillok_gzip EQUAL 0)
  message(FATAL_ERROR "gzip of ${quillok_doc}/changelog failed: ${quillok_gzip}")
endif()
