#pragma once

#include "FileText.h"

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace yelk::test {

// Standard error of this process goes into a file while it lives, to be read at any point: what a
// program logs to standard error, and when.
class StderrCapture
{
public:
    StderrCapture()
    {
        char name[] = "/tmp/yelk-stderr-XXXXXX";
        const int file = ::mkstemp(name);
        if (file < 0)
            throw std::runtime_error("cannot make a file for standard error");
        m_path = name;
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(file, STDERR_FILENO);
        ::close(file);
    }
    ~StderrCapture()
    {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        std::filesystem::remove(m_path);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::string text() const { return contentsOf(m_path); }

private:
    std::filesystem::path m_path;
    int m_saved = -1;
};

} // namespace yelk::test
