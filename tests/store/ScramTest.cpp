#include "auth/Scram.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace yelk::auth {
namespace {

// The SCRAM-SHA-256 exchange of RFC 7677, section 3: user "user", password "pencil".
constexpr std::string_view rfcSalt = "W22ZaJ0SNY7soEsUEjb6gQ==";
constexpr std::string_view rfcAuthMessage =
    "n=user,r=rOprNGfwEbeRWgbNEkqO,"
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,"
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
constexpr std::string_view rfcProof = "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr std::string_view rfcServerSignature = "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

std::vector<std::uint8_t> fromBase64(std::string_view text)
{
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::invalid_argument("bad base64");
    out.resize(length);
    return out;
}

Digest digestFromBase64(std::string_view text)
{
    const auto bytes = fromBase64(text);
    Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

std::string hex(const Digest& digest)
{
    std::string out(digest.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), digest.data(), digest.size());
    out.pop_back();
    return out;
}

class ScramRfcVector : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        salted = saltedPassword("pencil", fromBase64(rfcSalt), 4096);
        verifier.salt = fromBase64(rfcSalt);
        verifier.iterations = 4096;
        verifier.storedKey = storedKey(clientKey(salted));
        verifier.serverKey = serverKey(salted);
    }

    Digest salted{};
    Verifier verifier;
};

TEST_F(ScramRfcVector, SaltedPasswordIsPbkdf2)
{
    EXPECT_EQ(hex(salted), "c4a49510323ab4f952cac1fa99441939e78ea74d6be81ddf7096e87513dc615d");
}

TEST_F(ScramRfcVector, ClientProofAndServerSignatureMatchTheExchange)
{
    EXPECT_EQ(clientProof(clientKey(salted), verifier.storedKey, rfcAuthMessage), digestFromBase64(rfcProof));
    EXPECT_EQ(serverSignature(verifier.serverKey, rfcAuthMessage), digestFromBase64(rfcServerSignature));
}

TEST_F(ScramRfcVector, ServerChecksTheProofWithTheVerifierOnly)
{
    EXPECT_TRUE(checkClientProof(verifier, digestFromBase64(rfcProof), rfcAuthMessage));
    Digest tampered = digestFromBase64(rfcProof);
    tampered[0] ^= 1;
    EXPECT_FALSE(checkClientProof(verifier, tampered, rfcAuthMessage));
    EXPECT_FALSE(checkClientProof(verifier, digestFromBase64(rfcProof), std::string(rfcAuthMessage) + "x"));
    EXPECT_TRUE(verify(verifier, "pencil"));
}

TEST(ScramVerifier, AcceptsOnlyItsKey)
{
    const Verifier verifier = makeVerifier("5A3C96E1B7D04F28");
    EXPECT_EQ(verifier.salt.size(), 16u);
    EXPECT_EQ(verifier.iterations, defaultIterations);
    EXPECT_TRUE(verify(verifier, "5A3C96E1B7D04F28"));
    EXPECT_FALSE(verify(verifier, "5A3C96E1B7D04F29"));
    EXPECT_FALSE(verify(verifier, "5a3c96e1b7d04f28"));
    EXPECT_FALSE(verify(verifier, ""));
}

TEST(ScramVerifier, SameKeyGetsAFreshSaltEachTime)
{
    const Verifier first = makeVerifier("0F1E2D3C4B5A6978", 16);
    const Verifier second = makeVerifier("0F1E2D3C4B5A6978", 16);
    EXPECT_NE(first.salt, second.salt);
    EXPECT_NE(first.storedKey, second.storedKey);
    EXPECT_TRUE(verify(second, "0F1E2D3C4B5A6978"));
}

} // namespace
} // namespace yelk::auth
