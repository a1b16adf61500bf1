#pragma once

#include "store/LockStore.h"

#include <asio/ip/address.hpp>

#include <optional>
#include <string>

// Keeps locks that open with the keys printed with this program off the network: anyone knows
// those keys. On this computer alone they are what makes every console page work out of the box.
namespace yelk::server {

// Whether listening on address lets other computers in.
bool reachesNetwork(const asio::ip::address& address);

// How a missing store is made for a server listening on address: the default locks, whose keys are
// published, only for a server on this computer alone, unless an empty store was asked for.
store::LockStore::Open newStoreMode(const asio::ip::address& address, bool emptyStore);

// What is wrong when the store's locks would be served on address to the network although a
// published key opens some of them: names the locks and how to replace their keys. Nothing when
// address is loopback or no lock opens with a published key.
std::optional<std::string> publishedKeyProblem(const store::LockStore& store, const asio::ip::address& address);

// What is wrong when locks of the store have keys of an earlier salt (store/KeySalts.h), whose
// guesses the server can neither slow nor log: names the locks and how to give them fresh keys.
// Nothing when every key has the store's salt.
std::optional<std::string> earlierSaltProblem(const store::LockStore& store);

} // namespace yelk::server
