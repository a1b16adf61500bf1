#pragma once

#include <string>

namespace yelk::lockcomp {

// A key held in memory. Keys are secrets: the bytes are wiped when the text is replaced or
// destroyed, so no copy is left behind in freed memory.
class SecretText
{
public:
    SecretText() = default;
    explicit SecretText(std::string text) : m_text(std::move(text)) {}
    ~SecretText() { wipe(); }
    SecretText(SecretText&& other) noexcept : m_text(std::move(other.m_text)) { other.wipe(); }
    SecretText& operator=(SecretText&& other) noexcept;
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    const std::string& text() const { return m_text; }

private:
    void wipe() noexcept;

    std::string m_text;
};

} // namespace yelk::lockcomp
