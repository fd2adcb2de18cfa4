// Cost of one data-change notification in the value holder: conversion, one sentinel, one
// commit, and the changed event with one listener. Prints ns per notification and host-memory
// allocations per notification.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "node/NodeData.h"
#include "corvane/memory/MemoryResource.h"

namespace corvane::plugins::opcUaClient {
namespace {

// Accepts every write and does nothing, so the holder has a node to belong to without any server.
class NullNode final : public AbstractNode {
public:
    std::error_code write(OwnedVariant) override { return {}; }
};

template <class T>
struct Values;
template <class T>
struct NumberValues {
    // i & 0x3f keeps every value within 0 to 63, which fits each listed type, int8_t included.
    static T at(std::int64_t i) { return static_cast<T>(i & 0x3f); }
};
template <>
struct Values<std::int8_t> : NumberValues<std::int8_t> {};
template <>
struct Values<std::uint8_t> : NumberValues<std::uint8_t> {};
template <>
struct Values<std::int16_t> : NumberValues<std::int16_t> {};
template <>
struct Values<std::uint16_t> : NumberValues<std::uint16_t> {};
template <>
struct Values<std::int32_t> : NumberValues<std::int32_t> {};
template <>
struct Values<std::uint32_t> : NumberValues<std::uint32_t> {};
template <>
struct Values<std::int64_t> : NumberValues<std::int64_t> {};
template <>
struct Values<std::uint64_t> : NumberValues<std::uint64_t> {};
template <>
struct Values<float> : NumberValues<float> {};
template <>
struct Values<double> : NumberValues<double> {};
template <>
struct Values<bool> {
    // Alternates false and true by parity.
    static UA_Boolean at(std::int64_t i) { return i & 1; }
};
template <>
struct Values<std::string> {
    static UA_String at(std::int64_t i) {
        // Static, so the texts outlive every sample that points at them.
        static const char* texts[] = {"Line 1 running", "Line 1 stopped"};
        return UA_STRING(const_cast<char*>(texts[i & 1]));
    }
};
template <>
struct Values<data::TimePoint> {
    // A fixed base plus i, so each i gives a different date-time.
    static UA_DateTime at(std::int64_t i) { return 133'000'000'000'000'000LL + i; }
};
template <>
struct Values<utils::core::Uuid> {
    static UA_Guid at(std::int64_t i) { return UA_Guid{static_cast<UA_UInt32>(i), 1, 2, {}}; }
};

// Each notification carries a new value, so every one commits the changed event.
template <class T>
void dataChanged(benchmark::State& state) {
    NullNode node;
    const auto made = NodeData<T>::make(node, model::Attribute::Access::kReadOnly, {});
    NodeData<T>& holder = *made;
    // Realized before the listener subscribes and before any notification arrives.
    holder.realize();
    std::uint64_t heard = 0;
    auto subscription = holder.changedEvent().subscribe(
        [&heard](const process::Event&, data::TimePoint) { ++heard; });

    using Ua = typename ValueTraits<T>::Ua;
    // Two samples used alternately (i = 0, 1, 2 gives samples 0, 1, 0), so each notification
    // differs from the one before and commits.
    Ua samples[2] = {Values<T>::at(0), Values<T>::at(1)};
    UA_DataValue dv[2];
    for (int k = 0; k < 2; ++k) {
        UA_DataValue_init(&dv[k]);
        // UA_Variant_setScalar points the variant at samples[k] without copying, so samples must
        // outlive dv.
        UA_Variant_setScalar(&dv[k].value, &samples[k], &UA_TYPES[ValueTraits<T>::kUaType]);
        dv[k].hasValue = true;
    }
    auto& resource = memory::memoryResources::data();
    // Taken after setup, so only allocations made inside the timed loop are counted.
    const auto before = resource.allocations();
    std::int64_t i = 0;
    for (auto _ : state) {
        const UA_DataValue& v = dv[i & 1];
        holder.dataChanged(data::now(), v, UA_STATUSCODE_GOOD, 133'000'000'000'000'000LL,
                           133'000'000'000'000'000LL);
        ++i;
    }
    // Allocations per iteration; for example, 2000 over 1000 iterations gives 2.0. The max with 1
    // avoids dividing by zero when the loop never runs.
    state.counters["hostAllocsPerOp"] =
        benchmark::Counter(static_cast<double>(resource.allocations() - before) /
                           static_cast<double>(std::max<std::int64_t>(i, 1)));
    // Keeps the listener's count observable, so the optimizer cannot drop the counting.
    benchmark::DoNotOptimize(heard);
}

// One registered benchmark for each value type the holder supports here.
BENCHMARK_TEMPLATE(dataChanged, std::int8_t);
BENCHMARK_TEMPLATE(dataChanged, std::uint8_t);
BENCHMARK_TEMPLATE(dataChanged, std::int16_t);
BENCHMARK_TEMPLATE(dataChanged, std::uint16_t);
BENCHMARK_TEMPLATE(dataChanged, std::int32_t);
BENCHMARK_TEMPLATE(dataChanged, std::uint32_t);
BENCHMARK_TEMPLATE(dataChanged, std::int64_t);
BENCHMARK_TEMPLATE(dataChanged, std::uint64_t);
BENCHMARK_TEMPLATE(dataChanged, float);
BENCHMARK_TEMPLATE(dataChanged, double);
BENCHMARK_TEMPLATE(dataChanged, bool);
BENCHMARK_TEMPLATE(dataChanged, std::string);
BENCHMARK_TEMPLATE(dataChanged, data::TimePoint);
BENCHMARK_TEMPLATE(dataChanged, utils::core::Uuid);

} // namespace
} // namespace corvane::plugins::opcUaClient

// Supplies main, which parses the benchmark library's flags and runs every registered benchmark.
BENCHMARK_MAIN();
