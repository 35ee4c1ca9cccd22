# What `cmake --install` puts under the prefix, and the Debian package that
# CPack makes of it (scripts/package-deb): the program, its manual page, its
# bash completion, the README and the sample image. Nothing else: the tests,
# the tools of the tests and the static libraries stay in the build folder.
include(GNUInstallDirs)

# Folders 0755, not group-writable under a umask of 002; the mode goes
# through the umask, so a stricter one still narrows it (scripts/package-deb
# packages under 022 for that reason).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS zobrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/cli/zobrel-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Named after the command, so that bash-completion loads it on first use.
install(FILES ${PROJECT_BINARY_DIR}/cli/zobrel-cli.bash
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME zobrel-cli)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/samples/sample.sav
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/zobrel)

set(ZOBREL_PACKAGE_MAINTAINER "The Zobrel authors <maintainers@zobrel.example.org>" CACHE STRING
  "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zobrel)
set(CPACK_PACKAGE_VENDOR "The Zobrel authors")
set(CPACK_PACKAGE_CONTACT "${ZOBREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show and edit 720 KB FAT12 diskettes kept in sector-record images")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "zobrel-cli lists, copies in and out, renames and deletes the files of a 720 KB
FAT12 floppy disk kept in a sparse sector-record image (.SAV, .DSK), as
emulators and archives of old machines write them, without writing the image
out to a flat diskette first. It also makes, exports, imports and checks
whole images, and mounts an image as a folder through FUSE.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://zobrel.example.org/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZOBREL_PACKAGE_MAINTAINER}")
# mtools and dosfstools, the other tools for DOS diskettes, are filed here too.
set(CPACK_DEBIAN_PACKAGE_SECTION otherosfs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the shared libraries the program really loads (dpkg-shlibdeps):
# only the C library, since the C++ runtime and libfuse3 are linked in.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# fuse3 brings fusermount3, which only the mount command needs (and, as root,
# not even it); every other command works without it, and a machine with
# the older fuse package, which conflicts with fuse3, can still install zobrel.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fuse3)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian keeps manual pages gzip-compressed; the plain install leaves them as they are.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress-manual.cmake)
include(CPack)
