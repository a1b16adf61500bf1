// Test helper: a console's session held for the browser test. Takes a seat on a lock server's
// first classic lock with the default read/write key and says "seated"; then reads the lock for
// each line on its standard input and says "read" or, when the call fails, "noSeat" or
// "failed: <why>". Ends with its input.
// Usage: yelk_seated_client PORT

#include "netclient/LockClient.h"
#include "store/LockStore.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    try {
        yelk::netclient::LockClient client;
        client.connect({"127.0.0.1", static_cast<std::uint16_t>(std::stoi(argv[1]))});
        client.open(yelk::locks::Model::Classic);
        client.login(std::string(yelk::store::defaults::classicReadWriteKey));
        std::cout << "seated" << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            try {
                client.read();
                std::cout << "read" << std::endl;
            } catch (const yelk::netclient::NetError& error) {
                if (error.failure() == yelk::netclient::Failure::NoSeat)
                    std::cout << "noSeat" << std::endl;
                else
                    std::cout << "failed: " << error.what() << std::endl;
            }
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
}
