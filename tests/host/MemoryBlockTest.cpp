/*
 * Tests the memory block layer. Array builds a record layout from aligned runs of elements and can
 * construct, copy and destroy records of that layout, while MemoryBlock and BlockState keep
 * committed snapshots of such records. A WriteSentinel opens an editable copy of the latest
 * snapshot, and commit publishes it with a time and optional events. Readers pin a snapshot or
 * read through a ReadHandle, and must never see a torn or older record. MemoryResource allocation
 * counts check that buffers are reused and that a pinned buffer is left alone.
 */
#include "corvane/memory/MemoryBlock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "WaitUntil.h"
#include "corvane/data/ReadHandle.h"
#include "corvane/process/Event.h"

namespace corvane::memory {
namespace {

using data::Ticks;
using data::TimePoint;

// Wraps a raw tick count as a commit time, so commit n can be stamped at(n) and compared with
// commitTime afterwards.
TimePoint at(std::int64_t ticks) { return TimePoint(Ticks(ticks)); }

TEST(LayoutTest, AlignsEveryFieldAndRoundsTheSize) {
    struct Field {
        std::size_t size, alignment, count, offset;
    };
    // Each field lands at the next multiple of its alignment after the previous one.
    const Field fields[] = {
        {1, 1, 1, 0}, {4, 4, 1, 4}, {2, 2, 3, 8}, {8, 8, 1, 16}, {32, 32, 1, 32}};
    Array layout;
    for (const Field& f : fields) {
        // Traced: the 1-byte field ends at 1, so the 4-aligned field goes to 4 and ends at 8;
        // three 2-byte elements fill 8 to 14, the 8-aligned field moves to 16 and ends at 24, and
        // the 32-aligned field starts at 32 and ends at 64.
        EXPECT_EQ(layout.appendElement(f.size, f.alignment, {}, f.count).offset, f.offset)
            << f.size;
    }
    // The record alignment is the largest field alignment, 32, and the size, 64, is the end of the
    // last field, already a multiple of it.
    EXPECT_EQ(layout.alignment(), 32u);
    EXPECT_EQ(layout.size(), 64u);
    EXPECT_EQ(layout.regions().size(), std::size(fields));

    // Three unaligned bytes still get the alignment of std::max_align_t, and the size is padded up
    // to that alignment.
    Array small;
    small.appendElement(1, 1, {}, 3);
    EXPECT_EQ(small.alignment(), alignof(std::max_align_t));
    EXPECT_EQ(small.size(), alignof(std::max_align_t));
}

// A layout and its copy must diverge independently, so each append after the copy shows up only in
// the layout it was made on.
TEST(LayoutTest, CopyKeepsItsFieldsWhenEitherGrows) {
    Array original;
    original.appendElement(8, 8);
    Array copy = original; // shares the regions
    // The copy's second field, two 4-byte elements, starts at 8 after the 8-byte first field,
    // which gives the size of 16 checked below.
    copy.appendElement(4, 4, {}, 2);
    original.appendElement(1, 1);
    EXPECT_EQ(original.regions().size(), 2u);
    EXPECT_EQ(original.regions()[1].elementSize, 1u);
    EXPECT_EQ(copy.regions().size(), 2u);
    EXPECT_EQ(copy.regions()[1].count, 2u);
    EXPECT_EQ(copy.size(), 16u);
}

TEST(LayoutTest, ConstructsCopiesAndDestroysElements) {
    Array layout;
    // Elements appended with empty ElementOps are plain, while the std::string elements use the
    // string's own operations.
    const auto plain = layout.appendElement(sizeof(std::int32_t), alignof(std::int32_t), {}, 2);
    const auto text = layout.appendElement(sizeof(std::string), alignof(std::string),
                                           ElementOps::of<std::string>(), 2);
    alignas(std::max_align_t) std::byte a[256];
    alignas(std::max_align_t) std::byte b[256];
    ASSERT_LE(layout.size(), sizeof(a));
    // Filling a with a nonzero pattern first shows that construct zeroes the plain ints instead of
    // leaving what was in the buffer.
    std::memset(a, 0x5a, sizeof(a));
    layout.construct(a);
    layout.construct(b);
    auto* ints = reinterpret_cast<std::int32_t*>(a + plain.offset);
    auto* strings = reinterpret_cast<std::string*>(a + text.offset);
    EXPECT_EQ(ints[0], 0);
    EXPECT_EQ(ints[1], 0);
    EXPECT_EQ(strings[1], "");

    ints[1] = 7;
    strings[1] = std::string(100, 'x'); // beyond the small-string buffer: a real copy
    // The destination buffer comes first and the source second; b was constructed above, as was a.
    layout.copy(b, a);
    EXPECT_EQ(reinterpret_cast<std::int32_t*>(b + plain.offset)[1], 7);
    EXPECT_EQ(reinterpret_cast<std::string*>(b + text.offset)[1], std::string(100, 'x'));
    // Each constructed record is destroyed once, which releases the heap storage of its long
    // string.
    layout.destroy(a);
    layout.destroy(b);
}

// The record the concurrency test commits: every field derives from one counter, so a reader
// can tell a whole snapshot from a mix of two.
struct Fields {
    // Each handle records where its field sits in layout, and its offset indexes the raw bytes of
    // a snapshot.
    Array layout;
    Array::Handle a, b, text, values;
    static constexpr std::size_t kValues = 16;

    Fields() {
        a = layout.appendElement(sizeof(std::int64_t), alignof(std::int64_t));
        b = layout.appendElement(sizeof(std::int32_t), alignof(std::int32_t));
        text = layout.appendElement(sizeof(std::string), alignof(std::string),
                                    ElementOps::of<std::string>());
        values = layout.appendElement(sizeof(std::int64_t), alignof(std::int64_t), {}, kValues);
    }

    // Repeats the decimal n six times, so 12 gives "121212121212". The length is therefore a
    // multiple of six, and the first sixth gives n back.
    static std::string textOf(std::int64_t n) {
        std::string s;
        for (int i = 0; i < 6; ++i) s += std::to_string(n);
        return s;
    }

    // Writes the same n into every field of the edit, so any record whose fields disagree was
    // mixed from two commits.
    void write(WriteSentinelBase& s, std::int64_t n) const {
        s.at<std::int64_t>(a) = n;
        s.at<std::int32_t>(b) = static_cast<std::int32_t>(n);
        s.at<std::string>(text) = textOf(n);
        for (std::size_t i = 0; i < kValues; ++i) s.at<std::int64_t>(values, i) = n;
    }
};

TEST(MemoryBlockTest, ReadersSeeWholeCommitsInOrder) {
    const Fields f;
    MemoryResource resource;
    MemoryBlock<Array> block(f.layout, resource);
    const auto& state = block.state();
    // A handle over the string field alone, read after the pin is released, gives a second
    // snapshot that must be no older than the pinned one.
    const auto textHandle = data::ReadHandle::overBlock<std::string>(state, f.text.offset);
    constexpr std::int64_t kCommits = 20000;
    std::atomic<bool> done{false};

    // Each reader loops until done. On the first inconsistent snapshot it stores a description in
    // failure and stops.
    const auto reader = [&](std::atomic<std::uint64_t>& reads, std::string& failure) {
        std::int64_t lastSeen = 0;
        std::uint64_t lastCount = 0;
        std::int64_t lastText = 0;
        while (!done.load(std::memory_order_acquire)) {
            // The count is read before pinning, so the pinned snapshot must hold at least that
            // commit; commit n carries the value n, so an n below count means a stale buffer.
            const std::uint64_t count = state->commitCount();
            std::int64_t n;
            bool whole = true;
            {
                // The pin lives only until the end of this block, before the ReadHandle read
                // below.
                const auto pin = state->pin();
                const std::byte* p = pin.data();
                n = *reinterpret_cast<const std::int64_t*>(p + f.a.offset);
                // Before the first commit the record holds its initial values, 0 and an empty
                // string, so an n of 0 expects "" rather than textOf(0).
                whole = *reinterpret_cast<const std::int32_t*>(p + f.b.offset) == n &&
                        *reinterpret_cast<const std::string*>(p + f.text.offset) ==
                            (n == 0 ? std::string() : Fields::textOf(n));
                for (std::size_t i = 0; i < Fields::kValues; ++i)
                    whole =
                        whole && reinterpret_cast<const std::int64_t*>(p + f.values.offset)[i] == n;
            }
            std::string text;
            ASSERT_TRUE(textHandle.read(text));
            // The string alone is a snapshot too: n repeated, from a commit no older than the pin.
            const std::int64_t fromText =
                text.empty() ? 0 : std::stoll(text.substr(0, text.size() / 6));
            // Comparing against textOf(fromText) catches a string spliced from two different
            // commits.
            const bool textWhole = text.empty() || text == Fields::textOf(fromText);
            // In order, the checks are: the fields agree, the text is whole, n never goes back, n
            // is at least the count seen before the pin, the count never goes back, and the later
            // text is no older than the pin or the previous text.
            if (!whole || !textWhole || n < lastSeen || n < static_cast<std::int64_t>(count) ||
                count < lastCount || fromText < n || fromText < lastText) {
                failure = "torn or stale snapshot at " + std::to_string(n) + " after " +
                          std::to_string(lastSeen) + ", count " + std::to_string(count) +
                          ", text " + text;
                return;
            }
            lastSeen = n;
            lastCount = count;
            lastText = fromText;
            // reads counts good snapshots. The main thread waits on it before committing and
            // checks it at the end.
            reads.fetch_add(1, std::memory_order_relaxed);
        }
    };

    constexpr int kReaders = 3;
    std::array<std::atomic<std::uint64_t>, kReaders> reads{};
    std::array<std::string, kReaders> failures;
    std::vector<std::thread> threads;
    for (int i = 0; i < kReaders; ++i)
        threads.emplace_back(reader, std::ref(reads[i]), std::ref(failures[i]));
    // Every reader is running before the commits start, so none can miss them all.
    EXPECT_TRUE(testing::waitUntil(
        [&] {
            for (const auto& r : reads)
                if (r.load() == 0) return false;
            return true;
        },
        std::chrono::seconds(10)));

    // Each iteration opens a fresh sentinel, fills every field with n and commits at time n, so
    // commit n leaves commitCount at n.
    for (std::int64_t n = 1; n <= kCommits; ++n) {
        WriteSentinel<Array> sentinel(block);
        f.write(sentinel, n);
        sentinel.commit(at(n));
    }
    // This release store pairs with the readers' acquire load of done.
    done.store(true, std::memory_order_release);
    for (auto& t : threads) t.join();

    for (int i = 0; i < kReaders; ++i) {
        EXPECT_EQ(failures[i], "") << "reader " << i;
        EXPECT_GT(reads[i].load(), 0u) << "reader " << i;
    }
    EXPECT_EQ(state->commitCount(), static_cast<std::uint64_t>(kCommits));
    EXPECT_EQ(state->commitTime(), at(kCommits));
    // However the readers held their pins, the block took at most BlockState::kMaxBuffers
    // allocations from the resource.
    EXPECT_LE(resource.allocations(), BlockState::kMaxBuffers);
}

TEST(MemoryBlockTest, SteadyCommitsAllocateNothingAfterWarmUp) {
    const Fields f;
    MemoryResource resource;
    {
        MemoryBlock<Array> block(f.layout, resource);
        const auto commit = [&](std::int64_t n) {
            WriteSentinel<Array> sentinel(block);
            f.write(sentinel, n);
            sentinel.commit(at(n));
        };
        commit(1);
        const auto allocations = resource.allocations();
        const auto bytes = resource.bytesInUse();
        EXPECT_EQ(allocations, 1u); // the initial snapshot and one to edit, made together
        // The 998 later commits must reuse the buffers already made, so neither the allocation
        // count nor the bytes in use change.
        for (std::int64_t n = 2; n < 1000; ++n) commit(n);
        EXPECT_EQ(resource.allocations(), allocations);
        EXPECT_EQ(resource.bytesInUse(), bytes);
    }
    // Destroying the block returns every byte it took from the resource.
    EXPECT_EQ(resource.bytesInUse(), 0u);
}

// A state kept in its owner's object, as value holders keep theirs: a plain record of equal
// numbers, so the one-copy commit path runs against readers.
TEST(MemoryBlockTest, OwnerStorageHoldsTheFirstTwoBuffersAndReadersSeeWholeCommits) {
    constexpr std::size_t kValues = 8;
    Array layout;
    const auto values =
        layout.appendElement(sizeof(std::int64_t), alignof(std::int64_t), {}, kValues);
    // The layout holds only int64 elements, so it reports itself as plain.
    ASSERT_TRUE(layout.plain());
    MemoryResource resource;
    // Two buffers of eight int64s come to 2 × 8 × 8 = 128 bytes, which is what storageSize must
    // report for this layout.
    alignas(std::max_align_t) std::byte storage[2 * kValues * sizeof(std::int64_t)];
    ASSERT_EQ(BlockState::storageSize(layout), sizeof(storage));
    {
        // The state takes its first two buffers from storage, so the resource sees no allocation
        // yet; this scope ends before storage goes away.
        BlockState state(layout, resource, storage);
        EXPECT_EQ(resource.allocations(), 0u);
        constexpr std::int64_t kCommits = 20000;
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> reads{0};
        std::string failure;
        std::thread reader([&] {
            std::int64_t last = 0;
            while (!done.load(std::memory_order_acquire)) {
                const std::uint64_t count = state.commitCount();
                const auto pin = state.pin();
                const auto* p = reinterpret_cast<const std::int64_t*>(pin.data() + values.offset);
                // Any element that differs from the first means the reader saw parts of two
                // commits.
                for (std::size_t i = 1; i < kValues; ++i)
                    if (p[i] != p[0]) failure = "torn snapshot at " + std::to_string(p[0]);
                // The count was read before the pin, so a value below it means a stale buffer.
                if (p[0] < last || p[0] < static_cast<std::int64_t>(count))
                    failure = "stale snapshot " + std::to_string(p[0]);
                if (!failure.empty()) return;
                last = p[0];
                reads.fetch_add(1, std::memory_order_relaxed);
            }
        });
        // The writer waits until the reader has pinned at least once, so the commits overlap real
        // reads.
        EXPECT_TRUE(testing::waitUntil([&] { return reads.load() > 0; }, std::chrono::seconds(10)));
        for (std::int64_t n = 1; n <= kCommits; ++n) {
            WriteSentinel<Array> sentinel(state);
            for (std::size_t i = 0; i < kValues; ++i) sentinel.at<std::int64_t>(values, i) = n;
            sentinel.commit(at(n));
        }
        done.store(true, std::memory_order_release);
        reader.join();
        EXPECT_EQ(failure, "");
        EXPECT_EQ(state.commitCount(), static_cast<std::uint64_t>(kCommits));

        // Held by a reader, both own buffers are taken: the next edit gets one from the resource.
        const auto pin = state.pin();
        // The pinned buffer cannot be edited, so these two bare commits need one buffer beyond
        // storage between them. The pinned data must still read kCommits afterwards.
        WriteSentinel<Array>(state).commit(at(kCommits + 1));
        WriteSentinel<Array>(state).commit(at(kCommits + 2));
        EXPECT_EQ(resource.allocations(), 1u);
        EXPECT_EQ(reinterpret_cast<const std::int64_t*>(pin.data() + values.offset)[0], kCommits);
    }
    // Every buffer goes back to the resource once the state and the pin are gone, including the
    // one allocated while pinned.
    EXPECT_EQ(resource.bytesInUse(), 0u);
}

TEST(MemoryBlockTest, PinnedSnapshotIsNeverReused) {
    const Fields f;
    MemoryResource resource;
    MemoryBlock<Array> block(f.layout, resource);
    {
        WriteSentinel<Array> sentinel(block);
        f.write(sentinel, 1);
        sentinel.commit(at(1));
    }
    // The pin holds the snapshot of commit 1 through 48 later commits. Its string and its last
    // value element must still read as commit 1.
    const auto pin = block.state()->pin();
    for (std::int64_t n = 2; n < 50; ++n) {
        WriteSentinel<Array> sentinel(block);
        f.write(sentinel, n);
        sentinel.commit(at(n));
    }
    EXPECT_EQ(*reinterpret_cast<const std::string*>(pin.data() + f.text.offset), Fields::textOf(1));
    // Index 15 is the last of the kValues elements.
    EXPECT_EQ(reinterpret_cast<const std::int64_t*>(pin.data() + f.values.offset)[15], 1);
}

TEST(MemoryBlockTest, StartsWithTheLayoutsInitialValues) {
    const Fields f;
    // memoryResources::data() is a shared resource; every call returns the same object, as checked
    // at the end.
    MemoryBlock<Array> block(f.layout, memoryResources::data());
    const auto pin = block.state()->pin();
    EXPECT_EQ(*reinterpret_cast<const std::int64_t*>(pin.data() + f.a.offset), 0);
    EXPECT_EQ(*reinterpret_cast<const std::string*>(pin.data() + f.text.offset), "");
    EXPECT_EQ(block.state()->commitCount(), 0u);
    // A default-constructed MemoryBlock converts to false.
    EXPECT_FALSE(MemoryBlock<Array>());
    EXPECT_EQ(&memoryResources::data(), &memoryResources::data());
}

TEST(MemoryBlockTest, SentinelEditsACopyAndDropsItWithoutCommit) {
    const Fields f;
    MemoryBlock<Array> block(f.layout, memoryResources::data());
    {
        WriteSentinel<Array> sentinel(block);
        f.write(sentinel, 5);
        // oldAt reads the committed snapshot, still the initial 0, while at reads the edit.
        EXPECT_EQ(sentinel.oldAt<std::int64_t>(f.a), 0);
        sentinel.commit(at(5));
        sentinel.commit(at(6)); // a second commit changes nothing
    }
    EXPECT_EQ(block.state()->commitCount(), 1u);
    {
        WriteSentinel<Array> sentinel(block);
        // The edit starts from the committed snapshot.
        EXPECT_EQ(sentinel.at<std::int64_t>(f.a), 5);
        EXPECT_EQ(sentinel.oldAt<std::string>(f.text), Fields::textOf(5));
        // This sentinel is dropped without a commit, so its edit is discarded and the count stays
        // at 1.
        f.write(sentinel, 9);
    }
    const auto handle = data::ReadHandle::overBlock<std::int64_t>(block.state(), f.a.offset);
    std::int64_t a = 0;
    ASSERT_TRUE(handle.read(a));
    EXPECT_EQ(a, 5);
    EXPECT_EQ(block.state()->commitCount(), 1u);
    // The handle also reports the commit time of the snapshot it read, here that of commit 5.
    EXPECT_EQ(handle.commitTime(), at(5));
    WriteSentinel<Array> next(block);
    EXPECT_EQ(next.at<std::string>(f.text), Fields::textOf(5)); // not the dropped edit
}

TEST(MemoryBlockTest, CommitRaisesEventsAfterTheDataIsVisible) {
    const Fields f;
    MemoryBlock<Array> block(f.layout, memoryResources::data());
    const auto handle = data::ReadHandle::overBlock<std::int64_t>(block.state(), f.a.offset);
    process::Event first, second;
    std::vector<std::pair<std::int64_t, TimePoint>> seen;
    // Each subscriber reads a through the handle when raised, so the recorded value shows what a
    // reader sees at event time.
    const auto record = [&](const process::Event&, TimePoint time) {
        std::int64_t a = -1;
        handle.read(a);
        seen.emplace_back(a, time);
    };
    auto s1 = first.subscribe(record);
    auto s2 = second.subscribe(record);

    {
        WriteSentinel<Array> sentinel(block);
        f.write(sentinel, 3);
        // The null entry in the list is skipped; only first and second are raised.
        process::Event* const events[] = {&first, nullptr, &second};
        sentinel.commit(at(30), events);
    }
    {
        WriteSentinel<Array> sentinel(block);
        f.write(sentinel, 4);
        sentinel.commit(at(40)); // no events
    }
    // Both records carry the value 3 and the time 30 of the commit that raised them, and the
    // eventless commit adds none.
    const std::vector<std::pair<std::int64_t, TimePoint>> expected{{3, at(30)}, {3, at(30)}};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(first.raiseCount(), 1u);
    EXPECT_EQ(second.raiseCount(), 1u);
}

} // namespace
} // namespace corvane::memory
