# What `cmake --install` puts in place: the three programs, libbrimhaven (static, and shared unless
# a sanitizer build), its public headers under include/brimhaven, the CMake package
# (find_package(brimhaven) -> brimhaven::brimhaven) and a pkg-config file; man pages and shell
# completion come from cmake/BrimhavenDocs.cmake. Components: "runtime" (programs, man pages,
# completion), "library" (the shared library) and "development" (headers, static library,
# package files); the Debian packages have their own library components (see the end).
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
# A new dependency of the library has to join this list, brimhavenConfig.cmake.in and the .pc
# files. libssl is linked by the library's own HTTP transport (aws/http/).
set(link_dependencies Threads::Threads OpenSSL::SSL OpenSSL::Crypto pugixml::pugixml)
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
#
# What the shared library exports is its public interface and nothing else: every module is
# compiled with hidden visibility, the declarations of the installed headers carry
# BRIMHAVEN_EXPORT (core/export.h), and the version script keeps anything outside the brimhaven
# namespace (the JSON and XML libraries' templates, the standard library's instantiations) out of
# the dynamic symbol table even where a header gives it default visibility. Static linking (the
# programs, the tests, libbrimhaven.a) is not affected by either.
if(BRIMHAVEN_SHARED_LIBRARY AND BRIMHAVEN_SANITIZE STREQUAL "")
  set_target_properties(${compiled_modules} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  brimhaven_combined_library(brimhaven_shared SHARED brimhaven)
  # The SONAME names the major version: libbrimhaven.so.0.
  set(version_script "${PROJECT_SOURCE_DIR}/cmake/package/libbrimhaven.map")
  set_target_properties(brimhaven_shared PROPERTIES
    VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS "${version_script}")
  target_link_options(brimhaven_shared PRIVATE -Wl,--no-undefined
                      "-Wl,--version-script=${version_script}" -Wl,--exclude-libs,ALL)
endif()

install(TARGETS ${library_targets} EXPORT brimhavenTargets-development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
          NAMELINK_COMPONENT development)
install(TARGETS brimhaven brimhaven-admin brimhaven-agent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT runtime)
# The systemd units of the agent and of the relay (an instance per environment), with the
# program's place under the prefix the install is made for (known only then: /usr in the
# packages), installed disabled.
foreach(unit_program IN ITEMS "brimhaven-agent.service:brimhaven-agent"
                              "brimhaven-relay@.service:brimhaven-admin")
  string(REPLACE ":" ";" unit_program "${unit_program}")
  list(GET unit_program 0 unit_file)
  list(GET unit_program 1 unit_binary)
  install(CODE "
    file(READ \"${PROJECT_SOURCE_DIR}/deploy/${unit_file}\" unit)
    string(REPLACE \"/usr/bin/${unit_binary}\"
           \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${unit_binary}\" unit \"\${unit}\")
    set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/${unit_file}\")
    message(STATUS \"Installing: \${target}\")
    file(WRITE \"\${target}\" \"\${unit}\")
  " COMPONENT runtime)
endforeach()
include(cmake/BrimhavenDocs.cmake)
# The environment's CloudFormation template (docs/aws-account.md).
install(FILES deploy/environment.cfn.json DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/brimhaven
        COMPONENT runtime)

# Public headers: what manager/manager.h includes, followed to the end, installed with their
# include lines turned into <brimhaven/...>. Worked out at install time, so that a header that
# joins or leaves the set needs no change here.
set(public_header_roots manager/manager.h manager/get_many.h manager/credentials.h
                        logging/stream_logger.h)

# brimhaven_install_library(LIBDIR <dir> LIBRARY_COMPONENT <c> DEVELOPMENT_COMPONENT <c>
#                           [INSTALL_TARGETS] [EXCLUDE_FROM_ALL])
# The library's install rules below LIBDIR: the shared library (LIBRARY_COMPONENT), and the
# static library, its namelink, the headers, the CMake package and the pkg-config files
# (DEVELOPMENT_COMPONENT). Called once for `cmake --install`, whose library files are installed
# above (export set brimhavenTargets-development), and once with INSTALL_TARGETS for the Debian
# packages, whose library folder is the multiarch one whatever the build's prefix.
function(brimhaven_install_library)
  cmake_parse_arguments(ARG "INSTALL_TARGETS;EXCLUDE_FROM_ALL"
                        "LIBDIR;LIBRARY_COMPONENT;DEVELOPMENT_COMPONENT" "" ${ARGN})
  set(exclude)
  if(ARG_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  set(libdir "${ARG_LIBDIR}")
  set(dev ${ARG_DEVELOPMENT_COMPONENT})
  set(export_set brimhavenTargets-${dev})
  set(generated "${PROJECT_BINARY_DIR}/package/${dev}")

  if(ARG_INSTALL_TARGETS)
    install(TARGETS ${library_targets} EXPORT ${export_set}
      ARCHIVE DESTINATION ${libdir} COMPONENT ${dev} ${exclude}
      LIBRARY DESTINATION ${libdir} COMPONENT ${ARG_LIBRARY_COMPONENT}
              NAMELINK_COMPONENT ${dev} ${exclude})
  endif()
  # With --strip (and in the packages) the archive loses its debug information as the
  # programs and the shared library do; its symbol table stays, so it still links.
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      set(archive \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${libdir}/libbrimhaven.a\")
      execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment
                              --remove-section=.note --enable-deterministic-archives \"\${archive}\"
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"could not strip \${archive}\")
      endif()
    endif()
  " COMPONENT ${dev} ${exclude})

  install(CODE "
    include(\"${PROJECT_SOURCE_DIR}/cmake/PublicHeaders.cmake\")
    brimhaven_install_public_headers(
      ROOTS ${public_header_roots}
      SEARCH \"${PROJECT_SOURCE_DIR}\" \"${PROJECT_BINARY_DIR}/generated\"
      STAGE \"${PROJECT_BINARY_DIR}/public-headers\"
      DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_INCLUDEDIR}/brimhaven\")
  " COMPONENT ${dev} ${exclude})

  set(package_dir ${libdir}/cmake/brimhaven)
  install(EXPORT ${export_set} NAMESPACE brimhaven:: DESTINATION ${package_dir}
          FILE brimhavenTargets.cmake COMPONENT ${dev} ${exclude})
  configure_package_config_file(cmake/package/brimhavenConfig.cmake.in
    "${generated}/brimhavenConfig.cmake" INSTALL_DESTINATION ${package_dir})
  write_basic_package_version_file("${generated}/brimhavenConfigVersion.cmake"
    COMPATIBILITY SameMinorVersion)
  install(FILES "${generated}/brimhavenConfig.cmake" "${generated}/brimhavenConfigVersion.cmake"
          DESTINATION ${package_dir} COMPONENT ${dev} ${exclude})

  # pkg-config: the prefix is found from the file's own place, so the install can be moved.
  set(pc_dir ${libdir}/pkgconfig)
  file(RELATIVE_PATH pc_to_prefix "/root/${pc_dir}" "/root")
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(CMAKE_INSTALL_LIBDIR ${libdir})  # what the .pc templates name, in this function only
  # brimhaven.pc links the shared library; brimhaven-static.pc the archive, with the system's
  # shared libraries beneath it (pkg-config --static would ask for static ones of those too).
  foreach(pc IN ITEMS brimhaven brimhaven-static)
    configure_file(cmake/package/${pc}.pc.in "${generated}/${pc}.pc" @ONLY)
    install(FILES "${generated}/${pc}.pc" DESTINATION ${pc_dir} COMPONENT ${dev} ${exclude})
  endforeach()
endfunction()

brimhaven_install_library(LIBDIR ${CMAKE_INSTALL_LIBDIR}
                          LIBRARY_COMPONENT library DEVELOPMENT_COMPONENT development)
# The Debian packages' (cmake/BrimhavenPackage.cmake): lib/<multiarch triplet>, as GNUInstallDirs
# gives for the /usr prefix, also when this build was configured for another prefix.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(BRIMHAVEN_PACKAGE_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(BRIMHAVEN_PACKAGE_LIBDIR lib)
endif()
brimhaven_install_library(LIBDIR ${BRIMHAVEN_PACKAGE_LIBDIR} INSTALL_TARGETS EXCLUDE_FROM_ALL
                          LIBRARY_COMPONENT package_library
                          DEVELOPMENT_COMPONENT package_development)
