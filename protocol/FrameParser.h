#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Framing of the lock protocol: every message is a 4-byte big-endian payload length followed by
// that many bytes of payload.
namespace yelk::protocol {

// The largest payload either side accepts; a longer announced length ends the connection.
inline constexpr std::size_t maxPayloadSize = 64 * 1024;
inline constexpr std::size_t frameHeaderSize = 4;

// The byte stream cannot be framed: the connection must be closed.
class FrameError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Cuts a byte stream into payloads as bytes arrive, in pieces of any size.
class FrameParser
{
public:
    // Takes received bytes (a copy of them); call next() until it gives none after each feed.
    void feed(std::string_view bytes);
    // The next complete payload, if one has arrived. Throws FrameError as soon as the header of the
    // next frame announces an empty or oversized payload.
    std::optional<std::string> next();
    // Whether part of a frame has arrived but not all of it.
    bool midFrame() const { return !m_buffer.empty(); }

private:
    // The payload length of the frame at the front, once its header is complete.
    std::optional<std::size_t> frontLength() const;

    std::string m_buffer; // received bytes not yet handed out; no memory while empty
};

// The header of a frame carrying payloadSize bytes. Throws FrameError when that is none or too many.
std::array<char, frameHeaderSize> frameHeader(std::size_t payloadSize);
// The frame carrying payload. Throws FrameError when the payload is empty or too long.
std::string encodeFrame(std::string_view payload);

} // namespace yelk::protocol
