# Test fixture: installs the build into a fresh PREFIX and puts the component probe in its bin
# folder, where the console sits. Files left from an earlier run would hide a missing one.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
file(COPY ${PROBE} DESTINATION ${PREFIX}/bin)
