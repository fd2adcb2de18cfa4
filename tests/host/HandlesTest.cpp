/*
 * Tests ReadHandle and WriteHandle. A read handle covers a field of a MemoryBlock filled through a
 * WriteSentinel and committed with a time, a shared constant, or a bare error code. It reads into
 * a typed variable, returning false on a type mismatch, or into a Value with an Error code.
 * readAll reads many handles at once and must not mix commits of one block. A write handle wraps a
 * member-function callback on a target held by shared_ptr; a Value is converted to the target's
 * type only when it fits, and writes are refused once the target is gone. The error category's
 * name and messages are checked too.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvane/data/ReadHandle.h"
#include "corvane/data/WriteHandle.h"
#include "corvane/memory/MemoryBlock.h"
#include "corvane/utils/core/Uuid.h"

namespace corvane::data {
namespace {

using utils::core::Uuid;

TEST(ReadHandleTest, ReadsABlockFieldAConstantOrAnError) {
    memory::Array layout;
    // appendElement returns the field whose offset both the sentinel and overBlock use to find the
    // int32.
    const auto field = layout.appendElement(sizeof(std::int32_t), alignof(std::int32_t));
    memory::MemoryBlock<memory::Array> block(layout, memory::memoryResources::data());
    {
        memory::WriteSentinel<memory::Array> sentinel(block);
        sentinel.at<std::int32_t>(field) = 42;
        // The time given to commit is what commitTime reports for this block, 7 here.
        sentinel.commit(TimePoint(Ticks(7)));
    }
    const auto fromBlock = ReadHandle::overBlock<std::int32_t>(block.state(), field.offset);
    const auto constant = ReadHandle::overConstant(std::make_shared<const std::string>("plc"));
    // An error handle carries only its code, and every read of it fails.
    const ReadHandle error(ReadHandle::Error::kNotAvailable);

    std::int32_t i = 0;
    EXPECT_TRUE(fromBlock.read(i));
    EXPECT_EQ(i, 42);
    EXPECT_EQ(fromBlock.kind(), kKindOf<std::int32_t>);
    EXPECT_EQ(fromBlock.commitTime(), TimePoint(Ticks(7)));
    std::string s;
    EXPECT_TRUE(constant.read(s));
    EXPECT_EQ(s, "plc");
    // A constant has no commit, so its time is the default TimePoint.
    EXPECT_EQ(constant.commitTime(), TimePoint{});

    // A typed read of another type, or of an error handle, leaves the output alone.
    std::int64_t wide = -1;
    // Reading an int64 from an int32 handle is a mismatch, not a widening.
    EXPECT_FALSE(fromBlock.read(wide));
    EXPECT_FALSE(constant.read(i));
    EXPECT_FALSE(error.read(i));
    EXPECT_EQ(wide, -1);
    EXPECT_EQ(i, 42);

    // Reading into a Value reports an Error instead of a bool, and the Value takes the handle's
    // own type.
    Value v;
    EXPECT_EQ(fromBlock.read(v), ReadHandle::Error::kNone);
    EXPECT_EQ(v, Value(std::int32_t{42}));
    EXPECT_EQ(constant.read(v), ReadHandle::Error::kNone);
    EXPECT_EQ(v, Value(std::string("plc")));
    EXPECT_EQ(error.read(v), ReadHandle::Error::kNotAvailable);
    EXPECT_EQ(error.error(), ReadHandle::Error::kNotAvailable);
}

TEST(ReadHandleTest, KeepsTheBlockAlive) {
    memory::Array layout;
    const auto field = layout.appendElement(sizeof(double), alignof(double));
    // The optional lets the handle be declared here and outlive the block made in the inner scope.
    std::optional<ReadHandle> handle;
    {
        memory::MemoryBlock<memory::Array> block(layout, memory::memoryResources::data());
        memory::WriteSentinel<memory::Array> sentinel(block);
        sentinel.at<double>(field) = 2.5;
        sentinel.commit(now());
        // The handle is built from block.state(), which it holds, so reading after the block is
        // destroyed still yields 2.5.
        handle = ReadHandle::overBlock<double>(block.state(), field.offset);
    }
    double d = 0;
    EXPECT_TRUE(handle->read(d));
    EXPECT_EQ(d, 2.5);
}

// What a reader of a value and its status gets: both of one commit, or a torn pair.
std::pair<Value, Value> readPair(const ReadHandle& value, const ReadHandle& status) {
    // readAll takes parallel arrays: values[i] and errors[i] belong to handles[i].
    const ReadHandle* handles[] = {&value, &status};
    Value values[2];
    ReadHandle::Error errors[2];
    ReadHandle::readAll(handles, values, errors);
    return {values[0], values[1]};
}

// A writer commits value and status together, as a notification does; a reader of both must
// never pair one commit's value with another commit's status.
TEST(ReadHandleTest, ReadsSeveralHandlesFromOneCommit) {
    memory::Array layout;
    const auto valueField = layout.appendElement(sizeof(std::int64_t), alignof(std::int64_t));
    const auto statusField = layout.appendElement(sizeof(std::uint32_t), alignof(std::uint32_t));
    memory::MemoryBlock<memory::Array> block(layout, memory::memoryResources::data());
    const auto value = ReadHandle::overBlock<std::int64_t>(block.state(), valueField.offset);
    const auto status = ReadHandle::overBlock<std::uint32_t>(block.state(), statusField.offset);

    // The writer commits i to both fields, so a reader seeing two different numbers got the fields
    // of two different commits.
    constexpr std::int64_t kCommits = 200'000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::int64_t i = 1; i <= kCommits; ++i) {
            memory::WriteSentinel<memory::Array> sentinel(block);
            sentinel.at<std::int64_t>(valueField) = i;
            sentinel.at<std::uint32_t>(statusField) = static_cast<std::uint32_t>(i);
            sentinel.commit(TimePoint(Ticks(i)));
        }
        done.store(true);
    });
    std::size_t reads = 0;
    std::optional<std::pair<Value, Value>> torn;
    // The loop ends when the writer finishes or a torn pair is found; the read count only enters
    // the failure message.
    while (!done.load() && !torn) {
        auto pair = readPair(value, status);
        ++reads;
        // The value 200000 fits both the int64 and the uint32 alternative, so the comparison is
        // exact.
        if (std::get<std::int64_t>(pair.first) != std::get<std::uint32_t>(pair.second))
            torn = std::move(pair);
    }
    writer.join();
    // gtest evaluates the streamed message only when the check fails, so torn is dereferenced only
    // when it holds a pair.
    EXPECT_FALSE(torn) << "after " << reads << " reads: value "
                       << std::get<std::int64_t>(torn->first) << " with the status of commit "
                       << std::get<std::uint32_t>(torn->second);
}

TEST(ReadHandleTest, ReadsEveryKindOfHandleTogether) {
    memory::Array layout;
    const auto number = layout.appendElement(sizeof(std::int32_t), alignof(std::int32_t));
    // The text field stores a const char* to a string literal, read back through overBlockText.
    const auto text = layout.appendElement(sizeof(const char*), alignof(const char*));
    memory::MemoryBlock<memory::Array> first(layout, memory::memoryResources::data());
    memory::MemoryBlock<memory::Array> second(layout, memory::memoryResources::data());
    for (auto* block : {&first, &second}) {
        memory::WriteSentinel<memory::Array> sentinel(*block);
        // The first block gets 1 and "one", the second 2 and "two", so each read value shows which
        // block it came from.
        sentinel.at<std::int32_t>(number) = block == &first ? 1 : 2;
        sentinel.at<const char*>(text) = block == &first ? "one" : "two";
        sentinel.commit(now());
    }
    const ReadHandle fromFirst = ReadHandle::overBlock<std::int32_t>(first.state(), number.offset);
    const ReadHandle textOfSecond = ReadHandle::overBlockText(second.state(), text.offset);
    const ReadHandle fromSecond =
        ReadHandle::overBlock<std::int32_t>(second.state(), number.offset);
    const ReadHandle constant = ReadHandle::overConstant(std::make_shared<const double>(0.5));
    const ReadHandle error(ReadHandle::Error::kNotConnected);

    // Mixes two blocks, a null entry, a constant and an error handle, with fromFirst twice. The
    // null slot reports kUnknownAttribute and the error slot its own code. Slot 4 keeps
    // "untouched", so an error leaves its value alone.
    const ReadHandle* handles[] = {&fromFirst, &textOfSecond, nullptr,   &constant,
                                   &error,     &fromSecond,   &fromFirst};
    Value values[std::size(handles)];
    values[4] = std::string("untouched");
    ReadHandle::Error errors[std::size(handles)];
    ReadHandle::readAll(handles, values, errors);
    using E = ReadHandle::Error;
    EXPECT_EQ(std::vector<E>(std::begin(errors), std::end(errors)),
              (std::vector<E>{E::kNone, E::kNone, E::kUnknownAttribute, E::kNone, E::kNotConnected,
                              E::kNone, E::kNone}));
    EXPECT_EQ(values[0], Value(std::int32_t{1}));
    EXPECT_EQ(values[1], Value(std::string("two")));
    EXPECT_EQ(values[3], Value(0.5));
    EXPECT_EQ(values[4], Value(std::string("untouched")));
    EXPECT_EQ(values[5], Value(std::int32_t{2}));
    EXPECT_EQ(values[6], Value(std::int32_t{1}));
}

// Takes what the write handle delivers, as an element's typed write function would.
template <class T>
struct Target {
    std::vector<T> written;
    std::error_code write(const T& value) {
        written.push_back(value);
        return {};
    }
};

template <class T>
WriteHandle handleFor(const std::shared_ptr<Target<T>>& target) {
    // The dispatcher gets the shared target, its raw pointer and the member function.
    // RefusesOnceTheTargetIsGone shows the handle does not keep the target alive.
    return WriteHandle(std::make_shared<const WriteHandle::ObjectCallbackDispatcher<T, Target<T>>>(
        target, target.get(), &Target<T>::write));
}

// Writes `value` through a handle of type T: the code, and what reached the target.
template <class T>
std::pair<std::error_code, std::optional<Value>> writeAs(const Value& value) {
    auto target = std::make_shared<Target<T>>();
    const auto ec = handleFor(target).write(value);
    if (target->written.empty()) return {ec, std::nullopt};
    return {ec, Value(target->written.front())};
}

TEST(WriteHandleTest, ConvertsOnlyWhatTheTargetHolds) {
    using E = WriteHandle::Errc;
    const std::error_code ok;
    const auto range = WriteHandle::makeError(E::kOutOfRange);
    const auto incompatible = WriteHandle::makeError(E::kIncompatibleType);
    const Uuid uuid = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");

    struct Case {
        const char* what;
        std::pair<std::error_code, std::optional<Value>> actual;
        std::error_code code;
        std::optional<Value> delivered; // nothing reaches the target on an error
    };
    // Examples: 300 exceeds uint8's 255, and -1 has no uint32. 3.5 to int32 would drop the
    // fraction, and 2^53+1 has no exact double. 1e40 is beyond float's range, while 0.1 narrows to
    // float. For bool, 1 gives true and 2 is out of range. Bool, string and int-to-string are
    // incompatible kinds rather than range errors, and a Uuid accepts only a Uuid, not its text.
    const Case cases[] = {
        {"int64 300 -> uint8", writeAs<std::uint8_t>(std::int64_t{300}), range, {}},
        {"int64 255 -> uint8", writeAs<std::uint8_t>(std::int64_t{255}), ok,
         Value(std::uint8_t{255})},
        {"int32 -1 -> uint32", writeAs<std::uint32_t>(std::int32_t{-1}), range, {}},
        {"uint64 max -> int64",
         writeAs<std::int64_t>(std::numeric_limits<std::uint64_t>::max()),
         range,
         {}},
        {"double 3.0 -> int32", writeAs<std::int32_t>(3.0), ok, Value(std::int32_t{3})},
        {"double 3.5 -> int32", writeAs<std::int32_t>(3.5), range, {}},
        {"double 1e40 -> float", writeAs<float>(1e40), range, {}},
        {"double 0.1 -> float", writeAs<float>(0.1), ok, Value(0.1f)},
        {"int64 2^53+1 -> double", writeAs<double>(std::int64_t{(1LL << 53) + 1}), range, {}},
        {"int32 7 -> double", writeAs<double>(std::int32_t{7}), ok, Value(7.0)},
        {"int32 1 -> bool", writeAs<bool>(std::int32_t{1}), ok, Value(true)},
        {"int32 2 -> bool", writeAs<bool>(std::int32_t{2}), range, {}},
        {"bool -> int32", writeAs<std::int32_t>(true), incompatible, {}},
        {"string -> int32", writeAs<std::int32_t>(std::string("5")), incompatible, {}},
        {"int32 -> string", writeAs<std::string>(std::int32_t{5}), incompatible, {}},
        {"uuid -> uuid", writeAs<Uuid>(uuid), ok, Value(uuid)},
        {"string -> uuid", writeAs<Uuid>(uuid.toString()), incompatible, {}},
        {"quality -> quality", writeAs<Quality>(Quality::kUncertain), ok,
         Value(Quality::kUncertain)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual.first, c.code) << c.what;
        EXPECT_EQ(c.actual.second, c.delivered) << c.what;
    }
}

TEST(WriteHandleTest, RefusesOnceTheTargetIsGone) {
    auto target = std::make_shared<Target<std::int32_t>>();
    const WriteHandle handle = handleFor(target);
    EXPECT_EQ(handle.kind(), kKindOf<std::int32_t>);
    // Success is an empty error_code, so EXPECT_FALSE checks that it succeeded.
    EXPECT_FALSE(handle.write(std::int32_t{1}));
    // After the last owner is released the handle reports kTargetGone instead of calling into the
    // target.
    target.reset();
    EXPECT_EQ(handle.write(std::int32_t{1}),
              WriteHandle::makeError(WriteHandle::Errc::kTargetGone));
}

TEST(WriteHandleTest, CategoryNamesItsErrors) {
    const auto& category = WriteHandle::errorCategory();
    EXPECT_STREQ(category.name(), "Corvane.writeHandle");
    // Codes 1 to 4 have their own messages; 0 and unlisted codes such as 99 share the fallback.
    const std::pair<int, const char*> messages[] = {
        {1, "value of an incompatible type"}, {2, "value out of range for the target type"},
        {3, "attribute is not writable"},     {4, "target element no longer exists"},
        {0, "unknown write handle error"},    {99, "unknown write handle error"},
    };
    for (const auto& [code, message] : messages) EXPECT_EQ(category.message(code), message) << code;
    // makeError uses this same category object, compared by address.
    EXPECT_EQ(&WriteHandle::makeError(WriteHandle::Errc::kNotWritable).category(), &category);
}

} // namespace
} // namespace corvane::data
