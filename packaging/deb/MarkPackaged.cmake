# Run by CPack on the staged files before it builds the package: marks the bundle as installed by the
# package manager, so the program leaves its updates to it, and stops a package whose release notes
# were not written for its version.
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(info "${staged}/lib/corvane/Corvane.app/Contents/Info.plist")
file(READ "${info}" text)
string(REPLACE "</dict>" "    <key>CVPackageManager</key>\n    <string>dpkg</string>\n</dict>" text "${text}")
file(WRITE "${info}" "${text}")

set(metainfo "${staged}/share/metainfo/org.corvane.Corvane.metainfo.xml")
file(READ "${metainfo}" text)
string(FIND "${text}" "<release version=\"${CPACK_PACKAGE_VERSION}\"" release)
if(release EQUAL -1)
    message(FATAL_ERROR "${metainfo} has no release notes for version ${CPACK_PACKAGE_VERSION}")
endif()
file(STRINGS "${CPACK_CORVANE_CHANGELOG}" entry LIMIT_COUNT 1)
if(NOT entry MATCHES "^corvane \\(${CPACK_PACKAGE_VERSION}\\) ")
    message(FATAL_ERROR "${CPACK_CORVANE_CHANGELOG} begins with \"${entry}\", not with version ${CPACK_PACKAGE_VERSION}")
endif()
