#pragma once

#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace yelk::server {

// The server's log: standard error, one line per event, each written as it is logged. Lines logged on
// a thread while it holds a LogBatch wait and go out together, in one write, when its last batch ends:
// a group of many writes is logged with one system call, still before anything the thread does next.
std::shared_ptr<spdlog::logger> makeServerLogger(const std::string& name);

class LogBatch
{
public:
    LogBatch();
    ~LogBatch();
    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;
};

} // namespace yelk::server
