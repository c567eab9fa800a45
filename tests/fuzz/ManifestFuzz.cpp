// libFuzzer target: reads arbitrary bytes as an update manifest, as a version and as one JSON value.
#include "update/UpdateManifest.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace updatemanifest_detail;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const Manifest manifest = readManifest(text);
    if (manifest.accepted)
    {
        // An accepted manifest always names a version, trimmed, and so is its link.
        if (manifest.version.empty() || trim(manifest.version) != manifest.version
            || trim(manifest.downloadUrl) != manifest.downloadUrl)
            __builtin_trap();
        (void) isUpdateAvailable("0.1.0", manifest.version);
    }

    const Version version = parseVersion(text);
    if (version.valid && (version.major < 0 || version.major > 10000009 || version.minor < 0
                          || version.minor > 10000009 || version.patch < 0 || version.patch > 10000009))
        __builtin_trap();

    JsonCursor cursor(text);
    if (cursor.skipValue() != cursor.ok || cursor.pos > text.size() || cursor.depth < 0)
        __builtin_trap();
    return 0;
}
