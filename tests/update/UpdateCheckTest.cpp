// The update checker and service against local files and real http servers on the loopback
// interface, with the message thread run by the test.
#include "plugin/PlexaProcessorBase.h"
#include "presets/BoundedJson.h"
#include "update/UpdateCheck.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace juce
{
// JUCE's message loop step, which the message manager's own run loop is built on.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;
using UpdateCheck::Cache;

// Elapsed seconds as a double, read from the steady clock so changes to the system time cannot
// shorten or stretch a test's time limits.
double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Runs the message loop until `done` holds or the time is up; returns `done()`.
template <typename Predicate>
bool pumpUntil (Predicate done, double seconds = 20.0)
{
    // The deadline counts from entry, not from each dispatched message; a predicate that already
    // holds returns true without dispatching anything.
    const auto start = Clock::now();
    while (! done())
    {
        if (secondsSince (start) > seconds)
            return false;
        // With `true`, the call returns at once when nothing is queued. The 2 ms sleep keeps the
        // loop from spinning while background threads do their work and post their results.
        juce::dispatchNextMessageOnSystemQueue (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

void pumpFor (double seconds)
{
    // The predicate never holds, so this always runs the full time and returns false. Tests use it
    // to give late callbacks a chance to arrive before checking that none did.
    pumpUntil ([] { return false; }, seconds);
}

// An http server on 127.0.0.1 with an ephemeral port. Each connection gets one request and one
// answer, or none at all, or a body that trickles on until the server stops.
class LoopbackServer
{
public:
    // Chooses how `handle` treats every connection. It is fixed for the server's lifetime.
    enum class Mode
    {
        answer,   // the handler's bytes, then the connection closes
        silent,   // reads the request and never answers
        trickle,  // a 200 without length, then 64 bytes every 50 ms, for ever
    };
    using Handler = std::function<std::string (const std::string& path)>;

    // Binding port 0 lets the kernel pick a free port, which `getsockname` then reads back into
    // `address`. On any failure the test is marked failed, `port` stays 0 and no thread starts, so
    // the destructor only closes a descriptor that was actually opened.
    explicit LoopbackServer (Handler h, Mode m = Mode::answer) : handler (std::move (h)), mode (m)
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof (address);
        // The `||` chain stops at the first call that fails, so later calls never run on a bad
        // socket.
        if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
            || ::listen (listener, 8) != 0 || ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
        {
            ADD_FAILURE() << "no loopback socket";
            return;
        }
        port = ntohs (address.sin_port);
        // The thread starts last, so `serve` sees `listener` and `port` already set.
        thread = std::thread ([this] { serve(); });
    }

    ~LoopbackServer()
    {
        // The server thread re-reads `stopping` after each bounded wait or sleep, so the join
        // below waits at most about one such step.
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            ::close (listener);
    }

    std::string url (const std::string& path) const { return "http://127.0.0.1:" + std::to_string (port) + path; }

    // Returns a copy taken under the lock, because the server thread may be appending at the same
    // moment.
    std::vector<std::string> requests() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return received;
    }

private:
    // Waits for `fd` to become readable (or writable) while the server runs.
    bool waitFor (int fd, short events, int ms) const
    {
        // `poll` gives 0 on timeout and -1 on error; both count as not ready.
        pollfd p { fd, events, 0 };
        return ::poll (&p, 1, ms) > 0;
    }

    // Connections are served one at a time. A silent or trickling connection holds the thread
    // until the server stops, so later connects wait in the backlog of 8.
    void serve()
    {
        while (! stopping)
        {
            if (! waitFor (listener, POLLIN, 20))
                continue;
            const int connection = ::accept (listener, nullptr, nullptr);
            if (connection < 0)
                continue;
            handle (connection);
            ::close (connection);
        }
    }

    // Reads only up to the blank line that ends the headers, and ignores any request body. If the
    // peer closes first, nothing is recorded. If `stopping` is set first, the partial text is
    // still recorded.
    void handle (int connection)
    {
        std::string request;
        char buffer[4096];
        while (! stopping && request.find ("\r\n\r\n") == std::string::npos)
        {
            if (! waitFor (connection, POLLIN, 20))
                continue;
            const auto got = ::recv (connection, buffer, sizeof (buffer), 0);
            if (got <= 0)
                return;
            request.append (buffer, (std::size_t) got);
        }
        {
            const std::lock_guard<std::mutex> lock (mutex);
            // The request is recorded before any answer, so tests can see it even when no answer
            // ever comes.
            received.push_back (request);
        }

        // Silent mode keeps draining the client's bytes, so the connection stays open until the
        // client closes it or the server stops.
        if (mode == Mode::silent)
        {
            while (! stopping)
                if (waitFor (connection, POLLIN, 20) && ::recv (connection, buffer, sizeof (buffer), 0) <= 0)
                    return;
            return;
        }
        if (mode == Mode::trickle)
        {
            // No Content-Length, and a JSON object that is never closed. Only the client's own
            // limits can end this response.
            send (connection, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n{\"version\":\"9.9.9\"");
            // Each batch of spaces makes the body longer but never completes it. A failed send
            // means the client has gone.
            while (! stopping && send (connection, std::string (64, ' ')))
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            return;
        }

        const auto firstLine = request.substr (0, request.find ("\r\n"));
        // For "GET /hop2 HTTP/1.1", the first space is at 3 and the last at 9, so substr(4, 5)
        // gives "/hop2".
        const auto path = firstLine.substr (firstLine.find (' ') + 1, firstLine.rfind (' ') - firstLine.find (' ') - 1);
        send (connection, handler (path));
    }

    // Loops because `::send` may write only part of the bytes. MSG_NOSIGNAL turns a closed peer
    // into an error return instead of SIGPIPE.
    static bool send (int connection, const std::string& bytes)
    {
        std::size_t sent = 0;
        while (sent < bytes.size())
        {
            const auto n = ::send (connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += (std::size_t) n;
        }
        return true;
    }

    Handler handler;
    Mode mode;
    int listener = -1;
    int port = 0;
    // Atomic because the test thread writes it while the server thread reads it.
    std::atomic<bool> stopping { false };
    // Mutable so the const `requests()` can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> received;
    std::thread thread;
};

// Each extra header must end in CRLF. For example, `response (302, "", "Location: /hop1\r\n")`
// yields a redirect with Content-Length 0.
std::string response (int status, const std::string& body, const std::string& extraHeaders = {})
{
    return "HTTP/1.1 " + std::to_string (status) + " X\r\nContent-Type: application/json\r\nContent-Length: "
           + std::to_string (body.size()) + "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// Its version, 0.2.0, is above the product version 0.1.0 asserted in ProductConfiguration, so the
// tests expect `updateAvailable` to be true.
const std::string manifest020 = R"({"version":"0.2.0","notes":"New sounds","downloadUrl":"https://quenwick.example/get"})";

// Every field differs from what a fresh check of `manifest020` gives, so tests can tell a kept
// answer from a new one. A check time of 1000 lies far in the past, so any later stamp passes the
// `EXPECT_GE` on `before`.
const Cache previousAnswer { 1000, true, "0.3.0", "older notes", "https://quenwick.example/old" };

void setEnv (const char* name, const juce::String& value)
{
    ::setenv (name, value.toRawUTF8(), 1);
}

// Every test runs with its own empty configuration folder and no update variables set.
class UpdateCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // `getNonexistentChildFile` gives each test a fresh folder. The cache file is looked up
        // only after XDG_CONFIG_HOME points at it, and the assertion below confirms the cache
        // lives inside it.
        configHome = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("korvel-update-test", "");
        ASSERT_TRUE (configHome.createDirectory());
        setEnv ("XDG_CONFIG_HOME", configHome.getFullPathName());
        ::unsetenv ("BRANNIC_VERSION_URL");
        ::unsetenv ("BRANNIC_UPDATE_CHECK_INTERVAL_MS");
        cacheFile = UpdateCheck::getCacheFile (config);
        ASSERT_TRUE (cacheFile.isAChildOf (configHome));
    }

    void TearDown() override
    {
        // Lets messages queued during the test be dispatched before their folder disappears.
        pumpFor (0.05);
        configHome.deleteRecursively();
    }

    void writeCache (const Cache& cache)
    {
        // The cache sits in a product subfolder, which must exist before writing.
        ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
        // The var takes ownership of the object through reference counting.
        auto* object = new juce::DynamicObject();
        object->setProperty ("lastCheckedAtMs", cache.lastCheckedAtMs);
        object->setProperty ("updateAvailable", cache.updateAvailable);
        object->setProperty ("remoteVersion", cache.remoteVersion);
        object->setProperty ("notes", cache.notes);
        object->setProperty ("downloadUrl", cache.downloadUrl);
        ASSERT_TRUE (cacheFile.replaceWithText (juce::JSON::toString (juce::var (object))));
    }

    juce::File writeFile (const juce::String& name, const juce::String& text)
    {
        const auto file = configHome.getChildFile (name);
        // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions that
        // return void.
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // A forced check of `source` with a checker of its own; the delivered cache.
    Cache checkNow (const juce::String& source, int timeLimitMs = UpdateCheck::defaultRequestTimeLimitMs)
    {
        // Set before the checker is built and asked, so the source applies to this check. `true`
        // forces the check past the interval, as IntervalHoldsBackUnforcedChecks shows for
        // unforced ones.
        setEnv ("BRANNIC_VERSION_URL", source);
        UpdateCheck::Checker checker (config, timeLimitMs);
        bool delivered = false;
        bool onMessageThread = false;
        Cache result;
        checker.request (true, [&] (Cache c) {
            delivered = true;
            onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
            result = c;
        });
        // Pumping until the callback ran and the checker is idle keeps the referenced locals alive
        // for as long as the checker may use them.
        EXPECT_TRUE (pumpUntil ([&] { return delivered && ! checker.isRunning(); }));
        EXPECT_TRUE (onMessageThread);
        return result;
    }

    // Runs a failing check over a previous answer: the answer stays, the check time advances.
    void expectPreviousAnswerKept (const juce::String& source, int timeLimitMs = UpdateCheck::defaultRequestTimeLimitMs)
    {
        writeCache (previousAnswer);
        const auto before = juce::Time::currentTimeMillis();
        const auto result = checkNow (source, timeLimitMs);
        EXPECT_EQ (result.updateAvailable, previousAnswer.updateAvailable);
        EXPECT_EQ (result.remoteVersion, previousAnswer.remoteVersion);
        EXPECT_EQ (result.notes, previousAnswer.notes);
        EXPECT_EQ (result.downloadUrl, previousAnswer.downloadUrl);
        // The old stamp was 1000, so this shows the failed attempt still recorded its time while
        // keeping the answer fields.
        EXPECT_GE (result.lastCheckedAtMs, before);
        // The file must hold exactly what was delivered.
        EXPECT_EQ (UpdateCheck::loadCache (config), result);
    }

    const ProductConfig config = plexaProductConfig();
    juce::File configHome, cacheFile;
};

TEST_F (UpdateCheckTest, ProductConfiguration)
{
    EXPECT_EQ (config.configFolder, "Korvel");
    EXPECT_EQ (config.envPrefix, "BRANNIC");
    EXPECT_EQ (config.version, "0.1.0");
    EXPECT_TRUE (config.versionUrl.startsWith ("https://"));
    EXPECT_TRUE (config.versionUrl.endsWith ("/korvel/version.json"));
    EXPECT_TRUE (config.downloadPageUrl.endsWith ("/korvel/#download"));
    // The cache lives in the product's folder under XDG_CONFIG_HOME.
    EXPECT_EQ (cacheFile, configHome.getChildFile ("Korvel/update_check.json"));
}

TEST_F (UpdateCheckTest, ManifestFromHttpIsDeliveredAndCached)
{
    LoopbackServer server ([] (const std::string&) { return response (200, manifest020); });
    const auto before = juce::Time::currentTimeMillis();
    const auto result = checkNow (server.url ("/korvel/version.json"));

    EXPECT_TRUE (result.updateAvailable);
    EXPECT_EQ (result.remoteVersion, "0.2.0");
    EXPECT_EQ (result.notes, "New sounds");
    EXPECT_EQ (result.downloadUrl, "https://quenwick.example/get");
    EXPECT_GE (result.lastCheckedAtMs, before);
    EXPECT_LE (result.lastCheckedAtMs, juce::Time::currentTimeMillis());

    // The file holds the same answer, in the documented layout.
    EXPECT_EQ (UpdateCheck::loadCache (config), result);
    const auto json = juce::JSON::parse (cacheFile);
    ASSERT_TRUE (json.isObject());
    const auto& properties = json.getDynamicObject()->getProperties();
    // Exactly the five keys, in this order, so the file's layout is pinned and not just its
    // values.
    ASSERT_EQ (properties.size(), 5);
    const char* keys[] = { "lastCheckedAtMs", "updateAvailable", "remoteVersion", "notes", "downloadUrl" };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (properties.getName (i).toString(), keys[i]);
    // Line endings are LF only.
    EXPECT_FALSE (cacheFile.loadFileAsString().containsChar ('\r'));

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 1u);
    // `rfind (x, 0) == 0` is a starts-with test on the request line.
    EXPECT_TRUE (requests[0].rfind ("GET /korvel/version.json ", 0) == 0) << requests[0];
    EXPECT_TRUE (juce::String (requests[0]).containsIgnoreCase ("Accept: application/json"));
}

TEST_F (UpdateCheckTest, FailedHttpChecksKeepThePreviousAnswer)
{
    // A notes string of 70 KiB. Each case below is expected to be rejected, leaving the previous
    // answer in place.
    std::string oversize = R"({"version":"0.2.0","notes":")" + std::string (70 * 1024, 'x') + "\"}";
    const std::vector<std::pair<const char*, std::string>> answers = {
        { "404", response (404, manifest020) },
        { "500", response (500, manifest020) },
        { "empty body", response (200, "") },
        { "rejected manifest", response (200, R"({"version":"0.2.0"} trailing)") },
        { "oversize body with length", response (200, oversize) },
        { "oversize body without length",
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + oversize },
        { "invalid UTF-8 in notes", response (200, "{\"version\":\"0.2.0\",\"notes\":\"\xff\xfe\"}") },
    };
    for (const auto& [name, answer] : answers)
    {
        SCOPED_TRACE (name);
        // Each case has its own server, which captures its reply by value.
        LoopbackServer server ([reply = answer] (const std::string&) { return reply; });
        expectPreviousAnswerKept (server.url ("/version.json"));
    }
}

TEST_F (UpdateCheckTest, FollowsAtMostTwoRedirects)
{
    // /hop3 -> /hop2 -> /hop1 -> /manifest
    LoopbackServer server ([] (const std::string& path) {
        if (path == "/manifest")
            return response (200, manifest020);
        // Reads the hop count from the last character, so only single-digit hops work.
        const int hop = path.back() - '0';
        const auto next = hop == 1 ? std::string ("/manifest") : "/hop" + std::to_string (hop - 1);
        return response (302, "", "Location: " + next + "\r\n");
    });

    // /hop2 takes two redirects and then the manifest: three requests in all.
    EXPECT_EQ (checkNow (server.url ("/hop2")).remoteVersion, "0.2.0");
    EXPECT_EQ (server.requests().size(), 3u);

    expectPreviousAnswerKept (server.url ("/hop3"));
    // From /hop3 it follows /hop2 and /hop1, then gives up on the third redirect without fetching
    // /manifest. That adds three requests and keeps the previous answer.
    EXPECT_EQ (server.requests().size(), 3u + 3u);
}

TEST_F (UpdateCheckTest, UnansweredAndTricklingRequestsEndWithinTheTimeLimit)
{
    // The checker gets 1.5 s. The 5 s slack below absorbs scheduling delays without hiding a check
    // that ignores its limit.
    constexpr int limitMs = 1500;
    for (const auto mode : { LoopbackServer::Mode::silent, LoopbackServer::Mode::trickle })
    {
        SCOPED_TRACE (mode == LoopbackServer::Mode::silent ? "silent" : "trickle");
        LoopbackServer server ({}, mode);
        const auto start = Clock::now();
        expectPreviousAnswerKept (server.url ("/version.json"), limitMs);
        EXPECT_LT (secondsSince (start), limitMs / 1000.0 + 5.0);
        // One request per run: a timeout is not retried.
        EXPECT_EQ (server.requests().size(), 1u);
    }
}

TEST_F (UpdateCheckTest, LocalSources)
{
    const auto manifest = R"({"version":"0.2.0"})";
    const auto plain = writeFile ("manifest.json", manifest);
    const auto awkward = writeFile ("a+b c%.json", manifest);

    // Accepted forms: a bare path, a path with surrounding whitespace, and file URLs. In the last
    // one, %20 and %25 are decoded while '+' stays literal, matching the file "a+b c%.json".
    const juce::String accepted[] = {
        plain.getFullPathName(),
        "  " + plain.getFullPathName() + "\n",
        "file://" + plain.getFullPathName(),
        "file://" + configHome.getFullPathName() + "/a+b%20c%25.json",
    };
    for (const auto& source : accepted)
    {
        SCOPED_TRACE (source);
        cacheFile.deleteFile();
        const auto result = checkNow (source);
        EXPECT_TRUE (result.updateAvailable);
        EXPECT_EQ (result.remoteVersion, "0.2.0");
        EXPECT_EQ (result.notes, "");
        EXPECT_EQ (result.downloadUrl, "");
        EXPECT_EQ (UpdateCheck::loadCache (config), result);
    }

    const auto huge = writeFile ("huge.json", R"({"version":"0.2.0","notes":")" + juce::String::repeatedString ("x", 70 * 1024) + "\"}");
    // Rejected forms: missing files, an uppercase scheme, a relative path, other schemes, and a
    // file whose notes run to 70 KiB.
    const juce::String rejected[] = {
        configHome.getFullPathName() + "/missing.json",
        "file://" + configHome.getFullPathName() + "/missing.json",
        "file://" + configHome.getFullPathName() + "/a%2Bb%20c%25.json.not",
        "FILE://" + plain.getFullPathName(),
        "manifest.json",
        "ftp://127.0.0.1/version.json",
        "gopher://127.0.0.1/",
        huge.getFullPathName(),
    };
    for (const auto& source : rejected)
    {
        SCOPED_TRACE (source);
        expectPreviousAnswerKept (source);
    }
}

TEST_F (UpdateCheckTest, ResultIsDeliveredWhenTheCacheFolderCannotBeMade)
{
    const auto manifest = writeFile ("manifest.json", R"({"version":"0.2.0"})");
    const auto blocker = writeFile ("not-a-folder", "x");
    // A plain file stands where the configuration folder should be, so the cache folder cannot be
    // created.
    setEnv ("XDG_CONFIG_HOME", blocker.getFullPathName());

    EXPECT_EQ (checkNow (manifest.getFullPathName()).remoteVersion, "0.2.0");
    EXPECT_TRUE (blocker.existsAsFile());
    // The result is still delivered, but nothing is stored, and loading falls back to an empty
    // Cache.
    EXPECT_EQ (UpdateCheck::loadCache (config), Cache {});
}

TEST_F (UpdateCheckTest, IntervalHoldsBackUnforcedChecks)
{
    const auto manifest = writeFile ("manifest.json", R"({"version":"0.2.0"})");
    setEnv ("BRANNIC_VERSION_URL", manifest.getFullPathName());

    struct Case
    {
        const char* interval;  // nullptr: unset
        juce::int64 lastCheckedAgoMs;
        bool checks;
    };
    // Unset, empty and blank intervals all hold back a check made 1 s ago but not one made a day
    // and a second ago. "0", "-5", "letters" and " 500 " let it through; "5000" and "5000ms" hold
    // it back.
    const Case cases[] = {
        { nullptr, 1000, false },
        { nullptr, 86400000 + 1000, true },
        { nullptr, -3600000, true },  // a last check in the future does not hold back
        { "", 1000, false },
        { " ", 1000, false },
        { "0", 1000, true },
        { "-5", 1000, true },
        { "letters", 1000, true },
        { " 500 ", 1000, true },
        { "5000", 1000, false },
        { "5000ms", 1000, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.interval != nullptr ? c.interval : "(unset)") + " " + juce::String (c.lastCheckedAgoMs));
        if (c.interval != nullptr)
            setEnv ("BRANNIC_UPDATE_CHECK_INTERVAL_MS", c.interval);
        else
            ::unsetenv ("BRANNIC_UPDATE_CHECK_INTERVAL_MS");
        // Only the check time matters here; the other fields are left empty.
        writeCache ({ juce::Time::currentTimeMillis() - c.lastCheckedAgoMs, false, {}, {}, {} });

        UpdateCheck::Checker checker (config);
        bool delivered = false;
        checker.request (false, [&] (Cache) { delivered = true; });
        // Checked straight after `request`, so it shows whether the call itself started a check.
        EXPECT_EQ (checker.isRunning(), c.checks);
        if (c.checks)
        {
            // Each started check is awaited before the next case builds a new checker.
            EXPECT_TRUE (pumpUntil ([&] { return delivered; }));
        }
    }

    // A cache that was never written never holds a check back.
    cacheFile.deleteFile();
    ::unsetenv ("BRANNIC_UPDATE_CHECK_INTERVAL_MS");
    UpdateCheck::Checker checker (config);
    bool delivered = false;
    checker.request (false, [&] (Cache) { delivered = true; });
    EXPECT_TRUE (checker.isRunning());
    EXPECT_TRUE (pumpUntil ([&] { return delivered; }));
}

TEST_F (UpdateCheckTest, DestroyingTheCheckerCancelsTheRequest)
{
    for (const auto mode : { LoopbackServer::Mode::silent, LoopbackServer::Mode::trickle })
    {
        SCOPED_TRACE (mode == LoopbackServer::Mode::silent ? "silent" : "trickle");
        cacheFile.deleteFile();
        LoopbackServer server ({}, mode);
        setEnv ("BRANNIC_VERSION_URL", server.url ("/version.json"));
        bool delivered = false;
        auto checker = std::make_unique<UpdateCheck::Checker> (config);
        checker->request (true, [&] (Cache) { delivered = true; });
        // Waits until the server has received the request, then sleeps, so the reset falls
        // mid-request whichever way the server stalls.
        ASSERT_TRUE (pumpUntil ([&] { return ! server.requests().empty(); }));
        std::this_thread::sleep_for (std::chrono::milliseconds (100));  // well inside the request

        const auto start = Clock::now();
        checker.reset();
        // Destruction must return within 1 s, even against a server that never finishes.
        EXPECT_LT (secondsSince (start), 1.0);

        pumpFor (0.3);
        // After the reset, the callback must never run and no cache may be written.
        EXPECT_FALSE (delivered);
        EXPECT_FALSE (cacheFile.exists());
    }
}

// Records whether a check was running at each change message.
struct ChangeLog : juce::ChangeListener
{
    // Registers in the constructor and unregisters in the destructor, so it must not outlive the
    // service it refers to.
    explicit ChangeLog (UpdateCheck::Service& s) : service (s) { service.addChangeListener (this); }
    ~ChangeLog() override { service.removeChangeListener (this); }
    // Records `isChecking()` at each broadcast, so tests can see the final broadcast of a check
    // report that it has ended.
    void changeListenerCallback (juce::ChangeBroadcaster*) override { checking.push_back (service.isChecking()); }

    UpdateCheck::Service& service;
    std::vector<bool> checking;
};

TEST_F (UpdateCheckTest, ServiceBroadcastsAndAlwaysEndsChecking)
{
    writeCache (previousAnswer);
    LoopbackServer server ([] (const std::string&) { return response (200, manifest020); });
    setEnv ("BRANNIC_VERSION_URL", server.url ("/version.json"));

    UpdateCheck::Service service;
    // A new service starts with the answer already in the cache file.
    EXPECT_EQ (service.getCache(), previousAnswer);
    EXPECT_EQ (service.getConfig().version, "0.1.0");
    EXPECT_FALSE (service.isChecking());

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE (round);
        // A fresh log each round matters. Rewriting the file does not change the service's cache,
        // so from round two the version test alone would already pass, and the wait rests on a new
        // not-checking broadcast.
        ChangeLog log (service);
        service.requestUpdateCheck (true);
        EXPECT_TRUE (service.isChecking());
        ASSERT_TRUE (pumpUntil ([&] { return service.getCache().remoteVersion == "0.2.0" && ! log.checking.empty() && ! log.checking.back(); }));
        EXPECT_TRUE (service.getCache().updateAvailable);
        EXPECT_EQ (service.getCache(), UpdateCheck::loadCache (config));
        // Each forced request makes exactly one request to the server.
        EXPECT_EQ (server.requests().size(), (std::size_t) round + 1);
        writeCache (previousAnswer);
    }

    // Within the interval an unforced request starts nothing, but still broadcasts.
    {
        ChangeLog log (service);
        const auto cache = service.getCache();
        // A check stamped now keeps the unforced request inside the default interval.
        writeCache ({ juce::Time::currentTimeMillis(), false, {}, {}, {} });
        service.requestUpdateCheck (false);
        EXPECT_FALSE (service.isChecking());
        ASSERT_TRUE (pumpUntil ([&] { return ! log.checking.empty(); }));
        // The broadcast carries no new answer; the cache is unchanged.
        EXPECT_EQ (service.getCache(), cache);
    }
}

TEST_F (UpdateCheckTest, DestroyingTheServiceDuringASlowRequestIsPromptAndSilent)
{
    LoopbackServer server ({}, LoopbackServer::Mode::silent);
    setEnv ("BRANNIC_VERSION_URL", server.url ("/version.json"));

    auto service = std::make_unique<UpdateCheck::Service>();
    auto log = std::make_unique<ChangeLog> (*service);
    service->requestUpdateCheck (true);
    ASSERT_TRUE (pumpUntil ([&] { return ! server.requests().empty(); }));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));

    // The listener goes first, since it refers to the service and unregisters from it on
    // destruction.
    log.reset();
    const auto start = Clock::now();
    service.reset();
    // Destroying the service must return within 1 s, like destroying a checker, and must not write
    // a cache file.
    EXPECT_LT (secondsSince (start), 1.0);
    pumpFor (0.3);
    EXPECT_FALSE (cacheFile.exists());
}

TEST_F (UpdateCheckTest, CacheFileIsReadSafely)
{
    // Half a million nested arrays. Reading this must not fail hard; it must fall back to an empty
    // Cache.
    const auto deep = juce::String::repeatedString ("[", 500000) + juce::String::repeatedString ("]", 500000);
    const std::pair<const char*, juce::String> unreadable[] = {
        { "not an object", "[1, 2]" },
        { "broken", R"({"remoteVersion":"0.3.0")" },
        { "deep nesting", "{\"remoteVersion\":\"0.3.0\",\"x\":" + deep + "}" },
        { "over the size limit", "{\"notes\":\"" + juce::String::repeatedString ("x", (int) BoundedJson::maxFileBytes) + "\"}" },
        { "empty", "" },
    };
    for (const auto& [name, text] : unreadable)
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (cacheFile.getParentDirectory().createDirectory());
        ASSERT_TRUE (cacheFile.replaceWithText (text));
        EXPECT_EQ (UpdateCheck::loadCache (config), Cache {});
    }

    // Missing keys take their defaults; unknown ones are skipped; escapes are resolved.
    cacheFile.replaceWithText (R"({ "remoteVersion": "0.2.0", "future": {"a": [1, 2.5]}, "notes": "caf\u00e9", "lastCheckedAtMs": 1700000000000 })");
    const auto cache = UpdateCheck::loadCache (config);
    EXPECT_EQ (cache.lastCheckedAtMs, 1700000000000);
    EXPECT_FALSE (cache.updateAvailable);
    EXPECT_EQ (cache.remoteVersion, "0.2.0");
    EXPECT_EQ (cache.notes, juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
    EXPECT_EQ (cache.downloadUrl, "");
}

TEST_F (UpdateCheckTest, ProcessorsShareTheirModulesService)
{
    auto first = std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
    auto second = std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
    auto& a = dynamic_cast<PlexaProcessorBase&> (*first).getUpdateService();
    auto& b = dynamic_cast<PlexaProcessorBase&> (*second).getUpdateService();
    // Both processors return the very same service object.
    EXPECT_EQ (&a, &b);
    EXPECT_FALSE (a.isChecking());
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Sets up JUCE's message manager for the whole run, on the thread that runs the tests, which
    // is why they can pump messages themselves.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
