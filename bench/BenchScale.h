#pragma once

#include <chrono>
#include <vector>

// How much each benchmark does per repetition: the full run of the README's benchmark command, or
// the quick run in CI that only shows every benchmark still builds and works.
namespace yelk::bench {

struct BenchScale
{
    bool quick = false;
    int repetitions = 11;    // interleaved at random; a figure is their mean without the extremes
    int windowStarts = 6;    // whole console or bare-window processes
    int localReads = 100000; // Counter reads through the component, and selects
    int localWrites = 200;   // durable writes: each waits for the disk
    int networkReads = 5000; // round trips to a server on loopback
    int clients = 50;        // concurrent clients of the server load benchmarks
    // Requests each client makes in a round of a load, reads and writes alike: each round begins with
    // every client sending at once and ends with the last answers, and a figure and its baseline must
    // weigh that ramp the same.
    int requestsPerClient = 200;
    int loadRounds = 4;
    int idleSessions = 10000;
    int pacedSessions = 10000; // seated sessions, each reading once a second
    int pacedSeconds = 10;     // how long they read
    int logins = 20;           // connect, log in (the client stretches the key), first read
    int handshakes = 200;      // TLS handshakes with the lock server
    // The cost curve: seated sessions at each point, each reading once every curvePeriod, each
    // curveReads times.
    std::vector<int> curveSessions{1000, 10000, 50000};
    std::chrono::seconds curvePeriod{10};
    int curveReads = 2;

    static BenchScale full() { return {}; }
    static BenchScale small()
    {
        return {.quick = true,
                .repetitions = 1,
                .windowStarts = 1,
                .localReads = 1000,
                .localWrites = 5,
                .networkReads = 50,
                .clients = 50,
                .requestsPerClient = 5,
                .loadRounds = 1,
                .idleSessions = 200,
                .pacedSessions = 200,
                .pacedSeconds = 2,
                .logins = 2,
                .handshakes = 2,
                .curveSessions = {200},
                .curvePeriod = std::chrono::seconds(1),
                .curveReads = 2};
    }
};

} // namespace yelk::bench
