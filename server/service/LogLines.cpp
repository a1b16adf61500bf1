#include "server/service/LogLines.h"

#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <unistd.h>

namespace yelk::server {

namespace {

struct HeldLines
{
    int batches = 0;
    std::string text;
};

thread_local HeldLines held;

std::mutex writing; // one thread's lines never split another's

void writeToStderr(std::string_view text) noexcept
{
    const std::lock_guard lock(writing);
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // with nowhere to log to, the server still serves
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

class StderrLines final : public spdlog::sinks::base_sink<std::mutex>
{
protected:
    void sink_it_(const spdlog::details::log_msg& message) override
    {
        spdlog::memory_buf_t line;
        formatter_->format(message, line);
        if (held.batches > 0)
            held.text.append(line.data(), line.size());
        else
            writeToStderr({line.data(), line.size()});
    }
    void flush_() override {}
};

} // namespace

std::shared_ptr<spdlog::logger> makeServerLogger(const std::string& name)
{
    auto logger = std::make_shared<spdlog::logger>(name, std::make_shared<StderrLines>());
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %l %v");
    return logger;
}

LogBatch::LogBatch()
{
    ++held.batches;
}

LogBatch::~LogBatch()
{
    if (--held.batches > 0)
        return;
    writeToStderr(held.text);
    held.text.clear();
}

} // namespace yelk::server
