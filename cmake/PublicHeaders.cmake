# brimhaven_install_public_headers(ROOTS <header>... SEARCH <dir>... STAGE <dir>
#                                  DESTINATION <dir>)
# Installs the public headers: the ROOTS and every header they include with a quoted include,
# followed to the end. Each is looked up in the SEARCH folders (the source tree, then the
# generated headers) and installed below DESTINATION with its quoted include lines turned into
# <brimhaven/...>, so that a user's program needs only the installed include folder, and with a
# first comment that says it is a public header. Runs at
# install time (install(CODE)); the rewritten copies are made in a folder of their own below STAGE
# first, so that installs may run side by side.
# Install scripts run without the project's policies; the function keeps the ones it needs.
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
function(brimhaven_install_public_headers)
  cmake_parse_arguments(ARG "" "STAGE;DESTINATION" "ROOTS;SEARCH" ${ARGN})
  # Every installed header says what it is: the installed headers are the library's interface,
  # and nothing that is not installed is.
  string(CONCAT ARG_BANNER
         "// libbrimhaven public header: part of the library's interface, installed with it.\n"
         "// Declarations marked BRIMHAVEN_EXPORT are exported by libbrimhaven.so; the headers that\n"
         "// were not installed are internal. Guide: share/doc/libbrimhaven-dev, docs/library.md.\n")
  string(RANDOM LENGTH 16 tag)
  set(stage "${ARG_STAGE}/${tag}")
  set(done)
  set(pending ${ARG_ROOTS})
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST done)
      continue()
    endif()
    list(APPEND done ${header})
    set(found "")
    foreach(dir IN LISTS ARG_SEARCH)
      if(EXISTS "${dir}/${header}")
        set(found "${dir}/${header}")
        break()
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "public headers: ${header} not found in ${ARG_SEARCH}")
    endif()
    file(READ "${found}" text)
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" included "${line}")
      list(APPEND pending "${included}")
    endforeach()
    string(REGEX REPLACE "#include \"([^\"]+)\"" "#include <brimhaven/\\1>" text "${text}")
    file(WRITE "${stage}/${header}" "${ARG_BANNER}${text}")
  endwhile()
  file(INSTALL "${stage}/" DESTINATION "${ARG_DESTINATION}")
  file(REMOVE_RECURSE "${stage}")
endfunction()
cmake_policy(POP)
