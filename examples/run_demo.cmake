# Copies examples/hello into the build tree, builds it with make86, runs the
# program, then shows that a second make86 run has nothing to do.
#   cmake -DMAKE86=path -DSOURCE=examples/hello -DWORK=dir -P run_demo.cmake
file(REMOVE_RECURSE ${WORK})
file(COPY ${SOURCE}/ DESTINATION ${WORK})
foreach(step "make86" "./hello" "make86")
  if(step STREQUAL "make86")
    set(command ${MAKE86})
  else()
    set(command ${WORK}/hello)
  endif()
  message(STATUS "demo: ${step}")
  execute_process(COMMAND ${command} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "demo: ${step} failed with status ${status}")
  endif()
endforeach()
