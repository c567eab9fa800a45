// The background update check: fetches the maker's version manifest on a worker thread, compares
// it with the running version, keeps the answer in "update_check.json" in the user's configuration
// folder and hands it back to the message thread.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// What the update check needs to know about the product; both modules are built with the same.
struct ProductConfig
{
    juce::String configFolder;     // folder inside the user's configuration folder
    juce::String envPrefix;        // prefix of the environment variables the check reads
    juce::String versionUrl;       // where the manifest is fetched
    juce::String downloadPageUrl;  // what the download button opens without a usable manifest link
    juce::String version;          // the running version
};

// The product's configuration, built once per process.
const ProductConfig& plexaProductConfig();

namespace updatecheck_detail
{
// Held while the cache file is read or written.
std::mutex& cacheFileLock();
} // namespace updatecheck_detail

namespace UpdateCheck
{
// The last answer of the update check.
struct Cache
{
    juce::int64 lastCheckedAtMs = 0;  // wall-clock start of the last check (ms since 1970), 0 = never
    bool updateAvailable = false;
    juce::String remoteVersion;
    juce::String notes;
    juce::String downloadUrl;

    bool operator== (const Cache&) const = default;
};

// The largest manifest that is read; anything longer is rejected unread.
constexpr int maxManifestBytes = 64 * 1024;
// A whole http request, redirects and body included, is cancelled after this long.
constexpr int defaultRequestTimeLimitMs = 15000;

// <user configuration folder>/<configFolder>/update_check.json.
juce::File getCacheFile (const ProductConfig& config);
// The cache file's answer; a default Cache when it is missing, too large, nested too deeply or unreadable.
Cache loadCache (const ProductConfig& config);

// Runs one check at a time on its own thread.
class Checker
{
public:
    // What the checker, its worker and any result message in flight share.
    struct Shared
    {
        std::mutex mutex;                              // guards the next two and result delivery
        juce::WebInputStream* activeStream = nullptr;  // the request in flight, not owned
        bool shuttingDown = false;                     // set once by the destructor
        std::atomic<bool> running { false };           // a check is in flight
    };

    explicit Checker (ProductConfig config, int requestTimeLimitMs = defaultRequestTimeLimitMs);
    // Cancels a request in flight and waits for the worker; afterwards nothing is written or delivered.
    ~Checker();

    // Starts a check unless one is running or, when not forced, the last one is more recent than
    // the interval. `onResult` receives the finished cache on the message thread; `onIdle` is
    // called there once the check no longer counts as running. Message thread only.
    void request (bool force, std::function<void (Cache)> onResult, std::function<void()> onIdle = {});

    bool isRunning() const { return shared->running.load(); }

private:
    const ProductConfig config;
    const int requestTimeLimitMs;
    std::shared_ptr<Shared> shared;
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (Checker)
};

// The module's update check: one per module and process, reached through
// juce::SharedResourcePointer. Broadcasts a change after every request, every delivered result
// and the end of every check. Message thread only.
class Service : public juce::ChangeBroadcaster
{
public:
    Service();
    ~Service() override;

    void requestUpdateCheck (bool force);
    bool isChecking() const { return checker.isRunning(); }
    Cache getCache() const { return cache; }
    const ProductConfig& getConfig() const { return plexaProductConfig(); }

private:
    Cache cache;
    Checker checker;

    JUCE_DECLARE_NON_COPYABLE (Service)
};
} // namespace UpdateCheck
