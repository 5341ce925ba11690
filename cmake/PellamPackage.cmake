# SPDX-License-Identifier: Apache-2.0
# What the Debian package holds besides /usr/bin/pellam: the manual page, the copyright file, the
# changelog made from the project's version and packaging/changes, and an example corpus file;
# and the package's own fields. `cpack -G DEB` in a build folder makes the package.

set(PELLAM_MAINTAINER "pellam developers <maintainers@pellam.dev>" CACHE STRING
    "The package's maintainer: a name and a mail address")
# The date of the release that PROJECT_VERSION names, as the changelog writes it.
set(PELLAM_RELEASE_DATE "Thu, 17 Dec 2026 00:00:00 +0000")

set(doc_in ${PROJECT_SOURCE_DIR}/doc)
set(doc_out ${PROJECT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${doc_out})

# The manual page, with the version filled in, compressed without a time stamp (reproducible).
configure_file(${doc_in}/pellam.1 ${doc_out}/pellam.1 @ONLY)
# The changelog of a native package: one entry, for this version.
file(READ ${PROJECT_SOURCE_DIR}/packaging/changes PELLAM_CHANGES)
file(WRITE ${doc_out}/changelog
     "pellam (${PROJECT_VERSION}) unstable; urgency=medium\n\n${PELLAM_CHANGES}\n"
     " -- ${PELLAM_MAINTAINER}  ${PELLAM_RELEASE_DATE}\n")
add_custom_command(
  OUTPUT ${doc_out}/pellam.1.gz ${doc_out}/changelog.gz
  COMMAND gzip -9 -n -f -k ${doc_out}/pellam.1 ${doc_out}/changelog
  DEPENDS ${doc_in}/pellam.1 ${PROJECT_SOURCE_DIR}/packaging/changes
  COMMENT "Compressing the manual page and the changelog")
add_custom_target(pellam_docs ALL DEPENDS ${doc_out}/pellam.1.gz ${doc_out}/changelog.gz)

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/pellam)
install(FILES ${doc_out}/pellam.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${doc_out}/changelog.gz DESTINATION ${doc_dir})
install(FILES ${doc_in}/corpus.toml DESTINATION ${doc_dir}/examples)

set(CPACK_PACKAGE_CONTACT "${PELLAM_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "pellam is started by the tarvex indexing host as a child process. It reads a
corpus file naming seed pages and the hosts to keep to, crawls them politely
(robots rules honoured, each host spaced by a delay that follows its slowness,
weekly revisits) and reports each page as plain text with a title, one JSON
record per line, for the host to index.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
