#include "server/tools/CommandLine.h"

#include "server/usage/UsageReport.h"
#include "store/LockStore.h"

#include <charconv>
#include <limits>
#include <map>
#include <ostream>

namespace yelk::server {

namespace {

// Durations are seconds, or a number with a unit: "90s", "30m", "2h". Validators here go without
// a description, so that the help shows the option's type name alone.
CLI::Validator durationUnits()
{
    CLI::Validator units =
        CLI::AsNumberWithUnit(std::map<std::string, long long>{{"s", 1}, {"m", 60}, {"min", 60}, {"h", 3600}},
                              CLI::AsNumberWithUnit::CASE_INSENSITIVE);
    return units.description("");
}

CLI::Validator durationRange()
{
    CLI::Validator range = CLI::Range(0LL, static_cast<long long>(longestDuration.count()));
    return range.description("");
}

std::optional<std::int32_t> parseCount(std::string_view text)
{
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// "N" caps every lock, "LOCK=N" one lock; an error text for anything else.
std::string addSeatCap(AddressSeatCap& cap, const std::string& text)
{
    const auto equals = text.find('=');
    const auto count = parseCount(equals == std::string::npos ? text : text.substr(equals + 1));
    if (!count)
        return "\"" + text + "\" is not N or LOCK=N with whole numbers";
    if (equals == std::string::npos) {
        cap.everyLock = *count;
        return {};
    }
    const auto slot = parseCount(text.substr(0, equals));
    if (!slot)
        return "\"" + text + "\" is not N or LOCK=N with whole numbers";
    cap.byLock[*slot] = *count;
    return {};
}

} // namespace

CommandLine::CommandLine() : m_app("Serves the attached locks of a lock store to consoles on the network.")
{
    m_idleSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(m_invocation.settings.idleTimeout).count();
    m_app
        .set_config("--settings", "",
                    "settings file of key = value lines named as the long options (listen = \"0.0.0.0\"); "
                    "options given on the command line win")
        ->type_name("FILE");
    m_app.allow_config_extras(CLI::config_extras_mode::error);
    // The operator's commands share --settings and --admin-socket with the server.
    m_app.fallthrough();
    m_app.require_subcommand(0, 1);
    m_app.set_version_flag("--version", "yelk-lockserver " YELK_VERSION, "Print the version and exit");
    defineServing();
    defineCommands();
}

void CommandLine::defineServing()
{
    ServerSettings& settings = m_invocation.settings;
    m_app.add_option(
        "--listen", settings.address,
        "IP address to listen on; 0.0.0.0 or :: serves every interface (default: 127.0.0.1, this "
        "computer only)");
    m_app.add_option("--port", settings.port, "TCP port; 0 picks a free one (default: 47474)");
    m_app.add_option("--store", m_store,
                     "lock store file (default: $YELK_LOCK_STORE, else $XDG_DATA_HOME/yelk-sarnet/locks.db)");
    auto* certificate = m_app.add_option(
        "--certificate", settings.certificate,
        "TLS certificate (PEM) to serve with, instead of the server's own self-signed one made on first "
        "start beside the store (lockserver-tls.pem)");
    auto* key = m_app.add_option("--key", settings.key, "the private key (PEM) of --certificate");
    certificate->needs(key);
    key->needs(certificate);
    m_app.add_flag("--empty-store", settings.emptyStore,
                   "make a missing store with no lock, to provision with yelk-lockadmin (default: with the "
                   "default locks, whose keys are published, when listening on loopback only)");
    m_app.add_flag("--allow-default-keys", settings.allowDefaultKeys,
                   "serve the network even while a published default key opens a lock, with a warning at "
                   "start and every hour (a test bench; default: refuse to start)");
    m_app.add_option("--admin-socket", m_adminSocket,
                     "the operator's Unix socket; \"\" for none (default: $XDG_RUNTIME_DIR/yelk-sarnet/"
                     "lockserver.sock, else /run/yelk-lockserver/lockserver.sock)");
    m_app
        .add_option(
            "--idle-timeout", m_idleSeconds,
            "a seated session without a request for this long loses its seat; 0: never (default: 30m)")
        ->transform(durationUnits())
        ->check(durationRange())
        ->type_name("DURATION");
    m_app
        .add_option("--allow", settings.allow,
                    "serve only these addresses and networks (192.0.2.0/24, 2001:db8::/32, ...; repeat or "
                    "separate with commas; default: every address)")
        ->delimiter(',');
    m_app.add_option("--deny", settings.deny, "never serve these addresses and networks; wins over --allow")
        ->delimiter(',');
    m_app
        .add_option("--seats-per-address", m_seatsPerAddress,
                    "most seats of a lock one client address may hold: N for every lock, LOCK=N for one "
                    "(default: no cap)")
        ->delimiter(',')
        ->check(CLI::Validator(
            [](std::string& text) {
                AddressSeatCap probe;
                return addSeatCap(probe, text);
            },
            ""))
        ->type_name("[LOCK=]N");
    m_app.add_option(
        "--unseated-per-address", settings.unseatedPerAddress,
        "most connections without a seat one client address (an IPv6 /64) may hold open; more are "
        "closed at once; 0: no cap (default: 256)");
    m_app
        .add_option("--unseated-total", settings.unseatedTotal,
                    "most connections without a seat of all addresses together; when reached, a connection "
                    "from an address holding fewer than the busiest closes the busiest one's oldest "
                    "(default: from the open-file limit, keeping room for seated sessions)")
        ->check(CLI::Range(1u, std::numeric_limits<std::uint32_t>::max()));
    m_app.add_option(
        "--metrics-port", settings.metricsPort,
        "serve Prometheus metrics on 127.0.0.1:PORT/metrics; 0 picks a free port (default: none)");
    m_app.add_option("--web-port", settings.webPort,
                     "serve the operator's status page on http://127.0.0.1:PORT/, entered with a link from "
                     "web-url; 0 picks a free port (default: none)");
    auto* history = m_app.add_option("--history", m_history,
                                     "the usage history file (seats granted, refused and ended; see usage) "
                                     "(default: usage.db beside the store)")
                        ->type_name("FILE");
    m_app.add_flag("--no-history", m_noHistory, "keep no usage history")->excludes(history);
    m_historyDays = settings.historyDays.count();
    m_app
        .add_option("--history-days", m_historyDays,
                    "prune usage history older than this many days, at start and daily (default: 400)")
        ->check(CLI::Range(1LL, 100'000LL));
}

void CommandLine::defineCommands()
{
    m_sessions = m_app.add_subcommand("sessions", "Show the running server's locks, seats and sessions.");
    m_sessions->add_flag("--json", m_invocation.json, "as JSON");

    m_release =
        m_app.add_subcommand("release", "End sessions of the running server; their seats are free at once.");
    auto* session =
        m_release->add_option("--session", m_invocation.session, "the session's number (see sessions)");
    auto* lock = m_release->add_option("--lock", m_invocation.lock, "every session seated on this lock");
    session->excludes(lock);
    m_release
        ->add_option("--block", m_blockSeconds,
                     "refuse the released sessions' addresses for this long (90s, 10m, 1h; at most 366 days)")
        ->transform(durationUnits())
        ->check(durationRange())
        ->type_name("DURATION");
    m_release->add_flag("--json", m_invocation.json, "as JSON");
    m_release->callback([session, lock] {
        if (session->count() + lock->count() == 0)
            throw CLI::RequiredError("--session or --lock");
    });

    m_usage = m_app.add_subcommand(
        "usage", "Show how the running server's seats were used: per lock the peak in use, the minutes with "
                 "every seat in use and who held them, logins refused for want of a seat, and the hosts "
                 "and processes that held seats longest.");
    m_usage
        ->add_option("--since", m_invocation.since,
                     "report from this long ago: 24h, 7d, 30d (any hours or days), or from a day YYYY-MM-DD "
                     "(UTC) (default: 24h)")
        ->check(CLI::Validator(
            [](std::string& text) {
                try {
                    usage::parseSince(text, std::chrono::system_clock::now());
                    return std::string();
                } catch (const std::invalid_argument& error) {
                    return std::string(error.what());
                }
            },
            ""))
        ->type_name("WHEN");
    m_usage->add_option("--lock", m_invocation.lock, "this lock only");
    auto* usageJson = m_usage->add_flag("--json", m_invocation.json, "as JSON");
    m_usage->add_flag("--csv", m_invocation.csv, "as CSV (one row per lock), for a spreadsheet")->excludes(usageJson);

    m_webUrl = m_app.add_subcommand(
        "web-url", "Print a link that logs a browser in to the running server's status page (once, within a "
                   "minute).");

    m_diagnose = m_app.add_subcommand(
        "diagnose",
        "Tell why a console cannot reach a lock server; a key to try is read from standard input.");
    m_diagnose
        ->add_option("server", m_invocation.server, "the server as the console names it: host or host:port")
        ->required();
    m_diagnose
        ->add_option("--model", m_invocation.model,
                     "lock model to open: classic or ombrix (default: classic)")
        ->transform(CLI::CheckedTransformer(std::map<std::string, locks::Model>{
            {"classic", locks::Model::Classic}, {"ombrix", locks::Model::Ombrix}}));
}

std::optional<int> CommandLine::parse(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    try {
        m_app.parse(argc, argv);
    } catch (const CLI::ConfigError& error) {
        // CLI11 names an unknown setting in words of its own.
        constexpr std::string_view unknown = "INI was not able to parse ";
        const std::string_view what = error.what();
        err << "yelk-lockserver: settings file: "
            << (what.starts_with(unknown)
                    ? "unknown setting \"" + std::string(what.substr(unknown.size())) + "\""
                    : std::string(what))
            << "\n";
        return error.get_exit_code();
    } catch (const CLI::ParseError& error) {
        return m_app.exit(error, out, err);
    }

    Invocation& invocation = m_invocation;
    if (m_sessions->parsed())
        invocation.command = Invocation::Command::Sessions;
    else if (m_release->parsed())
        invocation.command = Invocation::Command::Release;
    else if (m_diagnose->parsed())
        invocation.command = Invocation::Command::Diagnose;
    else if (m_webUrl->parsed())
        invocation.command = Invocation::Command::WebUrl;
    else if (m_usage->parsed())
        invocation.command = Invocation::Command::Usage;

    ServerSettings& settings = invocation.settings;
    settings.store = m_store.empty() ? store::LockStore::defaultPath() : std::filesystem::path(m_store);
    settings.idleTimeout = std::chrono::seconds(m_idleSeconds);
    for (const std::string& cap : m_seatsPerAddress)
        addSeatCap(settings.seatsPerAddress, cap);
    if (m_app.count("--admin-socket") > 0)
        invocation.adminSocket = std::filesystem::path(m_adminSocket);
    invocation.block = std::chrono::seconds(m_blockSeconds);
    settings.history = !m_noHistory;
    settings.historyPath = m_history;
    settings.historyDays = std::chrono::days(m_historyDays);
    return std::nullopt;
}

} // namespace yelk::server
