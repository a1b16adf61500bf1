# yelk_precompile(<target> <group>...): the heavy library headers of the named groups are parsed
# once per target into a precompiled header instead of again in every source. A group's headers
# must be reachable through the target's own links (asio: yelk_asio; tls: yelk_tls; test: GTest).
option(YELK_PRECOMPILE_HEADERS "Precompile the heavy library headers" ON)

set(YELK_PCH_asio
    <asio/any_io_executor.hpp> <asio/awaitable.hpp> <asio/co_spawn.hpp> <asio/detached.hpp>
    <asio/experimental/as_tuple.hpp> <asio/io_context.hpp> <asio/ip/tcp.hpp> <asio/post.hpp>
    <asio/read.hpp> <asio/steady_timer.hpp> <asio/use_awaitable.hpp> <asio/write.hpp>)
set(YELK_PCH_tls <asio/ssl/context.hpp> <asio/ssl/stream.hpp>)
set(YELK_PCH_json <nlohmann/json.hpp>)
set(YELK_PCH_log <spdlog/spdlog.h>)
set(YELK_PCH_test <gtest/gtest.h> <gmock/gmock.h>)
set(YELK_PCH_qt <QApplication> <QComboBox> <QGroupBox> <QLabel> <QLineEdit> <QPushButton> <QTabWidget> <QWidget>)

function(yelk_precompile target)
    if(NOT YELK_PRECOMPILE_HEADERS)
        return()
    endif()
    set(headers)
    foreach(group IN LISTS ARGN)
        if(NOT DEFINED YELK_PCH_${group})
            message(FATAL_ERROR "yelk_precompile: no header group '${group}'")
        endif()
        list(APPEND headers ${YELK_PCH_${group}})
    endforeach()
    target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
