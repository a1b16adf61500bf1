/*
 * Checks the SCRAM-SHA-256 functions against published vectors and against their own verifiers.
 * The ScramRfcVector fixture follows the chain of the exchange once per test: password and salt
 * give the salted password, from which come the client key, the stored key and the server key that
 * make up a verifier. Its tests compare each result with the published exchange. The other suites
 * cover the key stretching alone and verifiers made by makeVerifier with random salts.
 */
#include "auth/Scram.h"

#include "NamedCase.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace yelk::auth {
namespace {

using yelk::test::PrintTo;

// The SCRAM-SHA-256 exchange of RFC 7677, section 3: user "user", password "pencil".
constexpr std::string_view rfcSalt = "W22ZaJ0SNY7soEsUEjb6gQ==";
// The three messages of the exchange joined by commas, the last without its proof. Both sides sign
// exactly this text, so a single changed character gives other signatures.
constexpr std::string_view rfcAuthMessage =
    "n=user,r=rOprNGfwEbeRWgbNEkqO,"
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,"
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
constexpr std::string_view rfcProof = "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr std::string_view rfcServerSignature = "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

std::vector<std::uint8_t> fromBase64(std::string_view text)
{
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // large enough; it is cut to the real length afterwards.
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    // With no end pointer passed, sodium reports an error if characters are left over, so a
    // mistyped constant throws instead of being decoded in part.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        throw std::invalid_argument("bad base64");
    out.resize(length);
    return out;
}

// The text must decode to no more bytes than a Digest holds, as the copy goes by the length of the
// source. The constants used here have 44 characters, one of them padding, which gives 32 bytes.
Digest digestFromBase64(std::string_view text)
{
    const auto bytes = fromBase64(text);
    Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

std::string hex(const Digest& digest)
{
    // sodium_bin2hex also writes a terminating zero, so 32 bytes need 65 characters; the last is
    // dropped before returning.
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
        // sodium_init returns 1 when it has already run, as it will have from the second test on,
        // so anything but a negative result is fine.
        ASSERT_GE(sodium_init(), 0);
        salted = saltedPassword("pencil", fromBase64(rfcSalt), 4096);
        verifier.salt = fromBase64(rfcSalt);
        verifier.iterations = 4096;
        // The verifier gets the hash of the client key, not the key itself, so a server can check
        // a proof without holding what is needed to make one.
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
    // The proof is the client key XORed with a signature made with the stored key. The server
    // undoes the XOR, hashes the result and compares it with its stored key.
    EXPECT_EQ(clientProof(clientKey(salted), verifier.storedKey, rfcAuthMessage), digestFromBase64(rfcProof));
    EXPECT_EQ(serverSignature(verifier.serverKey, rfcAuthMessage), digestFromBase64(rfcServerSignature));
}

TEST_F(ScramRfcVector, ServerChecksTheProofWithTheVerifierOnly)
{
    EXPECT_TRUE(checkClientProof(verifier, digestFromBase64(rfcProof), rfcAuthMessage));
    Digest tampered = digestFromBase64(rfcProof);
    // Flips a single bit, the smallest change a proof can suffer. The next check keeps the proof
    // and alters the message instead, as a proof is valid for one exchange only.
    tampered[0] ^= 1;
    EXPECT_FALSE(checkClientProof(verifier, tampered, rfcAuthMessage));
    EXPECT_FALSE(checkClientProof(verifier, digestFromBase64(rfcProof), std::string(rfcAuthMessage) + "x"));
    EXPECT_TRUE(verify(verifier, "pencil"));
}

TEST_F(ScramRfcVector, ProofFromTheClientKeyIsTheExchangesProof)
{
    // Needs no stored key as an argument, since that is the hash of the client key and can be
    // derived from it.
    EXPECT_EQ(proofFromClientKey(clientKey(salted), rfcAuthMessage), digestFromBase64(rfcProof));
}

struct StretchCase
{
    std::string name;
    std::string key;
    std::string salt;
    std::uint32_t iterations;
    std::string salted; // hex
};

class KeyStretching : public testing::TestWithParam<StretchCase>
{
};

TEST_P(KeyStretching, IsPbkdf2HmacSha256)
{
    const StretchCase& c = GetParam();
    EXPECT_EQ(
        hex(saltedPassword(c.key, std::vector<std::uint8_t>(c.salt.begin(), c.salt.end()), c.iterations)),
        c.salted);
}

// Published PBKDF2-HMAC-SHA-256 vectors (RFC 7914 section 11 and the RFC 6070 inputs): one round,
// two, many, and a key longer than the hash's block, which HMAC hashes first.
INSTANTIATE_TEST_SUITE_P(
    Vectors, KeyStretching,
    testing::Values(StretchCase{"OneRound", "password", "salt", 1,
                                "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
                    StretchCase{"TwoRounds", "password", "salt", 2,
                                "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
                    StretchCase{"ManyRounds", "password", "salt", 4096,
                                "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
                    StretchCase{"Rfc7914", "passwd", "salt", 1,
                                "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
                    StretchCase{"LongKeyAndSalt", "passwordPASSWORDpassword",
                                "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
                                "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1"},
                    StretchCase{"KeyLongerThanABlock", std::string(100, 'k'), "salt", 3,
                                "219c68bb88f1010f4a763b7c8fd58639c2280baf6820814c6d404891fcd85c3d"},
                    StretchCase{"EmptyKeyAndSalt", "", "", 1,
                                "f7ce0b653d2d72a4108cf5abe912ffdd777616dbbb27a70e8204f3ae2d0f6fad"}),
    [](const testing::TestParamInfo<StretchCase>& info) { return info.param.name; });

TEST(KeyStretchingLimits, RefusesNoRounds)
{
    // PBKDF2 is defined for at least one round, so a count of 0 must be refused rather than give a
    // result without any stretching.
    EXPECT_THROW(saltedPassword("5A2665819E00C14D", std::vector<std::uint8_t>(saltSize, 7), 0),
                 std::invalid_argument);
}

TEST(ScramVerifier, AcceptsOnlyItsKey)
{
    const Verifier verifier = makeVerifier("5A2665819E00C14D");
    EXPECT_EQ(verifier.salt.size(), 16u);
    EXPECT_EQ(verifier.iterations, defaultIterations);
    EXPECT_TRUE(verify(verifier, "5A2665819E00C14D"));
    EXPECT_FALSE(verify(verifier, "5A3C96E1B7D04F29"));
    // The key is hashed as text, so hexadecimal digits in lower case count as a different key.
    EXPECT_FALSE(verify(verifier, "5a3c96e1b7d04f28"));
    EXPECT_FALSE(verify(verifier, ""));
}

TEST(ScramVerifier, SameKeyGetsAFreshSaltEachTime)
{
    const Verifier first = makeVerifier("0F1E2D3C4B5A6978", 16);
    const Verifier second = makeVerifier("0F1E2D3C4B5A6978", 16);
    EXPECT_NE(first.salt, second.salt);
    // The salt enters the derivation, so equal keys give unequal stored keys. Whether two
    // verifiers belong to the same key can't be seen by comparing them; the key has to be run
    // through verify.
    EXPECT_NE(first.storedKey, second.storedKey);
    EXPECT_TRUE(verify(second, "0F1E2D3C4B5A6978"));
}

} // namespace
} // namespace yelk::auth
