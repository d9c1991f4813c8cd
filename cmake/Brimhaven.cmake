# brimhaven_library(<target> [SOURCES ...] [DEPS ...] [PRIVATE_DEPS ...])
# One static library per folder; without SOURCES it takes every .cpp file of the folder.
function(brimhaven_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# brimhaven_test(<target> [INTEGRATION] [SOURCES ...] [DEPS ...])
# One test program per folder of tests/. Unit tests get the label "unit" and GoogleTest's main;
# integration tests get the label "integration" and a main that starts tools/local-aws for the
# whole program and points the AWS environment variables at it.
function(brimhaven_test name)
  cmake_parse_arguments(ARG "INTEGRATION" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    file(GLOB ARG_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock)
  if(ARG_INTEGRATION)
    target_link_libraries(${name} PRIVATE bh_test_integration_main)
    set(label integration)
  else()
    target_link_libraries(${name} PRIVATE bh_test_support GTest::gmock_main)
    set(label unit)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    LABELS ${label}
    ENVIRONMENT "BRIMHAVEN_SOURCE_DIR=${PROJECT_SOURCE_DIR};BRIMHAVEN_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# brimhaven_module_path(<target>)
# Fixes the module path of the folder's code ("brimhaven/<folder>") as BRIMHAVEN_MODULE_PATH, for
# code that names its own module (pkgpath::ScopedFrame).
function(brimhaven_module_path name)
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE "BRIMHAVEN_MODULE_PATH=\"brimhaven/${folder}\"")
endfunction()

# brimhaven_main_component(<source>)
# Gives the file that holds a program's main the path it is built from, as BRIMHAVEN_MAIN_SOURCE
# (for bininfo::MainComponent, which derives the service name from it).
function(brimhaven_main_component source)
  get_filename_component(path "${source}" ABSOLUTE)
  set_property(SOURCE "${source}" APPEND PROPERTY COMPILE_DEFINITIONS
               "BRIMHAVEN_MAIN_SOURCE=\"${path}\"")
endfunction()

# brimhaven_program_link(<target>)
# How a program is linked. A short command pays mostly for start-up and for the pages it maps:
# - the C++ runtime and pugixml (the one C++ library it links) are linked in: loading and
#   relocating libstdc++.so (which libpugixml.so would pull in too) costs more than the rest of
#   `brimhaven --version`, and linked in, only the parts the program uses are mapped;
# - sections nothing refers to are dropped (--gc-sections), which keeps the image small;
# - libraries it does not call are not loaded (--as-needed).
# Its C dependencies stay shared: OpenSSL must be the system's (its configuration, its security
# updates). Sanitizer builds link as usual: their runtime expects the shared C++ runtime.
option(BRIMHAVEN_STATIC_CXX_RUNTIME "Link the C++ runtime and pugixml into the programs" ON)
function(brimhaven_program_link target)
  if(NOT BRIMHAVEN_SANITIZE STREQUAL "")
    return()
  endif()
  target_link_options(${target} PRIVATE "LINKER:--gc-sections")
  if(NOT BRIMHAVEN_STATIC_CXX_RUNTIME)
    return()
  endif()
  find_library(BRIMHAVEN_PUGIXML_ARCHIVE NAMES libpugixml.a)
  if(NOT BRIMHAVEN_PUGIXML_ARCHIVE)
    message(FATAL_ERROR "libpugixml.a not found (libpugixml-dev); or configure with "
                        "-DBRIMHAVEN_STATIC_CXX_RUNTIME=OFF")
  endif()
  # The archive comes whole, ahead of everything, so that nothing is left for libpugixml.so,
  # which --as-needed then drops along with any other library the program does not call.
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc
                      "LINKER:--push-state,--whole-archive" "${BRIMHAVEN_PUGIXML_ARCHIVE}"
                      "LINKER:--pop-state" "LINKER:--as-needed")
endfunction()

# brimhaven_check_dependencies()
# Fails the configure step when a target of the build links a bh_* library that no folder
# defines: without this, CMake would take the name for a system library and the mistake would
# surface as a link error, or a folder guarded by if(TARGET ...) would silently build nothing.
function(brimhaven_check_dependencies)
  set(pending "${PROJECT_SOURCE_DIR}")
  set(targets)
  while(pending)
    list(POP_FRONT pending dir)
    get_property(dir_targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND targets ${dir_targets})
    list(APPEND pending ${subdirs})
  endwhile()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "UTILITY")
      continue()
    endif()
    set(deps)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${target} LINK_LIBRARIES)
    endif()
    get_target_property(interface_deps ${target} INTERFACE_LINK_LIBRARIES)
    foreach(dep IN LISTS deps interface_deps)
      if(dep MATCHES "^bh_" AND NOT TARGET ${dep})
        message(FATAL_ERROR "${target} links ${dep}, which no folder of the build defines "
                            "(a folder missing from the module list, or a misspelt name)")
      endif()
    endforeach()
  endforeach()
endfunction()
