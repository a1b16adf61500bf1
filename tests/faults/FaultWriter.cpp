// Test helper: writes the classic lock's data partition and counter together, round after round,
// printing "ack N" once write N is durable, until killed. Write N sets the counter to N and the
// text to 256 copies of one letter picked by N, so a half-applied write shows as a mix.
// Usage: yelk_fault_writer STORE FIRST

#include "store/LockStore.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    try {
        yelk::store::LockStore locks(argv[1], yelk::store::LockStore::Open::MustExist);
        for (std::int32_t round = std::stoi(argv[2]);; ++round) {
            yelk::store::LockUpdate update;
            update.counter = round;
            update.dataPartition =
                std::string(yelk::store::dataPartitionCapacity, static_cast<char>('A' + round % 26));
            locks.updateLock(1, update);
            std::printf("ack %d\n", round);
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
