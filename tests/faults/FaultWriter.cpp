// Test helper: writes the classic lock's data partition and counter together, round after round,
// printing "ack N" once write N is durable, until killed (FaultWriter.h says what write N holds).
// Usage: yelk_fault_writer STORE FIRST

#include "FaultWriter.h"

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
            update.dataPartition = yelk::test::textOf(round);
            locks.updateLock(1, update);
            std::printf("ack %d\n", round);
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
