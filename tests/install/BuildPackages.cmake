# Test fixture: builds the Debian packages of the build into a fresh OUTPUT folder. They are laid
# out for /usr, as scripts/build-packages.sh makes them, whatever prefix the build has, so that
# lintian judges the layout the packages really have (they are looked into, never installed).
file(REMOVE_RECURSE ${OUTPUT})
execute_process(COMMAND ${CPACK} --config ${BUILD}/CPackConfig.cmake -B ${OUTPUT}
                        -D CPACK_PACKAGING_INSTALL_PREFIX=/usr
                OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
