/*
 * Writes a mono 16-bit WAV for every decoded sample and, for each family, one PNG sheet with a
 * label, a waveform and a spectrogram per member. Both file formats are assembled in memory with
 * the little- and big-endian put helpers and saved by writeFile. The PNG path deflates the raw RGB
 * rows of an Image with zlib. drawMember paints one fixed-height row into the shared Image, using
 * drawText with the built-in glyphs and a radix-2 fft for the spectrogram frames.
 */
#include "tools/bankgen/Preview.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <map>

namespace bankgen
{

namespace
{

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Fails if the file cannot be opened, the write comes up short or closing fails. Once opened,
    // the file is always closed.
    return std::fclose(f) == 0 && ok;
}

// Writes the low byte first by default. bigEndian writes the most significant byte first, which is
// the order PNG lengths, sizes and CRCs use.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool bigEndian = false)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v)
{
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putText(std::vector<std::uint8_t>& out, const char* text)
{
    while (*text)
        out.push_back(static_cast<std::uint8_t>(*text++));
}

bool writeWav(const std::string& path, const std::vector<std::int16_t>& pcm, int rate)
{
    std::vector<std::uint8_t> out;
    // Two bytes per sample. The RIFF size counts everything after its own field: the remaining 36
    // header bytes plus the data.
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(pcm.size() * 2);
    putText(out, "RIFF");
    put32(out, 36 + dataBytes);
    putText(out, "WAVEfmt ");
    // The 16-byte fmt chunk holds: PCM format 1, one channel, the rate, a byte rate of two bytes
    // per frame, block align 2 and 16 bits per sample.
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(rate * 2));
    put16(out, 2);
    put16(out, 16);
    putText(out, "data");
    put32(out, dataBytes);
    for (std::int16_t x : pcm)
        put16(out, static_cast<std::uint16_t>(x));
    return writeFile(path, out);
}

// ---- Image -------------------------------------------------------------------------------

struct Image
{
    int width, height;
    std::vector<std::uint8_t> rgb;

    // Every channel starts at 16, which is the dark background the plots are drawn over. Rows are
    // width * 3 bytes each, stored top to bottom.
    Image(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w * h * 3), 16) {}

    void set(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        // Points outside the image are dropped, so the plotting code can compute coordinates past
        // an edge without checking them.
        if (x < 0 || y < 0 || x >= width || y >= height)
            return;
        std::uint8_t* p = &rgb[static_cast<std::size_t>((y * width + x) * 3)];
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
};

void pngChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    put32(out, static_cast<std::uint32_t>(data.size()), true);
    const std::size_t typeAt = out.size();
    putText(out, type);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the chunk type and the data but not the length field, which is why it starts
    // at typeAt.
    const uLong crc = crc32(0L, out.data() + typeAt, static_cast<uInt>(4 + data.size()));
    put32(out, static_cast<std::uint32_t>(crc), true);
}

bool writePng(const std::string& path, const Image& image)
{
    std::vector<std::uint8_t> raw;
    raw.reserve(static_cast<std::size_t>(image.height * (image.width * 3 + 1)));
    for (int y = 0; y < image.height; ++y)
    {
        // Each scanline starts with filter type 0, so its RGB bytes go to deflate unfiltered.
        raw.push_back(0);
        const auto row = image.rgb.begin() + y * image.width * 3;
        raw.insert(raw.end(), row, row + image.width * 3);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return false;
    packed.resize(packedSize);

    std::vector<std::uint8_t> out = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(image.width), true);
    put32(header, static_cast<std::uint32_t>(image.height), true);
    // After bit depth and colour type come the compression, filter and interlace methods, all 0.
    header.insert(header.end(), { 8, 2, 0, 0, 0 }); // 8-bit RGB
    pngChunk(out, "IHDR", header);
    pngChunk(out, "IDAT", packed);
    pngChunk(out, "IEND", {});
    return writeFile(path, out);
}

// 5 x 7 capitals, digits and a few signs; lower-case letters are drawn as capitals.
const std::uint8_t* glyph(char c)
{
    // Each glyph is seven rows, top to bottom. In each row, bit 0x10 is the leftmost of five
    // columns and bit 0x01 the rightmost.
    static const std::uint8_t letters[26][7] = {
        { 0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 }, { 0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E },
        { 0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E }, { 0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C },
        { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F }, { 0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10 },
        { 0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F }, { 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11 },
        { 0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E }, { 0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C },
        { 0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11 }, { 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F },
        { 0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11 }, { 0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11 },
        { 0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E }, { 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10 },
        { 0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D }, { 0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11 },
        { 0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E }, { 0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04 },
        { 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E }, { 0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04 },
        { 0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A }, { 0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11 },
        { 0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04 }, { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F },
    };
    static const std::uint8_t digits[10][7] = {
        { 0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E }, { 0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E },
        { 0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F }, { 0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E },
        { 0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02 }, { 0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E },
        { 0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E }, { 0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08 },
        { 0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E }, { 0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C },
    };
    static const std::uint8_t dash[7] = { 0, 0, 0, 0x1F, 0, 0, 0 };
    static const std::uint8_t dot[7] = { 0, 0, 0, 0, 0, 0x0C, 0x0C };
    static const std::uint8_t blank[7] = { 0, 0, 0, 0, 0, 0, 0 };
    if (c >= 'a' && c <= 'z')
        return letters[c - 'a'];
    if (c >= 'A' && c <= 'Z')
        return letters[c - 'A'];
    if (c >= '0' && c <= '9')
        return digits[c - '0'];
    if (c == '-')
        return dash;
    if (c == '.')
        return dot;
    // Any other character, space included, draws nothing but still advances 6 pixels in drawText.
    return blank;
}

void drawText(Image& image, int x, int y, const std::string& text)
{
    for (char c : text)
    {
        const std::uint8_t* rows = glyph(c);
        for (int r = 0; r < 7; ++r)
            for (int b = 0; b < 5; ++b)
                if (rows[r] & (0x10 >> b))
                    image.set(x + b, y + r, 230, 230, 210);
        // Each glyph takes five pixel columns, plus one blank column before the next character.
        x += 6;
    }
}

// An in-place iterative radix-2 transform with the forward sign and no scaling. The size must be a
// power of two, which the 512-point frames used here are. The first loop moves entries into
// bit-reversed index order. Each later pass then combines butterflies of length len, advancing the
// twiddle by one fixed unit rotation per step.
void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const double angle = -2 * 3.14159265358979323846 / double(len);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w(1);
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

constexpr int sheetWidth = 900, plotLeft = 8, plotWidth = 884;
constexpr int labelHeight = 12, waveHeight = 64, spectrumHeight = 110, gap = 10;
// Each family member takes 196 pixels of height. The plots span 884 columns inside 8-pixel margins
// on the 900-pixel-wide sheet.
constexpr int rowHeight = labelHeight + waveHeight + spectrumHeight + gap;

void drawMember(Image& image, int top, const PreviewSample& s)
{
    // decoded must point at the sample's PCM; drawMember only reads it.
    const std::vector<std::int16_t>& x = *s.decoded;
    const int n = static_cast<int>(x.size());
    char label[160];
    std::snprintf(label, sizeof label, "%s  %d hz  %.2f s", s.name.c_str(), s.sampleRate, double(n) / s.sampleRate);
    drawText(image, plotLeft, top + 2, label);

    // Waveform: the range of each column.
    const int waveTop = top + labelHeight, mid = waveTop + waveHeight / 2;
    for (int col = 0; col < plotWidth; ++col)
    {
        const int a = static_cast<int>(static_cast<long long>(col) * n / plotWidth);
        // Column col covers samples [a, b) and always at least one, so sounds shorter than the
        // plot repeat samples across columns. lo and hi start at 0, so every bar reaches the
        // centre line.
        const int b = std::max(a + 1, static_cast<int>(static_cast<long long>(col + 1) * n / plotWidth));
        int lo = 0, hi = 0;
        for (int i = a; i < std::min(b, n); ++i)
        {
            lo = std::min(lo, int(x[static_cast<std::size_t>(i)]));
            hi = std::max(hi, int(x[static_cast<std::size_t>(i)]));
        }
        // Full scale maps to 31 pixels either side of mid. After integer division, 32767 gives mid
        // - 30 and -32768 gives mid + 31.
        const int y0 = mid - hi * (waveHeight / 2 - 1) / 32768, y1 = mid - lo * (waveHeight / 2 - 1) / 32768;
        for (int y = y0; y <= y1; ++y)
            image.set(plotLeft + col, y, 90, 200, 140);
        image.set(plotLeft + col, mid, 60, 60, 70);
    }

    // Spectrogram: 512-point Hann frames, 0 .. Nyquist upwards, -90 .. 0 dB.
    constexpr int frame = 512;
    const int specTop = waveTop + waveHeight;
    std::vector<std::complex<double>> buffer(frame);
    for (int col = 0; col < plotWidth; ++col)
    {
        const int centre = static_cast<int>(static_cast<long long>(col) * n / plotWidth);
        for (int i = 0; i < frame; ++i)
        {
            const int at = centre - frame / 2 + i;
            const double w = 0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * i / frame);
            // Builds a 512-sample Hann-weighted frame centred on the column's sample. Positions
            // before the start or past the end of the sound are zero, and values are scaled to
            // -1..1.
            buffer[static_cast<std::size_t>(i)] = (at >= 0 && at < n) ? w * x[static_cast<std::size_t>(at)] / 32768.0 : 0.0;
        }
        fft(buffer);
        for (int row = 0; row < spectrumHeight; ++row)
        {
            // The 110 rows share bins 0 to 256 (Nyquist). Each row takes the loudest bin in an
            // inclusive range, so neighbouring rows share their edge bin. For example, row 109
            // covers bins 253 to 256.
            const int binLo = row * (frame / 2) / spectrumHeight, binHi = (row + 1) * (frame / 2) / spectrumHeight;
            double power = 0;
            for (int bin = binLo; bin <= binHi; ++bin)
                power = std::max(power, std::norm(buffer[static_cast<std::size_t>(bin)]));
            // A full-scale sine under a Hann window peaks at frame / 4 in magnitude, so dividing
            // the power by frame² / 16 puts it near 0 dB. The 1e-12 term keeps log10 finite on
            // silence.
            const double db = 10 * std::log10(power / (frame * frame / 16.0) + 1e-12);
            const double v = std::clamp((db + 90) / 90, 0.0, 1.0);
            // The colour runs from dark blue at -90 dB to yellow at 0 dB. At v = 0.5 (-45 dB), red
            // is 204, green 51 and blue 76. Row 0 is drawn at the bottom, so low frequencies sit
            // low.
            image.set(plotLeft + col, specTop + spectrumHeight - 1 - row, static_cast<std::uint8_t>(255 * std::min(1.0, v * 1.6)),
                      static_cast<std::uint8_t>(255 * std::clamp(v * 1.6 - 0.6, 0.0, 1.0)),
                      static_cast<std::uint8_t>(255 * std::clamp(0.5 - std::abs(v - 0.3), 0.0, 1.0)));
        }
    }
}

} // namespace

bool writePreviews(const std::string& directory, const std::vector<PreviewSample>& samples)
{
    std::error_code error;
    // Any error creating the directory is ignored here. A missing directory then shows up as the
    // first failed WAV write.
    std::filesystem::create_directories(directory, error);
    std::map<std::string, std::vector<const PreviewSample*>> families;
    for (const PreviewSample& s : samples)
    {
        // Samples are written in input order, and the first failure stops everything while leaving
        // files already written in place.
        if (!writeWav(directory + "/" + s.name + ".wav", *s.decoded, s.sampleRate))
            return false;
        // The std::map keeps families in sorted name order, while members keep their input order.
        // The stored pointers point into samples, which outlives this call.
        families[s.family].push_back(&s);
    }
    for (const auto& [family, members] : families)
    {
        // The sheet grows by 196 pixels for each member of the family.
        Image image(sheetWidth, static_cast<int>(members.size()) * rowHeight);
        for (std::size_t i = 0; i < members.size(); ++i)
            drawMember(image, static_cast<int>(i) * rowHeight, *members[i]);
        if (!writePng(directory + "/family-" + family + ".png", image))
            return false;
    }
    return true;
}

} // namespace bankgen
