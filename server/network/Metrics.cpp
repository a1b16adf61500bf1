#include "server/network/Metrics.h"

#include <fmt/format.h>

#include <iterator>

namespace yelk::server {

namespace {

constexpr std::string_view prefix = "yelk_lockserver_";

// Login refusals among the error codes, and their label on the login counter.
constexpr std::pair<std::string_view, std::string_view> loginRefusals[] = {
    {"wrongKey", "wrong_key"},
    {"noSeat", "no_seat"},
};

void family(std::string& out, std::string_view name, std::string_view type, std::string_view help)
{
    fmt::format_to(std::back_inserter(out), "# HELP {}{} {}\n# TYPE {}{} {}\n", prefix, name, help, prefix,
                   name, type);
}

template <class Value>
void sample(std::string& out, std::string_view name, std::string_view labels, Value value)
{
    fmt::format_to(std::back_inserter(out), "{}{}{}{}{} {}\n", prefix, name, labels.empty() ? "" : "{",
                   labels, labels.empty() ? "" : "}", value);
}

// A request kind's value of the type label: its type, or one value for anything unknown or malformed,
// so that a client cannot add labels.
std::string_view typeLabel(protocol::RequestKind kind)
{
    return protocol::requestTypes[kind].empty() ? "other" : protocol::requestTypes[kind];
}

} // namespace

void Metrics::requestServed(protocol::RequestKind kind, std::chrono::steady_clock::duration took)
{
    RequestTimes& times = m_requestTimes[kind];
    std::size_t bucket = 0;
    while (bucket < requestTimeBounds.size() && took > requestTimeBounds[bucket])
        ++bucket;
    ++times.buckets[bucket];
    times.total += took;
}

void Metrics::frameSent(protocol::RequestKind answered)
{
    if (answered == protocol::requestKind<protocol::Write>)
        ++m_writes;
}

void Metrics::replySent(const protocol::Message& reply)
{
    const std::string_view type = protocol::messageTypeOf(reply);
    if (type == "loggedIn")
        ++m_loginsGranted;
    else if (type == "error")
        ++m_errors[reply.value("code", "")];
}

std::string Metrics::render(const Snapshot& now) const
{
    std::string out;
    family(out, "sessions", "gauge", "Client connections open now, seated or not.");
    sample(out, "sessions", "", now.sessions);
    family(out, "seats", "gauge", "Network seats of each served lock (its NTUser cell).");
    for (const auto& lock : now.locks)
        sample(out, "seats", fmt::format("lock=\"{}\"", lock.slot), lock.seats);
    family(out, "seats_in_use", "gauge", "Network seats in use, per served lock.");
    for (const auto& lock : now.locks)
        sample(out, "seats_in_use", fmt::format("lock=\"{}\"", lock.slot), lock.inUse);

    family(out, "connections_total", "counter",
           "Client connections accepted, refused and capped ones included.");
    sample(out, "connections_total", "", m_connections);
    family(out, "connections_refused_total", "counter",
           "Connections refused by the allow and deny lists or an operator's block.");
    sample(out, "connections_refused_total", "", m_refused);
    family(out, "connections_capped_total", "counter",
           "Connections closed at once: their address held as many connections without a seat as it may, "
           "or the server did and none was of an address holding more.");
    sample(out, "connections_capped_total", "", m_capped);
    family(out, "connections_displaced_total", "counter",
           "Connections without a seat closed to make room for one of an address holding fewer.");
    sample(out, "connections_displaced_total", "", m_displaced);
    family(out, "logins_total", "counter", "Logins, by result: ok, wrong_key or no_seat.");
    sample(out, "logins_total", "result=\"ok\"", m_loginsGranted);
    for (const auto& [code, label] : loginRefusals) {
        const auto found = m_errors.find(std::string(code));
        sample(out, "logins_total", fmt::format("result=\"{}\"", label),
               found == m_errors.end() ? 0 : found->second);
    }
    family(out, "wrong_keys_total", "counter",
           "Different wrong keys among login proofs, by the lock they were tried on (\"several\" when "
           "tried on several locks at once).");
    for (const auto& [lock, count] : now.logins.wrongKeys)
        sample(out, "wrong_keys_total", fmt::format("lock=\"{}\"", lock ? std::to_string(*lock) : "several"),
               count);
    family(out, "seat_refusals_total", "counter",
           "Logins refused because every seat of the lock was taken, per lock: a lock often refused needs "
           "more seats.");
    {
        std::map<std::int64_t, std::uint64_t> refusals = now.logins.seatRefusals;
        for (const auto& lock : now.locks)
            refusals.try_emplace(lock.slot, 0);
        for (const auto& [lock, count] : refusals)
            sample(out, "seat_refusals_total", fmt::format("lock=\"{}\"", lock), count);
    }
    family(out, "unverified_proofs_total", "counter",
           "Logins with proofs that could not be told from guesses, because their keys' verifiers have "
           "other salts.");
    sample(out, "unverified_proofs_total", "", now.logins.unverifiedProofs);
    family(out, "writes_total", "counter", "Cell writes committed to the lock store.");
    sample(out, "writes_total", "", m_writes);
    family(out, "errors_total", "counter", "Error replies sent, by protocol error code.");
    for (const auto& [code, count] : m_errors)
        sample(out, "errors_total", fmt::format("code=\"{}\"", code), count);
    family(out, "sessions_ended_total", "counter",
           "Sessions the server ended: released by the operator, or idle too long.");
    for (const auto& [why, label] :
         {std::pair{Dismissal::Operator, "operator"}, std::pair{Dismissal::Idle, "idle"}}) {
        const auto found = m_dismissed.find(why);
        sample(out, "sessions_ended_total", fmt::format("reason=\"{}\"", label),
               found == m_dismissed.end() ? 0 : found->second);
    }

    family(out, "request_duration_seconds", "histogram",
           "Time from a request's last bytes read off its connection to its reply handed to the socket, by "
           "request type (\"other\": unknown or malformed); a write's includes its wait for the disk.");
    for (protocol::RequestKind kind = 0; kind < m_requestTimes.size(); ++kind) {
        const RequestTimes& times = m_requestTimes[kind];
        const std::string_view type = typeLabel(kind);
        std::uint64_t count = 0;
        for (std::size_t bucket = 0; bucket < requestTimeBounds.size(); ++bucket) {
            count += times.buckets[bucket];
            sample(out, "request_duration_seconds_bucket",
                   fmt::format("type=\"{}\",le=\"{}\"", type,
                               std::chrono::duration<double>(requestTimeBounds[bucket]).count()),
                   count);
        }
        count += times.buckets.back();
        sample(out, "request_duration_seconds_bucket", fmt::format("type=\"{}\",le=\"+Inf\"", type), count);
        sample(out, "request_duration_seconds_sum", fmt::format("type=\"{}\"", type),
               std::chrono::duration<double>(times.total).count());
        sample(out, "request_duration_seconds_count", fmt::format("type=\"{}\"", type), count);
    }
    return out;
}

} // namespace yelk::server
