#pragma once

#include "locks/Lock.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yelk::server {

// One check on the way from a console to a lock server, as an operator reads it.
struct DiagnosisStep
{
    enum class Check
    {
        Address,    // the text is a server address
        NameLookup, // the host name resolves
        Connection, // something accepts TCP connections there
        Tls,        // it speaks TLS 1.3; the finding gives its certificate's fingerprint
        Protocol,   // it is a lock server speaking this protocol version, and it serves this address
        Seats,      // it has a lock of the model with a free seat
        Login,      // the key opens a lock and gets a seat
    };
    enum class Outcome
    {
        Passed,
        Failed,
        Skipped,
    };
    Check check = Check::Address;
    Outcome outcome = Outcome::Passed;
    std::string finding;     // one plain sentence
    std::int16_t status = 0; // the classic component's status code a console shows for this outcome
};

struct DiagnosisOptions
{
    locks::Model model = locks::Model::Classic;
    std::optional<std::string> key; // no key: the login is not tried
    std::chrono::milliseconds connectTimeout{3000};
    std::chrono::milliseconds callTimeout{5000};
};

// Goes the console's way to the server named as a console names it ("host", "host:port"), one
// check after another, and stops at the first that fails. A login's seat is given back at once.
std::vector<DiagnosisStep> diagnose(std::string_view server, const DiagnosisOptions& options);

std::string_view checkName(DiagnosisStep::Check check);

} // namespace yelk::server
