# cmake -P VlExpectLockOrderError.cmake <compiler> <argument>... : compiles a source twice with
# the arguments given (which name it): as it is, which must succeed, and with
# -DVL_LOCK_ORDER_INVERTED, which must fail on a lock taken out of its declared order. Fails
# otherwise, so that a build whose analysis no longer checks the order stops (see
# vl_check_lock_order in VlBuild.cmake).
set(command)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 3 ${last})
  list(APPEND command "${CMAKE_ARGV${i}}")
endforeach()
execute_process(COMMAND ${command} RESULT_VARIABLE kept ERROR_VARIABLE kept_errors)
if(NOT kept EQUAL 0)
  message(FATAL_ERROR "The lock order check does not compile as it stands:\n${kept_errors}")
endif()
execute_process(COMMAND ${command} -DVL_LOCK_ORDER_INVERTED RESULT_VARIABLE inverted
                ERROR_VARIABLE inverted_errors)
if(inverted EQUAL 0 OR NOT inverted_errors MATCHES "must be acquired before")
  message(FATAL_ERROR "A lock taken out of its declared order compiled without an error:\n"
                      "${inverted_errors}")
endif()
