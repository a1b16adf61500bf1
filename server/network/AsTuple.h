#pragma once

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

namespace yelk::server {

// Awaited operations of the network shell give their error as a value rather than throwing: a
// peer that goes away is an ordinary outcome there.
inline constexpr auto asTuple = asio::experimental::as_tuple(asio::use_awaitable);

} // namespace yelk::server
