/*
 * Tests the sample bank format, where writeBank turns BankEntry records into a little-endian byte
 * image and SampleBank::load parses that image back into Sample records. A fixture encodes two
 * entries with the ADPCM encoder and writes them before each test. The tests load those bytes
 * whole, truncated, padded, or with single fields patched through putU32, then check the loaded
 * fields, the range limits of each field, and what samples still holds after a failed load. The
 * last tests cover indexOf's exact, first-match name search and get's bounds checks.
 */
#include "dsp/SampleBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

using namespace plexa;

namespace
{

// Encodes a sine of amplitude 9000 whose period is `period` samples; loopStart is passed straight
// to the encoder, with -1 used below for a one-shot.
adpcm::EncodedSample encodeTone(int length, double period, int loopStart)
{
    // The sample values are rounded with lround, so the same arguments always give the same PCM
    // and the same encoded blocks.
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        pcm[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>(std::lround(9000.0 * std::sin(2.0 * std::numbers::pi * i / period)));
    return adpcm::encodeSample(pcm.data(), length, loopStart);
}

// Writes value low byte first over four existing bytes. The caller must keep offset + 4 within the
// vector, because nothing here grows it.
void putU32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Reads four bytes low byte first, the same order the format uses for every multi-byte field.
std::int32_t getI32(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<std::uint32_t>(bytes[offset + static_cast<std::size_t>(i)]) << (8 * i);
    // The value is reinterpreted as two's complement, so stored bytes FF FF FF FF read back as -1.
    return static_cast<std::int32_t>(value);
}

// Two samples made with the encoder: a one-shot and a loop. Both tunes are exact binary
// halves of a thousandth of a cent, so the rounding direction shows.
class SampleBankRoundTrip : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A tune of 0.0625 cents is stored as 62.5 thousandths, which rounds away from zero to 63
        // and loads back as 0.063.
        entries.push_back({ "saw-c4", 44100, 60, 0.0625f, encodeTone(40, 11.0, -1) });      // 62.5 -> 63
        // With 28 samples per block, loop start 30 falls in block 1 (samples 28 to 55), which is
        // the loopBlock checked at the end of the first test.
        entries.push_back({ "pad-a3", 22050, 57, -2.5625f, encodeTone(100, 25.0, 30) });    // -2562.5 -> -2563
        file = writeBank(entries);
    }

    // Kept after SetUp so the tests can compare the loaded records against what was written.
    std::vector<BankEntry> entries;
    // The written image. Tests patch or trim it in place, and the fixture writes it again before
    // each test.
    std::vector<std::uint8_t> file;
};

} // namespace

TEST_F(SampleBankRoundTrip, LoadReturnsTheWrittenRecords)
{
    SampleBank bank;
    ASSERT_TRUE(bank.load(file.data(), file.size()));
    ASSERT_EQ(bank.samples.size(), 2u);

    // The stored thousandths divided by 1000. EXPECT_FLOAT_EQ allows a few ulps, because 0.063 has
    // no exact float.
    const float tunes[] = { 0.063f, -2.563f };
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const Sample& sample = bank.samples[i];
        const BankEntry& entry = entries[i];
        EXPECT_EQ(sample.name, entry.name);
        EXPECT_EQ(sample.sampleRate, entry.sampleRate);
        EXPECT_EQ(sample.rootKey, entry.rootKey);
        EXPECT_FLOAT_EQ(sample.tune, tunes[i]);
        EXPECT_EQ(sample.blockCount, entry.encoded.blockCount);
        EXPECT_EQ(sample.loopBlock, entry.encoded.loopBlock);

        // The blocks are not copied: they are the bytes of the given buffer, unchanged.
        const std::size_t blockBytes = 16u * static_cast<std::size_t>(sample.blockCount);
        // The bank keeps pointers into the loaded buffer, so `file` must stay alive and unmoved
        // for as long as the samples are used.
        ASSERT_GE(sample.data, file.data());
        ASSERT_LE(sample.data + blockBytes, file.data() + file.size());
        EXPECT_EQ(std::memcmp(sample.data, entry.encoded.data.data(), blockBytes), 0) << entry.name;
    }
    EXPECT_EQ(bank.samples[0].loopBlock, -1);
    EXPECT_EQ(bank.samples[1].loopBlock, 1);
}

TEST_F(SampleBankRoundTrip, TrailingBytesAreIgnored)
{
    // Five bytes after the last record's blocks: load stops after the declared count of records
    // and does not require the input to end there.
    file.insert(file.end(), { 0xDE, 0xAD, 0xBE, 0xEF, 0x00 });
    SampleBank bank;
    ASSERT_TRUE(bank.load(file.data(), file.size()));
    ASSERT_EQ(bank.samples.size(), 2u);
    EXPECT_EQ(bank.samples[1].name, "pad-a3");
}

TEST_F(SampleBankRoundTrip, EveryTruncationFails)
{
    // Each prefix sits in a buffer of exactly its own size, so an address sanitizer build
    // also catches any read past the end.
    for (std::size_t size = 0; size < file.size(); ++size)
    {
        // A fresh vector for each size, so the data pointer has no slack after the prefix.
        const std::vector<std::uint8_t> prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
        SampleBank bank;
        EXPECT_FALSE(bank.load(prefix.data(), prefix.size())) << "truncated to " << size << " bytes";
    }
}

TEST_F(SampleBankRoundTrip, HugeCountFailsWithoutReservingForIt)
{
    // Offset 8 is the record count in the header. The two real records still parse, then the third
    // one is missing.
    putU32(file, 8, 0xFFFFFFFFu);
    SampleBank bank;
    EXPECT_FALSE(bank.load(file.data(), file.size()));
    // A failed load leaves the records it had already parsed in samples.
    EXPECT_EQ(bank.samples.size(), 2u) << "the records before the fault stay";
    // The smallest record is 36 bytes: a 2-byte name length, an empty name, 18 bytes of fixed
    // fields and one 16-byte block. The file therefore cannot hold more than size / 36 records,
    // and capacity must stay within that rather than follow the declared count.
    EXPECT_LE(bank.samples.capacity(), file.size() / 36);

    // A valid header that declares 4294967295 records but has no record bytes after it.
    const std::vector<std::uint8_t> header { 'P', 'X', 'B', 'K', 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF };
    SampleBank empty;
    EXPECT_FALSE(empty.load(header.data(), header.size()));
    EXPECT_EQ(empty.samples.capacity(), 0u);
}

TEST_F(SampleBankRoundTrip, LoadReplacesThePreviousContents)
{
    SampleBank bank;
    ASSERT_TRUE(bank.load(file.data(), file.size()));
    // An empty bank is only the 12-byte header, so this load leaves zero samples.
    const std::vector<std::uint8_t> empty = writeBank({});
    ASSERT_TRUE(bank.load(empty.data(), empty.size()));
    EXPECT_TRUE(bank.samples.empty());
}

TEST(SampleBankFormat, WritesTheLittleEndianLayout)
{
    BankEntry entry { "ab", 44100, 60, -1.5f, {} };
    entry.encoded.data.assign(16, 0);
    for (std::size_t i = 0; i < 16; ++i)
        entry.encoded.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    entry.encoded.blockCount = 1;
    entry.encoded.loopBlock = -1;

    // The tune is -1.5 cents, stored as -1500 thousandths, which is 0xFFFFFA24 in two's
    // complement.
    const std::vector<std::uint8_t> expected {
        'P', 'X', 'B', 'K', 1, 0, 0, 0, 1, 0, 0, 0, // magic, version 1, one record
        2, 0, 'a', 'b',                             // name
        0x44, 0xAC, 0x00, 0x00,                     // 44100 Hz
        60, 0,                                      // root key, reserved
        0x24, 0xFA, 0xFF, 0xFF,                     // tune -1500 thousandths
        0xFF, 0xFF, 0xFF, 0xFF,                     // loop block -1
        1, 0, 0, 0,                                 // one block
        0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
    };
    EXPECT_EQ(writeBank({ entry }), expected);
}

TEST(SampleBankFormat, TuneRoundsHalvesAwayFromZero)
{
    struct Case
    {
        float cents;
        std::int32_t stored;
    };
    // All of these are exact in binary: the halves really are halves.
    const Case cases[] = { { 0.0625f, 63 }, { -0.0625f, -63 }, { 0.0f, 0 }, { 701.5f, 701500 },
                           { -315.4375f, -315438 }, { 0.001953125f, 2 }, { -0.001953125f, -2 } };
    // Every case writes a one-record bank named "x" and reads the raw stored tune back, so the
    // check does not depend on how load converts it.
    for (const Case& c : cases)
    {
        BankEntry entry { "x", 22050, 60, c.cents, encodeTone(10, 7.0, -1) };
        const std::vector<std::uint8_t> file = writeBank({ entry });
        // 12 header bytes, 2 for the name length, 1 for "x", then 6 more past the rate, root key
        // and reserved byte to reach the tune.
        EXPECT_EQ(getI32(file, 12 + 2 + 1 + 6), c.stored) << c.cents;
    }
}

TEST(SampleBankFormat, EmptyBankIsTwelveBytes)
{
    const std::vector<std::uint8_t> file = writeBank({});
    // Magic, version 1 and a count of zero.
    EXPECT_EQ(file, (std::vector<std::uint8_t> { 'P', 'X', 'B', 'K', 1, 0, 0, 0, 0, 0, 0, 0 }));
    SampleBank bank;
    EXPECT_TRUE(bank.load(file.data(), file.size()));
    EXPECT_TRUE(bank.samples.empty());
}

TEST(SampleBankFormat, RejectsBadHeaders)
{
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Every header shorter than 12 bytes fails, and so do any other magic and any version other
    // than 1 read little-endian. A header whose count is not backed by records also fails.
    const Case cases[] = {
        { "nothing", {} },
        { "magic only", { 'P', 'X', 'B', 'K' } },
        { "no count", { 'P', 'X', 'B', 'K', 1, 0, 0, 0 } },
        { "short count", { 'P', 'X', 'B', 'K', 1, 0, 0, 0, 0, 0, 0 } },
        { "wrong magic", { 'P', 'X', 'B', 'k', 1, 0, 0, 0, 0, 0, 0, 0 } },
        { "reversed magic", { 'K', 'B', 'X', 'P', 1, 0, 0, 0, 0, 0, 0, 0 } },
        { "version 0", { 'P', 'X', 'B', 'K', 0, 0, 0, 0, 0, 0, 0, 0 } },
        { "version 2", { 'P', 'X', 'B', 'K', 2, 0, 0, 0, 0, 0, 0, 0 } },
        { "big-endian version 1", { 'P', 'X', 'B', 'K', 0, 0, 0, 1, 0, 0, 0, 0 } },
        { "count without records", { 'P', 'X', 'B', 'K', 1, 0, 0, 0, 1, 0, 0, 0 } },
    };
    for (const Case& c : cases)
    {
        SampleBank bank;
        EXPECT_FALSE(bank.load(c.bytes.data(), c.bytes.size())) << c.what;
    }
}

TEST(SampleBankFormat, FieldBoundaries)
{
    // One record named "s" with 3 blocks; q is the offset of its fixed fields.
    const adpcm::EncodedSample encoded = encodeTone(28 * 3, 13.0, 0);
    // 84 samples make exactly three 28-sample blocks, so the block data is 48 bytes.
    ASSERT_EQ(encoded.blockCount, 3);
    const std::vector<std::uint8_t> valid = writeBank({ { "s", 22050, 60, 0.0f, encoded } });
    // 12 header bytes, 2 bytes of name length and the one-byte name "s". From q, the rate is at
    // +0, the root key at +4, the reserved byte at +5, the tune at +6, the loop block at +10 and
    // the block count at +14.
    const std::size_t q = 12 + 2 + 1;

    enum Field
    {
        Rate,
        RootKey,
        LoopBlock,
        BlockCount
    };
    struct Case
    {
        Field field;
        std::uint32_t value;
        bool loads;
    };
    // The accepted ranges are a rate of 1000 to 176400, a root key of 0 to 127, a loop block of -1
    // or 0 to blockCount - 1, and a block count of at least 1 whose 16-byte blocks fit in the
    // remaining bytes.
    const Case cases[] = {
        { Rate, 999, false },          { Rate, 1000, true },           { Rate, 176400, true },
        { Rate, 176401, false },       { Rate, 0xFFFFFFFFu, false },   { RootKey, 0, true },
        { RootKey, 127, true },        { RootKey, 128, false },        { RootKey, 255, false },
        { LoopBlock, 0xFFFFFFFEu, false }, // -2
        { LoopBlock, 0xFFFFFFFFu, true },  // -1: one-shot
        { LoopBlock, 0, true },        { LoopBlock, 2, true },         { LoopBlock, 3, false },
        { LoopBlock, 0x7FFFFFFFu, false }, { LoopBlock, 0x80000000u, false },
        { BlockCount, 0, false },
        { BlockCount, 4, false },            // one block more than the file holds
        { BlockCount, 0x10000000u, false },  // 16 x count would overflow 32 bits
        { BlockCount, 0x80000000u, false },  // negative as a signed count
        { BlockCount, 0xFFFFFFFFu, false },
    };
    for (const Case& c : cases)
    {
        // Each case starts from an unpatched copy, so only one field differs from the valid file.
        std::vector<std::uint8_t> bytes = valid;
        switch (c.field)
        {
            case Rate: putU32(bytes, q, c.value); break;
            case RootKey: bytes[q + 4] = static_cast<std::uint8_t>(c.value); break;
            case LoopBlock: putU32(bytes, q + 10, c.value); break;
            case BlockCount: putU32(bytes, q + 14, c.value); break;
        }
        SampleBank bank;
        // The Field enum streams as its integer value, so the failure message gives the field's
        // position in the enum.
        EXPECT_EQ(bank.load(bytes.data(), bytes.size()), c.loads) << "field " << c.field << " = " << c.value;
        if (c.loads)
        {
            ASSERT_EQ(bank.samples.size(), 1u);
            const Sample& sample = bank.samples[0];
            if (c.field == Rate)
                EXPECT_EQ(sample.sampleRate, static_cast<int>(c.value));
            if (c.field == RootKey)
                EXPECT_EQ(sample.rootKey, static_cast<int>(c.value));
            if (c.field == LoopBlock)
                EXPECT_EQ(sample.loopBlock, static_cast<std::int32_t>(c.value));
        }
    }

    // A block count below what follows is fine: the rest counts as trailing bytes.
    std::vector<std::uint8_t> shorter = valid;
    // With a count of 1, load takes the first 16 bytes as the block data and the other 32 bytes
    // become trailing data.
    putU32(shorter, q + 14, 1);
    SampleBank bank;
    ASSERT_TRUE(bank.load(shorter.data(), shorter.size()));
    EXPECT_EQ(bank.samples[0].blockCount, 1);
}

TEST(SampleBankLookup, IndexOfIsExactAndFindsTheFirst)
{
    const adpcm::EncodedSample encoded = encodeTone(28, 9.0, -1);
    // The second and third entries share a name, and the last name contains a NUL byte, to test
    // how names are matched.
    const std::vector<std::uint8_t> file = writeBank({ { "Kick", 22050, 36, 0.0f, encoded },
                                                       { "kick", 22050, 36, 0.0f, encoded },
                                                       { "kick", 22050, 38, 0.0f, encoded },
                                                       { std::string("hat\0x", 5), 22050, 42, 0.0f, encoded } });
    SampleBank bank;
    ASSERT_TRUE(bank.load(file.data(), file.size()));
    EXPECT_EQ(bank.indexOf("Kick"), 0);
    // Names are compared case-sensitively and the first match wins, so "kick" finds index 1, not
    // 2.
    EXPECT_EQ(bank.indexOf("kick"), 1);
    EXPECT_EQ(bank.indexOf("KICK"), -1);
    EXPECT_EQ(bank.indexOf("kic"), -1);
    EXPECT_EQ(bank.indexOf("kicks"), -1);
    // The whole stored name, embedded NUL included, must match, so the prefix "hat" is not found.
    EXPECT_EQ(bank.indexOf("hat"), -1);
    EXPECT_EQ(bank.indexOf(std::string("hat\0x", 5)), 3);
    // An empty name matches no record here, and a miss returns -1.
    EXPECT_EQ(bank.indexOf(""), -1);
}

TEST(SampleBankLookup, GetIsNullOutsideTheBank)
{
    const adpcm::EncodedSample encoded = encodeTone(28, 9.0, -1);
    const std::vector<std::uint8_t> file = writeBank({ { "a", 22050, 60, 0.0f, encoded }, { "b", 22050, 60, 0.0f, encoded } });
    SampleBank bank;
    ASSERT_TRUE(bank.load(file.data(), file.size()));
    // Both negative indices and indices at or past the count return nullptr instead of reading
    // outside samples.
    EXPECT_EQ(bank.get(-1), nullptr);
    EXPECT_EQ(bank.get(2), nullptr);
    // get returns the address of the element in samples, not a copy of it.
    EXPECT_EQ(bank.get(0), &bank.samples[0]);
    EXPECT_EQ(bank.get(1), &bank.samples[1]);

    SampleBank empty;
    EXPECT_EQ(empty.get(0), nullptr);
    EXPECT_EQ(empty.indexOf("a"), -1);
}
