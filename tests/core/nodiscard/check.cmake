# cmake -DCXX=<compiler> -DSOURCE=<ignored_results.cpp> -DINCLUDE=<source root> -P check.cmake
# The control build (results dropped with a cast to void) compiles; dropping a Result or an Error
# fails with a diagnostic about the ignored value.
set(command "${CXX}" -std=c++20 -fsyntax-only -Werror=unused-result -I "${INCLUDE}" "${SOURCE}")
execute_process(COMMAND ${command} RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the control build failed, so the check proves nothing:\n${err}")
endif()
foreach(define IN ITEMS DROP_RESULT DROP_ERROR)
  execute_process(COMMAND ${command} -D${define} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(status EQUAL 0)
    message(FATAL_ERROR "${define}: a dropped value compiled")
  endif()
  if(NOT err MATCHES "nodiscard|unused-result|unused result")
    message(FATAL_ERROR "${define}: failed for another reason:\n${err}")
  endif()
endforeach()
