// Requests read in one turn of the event loop share one check, and none is handled before it.
#include "server/network/RequestBatch.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace yelk::server {
namespace {

TEST(RequestBatch, RequestsOfOneTurnShareACheckMadeAfterTheyJoined)
{
    asio::io_context io;
    int checks = 0;
    RequestBatch batch(io.get_executor(), [&checks] { ++checks; });
    // For each request: the checks made before it was handled.
    std::vector<int> checksSeen;
    const auto request = [&]() -> asio::awaitable<void> {
        co_await batch.join();
        checksSeen.push_back(checks);
        // The next request of the same connection, read after the check: it needs one of its own.
        co_await batch.join();
        checksSeen.push_back(checks);
    };
    for (int connection = 0; connection < 3; ++connection)
        asio::co_spawn(io, request, asio::detached);
    io.run();
    EXPECT_EQ(checksSeen, (std::vector<int>{1, 1, 1, 2, 2, 2}));
}

} // namespace
} // namespace yelk::server
