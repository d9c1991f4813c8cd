# Debian packages through CPack (cd build && cpack -G DEB), laid out as Debian lays out a
# library and its programs:
#   libbrimhaven0     the shared library (SONAME libbrimhaven.so.0) in the multiarch library
#                     folder, with its shlibs file and the ldconfig trigger
#   libbrimhaven-dev  headers, the static library (debug information stripped), the namelink,
#                     the CMake package and the pkg-config files
#   brimhaven         every program installed in the programs' component ("runtime"), their
#                     compressed man pages and shell completion
# Each has its copyright file (machine-readable format) and changelog.Debian.gz under
# /usr/share/doc/<package>/. Dependencies on shared libraries come from dpkg-shlibdeps (libssl3
# among them: the HTTP transport links it).
set(BRIMHAVEN_PACKAGE_CONTACT "The brimhaven maintainers <brimhaven@example.org>"
    CACHE STRING "Maintainer of the Debian packages (name <address>)")
set(BRIMHAVEN_PACKAGE_RELEASE 1 CACHE STRING "Debian revision of the packages")
set(package_version "${PROJECT_VERSION}-${BRIMHAVEN_PACKAGE_RELEASE}")

set(CPACK_PACKAGE_NAME brimhaven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${BRIMHAVEN_PACKAGE_RELEASE})
set(CPACK_PACKAGE_CONTACT "${BRIMHAVEN_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VENDOR "The brimhaven maintainers")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime package_library package_development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Descriptions: the synopsis, then the extended description in lines of at most 79 characters.
string(CONCAT summary_line
       "brimhaven reads and writes secrets kept in DynamoDB and sealed with KMS\n"
       "data keys; its secret-manager library, libbrimhaven, lets C++ programs do\n"
       "the same.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME brimhaven)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# The completion scripts are loaded by bash-completion; the programs work without it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "client of the brimhaven secrets store\n${summary_line}\nThis package holds the programs built on the library, brimhaven (the users'\nclient) and brimhaven-admin (the operators' program) among them, with their\nmanual pages and shell completion.")

set(CPACK_DEBIAN_PACKAGE_LIBRARY_PACKAGE_NAME libbrimhaven0)
set(CPACK_DEBIAN_PACKAGE_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_LIBRARY_PACKAGE_SHLIBDEPS ON)
# The shlibs file lets packages built against the library depend on this version or a later one
# of the same SONAME.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The ldconfig trigger updates the library cache. CPack also writes maintainer scripts that call
# ldconfig (lintian: maintscript-calls-ldconfig, a warning): redundant, and harmless.
set(CPACK_DEBIAN_PACKAGE_LIBRARY_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/cmake/package/libbrimhaven0/triggers")
set(CPACK_DEBIAN_PACKAGE_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_PACKAGE_LIBRARY_DESCRIPTION
    "secret-manager library of the brimhaven secrets store\n${summary_line}\nThis package holds the shared library.")

set(CPACK_DEBIAN_PACKAGE_DEVELOPMENT_PACKAGE_NAME libbrimhaven-dev)
set(CPACK_DEBIAN_PACKAGE_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DEVELOPMENT_PACKAGE_DEPENDS
    "libbrimhaven0 (= ${package_version}), libssl-dev (>= 3), libpugixml-dev")
set(CPACK_COMPONENT_PACKAGE_DEVELOPMENT_DESCRIPTION
    "secret-manager library of the brimhaven secrets store (development files)\n${summary_line}\nThis package holds the headers, the static library, the CMake package and\nthe pkg-config files.")

# The copyright file and the changelog of every package, installed only into the packages.
file(STRINGS "${PROJECT_SOURCE_DIR}/cmake/package/changelog.Debian.in" changelog_first LIMIT_COUNT 1)
if(NOT changelog_first MATCHES "^brimhaven \\(${package_version}\\) ")
  message(FATAL_ERROR "cmake/package/changelog.Debian.in must begin with an entry for "
                      "${package_version}: ${changelog_first}")
endif()
set(package_docs "${PROJECT_BINARY_DIR}/package/doc")
configure_file(cmake/package/copyright.in "${package_docs}/copyright" @ONLY)
configure_file(cmake/package/changelog.Debian.in "${package_docs}/changelog.Debian" @ONLY)
find_program(GZIP gzip REQUIRED)
add_custom_command(OUTPUT "${package_docs}/changelog.Debian.gz"
                   COMMAND "${GZIP}" -9nkf "${package_docs}/changelog.Debian"
                   DEPENDS "${package_docs}/changelog.Debian"
                   COMMENT "Debian changelog")
add_custom_target(package-changelog ALL DEPENDS "${package_docs}/changelog.Debian.gz")
foreach(component_package IN ITEMS runtime:brimhaven package_library:libbrimhaven0
                                   package_development:libbrimhaven-dev)
  string(REPLACE ":" ";" pair "${component_package}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES "${package_docs}/copyright" "${package_docs}/changelog.Debian.gz"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component}
          EXCLUDE_FROM_ALL)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/docs/library.md"
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libbrimhaven-dev
        COMPONENT package_development EXCLUDE_FROM_ALL)
include(CPack)
