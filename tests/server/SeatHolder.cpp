// Test helper: takes a seat on a lock server's first classic lock and holds it until killed, so a
// test can make a seated client vanish without a goodbye.
// Usage: yelk_seat_holder PORT KEY

#include "netclient/LockClient.h"

#include <cstdio>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    try {
        yelk::netclient::LockClient client;
        client.connect({"127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[1]))});
        client.open(yelk::locks::Model::Classic);
        client.login(argv[2]);
        std::puts("seated");
        std::fflush(stdout);
        for (;;)
            pause();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
