// The simulator's SHA-256, by which it shows the image it assembled: the standard's examples,
// and lengths about the block and padding edges against digests computed once elsewhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/core/Sha256.h"

namespace
{

std::string Digest(const std::string &text)
{
    return sim::Sha256Hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

TEST(Sha256, StandardExamples)
{
    const struct {
        std::string text;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Digest(c.text), c.digest) << c.text.size() << " bytes";
}

TEST(Sha256, EveryLengthAboutTheBlockEdges)
{
    // The digests of the bytes 0, 1, 2 ... for lengths 55, 63, 64 and 65.
    const struct {
        size_t length;
        const char *digest;
    } cases[] = {
        {55, "463eb28e72f82e0a96c0a4cc53690c571281131f672aa229e0d45ae59b598b59"},
        {63, "29af2686fd53374a36b0846694cc342177e428d1647515f078784d69cdb9e488"},
        {64, "fdeab9acf3710362bd2658cdc9a29e8f9c757fcf9811603a8c447cd1d9151108"},
        {65, "4bfd2c8b6f1eec7a2afeb48b934ee4b2694182027e6d0fc075074f2fabb31781"},
    };
    for (const auto &c : cases) {
        std::string bytes;
        for (size_t i = 0; i < c.length; ++i)
            bytes += static_cast<char>(i);
        EXPECT_EQ(Digest(bytes), c.digest) << c.length << " bytes";
    }
}

} // namespace
