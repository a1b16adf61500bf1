#include "server/service/LogLines.h"

#include "StderrCapture.h"

#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

#include <thread>

namespace yelk::server {
namespace {

// The server's log lines go out as they are logged, but for those of a thread's batch: held until
// its outermost batch ends, then in the order logged; another thread's lines meanwhile are not held.
TEST(LogLinesTest, ABatchHoldsItsThreadsLinesUntilItEnds)
{
    test::StderrCapture log;
    const auto made = makeServerLogger("test");
    spdlog::logger& logger = *made;
    logger.info("before");
    EXPECT_TRUE(log.text().ends_with(" info before\n")) << log.text();
    std::string held;
    {
        const LogBatch outer;
        logger.info("first");
        {
            const LogBatch inner;
            logger.warn("second");
        }
        std::thread([&logger] { logger.info("from another thread"); }).join();
        held = log.text();
        logger.info("third");
    }
    EXPECT_TRUE(held.ends_with(" info from another thread\n")) << held;
    EXPECT_EQ(held.find(" first"), std::string::npos) << held;
    const std::string after = log.text().substr(held.size());
    const auto lines = {" info first\n", " warning second\n", " info third\n"};
    std::size_t at = 0;
    for (const std::string_view line : lines) {
        const std::size_t found = after.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " in " << after;
        at = found + line.size();
    }
    EXPECT_EQ(at, after.size());
}

} // namespace
} // namespace yelk::server
