#include "TestIdentity.h"

#include "tls/Contexts.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace yelk::test {

namespace {

class IdentityFolder
{
public:
    IdentityFolder()
    {
        std::string folder = (std::filesystem::temp_directory_path() / "yelk-identity-XXXXXX").string();
        if (!::mkdtemp(folder.data()))
            throw std::runtime_error("Cannot make a folder for the test certificate");
        m_folder = folder;
        m_identity = tls::ownIdentity(m_folder);
    }
    ~IdentityFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    const tls::ServerIdentity& identity() const { return m_identity; }

private:
    std::filesystem::path m_folder;
    tls::ServerIdentity m_identity;
};

} // namespace

const tls::ServerIdentity& testServerIdentity()
{
    static const IdentityFolder folder;
    return folder.identity();
}

asio::ssl::context testServerContext()
{
    const tls::ServerIdentity& identity = testServerIdentity();
    return tls::serverContext(identity.certificate, identity.key);
}

} // namespace yelk::test
