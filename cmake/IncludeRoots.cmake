# yelk_include_root(<target> [UNDER <parent>]): the target's headers are included by the name of its
# folder ("store/LockStore.h"), or with UNDER by its parent's name too ("server/service/SeatTable.h"),
# through a root in the build tree that holds that folder alone, so code that does not link the
# target cannot include its headers either: the layers are the links.
function(yelk_include_root target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "UNDER" "")
    get_filename_component(name ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    if(arg_UNDER)
        set(name ${arg_UNDER}/${name})
    endif()
    string(REPLACE "/" "-" rootName ${name})
    set(root ${CMAKE_BINARY_DIR}/include-roots/${rootName})
    get_filename_component(parent ${root}/${name} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR} ${root}/${name} SYMBOLIC)
    target_include_directories(${target} PUBLIC ${root})
endfunction()
