#include "protocol/FrameParser.h"

namespace yelk::protocol {

namespace {

void checkLength(std::size_t length)
{
    if (length == 0)
        throw FrameError("A frame announced an empty message");
    if (length > maxPayloadSize)
        throw FrameError("A frame announced " + std::to_string(length) + " bytes; the limit is " +
                         std::to_string(maxPayloadSize));
}

} // namespace

std::optional<std::size_t> FrameParser::frontLength() const
{
    if (m_buffer.size() < frameHeaderSize)
        return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = 0; i < frameHeaderSize; ++i)
        length = (length << 8) | static_cast<unsigned char>(m_buffer[i]);
    return length;
}

void FrameParser::feed(std::string_view bytes)
{
    m_buffer.append(bytes);
}

std::optional<std::string> FrameParser::next()
{
    const auto length = frontLength();
    if (!length)
        return std::nullopt;
    // Checked as soon as the header is in, so an oversized frame is refused before its body arrives.
    checkLength(*length);
    if (m_buffer.size() < frameHeaderSize + *length)
        return std::nullopt;
    std::string payload = m_buffer.substr(frameHeaderSize, *length);
    m_buffer.erase(0, frameHeaderSize + *length);
    return payload;
}

std::string encodeFrame(std::string_view payload)
{
    checkLength(payload.size());
    const auto length = static_cast<std::uint32_t>(payload.size());
    std::string frame;
    frame.reserve(frameHeaderSize + payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    frame.append(payload);
    return frame;
}

} // namespace yelk::protocol
