// The installation and the packages, as a user gets them: every file in its place, the lock
// components found from the installed layout, manual pages that follow the programs' --help and
// --version, and packages that name what they need and pass Debian's checker.

#include "NamedCase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using yelk::test::PrintTo;

// Paths are joined to this with the / operator, which drops the left side when the right one is
// absolute, so the folders below it must be relative.
const fs::path prefix = YELK_TEST_PREFIX;
const fs::path packages = YELK_TEST_PACKAGES;

struct CommandResult
{
    // Stays -1 when the command could not be started or was ended by a signal; a program the shell
    // cannot find gives 127 instead.
    int status = -1;
    std::string output;
};

// The command goes through the shell, so callers put paths in single quotes. Only standard output
// is captured; a caller that wants the error text too adds 2>&1.
CommandResult run(const std::string& command)
{
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    // Reads to the end before pclose: closing the pipe earlier would cut the output and could end
    // the command with SIGPIPE, spoiling its status.
    for (size_t size; (size = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, size);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A final line break adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

// --- the install tree ---

struct FileCase
{
    std::string name;
    fs::path path;           // relative to the prefix
    bool executable = false; // plug-ins are not: on Debian shared objects install without the x bit
};

class InstalledFile : public testing::TestWithParam<FileCase>
{
};

TEST_P(InstalledFile, IsInPlace)
{
    const fs::path file = prefix / GetParam().path;
    ASSERT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_GT(fs::file_size(file), 0u) << file;
    // Checks both ways: a program without the x bit fails, and so does a plug-in or data file that
    // has it. The bit must be set somewhere even for root.
    EXPECT_EQ(access(file.c_str(), X_OK) == 0, GetParam().executable) << file;
}

const fs::path components = YELK_COMPONENT_INSTALL_DIR;
const fs::path bin = YELK_INSTALL_BINDIR;
const fs::path data = YELK_INSTALL_DATADIR;
const fs::path man = YELK_INSTALL_MANDIR;

// The name of each case becomes the end of its test's name, so it must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Tree, InstalledFile,
    testing::Values(FileCase{"Console", bin / "yelk-sarnet", true},
                    FileCase{"AdminTool", bin / "yelk-lockadmin", true},
                    FileCase{"Server", bin / "yelk-lockserver", true},
                    FileCase{"ClassicComponent", components / "libyelk-classic.so"},
                    FileCase{"OmbrixComponent", components / "libyelk-ombrix.so"},
                    FileCase{"ClassicLockPart", components / "parts/libyelk-classic-locks.so"},
                    FileCase{"OmbrixLockPart", components / "parts/libyelk-ombrix-locks.so"},
                    FileCase{"ServerUnit", fs::path(YELK_SYSTEMD_UNIT_DIR) / "yelk-lockserver.service"},
                    FileCase{"DesktopEntry", data / "applications/yelk-sarnet.desktop"},
                    FileCase{"Icon", data / "icons/hicolor/scalable/apps/yelk-sarnet.svg"},
                    FileCase{"ConsoleManual", man / "man1/yelk-sarnet.1.gz"},
                    FileCase{"AdminManual", man / "man1/yelk-lockadmin.1.gz"},
                    FileCase{"ServerManual", man / "man8/yelk-lockserver.8.gz"},
                    FileCase{"ConsoleDocs", data / "doc/yelk-sarnet/README.md"},
                    FileCase{"ServerDocs", data / "doc/yelk-lockserver/lock-server.md"}),
    [](const auto& info) { return info.param.name; });

// The probe sits in the installed bin folder and looks for components as the console does; each
// must come from the installation, not from the build or the system.
TEST(InstalledComponents, AreFoundFromTheInstalledProgramFolder)
{
    // The probe's calls load the lock parts, so it gets a store path of its own in the test's
    // temporary folder instead of the user's store.
    const fs::path store = fs::path(testing::TempDir()) / "install-probe-locks.db";
    // Errors are joined to the output so that a failure shows them; any extra line also breaks the
    // count of two below.
    const auto result = run("YELK_LOCK_STORE='" + store.string() + "' '" +
                            (prefix / bin / YELK_PROBE_NAME).string() + "' 2>&1");
    ASSERT_EQ(result.status, 0) << result.output;
    const auto found = lines(result.output);
    ASSERT_EQ(found.size(), 2u) << result.output;
    // The order follows the probe, which creates the classic component first. Both sides are made
    // canonical because the loader may report the same file through a symbolic link or with ".."
    // in its path.
    EXPECT_EQ(fs::canonical(found[0]), fs::canonical(prefix / components / "libyelk-classic.so"));
    EXPECT_EQ(fs::canonical(found[1]), fs::canonical(prefix / components / "libyelk-ombrix.so"));
}

// --- the manual pages ---

struct ManualCase
{
    std::string name;
    fs::path page;
    std::string program;
    // An empty string stands for the program's own --help; an empty list skips the option check
    // and leaves only the header and the sections.
    std::vector<std::string> helpOf; // arguments before --help whose options the page must list
};

class ManualPage : public testing::TestWithParam<ManualCase>
{
};

// Turns \-\-admin\-socket into --admin-socket, so options can be searched as the help prints them.
// If unpacking fails the text is empty, and the header and section checks then fail.
std::string pageText(const fs::path& page)
{
    // roff writes a hyphen as \-
    return std::regex_replace(run("gzip -dc '" + page.string() + "'").output, std::regex(R"(\\-)"), "-");
}

TEST_P(ManualPage, HasEverySectionAndEveryOptionOfTheHelp)
{
    const std::string text = pageText(prefix / GetParam().page);
    // The pattern starts with a line break, so the header must not be the very first line of the
    // page.
    EXPECT_TRUE(
        std::regex_search(text, std::regex("\n\\.TH [^\n]*\"" + GetParam().program + " " YELK_VERSION "\"")))
        << "the header names the program and its version";
    // The quotes are optional because a heading may be written either as NAME or as "EXIT STATUS".
    for (const char* section :
         {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"})
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string(R"(\n\.SH "?)") + section + R"("?\n)")))
            << section;

    // Takes the option's name alone: a match stops at a space, an equals sign or a bracket.
    const std::regex option(R"(--[a-z][a-z-]*)");
    for (const std::string& arguments : GetParam().helpOf) {
        // For "init" this runs the program with init --help. The options are taken from standard
        // output, and the exit status must be 0.
        const auto help =
            run("'" + (prefix / bin / GetParam().program).string() + "' " + arguments + " --help");
        ASSERT_EQ(help.status, 0) << arguments;
        // The iterator points into the output, so the result must stay a named variable for as
        // long as the loop runs.
        for (std::sregex_iterator it(help.output.begin(), help.output.end(), option), end; it != end; ++it)
            EXPECT_NE(text.find(it->str()), std::string::npos) << arguments << ": " << it->str();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ManualPage,
    testing::Values(ManualCase{"Console", man / "man1/yelk-sarnet.1.gz", "yelk-sarnet", {}},
                    ManualCase{"AdminTool",
                               man / "man1/yelk-lockadmin.1.gz",
                               "yelk-lockadmin",
                               {"", "init", "list", "show", "add", "plug", "unplug", "remove", "set",
                                "backup", "restore", "export", "import"}},
                    ManualCase{"Server",
                               man / "man8/yelk-lockserver.8.gz",
                               "yelk-lockserver",
                               {"", "sessions", "release", "diagnose"}}),
    [](const auto& info) { return info.param.name; });

// The programs with a command line tell the project's version.
TEST(InstalledPrograms, PrintTheirVersion)
{
    for (const std::string program : {"yelk-lockadmin", "yelk-lockserver"}) {
        const auto result = run("'" + (prefix / bin / program).string() + "' --version");
        EXPECT_EQ(result.status, 0) << program;
        // Compares the whole output, so one extra word or a missing line break fails.
        EXPECT_EQ(result.output, program + " " YELK_VERSION "\n");
    }
}

// --- the packages ---

struct PackageCase
{
    std::string name;
    std::string package;
    std::vector<std::string> depends;    // named in Depends
    std::vector<std::string> notDepends; // never named
    std::vector<std::string> holds;      // file names in the package
    std::vector<std::string> scripts;    // maintainer scripts
};

class Package : public testing::TestWithParam<PackageCase>
{
protected:
    // Follows Debian's file naming, name_version-revision_architecture.deb, with revision 1. The
    // parameter is already set when the fixture is constructed, so a member initializer can use
    // it.
    const fs::path deb = packages / (GetParam().package + "_" YELK_VERSION "-1_" + YELK_DEB_ARCH + ".deb");
};

TEST_P(Package, NamesItsDependenciesAndHoldsItsFiles)
{
    ASSERT_TRUE(fs::is_regular_file(deb)) << deb;

    const auto depends = run("dpkg-deb --field '" + deb.string() + "' Depends");
    ASSERT_EQ(depends.status, 0);
    // These are plain substring searches, so the plus signs in libstdc++6 need no escaping, and
    // "libqt6" in the list below rules out every dependency whose name contains it.
    for (const auto& name : GetParam().depends)
        EXPECT_NE(depends.output.find(name), std::string::npos) << depends.output;
    for (const auto& name : GetParam().notDepends)
        EXPECT_EQ(depends.output.find(name), std::string::npos) << depends.output;

    const auto contents = run("dpkg-deb --contents '" + deb.string() + "'");
    // The slash and the line break fix both ends of the name: "yelk-lockserver" is not satisfied
    // by yelk-lockserver.service, nor by the folder, whose entry ends with a slash.
    for (const auto& file : GetParam().holds)
        EXPECT_NE(contents.output.find("/" + file + "\n"), std::string::npos) << file;

    const auto info = run("dpkg-deb --info '" + deb.string() + "'");
    // In this listing a star marks an executable control file, followed by its name and its
    // interpreter, so a script that is present but not executable fails too.
    for (const auto& script : GetParam().scripts)
        EXPECT_TRUE(std::regex_search(info.output, std::regex(R"(\*\s+)" + script + R"(\s+#!/bin/sh)")))
            << script;
}

// Debian's own checker finds no error and no warning (an override in the package says why).
TEST_P(Package, PassesLintian)
{
    ASSERT_TRUE(fs::is_regular_file(deb)) << deb;
    // Tags go to standard output; standard error has only notes such as one about running as root.
    const auto result = run("'" YELK_LINTIAN "' --fail-on error,warning '" + deb.string() + "'");
    EXPECT_EQ(result.status, 0);
    // Comparing the output as well makes a failure print the checker's findings.
    EXPECT_EQ(result.output, "");
}

// An empty scripts list checks nothing; it does not assert that the console package has no
// maintainer scripts.
INSTANTIATE_TEST_SUITE_P(
    Debian, Package,
    testing::Values(PackageCase{"Console",
                                "yelk-sarnet",
                                {"libqt6widgets6", "libsqlite3-0", "libsodium23", "libstdc++6",
                                 "qt6-qpa-plugins", "fonts-wine"},
                                {"yelk-lockserver"},
                                {"yelk-sarnet", "yelk-lockadmin", "libyelk-classic.so", "libyelk-ombrix.so",
                                 "yelk-sarnet.desktop", "yelk-sarnet.svg", "yelk-lockadmin.1.gz",
                                 "yelk-sarnet/copyright", "yelk-sarnet/changelog.Debian.gz"},
                                {}},
                    PackageCase{"Server",
                                "yelk-lockserver",
                                {"libsqlite3-0", "libsodium23", "libstdc++6", "adduser"},
                                {"libqt6"},
                                {"yelk-lockserver", "yelk-lockserver.service", "yelk-lockserver.8.gz",
                                 "yelk-lockserver/copyright", "yelk-lockserver/changelog.Debian.gz"},
                                {"postinst", "prerm", "postrm"}}),
    [](const auto& info) { return info.param.name; });

} // namespace
