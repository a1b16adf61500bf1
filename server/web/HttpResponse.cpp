/*
 * Builds plain-text answers in UTF-8, adding the final newline itself.
 */
#include "server/web/HttpResponse.h"

namespace yelk::server {

HttpResponse plainTextResponse(int status, std::string_view text)
{
    return {status, "text/plain; charset=utf-8", std::string(text) + "\n", {}};
}

} // namespace yelk::server
