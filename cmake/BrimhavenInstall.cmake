# What `cmake --install` puts in place: the three programs, libbrimhaven (static, and shared unless
# a sanitizer build), its public headers under include/brimhaven, the CMake package
# (find_package(brimhaven) -> brimhaven::brimhaven) and a pkg-config file; man pages and shell
# completion come from cmake/BrimhavenDocs.cmake. Components: "runtime" (programs, shared
# library, man pages, completion) and "development" (headers, static library, package files).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library is bh_manager and every module library it links; they are built as they are for
# the programs and tests, and libbrimhaven is made of their objects.
set(library_modules)
set(library_external)
set(pending bh_manager)
while(pending)
  list(POP_FRONT pending module)
  if(module IN_LIST library_modules)
    continue()
  endif()
  list(APPEND library_modules ${module})
  get_target_property(type ${module} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(deps ${module} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(deps ${module} LINK_LIBRARIES)
  endif()
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^bh_")
      list(APPEND pending ${dep})
    elseif(dep AND NOT dep IN_LIST library_external)
      list(APPEND library_external ${dep})
    endif()
  endforeach()
endwhile()

# What a program linking libbrimhaven needs besides it; the package configuration finds the same.
# A new dependency of the library has to join this list and brimhavenConfig.cmake.in.
set(link_dependencies Threads::Threads CURL::libcurl OpenSSL::Crypto OpenSSL::SSL pugixml::pugixml)
set(header_only_dependencies nlohmann_json::nlohmann_json)
foreach(dep IN LISTS library_external)
  if(NOT dep IN_LIST link_dependencies AND NOT dep IN_LIST header_only_dependencies)
    message(FATAL_ERROR "install: libbrimhaven links ${dep}, which the installed package does "
                        "not declare (cmake/BrimhavenInstall.cmake)")
  endif()
endforeach()
list(FILTER library_external EXCLUDE REGEX "^nlohmann_json::")

set(library_objects)
set(compiled_modules)
foreach(module IN LISTS library_modules)
  get_target_property(type ${module} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND library_objects $<TARGET_OBJECTS:${module}>)
    list(APPEND compiled_modules ${module})
  endif()
endforeach()

set(library_targets)
macro(brimhaven_combined_library target type export_name)
  add_library(${target} ${type} ${library_objects})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME brimhaven EXPORT_NAME ${export_name}
                                             LINKER_LANGUAGE CXX)
  # The public headers need OpenSSL's (secure_bytes.h) and C++20.
  target_link_libraries(${target} PUBLIC OpenSSL::Crypto PRIVATE ${library_external})
  target_compile_features(${target} INTERFACE cxx_std_20)
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  list(APPEND library_targets ${target})
endmacro()

brimhaven_combined_library(brimhaven_static STATIC brimhaven_static)

# The shared library needs position-independent objects; sanitizer builds, whose runtime only
# an executable carries, build the static one alone.
option(BRIMHAVEN_SHARED_LIBRARY "Build and install libbrimhaven as a shared library too" ON)
if(BRIMHAVEN_SHARED_LIBRARY AND BRIMHAVEN_SANITIZE STREQUAL "")
  set_target_properties(${compiled_modules} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  brimhaven_combined_library(brimhaven_shared SHARED brimhaven)
  set_target_properties(brimhaven_shared PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  target_link_options(brimhaven_shared PRIVATE -Wl,--no-undefined)
endif()

install(TARGETS ${library_targets} EXPORT brimhavenTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
          NAMELINK_COMPONENT development)
install(TARGETS brimhaven brimhaven-admin brimhaven-agent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
include(cmake/BrimhavenDocs.cmake)

# Public headers: what manager/manager.h includes, followed to the end, installed with their
# include lines turned into <brimhaven/...>. Worked out at install time, so that a header that
# joins or leaves the set needs no change here.
set(public_header_roots manager/manager.h logging/stream_logger.h)
install(CODE "
  include(\"${PROJECT_SOURCE_DIR}/cmake/PublicHeaders.cmake\")
  brimhaven_install_public_headers(
    ROOTS ${public_header_roots}
    SEARCH \"${PROJECT_SOURCE_DIR}\" \"${PROJECT_BINARY_DIR}/generated\"
    STAGE \"${PROJECT_BINARY_DIR}/public-headers\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/brimhaven\")
" COMPONENT development)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/brimhaven)
install(EXPORT brimhavenTargets NAMESPACE brimhaven:: DESTINATION ${package_dir}
        COMPONENT development)
configure_package_config_file(cmake/package/brimhavenConfig.cmake.in
  "${PROJECT_BINARY_DIR}/package/brimhavenConfig.cmake" INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/package/brimhavenConfigVersion.cmake"
  COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/package/brimhavenConfig.cmake"
              "${PROJECT_BINARY_DIR}/package/brimhavenConfigVersion.cmake"
        DESTINATION ${package_dir} COMPONENT development)

# pkg-config: the prefix is found from the file's own place, so the install can be moved.
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix "/root/${pc_dir}" "/root")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
# brimhaven.pc links the shared library; brimhaven-static.pc the archive, with the system's
# shared libraries beneath it (pkg-config --static would ask for static ones of those too).
foreach(pc IN ITEMS brimhaven brimhaven-static)
  configure_file(cmake/package/${pc}.pc.in "${PROJECT_BINARY_DIR}/package/${pc}.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/package/${pc}.pc" DESTINATION ${pc_dir}
          COMPONENT development)
endforeach()
