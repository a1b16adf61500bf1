// A payload as a peer could send it, parsed as a request and as every reply: only the documented
// errors may come out, and whatever parsed must encode to a frame that parses back to the same
// message.

#include "protocol/Reply.h"
#include "protocol/Request.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace yelk::protocol;

namespace {

template <class Variant, class Parse> void roundTrip(const Variant& parsed, Parse parse)
{
    const std::string frame = encode(parsed);
    if (parse(decodeMessage(std::string_view(frame).substr(frameHeaderSize))) != parsed)
        std::abort();
}

// Each reply type's parse, whatever the message's type: a client takes the reply it expects.
template <class... Replies>
void parseAsEach(const Message& message, std::type_identity<std::variant<Replies...>>)
{
    const auto one = [&message]<class Typed>(std::type_identity<Typed>) {
        try {
            const Typed parsed = Typed::parse(message);
            const std::string frame = encode(parsed);
            if (Typed::parse(decodeMessage(std::string_view(frame).substr(frameHeaderSize))) != parsed)
                std::abort();
        } catch (const ProtocolError&) {
        } catch (const FrameError&) {
        }
    };
    (one(std::type_identity<Replies>{}), ...);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    Message message;
    try {
        message = decodeMessage(payload);
    } catch (const ProtocolError&) {
        return 0;
    }
    try {
        roundTrip(parseRequest(message), [](const Message& back) { return parseRequest(back); });
    } catch (const ProtocolError&) {
    } catch (const FrameError&) {
        // a message too large to frame is refused, never sent cut
    }
    try {
        roundTrip(parseReply(message), [](const Message& back) { return parseReply(back); });
    } catch (const ProtocolError&) {
    } catch (const FrameError&) {
    }
    parseAsEach(message, std::type_identity<Reply>{});
    return 0;
}
