# cmake -DCXX=<clang++> -DSOURCE=<unguarded_access.cpp> -DINCLUDE=<source root> -P check.cmake
# The control build (every guarded access under its lock) compiles; each misuse fails with a
# thread-safety diagnostic.
set(command "${CXX}" -std=c++20 -fsyntax-only -Wthread-safety -Werror -I "${INCLUDE}" "${SOURCE}")
execute_process(COMMAND ${command} RESULT_VARIABLE status ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the control build failed, so the check proves nothing:\n${err}")
endif()
foreach(define IN ITEMS READ_UNLOCKED WRITE_UNLOCKED WRITE_AFTER_UNLOCK CALL_REQUIRES_UNLOCKED
                        WAIT_UNLOCKED PREDICATE_UNANNOTATED LOCK_TWICE)
  execute_process(COMMAND ${command} -D${define} RESULT_VARIABLE status ERROR_VARIABLE err)
  if(status EQUAL 0)
    message(FATAL_ERROR "${define}: the misuse compiled")
  endif()
  if(NOT err MATCHES "-Wthread-safety")
    message(FATAL_ERROR "${define}: failed for another reason:\n${err}")
  endif()
endforeach()
