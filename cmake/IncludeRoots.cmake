# yelk_include_root(<target>): the target's headers are included by the name of its folder
# ("store/LockStore.h") through a root in the build tree that holds that folder alone, so code that
# does not link the target cannot include its headers either: the layers are the links.
function(yelk_include_root target)
    get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
