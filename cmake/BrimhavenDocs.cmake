# Man pages and bash/zsh completion of the programs, made from their own help after each link
# (cmake/program-docs, help2man) and installed with them, in the programs' component.
find_program(HELP2MAN help2man)
find_program(GZIP gzip REQUIRED)
if(NOT HELP2MAN)
  message(FATAL_ERROR "docs: help2man not found (scripts/setup installs it); it makes the man "
                      "pages and completion that are installed with the programs")
endif()

foreach(program IN ITEMS brimhaven brimhaven-admin brimhaven-agent)
  set(out "${PROJECT_BINARY_DIR}/docs")
  # Man pages are installed compressed as Debian has them: gzip -9n, without a name or time
  # stamp, so that the same page gives the same bytes.
  add_custom_command(
    OUTPUT "${out}/${program}.1" "${out}/${program}.1.gz" "${out}/bash/${program}"
           "${out}/zsh/_${program}"
    COMMAND "${PROJECT_SOURCE_DIR}/cmake/program-docs" $<TARGET_FILE:${program}> ${program}
            "${out}"
    COMMAND "${GZIP}" -9nkf "${out}/${program}.1"
    DEPENDS ${program} "${PROJECT_SOURCE_DIR}/cmake/program-docs"
            "${PROJECT_SOURCE_DIR}/cmake/man/${program}.h2m"
    COMMENT "Man page and completion of ${program}")
  add_custom_target(${program}-docs ALL
    DEPENDS "${out}/${program}.1.gz" "${out}/bash/${program}" "${out}/zsh/_${program}")
  install(FILES "${out}/${program}.1.gz" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT runtime)
  install(FILES "${out}/bash/${program}"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT runtime)
  install(FILES "${out}/zsh/_${program}"
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions COMPONENT runtime)
endforeach()
