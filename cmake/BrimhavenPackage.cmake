# Debian packages through CPack (cd build && cpack -G DEB):
#   brimhaven         the programs, the shared library, man pages and shell completion;
#                     its dependencies come from dpkg-shlibdeps, and libcurl4 (loaded on demand)
#   libbrimhaven-dev  headers, the static library, the CMake package and the pkg-config file
set(CPACK_PACKAGE_NAME brimhaven)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Client of the brimhaven secrets store and its library")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "brimhaven reads and writes secrets kept in DynamoDB and sealed with KMS data keys; "
       "brimhaven-admin is the operators' program; brimhaven-agent serves secrets to local "
       "programs over HTTP; libbrimhaven is the secret-manager library.")
set(CPACK_PACKAGE_CONTACT "brimhaven maintainers <brimhaven@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME brimhaven)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
# libcurl is loaded when the first request needs it (aws/http/libcurl_on_demand.h), so
# dpkg-shlibdeps cannot see it: named here, the found dependencies are added to it.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libbrimhaven-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "brimhaven (= ${PROJECT_VERSION}), libssl-dev (>= 3), libcurl4-openssl-dev, libpugixml-dev")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "Headers, static library, CMake package and pkg-config file of libbrimhaven.")
include(CPack)
