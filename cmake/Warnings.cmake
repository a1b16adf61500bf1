# The warnings every target of ours is built with. CI turns YELK_WARNINGS_AS_ERRORS on (or the
# environment variable of that name), so a change that warns does not land.
option(YELK_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" $ENV{YELK_WARNINGS_AS_ERRORS})
add_library(yelk_warnings INTERFACE)
# GCC's flow warnings give false alarms in optimised builds (inside Asio's coroutine frames,
# std::optional and std::string, whose inlined copies GCC 12 takes for out-of-bounds accesses);
# they stay visible but do not fail the build.
target_compile_options(yelk_warnings INTERFACE -Wall -Wextra -Wpedantic
    $<$<BOOL:${YELK_WARNINGS_AS_ERRORS}>:-Werror>
    $<$<AND:$<BOOL:${YELK_WARNINGS_AS_ERRORS}>,$<CXX_COMPILER_ID:GNU>>:-Wno-error=maybe-uninitialized;-Wno-error=mismatched-new-delete;-Wno-error=restrict;-Wno-error=array-bounds>
    # In a batch of sources each source is an included file, and GCC takes a coroutine frame that
    # holds a type of the source's unnamed namespace for a header's type leaking internal linkage.
    $<$<AND:$<BOOL:${CMAKE_UNITY_BUILD}>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)

# yelk_link_warnings(<dir>): builds every target defined in dir and the folders below it with
# yelk_warnings; called once, after the last add_subdirectory.
function(yelk_link_warnings dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|MODULE_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
            target_link_libraries(${target} PRIVATE yelk_warnings)
        endif()
    endforeach()
    get_property(folders DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(folder IN LISTS folders)
        yelk_link_warnings(${folder})
    endforeach()
endfunction()

