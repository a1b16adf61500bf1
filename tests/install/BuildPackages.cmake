# Test fixture: builds the Debian packages of the build into a fresh OUTPUT folder.
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${OUTPUT}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
