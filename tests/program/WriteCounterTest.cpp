// Following a connection's count of finished writes, committed here by hand.

#include "WriteCounter.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvane/memory/MemoryBlock.h"

namespace corvane::host {
namespace {

constexpr std::uint32_t kGood = 0;
constexpr std::uint32_t kBadNotWritable = 0x803B0000;
constexpr const char* kGoodText = "0x00000000";
constexpr const char* kBadNotWritableText = "0x803B0000";

class WriteCounterTest : public ::testing::Test {
protected:
    // The connection publishes the count and the last status in one commit.
    void finish(std::uint32_t count, std::uint32_t status) {
        memory::WriteSentinel<memory::Array> sentinel(block);
        sentinel.at<std::uint32_t>(countField) = count;
        sentinel.at<std::uint32_t>(statusField) = status;
        sentinel.commit(data::now());
    }
    std::optional<std::uint32_t> queued() {
        return counter.queue([] { return true; });
    }
    // What the counter says of a write: "in flight", "finished, status unknown", or the status
    // it finished with.
    std::string answer(std::optional<std::uint32_t> finishedAt) {
        const auto a = finishedAt ? counter.answer(*finishedAt) : std::nullopt;
        if (!a) return "in flight";
        if (!a->status) return "finished, status unknown";
        return fmt::format("0x{:08X}", *a->status);
    }

    memory::Array layout;
    memory::Array::Handle countField =
        layout.appendElement(sizeof(std::uint32_t), alignof(std::uint32_t));
    memory::Array::Handle statusField =
        layout.appendElement(sizeof(std::uint32_t), alignof(std::uint32_t));
    memory::MemoryBlock<memory::Array> block{layout, memory::memoryResources::data()};
    WriteCounter counter{
        data::ReadHandle::overBlock<std::uint32_t>(block.state(), countField.offset),
        data::ReadHandle::overBlock<std::uint32_t>(block.state(), statusField.offset)};
};

TEST_F(WriteCounterTest, KnowsEachWriteByTheCountItFinishesAt) {
    finish(0xFFFFFFFE, kGood); // the count wraps on the way

    const auto a = queued();
    EXPECT_EQ(a, 0xFFFFFFFFu);
    EXPECT_EQ(answer(a), "in flight");
    // Queued while `a` is still on its way (say it was given up as not confirmed): `a`'s late
    // answer must not pass for this one's.
    const auto b = queued();
    EXPECT_EQ(b, 0u);
    finish(0xFFFFFFFF, kBadNotWritable);
    EXPECT_EQ(answer(a), kBadNotWritableText);
    EXPECT_EQ(answer(b), "in flight");
    finish(0, kGood);
    EXPECT_EQ(answer(b), kGoodText);
    EXPECT_EQ(answer(a), "finished, status unknown") << "b's status is the last";

    // A write that was not queued takes no place in the count.
    EXPECT_EQ(counter.queue([] { return false; }), std::nullopt);
    // Two writes finished in one commit: the first one's own status is gone.
    const auto c = queued();
    const auto d = queued();
    finish(2, kBadNotWritable);
    EXPECT_EQ(answer(c), "finished, status unknown");
    EXPECT_EQ(answer(d), kBadNotWritableText);

    // A write answered before the call that queued it returned is measured against the count
    // from before it.
    const auto e = counter.queue([this] {
        finish(3, kGood);
        return true;
    });
    EXPECT_EQ(e, 3u);
    EXPECT_EQ(answer(e), kGoodText);
}

} // namespace
} // namespace corvane::host
