# The Debian package of vellorin-sort: `cpack -G DEB` in the native build
# folder writes vellorin-sort_VERSION_ARCH.deb with the program, its manual
# page and its bash completion.
set(CPACK_PACKAGE_NAME vellorin-sort)
set(CPACK_PACKAGE_VENDOR "Vellorin")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "file music into one folder per artist")
set(CPACK_PACKAGE_DESCRIPTION
  "vellorin-sort copies or moves every file of a folder tree into a folder named after\n its artist, never losing a file, with a log of each job that can be taken back.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vellorin developers <vellorin@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
include(CPack)
