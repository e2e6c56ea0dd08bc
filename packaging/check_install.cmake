# Installs the agent component of BUILD_DIR into STAGE (as DESTDIR) and checks
# the installed files and that the agent accepts the sample configuration.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
    ${CMAKE_COMMAND} --install ${BUILD_DIR} --component agent
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

file(GLOB_RECURSE installed RELATIVE ${STAGE} ${STAGE}/*)
list(SORT installed)
set(expected
  etc/larkspindle/lk-es-metrics.conf
  ${PREFIX}/lib/systemd/system/lk-es-metrics.service
  ${PREFIX}/sbin/lk-es-metrics)
list(TRANSFORM expected REPLACE "^/" "")
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${installed}\nexpected:\n  ${expected}")
endif()

set(agent ${STAGE}${PREFIX}/sbin/lk-es-metrics)
file(STRINGS ${STAGE}${PREFIX}/lib/systemd/system/lk-es-metrics.service exec REGEX "^ExecStart=")
if(NOT exec STREQUAL "ExecStart=${PREFIX}/sbin/lk-es-metrics")
  message(FATAL_ERROR "unit runs ${exec}, not the installed agent")
endif()

# --help ends with status 0 only after every configuration file was read.
execute_process(COMMAND ${agent} --config-file=${STAGE}/etc/larkspindle/lk-es-metrics.conf --help
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the agent refused the sample configuration (status ${rc}):\n${err}")
endif()
file(REMOVE_RECURSE ${STAGE})
