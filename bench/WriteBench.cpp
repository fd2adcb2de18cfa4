// What a host write costs on the calling thread, and how many writes per second reach a server.
//
// BM_HostWrite: the whole call a host thread makes (write handle → dispatcher → NodeData<T>::write,
// which copies the value into a new variant → Node::write → Connection::write: client check,
// node-id reference, push) on a real node of a connection to the in-process test server. The
// queue holds ten entries and only the worker empties it, after each network wait of up to
// 100 ms, so writing in a tight loop would time refusals of a full queue. Each iteration
// therefore times a batch of ten writes into an empty queue with the clock, then, untimed, waits
// until the server recorded them. The time shown is per write, over the batch; "first ns" is the
// batch's first write, which finds the caches as a writer that writes every 100 ms finds them,
// and "later ns" the mean of the other nine.
//
// BM_HostWritePath<T>: the same call into a stand-in node that keeps the variants (freed untimed),
// in warm batches, per value type: handle, dispatcher and the variant's copy, without the queue.
//
// BM_EndToEndThroughput: one writer writes as fast as the queue takes values (a refused write is
// retried after a short sleep); writes per second are counted once the server has recorded them
// all. Each write is one synchronous Write round trip of the worker, so this is the worker's rate.
//
// Heap allocations (malloc, calloc, realloc, which open62541's UA_malloc and operator new both
// reach), operator new calls and mutex locks are counted on the writing thread only, while it
// writes.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "HostHarness.h"
#include "node/NodeData.h"
#include "TestServer.h"
#include "corvane/host/Model.h"

// ---- Counting, on the writing thread only ---------------------------------------------------

namespace {

thread_local bool tCounting = false;
thread_local std::uint64_t tAllocations = 0;
thread_local std::uint64_t tNews = 0;
thread_local std::uint64_t tMutexLocks = 0;

struct Counts {
    std::uint64_t allocations = 0;
    std::uint64_t news = 0;
    std::uint64_t mutexLocks = 0;
};

// Counts what happens on this thread between construction and stop().
class Counting {
public:
    Counting() noexcept : before_{tAllocations, tNews, tMutexLocks} { tCounting = true; }
    Counts stop() noexcept {
        tCounting = false;
        return {tAllocations - before_.allocations, tNews - before_.news,
                tMutexLocks - before_.mutexLocks};
    }

private:
    Counts before_;
};

} // namespace

// glibc lets a program replace malloc; the replacements forward to glibc's own.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) noexcept {
    if (tCounting) ++tAllocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) noexcept {
    if (tCounting) ++tAllocations;
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) noexcept {
    if (tCounting) ++tAllocations;
    return __libc_realloc(pointer, size);
}
void free(void* pointer) noexcept { __libc_free(pointer); }

int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    // No function-local static: its guard would lock a mutex and recurse.
    using Lock = int (*)(pthread_mutex_t*);
    static std::atomic<Lock> real{nullptr};
    Lock lock = real.load(std::memory_order_acquire);
    if (lock == nullptr) {
        lock = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
        real.store(lock, std::memory_order_release);
    }
    if (tCounting) ++tMutexLocks;
    return lock(mutex);
}
}

void* operator new(std::size_t size) {
    if (tCounting) ++tNews;
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }

namespace corvane::plugins::opcUaClient {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void report(benchmark::State& state, const Counts& counts, std::uint64_t writes) {
    const double n = static_cast<double>(writes);
    state.counters["allocs/write"] = static_cast<double>(counts.allocations) / n;
    state.counters["news/write"] = static_cast<double>(counts.news) / n;
    state.counters["locks/write"] = static_cast<double>(counts.mutexLocks) / n;
}

// A connected model: connection "c" with one read-write Int32 node "n" on the server's "v".
struct ConnectedNode {
    ConnectedNode() {
        server.addScalar("v", std::int32_t{0});
        server.start();
        model = host::Model::fromString(fmt::format(
            R"({{"elements":[{{"name":"c","skill":"OPCUAClient","class":"Connection",)"
            R"("config":{{"endpointUrl":"{}"}},"children":[{{"name":"n","class":"Node",)"
            R"("config":{{"nodeId":"ns=1;s=v","dataType":"Int32",)"
            R"("accessLevel":["Read","Write"]}}}}]}}]}})",
            server.endpointUrl()));
        model->realize();
        model->prepare();
        handle = corvane::testing::writeHandle(*model->find("c/n")->element);
    }

    corvane::testing::TestServer server;
    std::unique_ptr<host::Model> model;
    std::optional<data::WriteHandle> handle;
};

void BM_HostWrite(benchmark::State& state) {
    constexpr std::size_t kBatch = 10; // the queue's capacity
    ConnectedNode plant;
    if (!plant.handle) return state.SkipWithError("no write handle");

    std::int32_t next = 0;
    std::size_t recorded = 0;
    Counts total;
    double first = 0; // ns, summed over the batches
    double later = 0;
    for (auto _ : state) {
        std::array<data::Value, kBatch> values; // made by the caller, before its write call
        for (auto& value : values) value = ++next;
        bool refused = false;

        const auto start = Clock::now();
        Counting counting;
        refused |= static_cast<bool>(plant.handle->write(values[0]));
        const auto afterFirst = Clock::now();
        for (std::size_t i = 1; i < kBatch; ++i)
            refused |= static_cast<bool>(plant.handle->write(values[i]));
        const Counts counts = counting.stop();
        const auto end = Clock::now();

        state.SetIterationTime(std::chrono::duration<double>(end - start).count() / kBatch);
        first += std::chrono::duration<double, std::nano>(afterFirst - start).count();
        later += std::chrono::duration<double, std::nano>(end - afterFirst).count() / (kBatch - 1);
        total.allocations += counts.allocations;
        total.news += counts.news;
        total.mutexLocks += counts.mutexLocks;
        recorded += kBatch;
        if (refused) return state.SkipWithError("a write was refused");
        if (!plant.server.waitForWrites(recorded, 5s))
            return state.SkipWithError("the server did not record the batch");
    }
    report(state, total, recorded);
    // The first write of a batch finds the caches as an idle writer does; the rest find them warm.
    state.counters["first ns"] = first / static_cast<double>(state.iterations());
    state.counters["later ns"] = later / static_cast<double>(state.iterations());
}
BENCHMARK(BM_HostWrite)->UseManualTime()->Iterations(100)->Unit(benchmark::kNanosecond);

// Keeps what the holder hands over, so that releasing it stays out of the timed part.
class KeepingNode final : public AbstractNode {
public:
    static constexpr std::size_t kCapacity = 64;

    ~KeepingNode() { releaseKept(); }
    std::error_code write(OwnedVariant value) override {
        kept_[count_++] = value.release();
        return {};
    }
    void hold(std::shared_ptr<AbstractNodeData> data) { nodeData_ = std::move(data); }
    void releaseKept() noexcept {
        for (std::size_t i = 0; i < count_; ++i) UA_Variant_clear(&kept_[i]);
        count_ = 0;
    }

private:
    std::array<UA_Variant, kCapacity> kept_{};
    std::size_t count_ = 0;
};

template <class T>
data::Value sample();
template <>
data::Value sample<std::int32_t>() {
    return std::int32_t{7};
}
template <>
data::Value sample<double>() {
    return 2.5;
}
template <>
data::Value sample<bool>() {
    return true;
}
template <>
data::Value sample<std::string>() {
    return std::string("Line 1 running");
}
template <>
data::Value sample<data::TimePoint>() {
    return data::now();
}
template <>
data::Value sample<utils::core::Uuid>() {
    return *utils::core::Uuid::fromString("aabbccdd-eeff-0011-2233-445566778899");
}

// The time of an iteration is that of one write, but an iteration runs a batch of them: the
// library's own choice of iteration count would run 64 times longer than it means to.
void writePathRuns(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Iterations(200'000)->Unit(benchmark::kNanosecond);
}

template <class T>
void BM_HostWritePath(benchmark::State& state) {
    constexpr std::size_t kBatch = KeepingNode::kCapacity;
    auto node = std::make_shared<KeepingNode>();
    auto holder = NodeData<T>::make(*node, model::Attribute::Access::kReadWrite, {});
    NodeData<T>& data = *holder;
    node->hold(std::move(holder));
    const data::WriteHandle handle = *data.makeWriteHandle(data.valueAttribute(), node);
    const data::Value value = sample<T>();

    Counts total;
    std::uint64_t writes = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Counting counting;
        for (std::size_t i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(handle.write(value));
        const Counts counts = counting.stop();
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count() / kBatch);
        node->releaseKept();
        total.allocations += counts.allocations;
        total.news += counts.news;
        total.mutexLocks += counts.mutexLocks;
        writes += kBatch;
    }
    report(state, total, writes);
}
BENCHMARK_TEMPLATE(BM_HostWritePath, std::int32_t)->Apply(writePathRuns);
BENCHMARK_TEMPLATE(BM_HostWritePath, double)->Apply(writePathRuns);
BENCHMARK_TEMPLATE(BM_HostWritePath, bool)->Apply(writePathRuns);
BENCHMARK_TEMPLATE(BM_HostWritePath, std::string)->Apply(writePathRuns);
BENCHMARK_TEMPLATE(BM_HostWritePath, data::TimePoint)->Apply(writePathRuns);
BENCHMARK_TEMPLATE(BM_HostWritePath, utils::core::Uuid)->Apply(writePathRuns);

void BM_EndToEndThroughput(benchmark::State& state) {
    constexpr std::size_t kWrites = 2000;
    ConnectedNode plant;
    if (!plant.handle) return state.SkipWithError("no write handle");

    std::size_t recorded = 0;
    std::uint64_t refused = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t accepted = 0; accepted < kWrites;) {
            if (!plant.handle->write(static_cast<std::int32_t>(accepted))) {
                ++accepted;
            } else {
                ++refused;
                // A spinning writer would take the worker's and the server's CPU on a small
                // machine; a host writer would wait too.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        }
        recorded += kWrites;
        if (!plant.server.waitForWrites(recorded, 60s))
            return state.SkipWithError("the server did not record every write");
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    state.counters["writes/s"] = static_cast<double>(recorded) / seconds;
    state.counters["refusals/write"] = static_cast<double>(refused) / static_cast<double>(recorded);
}
BENCHMARK(BM_EndToEndThroughput)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace corvane::plugins::opcUaClient

BENCHMARK_MAIN();
