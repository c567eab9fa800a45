/*
 * Reads and writes a little-endian sample bank: a 12-byte header (magic, version, record count),
 * then per record a 16-bit name length, the name bytes, 18 bytes of fixed fields and blockCount
 * ADPCM blocks. load walks the records in order and checks each length against the bytes left
 * before reading. It returns false at the first record that fails. writeBank lays out the same
 * format from encoded entries, and get and indexOf look samples up by position or by name.
 */
#include "dsp/SampleBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plexa
{
namespace
{

constexpr char bankMagic[4] = { 'P', 'X', 'B', 'K' };
constexpr std::uint32_t bankVersion = 1;
constexpr std::size_t headerBytes = 12;
// Field offsets within the 18 bytes: rate 0..3, root key 4, reserved 5, tune 6..9, loop block
// 10..13, block count 14..17.
constexpr std::size_t fixedFieldBytes = 18; // rate, root key, reserved, tune, loop block, block count
// Name length, an empty name, the fixed fields and one block.
constexpr std::size_t smallestRecordBytes = 2 + fixedFieldBytes + adpcm::bytesPerBlock;

std::uint32_t readU16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
         | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::int32_t readI32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(readU32(p));
}

void writeU16(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void writeU32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Cents to thousandths of a cent, halves away from zero.
std::int32_t storedTune(float cents)
{
    // Example: 12.3456 cents gives 12345.6, stored as 12346. A NaN fails the next comparison and
    // is stored as 0; values past either end saturate to the int32 limits.
    const double thousandths = std::round(static_cast<double>(cents) * 1000.0);
    if (!(thousandths > -2147483648.0))
        return std::isnan(thousandths) ? 0 : INT32_MIN;
    if (thousandths > 2147483647.0)
        return INT32_MAX;
    return static_cast<std::int32_t>(thousandths);
}

} // namespace

bool SampleBank::load(const void* data, std::size_t size)
{
    samples.clear();
    const auto* bytes = static_cast<const std::uint8_t*>(data);

    // Each header field is read only once size is known to cover it, so a short buffer is rejected
    // without reading past its end.
    if (size < 4 || std::memcmp(bytes, bankMagic, 4) != 0)
        return false;
    if (size < 8 || readU32(bytes + 4) != bankVersion)
        return false;
    if (size < headerBytes)
        return false;
    const std::uint32_t count = readU32(bytes + 8);

    // The count comes from outside: reserve no more records than the remaining bytes could hold.
    std::size_t offset = headerBytes;
    // reserve is only a hint; push_back still grows the vector if the count is larger than this
    // cap.
    samples.reserve(std::min<std::size_t>(count, (size - offset) / smallestRecordBytes));

    for (std::uint32_t i = 0; i < count; ++i)
    {
        // Every length is checked against what is left, never added to the offset first.
        std::size_t remaining = size - offset;
        if (remaining < 2)
            return false;
        const std::size_t nameLength = readU16(bytes + offset);
        offset += 2;
        remaining -= 2;
        if (remaining < nameLength)
            return false;
        const char* name = reinterpret_cast<const char*>(bytes + offset);
        offset += nameLength;
        remaining -= nameLength;
        if (remaining < fixedFieldBytes)
            return false;

        const std::uint8_t* fields = bytes + offset;
        const std::uint32_t sampleRate = readU32(fields);
        const std::uint32_t rootKey = fields[4];
        // Byte 5 is reserved: writeBank writes 0 there and load does not check it.
        const std::int32_t tune = readI32(fields + 6);
        const std::int32_t loopBlock = readI32(fields + 10);
        const std::int32_t blockCount = readI32(fields + 14);
        offset += fixedFieldBytes;
        remaining -= fixedFieldBytes;

        if (sampleRate < 1000 || sampleRate > 176400)
            return false;
        if (rootKey >= 128)
            return false;
        // The loop block may be -1, the only negative value accepted, or any block index below
        // blockCount.
        if (blockCount == 0)
            return false;
        // Signed: a block count with the top bit set is negative and fails here.
        if (loopBlock < -1 || loopBlock >= blockCount)
            return false;
        // blockCount is at least 1 now; divide rather than multiply so nothing overflows.
        if (static_cast<std::size_t>(blockCount) > remaining / adpcm::bytesPerBlock)
            return false;

        Sample sample;
        sample.name.assign(name, nameLength);
        sample.sampleRate = static_cast<int>(sampleRate);
        sample.rootKey = static_cast<int>(rootKey);
        sample.tune = static_cast<float>(static_cast<double>(tune) / 1000.0);
        // The sample keeps a pointer into the caller's buffer rather than a copy, so that buffer
        // must outlive every use of the bank's samples.
        sample.data = bytes + offset;
        sample.blockCount = blockCount;
        sample.loopBlock = loopBlock;
        samples.push_back(std::move(sample));

        // Cannot overflow: blockCount * bytesPerBlock was just shown to be at most remaining.
        offset += static_cast<std::size_t>(blockCount) * adpcm::bytesPerBlock;
    }
    return true;
}

const Sample* SampleBank::get(int index) const
{
    // An out-of-range index, negative or too large, gives nullptr rather than throwing.
    if (index < 0 || static_cast<std::size_t>(index) >= samples.size())
        return nullptr;
    return &samples[static_cast<std::size_t>(index)];
}

int SampleBank::indexOf(const std::string& name) const
{
    // Linear search; with duplicate names the earliest record wins, and -1 means no match.
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].name == name)
            return static_cast<int>(i);
    return -1;
}

std::vector<std::uint8_t> writeBank(const std::vector<BankEntry>& entries)
{
    // The exact output size, so the vector is allocated once.
    std::size_t total = headerBytes;
    for (const BankEntry& entry : entries)
        total += 2 + entry.name.size() + fixedFieldBytes + entry.encoded.data.size();

    std::vector<std::uint8_t> out;
    out.reserve(total);
    for (char c : bankMagic)
        out.push_back(static_cast<std::uint8_t>(c));
    writeU32(out, bankVersion);
    writeU32(out, static_cast<std::uint32_t>(entries.size()));

    for (const BankEntry& entry : entries)
    {
        writeU16(out, static_cast<std::uint32_t>(entry.name.size()));
        out.insert(out.end(), entry.name.begin(), entry.name.end());
        writeU32(out, static_cast<std::uint32_t>(entry.sampleRate));
        out.push_back(static_cast<std::uint8_t>(entry.rootKey));
        out.push_back(0);
        writeU32(out, static_cast<std::uint32_t>(storedTune(entry.tune)));
        // A loop block of -1 is written as four 0xFF bytes, which readI32 reads back as -1.
        writeU32(out, static_cast<std::uint32_t>(entry.encoded.loopBlock));
        writeU32(out, static_cast<std::uint32_t>(entry.encoded.blockCount));
        out.insert(out.end(), entry.encoded.data.begin(), entry.encoded.data.end());
    }
    return out;
}

} // namespace plexa
