# The Debian package: `cpack -G DEB` in the build directory packs what
# `cmake --install` installs (the programs, their manual pages and
# shelf.toml(5) compressed, their bash completions, the help text, the
# README, docs/FORMAT.md, the example policy packaging/shelf.toml, the
# copyright file packaging/copyright and the changelog packaging/changelog)
# under /usr. dpkg-shlibdeps works out the dependencies on the
# shared libraries the programs link, SQLite's runtime among them.
# The default is a placeholder under a domain kept for examples (RFC 2606):
# a packager gives the real one with -DSHSW_PACKAGE_MAINTAINER=...
set(SHSW_PACKAGE_MAINTAINER "Shelf Sweeper maintainers <shelf-sweeper@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
# The earlier default, on localhost, is refused by lintian (bogus-mail-host);
# a build tree configured with it takes the new one.
if(SHSW_PACKAGE_MAINTAINER STREQUAL "Shelf Sweeper maintainers <shelf-sweeper@localhost>")
  set(SHSW_PACKAGE_MAINTAINER "Shelf Sweeper maintainers <shelf-sweeper@example.org>"
      CACHE STRING "Maintainer field of the Debian package" FORCE)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME shelf-sweeper)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "file-library maintenance tool of a DOS bulletin-board system")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SHSW_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The completions in /usr/share/bash-completion load only with bash-completion.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
# The extended description, under the summary line; CPack indents it and marks
# the empty line as a paragraph break.
set(CPACK_PACKAGE_DESCRIPTION
    "sh_sw walks the file database of the BBS (GALFILF.DAT, GALFILL.DAT,
GALFILK.DAT) library by library, reports the old and seldom downloaded
files with their download totals, and on request removes them.

shelf previews a sweep, sweeps into a quarantine that can be put back,
finds orphaned files and runs the nightly maintenance a policy file asks
for; recutil is the utility of the record manager whose files hold the
database; mkbbs makes a sample BBS directory for trying the tool.")

include(CPack)
