/*
 * Replaces a held key by zeroing the old text before taking over the new one.
 */
#include "common/SecretText.h"

#include <sodium.h>

namespace yelk::lockcomp {

SecretText& SecretText::operator=(SecretText&& other) noexcept
{
    if (this != &other) {
        wipe();
        m_text = std::move(other.m_text);
        other.wipe();
    }
    return *this;
}

void SecretText::wipe() noexcept
{
    // Must come before clear(), which sets the size to 0.
    sodium_memzero(m_text.data(), m_text.size());
    m_text.clear();
}

} // namespace yelk::lockcomp
