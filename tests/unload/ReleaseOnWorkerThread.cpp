// A host in miniature for UnloadTest: loads the plug-in as the host program does, connects to
// the endpoint URL it is given, lets a listener on the connection's worker thread release the
// whole model, then unloads the plug-in and ends the process at once. Exit status 0 when every
// step went as planned.

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include "HostHarness.h"
#include "WaitUntil.h"
#include "corvane/host/Model.h"
#include "corvane/process/Event.h"

namespace {

constexpr auto kDeadline = std::chrono::seconds(5);

int run(const char* plugin, const char* endpointUrl) {
    void* library = ::dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    {
        auto model = corvane::testing::makeConnectionModel(
            endpointUrl, {R"({"name":"speed","class":"Node","config":{"nodeId":"ns=1;s=speed",)"
                          R"("dataType":"Int32","accessLevel":["Read","Write"]}})"});
        std::atomic<bool> handedOver{false};
        std::atomic<bool> released{false};
        auto connected = corvane::testing::eventOf(*model->find("c")->element,
                                                   corvane::process::Event::kConnected);
        if (!connected) return 4;
        const auto subscription =
            connected->subscribe([&](const corvane::process::Event&, corvane::data::TimePoint) {
                // The main thread hands the model over once prepare has returned.
                if (!corvane::testing::waitUntil([&] { return handedOver.load(); }, kDeadline))
                    return;
                model.reset();
                released = true;
            });
        connected.reset(); // the event's handle would keep the connection alive
        model->prepare();
        handedOver = true;
        if (!corvane::testing::waitUntil([&] { return released.load(); }, kDeadline)) return 5;
    }
    ::dlclose(library);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <plug-in library> <endpoint URL>\n", argv[0]);
        return 2;
    }
    return run(argv[1], argv[2]);
}
