// Bytes as a peer could send them: the first byte picks where the stream is cut into pieces, the
// rest is fed to the frame parser; each payload is decoded and its fields read as the server does.
// Only the documented errors may come out.

#include "protocol/FrameParser.h"
#include "protocol/Message.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace yelk::protocol;

namespace {

void readFields(const Message& message)
{
    const std::string_view type = messageTypeOf(message);
    for (const char* name : {"type", "key", "cell", "value", "nonce", "proof", "code", "protocol", "model"}) {
        try {
            textField(message, name);
        } catch (const ProtocolError&) {
        }
        try {
            integerField(message, name);
        } catch (const ProtocolError&) {
        }
        try {
            optionalIntegerField(message, name);
        } catch (const ProtocolError&) {
        }
        try {
            binaryField(message, name);
        } catch (const ProtocolError&) {
        }
        try {
            arrayField(message, name);
        } catch (const ProtocolError&) {
        }
    }
    parseCell(type);
    parseErrorCode(type);
    // What the server sends back must frame again.
    encodeMessage(message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    FrameParser parser;
    try {
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            parser.feed(stream.substr(at, piece));
            while (const auto payload = parser.next()) {
                try {
                    readFields(decodeMessage(*payload));
                } catch (const ProtocolError&) {
                } catch (const FrameError&) {
                    // a reply too large to frame is refused, never sent cut
                }
            }
        }
    } catch (const FrameError&) {
    }
    return 0;
}
