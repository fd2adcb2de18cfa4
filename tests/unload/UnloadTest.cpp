// The plug-in loaded, used and unloaded by a process of its own, the way the host program does
// it (dlopen, dlclose, then the end of the process), against the in-process test server.

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include <open62541/types.h>

#include "RequestTap.h"
#include "TestServer.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using corvane::testing::RequestTap;
using corvane::testing::TestServer;

// The exit status of the helper program, or -1 when it did not exit by itself.
int runHelper(const std::string& endpointUrl) {
    std::string program = CORVANE_UNLOAD_HELPER;
    std::string plugin = CORVANE_PLUGIN_PATH;
    std::string url = endpointUrl;
    char* argv[] = {program.data(), plugin.data(), url.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A listener on the connection's worker thread releases the model, so the connection goes on
// that thread, in the middle of a session. Its teardown still talks to the server: held up here
// by a server slow to answer the deletion of the subscription. The process unloads the plug-in
// and ends at once; the teardown must still run to its end, closing the session, instead of
// being cut off (or running on into a library and statics that are going away).
TEST(Unload, ConnectionReleasedOnItsWorkerThreadEndsItsSessionBeforeTheProcessEnds) {
    TestServer server;
    server.addScalar("speed", std::int32_t{1});
    server.start();
    RequestTap tap(server.port());
    tap.holdResponsesAfter(UA_NS0ID_DELETESUBSCRIPTIONSREQUEST_ENCODING_DEFAULTBINARY, 300ms);

    EXPECT_EQ(runHelper(tap.endpointUrl()), 0);
    EXPECT_EQ(tap.requests(UA_NS0ID_DELETESUBSCRIPTIONSREQUEST_ENCODING_DEFAULTBINARY), 1u);
    EXPECT_EQ(tap.requests(UA_NS0ID_CLOSESESSIONREQUEST_ENCODING_DEFAULTBINARY), 1u);
}

} // namespace
