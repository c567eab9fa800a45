/*
 * Runs the update check end to end. Service asks its Checker for a check; unless forced, the check
 * is skipped while the cached last check is newer than an interval read from the environment. The
 * worker thread fetches the manifest from a path, a file: URL or an http(s) URL, reads it with
 * readManifest, merges it into the cached answer and writes the cache file under cacheFileLock.
 * The result and an idle notice return through MessageManager::callAsync and are dropped once the
 * Checker's destructor has set shuttingDown. The Shared block lives on through shared_ptr copies
 * held by the worker and by queued messages; its mutex guards the in-flight stream pointer, so the
 * destructor or RequestDeadline can cancel a request.
 */
#include "update/UpdateCheck.h"

#include "presets/BoundedJson.h"
#include "presets/ConfigFolder.h"
#include "presets/Utf8.h"
#include "update/UpdateManifest.h"
#include "update/UpdateUrls.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <string>

// Built once, on the first call. The environment prefix makes the variables read below
// <prefix>_UPDATE_CHECK_INTERVAL_MS and <prefix>_VERSION_URL. The running version comes from
// JucePlugin_VersionString.
const ProductConfig& plexaProductConfig()
{
    static const ProductConfig config { "Korvel", "BRANNIC", KORVEL_VERSION_URL, KORVEL_DOWNLOAD_PAGE_URL,
                                        JucePlugin_VersionString };
    return config;
}

// One function-local mutex shared by every Checker in the module. The worker's write and loadCache
// on the message thread therefore never touch the file at the same time.
std::mutex& updatecheck_detail::cacheFileLock()
{
    static std::mutex lock;
    return lock;
}

namespace UpdateCheck
{
namespace
{
// 24 hours in milliseconds.
constexpr juce::int64 defaultIntervalMs = 86400000;

juce::String environment (const ProductConfig& config, const char* suffix)
{
    return juce::SystemStats::getEnvironmentVariable (config.envPrefix + "_" + suffix, {}).trim();
}

// The minimum time between checks that are not forced.
juce::int64 readIntervalMs (const ProductConfig& config)
{
    // A missing or empty variable gives the one-day default.
    const auto text = environment (config, "UPDATE_CHECK_INTERVAL_MS");
    if (text.isEmpty())
        return defaultIntervalMs;
    // strtoll reads a leading number and ignores the rest: "5000ms" gives 5000, "abc" gives 0.
    // Negatives are clamped to 0, and an interval of 0 lets every request check.
    const long long value = std::strtoll (text.toRawUTF8(), nullptr, 10);
    return value < 0 ? 0 : (juce::int64) value;
}

// A file's bytes when it is a regular, non-empty file of at most `limit` bytes, else nothing.
std::string readBounded (const juce::File& file, int limit)
{
    // The size is checked before the file is opened, so an oversized manifest is never read.
    if (! file.existsAsFile())
        return {};
    const auto size = file.getSize();
    if (size <= 0 || size > limit)
        return {};

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    std::string bytes ((std::size_t) size, '\0');
    const int got = in.read (bytes.data(), (int) size);
    // A short read shrinks the string, and a failed read (-1) leaves it empty.
    bytes.resize ((std::size_t) juce::jmax (0, got));
    return bytes;
}

// Text for a juce::String: up to the first zero byte, and only if it is well-formed UTF-8.
bool toJuceString (const std::string& utf8, juce::String& out)
{
    // When there is no zero byte, find returns npos and substr keeps the whole string.
    const auto text = std::string_view (utf8).substr (0, utf8.find ('\0'));
    if (! isWellFormedUtf8 (text))
        return false;
    out = juce::String::fromUTF8 (text.data(), (int) text.size());
    return true;
}

// Replaces the cache file. Called with cacheFileLock held.
void writeCache (const ProductConfig& config, const Cache& cache)
{
    const auto file = getCacheFile (config);
    const auto folder = file.getParentDirectory();
    if (! folder.isDirectory() && ! folder.createDirectory())
        return;

    // The var takes reference-counted ownership of the object.
    auto* object = new juce::DynamicObject();
    const juce::var root (object);
    object->setProperty ("lastCheckedAtMs", cache.lastCheckedAtMs);
    object->setProperty ("updateAvailable", cache.updateAvailable);
    object->setProperty ("remoteVersion", cache.remoteVersion);
    object->setProperty ("notes", cache.notes);
    object->setProperty ("downloadUrl", cache.downloadUrl);
    // The result of replaceWithText is ignored; when it fails, the next loadCache sees whatever
    // the file held before.
    file.replaceWithText (juce::JSON::toString (root, false), false, false, "\n");
}

// Cancels the request in flight once the time limit has passed, unless stopped first.
class RequestDeadline
{
public:
    // The thread starts in the initializer list. If it cannot start, std::thread throws, which
    // fetchHttp catches.
    RequestDeadline (Checker::Shared& sharedBlock, int limitMs)
        : shared (sharedBlock), thread ([this, limitMs] { run (limitMs); })
    {
    }

    // stopped is set under the mutex before notifying, so run's wait cannot miss the wake-up. join
    // also waits out a cancel that is in progress.
    ~RequestDeadline()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopped = true;
        }
        wake.notify_all();
        thread.join();
    }

    std::atomic<bool> expired { false };

private:
    void run (int limitMs)
    {
        std::unique_lock<std::mutex> lock (mutex);
        // wait_for returns true only when stopped became true. A timeout with stopped still false
        // falls through to the cancel.
        if (wake.wait_for (lock, std::chrono::milliseconds (limitMs), [this] { return stopped; }))
            return;
        // The private lock is released before shared.mutex is taken, so this thread never holds
        // both at once.
        lock.unlock();

        const std::lock_guard<std::mutex> sharedLock (shared.mutex);
        // fetchHttp clears activeStream before the deadline is destroyed. A deadline that fires
        // after the read has finished therefore finds nullptr and does nothing.
        if (shared.activeStream != nullptr)
        {
            // expired is set before cancel so that fetchHttp discards whatever partial body the
            // cut-off read produced.
            expired = true;
            shared.activeStream->cancel();
        }
    }

    Checker::Shared& shared;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    std::thread thread;  // last: starts once the members above exist
};

// The body of a GET answered with a 2xx status; empty on any failure, a body over the size
// limit, or when the time limit or shutdown cancelled the request.
std::string fetchHttp (const juce::URL& url, Checker::Shared& shared, int timeLimitMs)
{
    // The stream lives on this stack frame, but activeStream points at it. Every path after
    // registration clears that pointer under the mutex before returning.
    juce::WebInputStream stream (url, false);
    // Four seconds to connect and at most two redirects; the overall limit comes from
    // RequestDeadline.
    stream.withExtraHeaders ("Accept: application/json").withConnectionTimeout (4000).withNumRedirectsToFollow (2);

    {
        const std::lock_guard<std::mutex> lock (shared.mutex);
        // This is checked under the same mutex the destructor uses. Either shutdown is seen here,
        // or the destructor later sees the registered stream and cancels it.
        if (shared.shuttingDown)
            return {};
        shared.activeStream = &stream;
    }

    std::string body;
    try
    {
        RequestDeadline deadline (shared, timeLimitMs);

        const bool answered = stream.connect (nullptr) && ! stream.isError();
        const int status = answered ? stream.getStatusCode() : 0;
        // getTotalLength is -1 when the length is unknown, which passes; the read loop then
        // enforces the limit. A declared length of 70000 is refused before any body is read.
        if (status >= 200 && status <= 299 && stream.getTotalLength() <= maxManifestBytes)
        {
            bool good = true;
            char buffer[4096];
            while (! stream.isExhausted())
            {
                const int got = stream.read (buffer, (int) sizeof (buffer));
                if (got <= 0)
                    break;
                // The check comes before appending: exactly 65536 bytes are kept, while one more
                // byte empties the body.
                if (body.size() + (std::size_t) got > (std::size_t) maxManifestBytes)
                {
                    good = false;
                    break;
                }
                body.append (buffer, (std::size_t) got);
            }
            // An error partway through, such as one caused by cancel, discards the partial body.
            if (! good || stream.isError())
                body.clear();
        }

        {
            const std::lock_guard<std::mutex> lock (shared.mutex);
            // Once this is cleared, the deadline thread can no longer cancel this stream.
            shared.activeStream = nullptr;
        }
        // A cancelled read can end like ordinary end of data, so only the expired flag tells the
        // two apart.
        if (deadline.expired)
            body.clear();
    }
    catch (...)  // the deadline's thread could not start
    {
        body.clear();
    }

    // This second clear covers the exception path, where the clear inside the try was never
    // reached.
    const std::lock_guard<std::mutex> lock (shared.mutex);
    shared.activeStream = nullptr;
    return body;
}

// The manifest text from a local file, a file: URL or an http(s) URL; empty when there is none.
std::string fetchManifestText (const juce::String& source, Checker::Shared& shared, int timeLimitMs)
{
    // A path that does not exist as a file falls through to URL parsing.
    if (source.startsWith ("/") || source.startsWith ("~"))
    {
        const juce::File file (source);
        if (file.existsAsFile())
            return readBounded (file, maxManifestBytes);
    }

    const juce::URL url (source);
    const auto scheme = url.getScheme();
    // "file" is compared case-sensitively, while http and https are compared ignoring case.
    if (scheme == "file")
        return readBounded (url.getLocalFile(), maxManifestBytes);
    if (scheme.equalsIgnoreCase ("http") || scheme.equalsIgnoreCase ("https"))
        return fetchHttp (url, shared, timeLimitMs);
    // Any other scheme yields no text. The check then only updates lastCheckedAtMs.
    return {};
}

void runCheck (std::shared_ptr<Checker::Shared> shared, const ProductConfig& config, int timeLimitMs,
               const std::function<void (Cache)>& onResult, const std::function<void()>& onIdle)
{
    // The check starts from the cached answer, so a failed fetch keeps the previous version, notes
    // and link.
    auto cache = loadCache (config);
    // The time is taken before the fetch, so the stored time is the start of the check.
    const auto startedAt = juce::Time::currentTimeMillis();

    auto source = environment (config, "VERSION_URL");
    if (source.isEmpty())
        source = config.versionUrl;

    const auto text = fetchManifestText (source, *shared, timeLimitMs);
    if (! text.empty())
    {
        const auto manifest = updatemanifest_detail::readManifest (text);
        juce::String version, notes, link;
        // All three fields must be well-formed UTF-8. Otherwise the whole manifest is ignored and
        // the cached fields stay as they were.
        if (manifest.accepted && toJuceString (manifest.version, version) && toJuceString (manifest.notes, notes)
            && toJuceString (manifest.downloadUrl, link))
        {
            cache.remoteVersion = version;
            cache.notes = notes;
            cache.downloadUrl = link;
            cache.updateAvailable = updatemanifest_detail::isUpdateAvailable (config.version.toStdString(), manifest.version);
        }
    }
    // This is set even when the fetch failed. A failed check therefore also holds off the next
    // unforced request for the interval.
    cache.lastCheckedAtMs = startedAt;

    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        // The destructor sets shuttingDown under this mutex, so once its block has run no cache
        // write or delivery is queued. The file lock is nested inside this one.
        if (! shared->shuttingDown)
        {
            {
                const std::lock_guard<std::mutex> fileLock (updatecheck_detail::cacheFileLock());
                writeCache (config, cache);
            }
            if (onResult)
                juce::MessageManager::callAsync ([shared, onResult, cache] {
                    const std::lock_guard<std::mutex> deliveryLock (shared->mutex);
                    if (! shared->shuttingDown)
                        onResult (cache);
                });
        }
    }
    shared->running = false;

    // The result above may have been shown while the check still counted as running: say once
    // more that it has ended.
    if (onIdle)
        juce::MessageManager::callAsync ([shared, onIdle] {
            const std::lock_guard<std::mutex> deliveryLock (shared->mutex);
            if (! shared->shuttingDown)
                onIdle();
        });
}
} // namespace

juce::File getCacheFile (const ProductConfig& config)
{
    // korvelConfigFolder() resolves the user's configuration folder; the product names its folder in it.
    return korvelConfigFolder().getParentDirectory().getChildFile (config.configFolder).getChildFile ("update_check.json");
}

Cache loadCache (const ProductConfig& config)
{
    const std::lock_guard<std::mutex> lock (updatecheck_detail::cacheFileLock());
    const auto file = getCacheFile (config);
    if (file.getSize() <= 0)  // missing, empty, or not a regular file
        return {};

    const auto json = BoundedJson::readFile (file);
    auto* object = json.getDynamicObject();
    if (object == nullptr)
        return {};

    Cache cache;
    const auto text = [object] (const char* key) {
        const auto& value = object->getProperty (key);
        return value.isString() ? value.toString() : juce::String();
    };
    if (object->hasProperty ("lastCheckedAtMs"))
        cache.lastCheckedAtMs = (juce::int64) object->getProperty ("lastCheckedAtMs");
    if (object->hasProperty ("updateAvailable"))
        cache.updateAvailable = (bool) object->getProperty ("updateAvailable");
    cache.remoteVersion = text ("remoteVersion");
    cache.notes = text ("notes");
    cache.downloadUrl = text ("downloadUrl");
    return cache;
}

// shared is created here and copied into every worker lambda and queued message.
Checker::Checker (ProductConfig productConfig, int timeLimitMs)
    : config (std::move (productConfig)), requestTimeLimitMs (timeLimitMs), shared (std::make_shared<Shared>())
{
}

// Cancelling under the mutex relies on fetchHttp clearing activeStream under that same mutex
// before its stream goes away. After join, queued messages find shuttingDown set and do nothing.
Checker::~Checker()
{
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->shuttingDown = true;
        if (shared->activeStream != nullptr)
            shared->activeStream->cancel();
    }
    if (worker.joinable())
        worker.join();
}

void Checker::request (bool force, std::function<void (Cache)> onResult, std::function<void()> onIdle)
{
    {
        const std::lock_guard<std::mutex> lock (shared->mutex);
        if (shared->shuttingDown)
            return;
    }

    if (! force)
    {
        const auto last = loadCache (config).lastCheckedAtMs;
        const auto now = juce::Time::currentTimeMillis();
        // A check is skipped only when the last one started at or before now and less than the
        // interval ago. last = 0 (never checked) or a clock that moved backwards lets it run.
        // Example: an hour ago, with the 86400000 default, is skipped.
        if (now >= last && last >= 1 && now - last < readIntervalMs (config))
            return;
    }

    // exchange both tests and claims the flag. A request made while a check is running returns,
    // and its callbacks are dropped.
    if (shared->running.exchange (true))
        return;

    // The previous worker has finished or is finishing. Assigning to a joinable std::thread would
    // call std::terminate.
    if (worker.joinable())
        worker.join();

    try
    {
        // The lambda copies shared and config, so the worker never touches the Checker's members.
        worker = std::thread ([shared = shared, config = config, limit = requestTimeLimitMs,
                               onResult = std::move (onResult), onIdle = std::move (onIdle)] {
            runCheck (shared, config, limit, onResult, onIdle);
        });
    }
    catch (...)
    {
        // Thread creation threw. Releasing the flag lets a later request try again.
        shared->running = false;
    }
}

// The cache is loaded at construction, so getCache answers before any check has run.
Service::Service() : cache (loadCache (plexaProductConfig())), checker (plexaProductConfig())
{
}

Service::~Service() = default;

void Service::requestUpdateCheck (bool force)
{
    checker.request (
        force,
        [this] (Cache result) {
            cache = std::move (result);
            sendChangeMessage();
        },
        [this] { sendChangeMessage(); });
    // This broadcast happens even when the request was skipped, so listeners can read isChecking
    // at once.
    sendChangeMessage();
}
} // namespace UpdateCheck
