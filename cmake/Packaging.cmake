# SPDX-License-Identifier: GPL-2.0-or-later
# `cpack -G DEB` in a build folder makes orvanta_<version>_<arch>.deb; its library
# dependencies are computed from the executable by dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME orvanta)
set(CPACK_PACKAGE_VENDOR "The Orvanta developers")
set(CPACK_PACKAGE_CONTACT "The Orvanta developers <dev@orvanta.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Watch and record the cameras of this computer")
# A line each for the package's long description, which lintian wants at most 80 wide.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "Shows every local camera live in a grid with a burned-in caption and records"
       "each one into its own series of crash-safe MP4 files of fixed length. Review"
       "plays the cameras of a session in step on a timeline of their activity, and"
       "exports a stretch of it; a systemd user service records without a desktop.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Fonts are not libraries, so dpkg-shlibdeps cannot see them: a sans-serif face for the
# window, one with the enlarge button's glyph, one with Chinese, Japanese and Korean letters.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-symbola, fonts-droid-fallback")
include(CPack)
