/*
 * Splits a byte stream into length-prefixed messages and builds such frames. Bytes given to feed
 * gather in one buffer, and next takes at most one message from its front, so a caller repeats
 * next after a feed until it gives nothing. One length check serves both directions, so
 * encodeFrame refuses the sizes that next refuses.
 */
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
    // The highest byte comes first: a header of zeros ending in 01 02 gives 258. The cast to
    // unsigned char keeps a byte such as 0xFF from being sign-extended over the higher bits.
    std::size_t length = 0;
    for (std::size_t i = 0; i < frameHeaderSize; ++i)
        length = (length << 8) | static_cast<unsigned char>(m_buffer[i]);
    return length;
}

void FrameParser::feed(std::string_view bytes)
{
    m_buffer.append(bytes);
}

// A FrameError leaves the buffer as it was, so calling again meets the same header and throws
// again.
std::optional<std::string> FrameParser::next()
{
    const auto length = frontLength();
    if (!length)
        return std::nullopt;
    // Checked as soon as the header is in, so an oversized frame is refused before its body arrives.
    checkLength(*length);
    // The header stays in the buffer until the body is complete, and the next call reads it again.
    if (m_buffer.size() < frameHeaderSize + *length)
        return std::nullopt;
    std::string payload = m_buffer.substr(frameHeaderSize, *length);
    // erase keeps the string's capacity; the swap below is what gives the memory back.
    m_buffer.erase(0, frameHeaderSize + *length);
    // Between requests a connection holds no memory here: thousands of them sit idle.
    if (m_buffer.empty())
        std::string().swap(m_buffer);
    return payload;
}

std::array<char, frameHeaderSize> frameHeader(std::size_t payloadSize)
{
    checkLength(payloadSize);
    // Filled in the byte order that frontLength reads.
    std::array<char, frameHeaderSize> header{};
    for (std::size_t i = 0; i < frameHeaderSize; ++i)
        header[i] = static_cast<char>((payloadSize >> (8 * (frameHeaderSize - 1 - i))) & 0xFF);
    return header;
}

std::string encodeFrame(std::string_view payload)
{
    const auto header = frameHeader(payload.size());
    std::string frame;
    frame.reserve(frameHeaderSize + payload.size());
    frame.append(header.data(), header.size());
    frame.append(payload);
    return frame;
}

} // namespace yelk::protocol
