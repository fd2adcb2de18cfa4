// A tiny skill for testing corvane-host without an OPC UA server: skill "Fake" with a "Device"
// (a connection-like element: status attributes, connected/disconnected events, a reconnect
// task, and a count of finished writes with the status of the last) and its "Point" children
// (data points that take writes and echo them as changes). A device with "writeDelayMs" answers
// writes that late, in order, from a thread of its own, the way a connection's server does, and
// drops those still waiting when it is cleaned up; one with "answersWrites": false never
// answers. Built as a loadable plug-in for the command-line tests, and linked into the unit tests.

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "corvane/config/Context.h"
#include "corvane/config/Errors.h"
#include "corvane/memory/MemoryBlock.h"
#include "corvane/model/Attribute.h"
#include "corvane/skill/Skill.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::testing::fake {
namespace {

using utils::core::Uuid;
using Access = model::Attribute::Access;
namespace decoder = utils::json::decoder;

constexpr std::uint32_t kGood = 0;
constexpr std::uint32_t kBad = 0x80000000;
constexpr std::uint32_t kBadConnectionRejected = 0x80AC0000;
constexpr std::uint32_t kBadSessionClosed = 0x80260000;

// The statuses a point can be told to refuse writes with ("refuseWith").
constexpr std::pair<std::string_view, std::uint32_t> kRefusals[] = {
    {"BadNotWritable", 0x803B0000}, {"BadTypeMismatch", 0x80740000}, {"BadOutOfRange", 0x803C0000}};

// Attributes the elements list next to the model's own, each with a fixed UUID, read-only access
// and a data type; the last argument is 0 for the five the Device lists and 1 for the three only
// the Point lists.
const model::Attribute kConnectionStatus{Uuid::parse("0f0e0000-0000-4000-8000-000000000001"),
                                         "connectionStatus", Access::kReadOnly,
                                         &data::DataType::kInteger, 0};
const model::Attribute kConnectionStatusMessage{Uuid::parse("0f0e0000-0000-4000-8000-000000000002"),
                                                "connectionStatusMessage", Access::kReadOnly,
                                                &data::DataType::kString, 0};
const model::Attribute kEndpointUrl{Uuid::parse("0f0e0000-0000-4000-8000-000000000003"),
                                    "endpointUrl", Access::kReadOnly, &data::DataType::kString, 0};
const model::Attribute kValueStatus{Uuid::parse("0f0e0000-0000-4000-8000-000000000004"),
                                    "valueStatus", Access::kReadOnly, &data::DataType::kInteger, 1};
const model::Attribute kValueStatusMessage{Uuid::parse("0f0e0000-0000-4000-8000-000000000005"),
                                           "valueStatusMessage", Access::kReadOnly,
                                           &data::DataType::kString, 1};
const model::Attribute kServerTime{Uuid::parse("0f0e0000-0000-4000-8000-000000000006"),
                                   "serverTime", Access::kReadOnly, &data::DataType::kTimeStamp, 1};
// Both are written only by Device::finished, once for each write that is answered or dropped at
// cleanup.
const model::Attribute kWritesCompleted{Uuid::parse("0f0e0000-0000-4000-8000-000000000007"),
                                        "writesCompleted", Access::kReadOnly,
                                        &data::DataType::kInteger, 0};
const model::Attribute kLastWriteStatus{Uuid::parse("0f0e0000-0000-4000-8000-000000000008"),
                                        "lastWriteStatus", Access::kReadOnly,
                                        &data::DataType::kInteger, 0};

// Category of the codes Point::store returns when a write never reaches the device: 8 when the
// point refuses writes, 9 when its device is gone; every code gives the same message.
class FakeErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "Fake.test"; }
    std::string message(int) const override { return "refused by the fake device"; }
};
const FakeErrorCategory kFakeErrors;

// Only two codes get their own name; for example statusName(kBadSessionClosed) and
// statusName(kBad) both give "Bad".
std::string statusName(std::uint32_t code) {
    return code == kGood                    ? "Good"
           : code == kBadConnectionRejected ? "BadConnectionRejected"
                                            : "Bad";
}

// name_ is a string_view, so the text passed in must outlive the class; the two instances below
// pass literals.
struct NamedClass final : skill::Element::Class {
    NamedClass(std::string_view n, const char* uuid) : name_(n), uuid_(Uuid::parse(uuid)) {}
    std::string_view name() const override { return name_; }
    Uuid uuid() const override { return uuid_; }
    std::string_view description() const override {
        return name_ == "Device" ? "fake device" : "fake point";
    }
    std::string_view name_;
    Uuid uuid_;
};
// createElement and createChildElement compare addresses with these two objects, so another class
// with the same name is not recognised.
const NamedClass kDeviceClass("Device", "0f0e0000-0000-4000-8000-0000000000d1");
const NamedClass kPointClass("Point", "0f0e0000-0000-4000-8000-0000000000d2");

class Device;

// The state and value of a point, as fields of one memory block.
class Point : public skill::DataPoint, public skill::EnableSharedFromThis<Point> {
public:
    // The device is held weakly, so a point never keeps its device alive; store answers with code
    // 9 once it is gone.
    explicit Point(std::weak_ptr<Device> device) : device_(std::move(device)) {}

    // Stops at the first attribute for which visit returns true and reports true; the value's
    // access and type are those load gave valueAttribute_.
    bool forEachAttribute(const model::ForEachAttributeFunction& visit) override {
        for (const model::Attribute* a : std::initializer_list<const model::Attribute*>{
                 &valueAttribute_, &model::Attribute::kQuality, &model::Attribute::kUpdateTime,
                 &kValueStatus, &kValueStatusMessage, &kServerTime, &model::Attribute::kSourceTime})
            if (visit(*a)) return true;
        return false;
    }
    bool forEachEvent(const model::ForEachEventFunction& visit) override {
        // The aliasing shared_ptr shares ownership of the point, so the point lives as long as
        // anyone holds its changed event.
        return visit(process::Event::kChanged,
                     std::shared_ptr<process::Event>(shared_from_this(), &changed_));
    }
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& a) override {
        // Until realize builds the block, every attribute, even one the point does not list, reads
        // as not available.
        if (!block_) return data::ReadHandle(data::ReadHandle::Error::kNotAvailable);
        const auto& state = block_.state();
        if (a == valueAttribute_)
            return withType<data::ReadHandle>([&](auto tag) {
                return data::ReadHandle::overBlock<decltype(tag)>(state, value_.offset);
            });
        if (a == model::Attribute::kQuality)
            return data::ReadHandle::overBlock<data::Quality>(state, quality_.offset);
        // Update, source and server time all read the one time field, which only take sets.
        if (a == model::Attribute::kUpdateTime)
            return data::ReadHandle::overBlock<data::TimePoint>(state, time_.offset);
        if (a == model::Attribute::kSourceTime)
            return data::ReadHandle::overBlock<data::TimePoint>(state, time_.offset);
        if (a == kServerTime)
            return data::ReadHandle::overBlock<data::TimePoint>(state, time_.offset);
        if (a == kValueStatus)
            return data::ReadHandle::overBlock<std::uint32_t>(state, status_.offset);
        if (a == kValueStatusMessage)
            return data::ReadHandle::overBlock<std::string>(state, message_.offset);
        return std::nullopt;
    }
    std::optional<data::WriteHandle> makeWriteHandle(const model::Attribute& a) override {
        // Only the value of a writable point gets a write handle; the dispatcher gets the point as
        // a weak pointer and as this, with store<T> as callback, T being the type withType picks
        // (Int32 gives std::int32_t).
        if (!(a == valueAttribute_) || !writable_) return std::nullopt;
        return withType<data::WriteHandle>([this](auto tag) {
            using T = decltype(tag);
            using Dispatcher = data::WriteHandle::ObjectCallbackDispatcher<T, Point>;
            return data::WriteHandle(std::make_shared<Dispatcher>(
                std::weak_ptr<void>(weak_from_this()), this, &Point::store<T>));
        });
    }
    void load(decoder::Object& config, config::Context&) override {
        // Any other key fails the load; the value attribute is built only after the loop, so
        // "writable" may come in any order.
        for (auto& member : config) {
            if (member.name.text == "dataType")
                keyword_ = member.value.asString();
            else if (member.name.text == "writable")
                writable_ = member.value.asBool();
            else if (member.name.text == "refuse")
                refuse_ = member.value.asBool();
            else if (member.name.text == "refuseWith")
                refuseWith_ = refusal(member.value);
            else
                config::throwUnknownParameterError(member.name);
        }
        // keyword_ starts empty, so a point without "dataType" fails here as well as one with an
        // unknown name.
        if (!known(keyword_))
            decoder::throwAt(config.location(), std::runtime_error("fake point needs a dataType"));
        valueAttribute_ = model::Attribute::kValue.with(
            writable_ ? Access::kReadWrite : Access::kReadOnly, dataType());
    }
    void realize() override {
        // Field order is quality, status, message, time, value; message and value get ElementOps
        // because they may hold std::string, the rest are plain.
        quality_ = layout_.appendElement(sizeof(data::Quality), alignof(data::Quality));
        status_ = layout_.appendElement(sizeof(std::uint32_t), alignof(std::uint32_t));
        message_ = layout_.appendElement(sizeof(std::string), alignof(std::string),
                                         memory::ElementOps::of<std::string>());
        time_ = layout_.appendElement(sizeof(data::TimePoint), alignof(data::TimePoint));
        value_ = withType<memory::Array::Handle>([this](auto tag) {
            using T = decltype(tag);
            return layout_.appendElement(sizeof(T), alignof(T), memory::ElementOps::of<T>());
        });
        // The block exists only from here on, so setStatus and take must not run before realize.
        block_ = memory::MemoryBlock<memory::Array>(layout_, memory::memoryResources::data());
        // A new point starts Bad, with quality bad, and raises no change.
        setStatus(kBad, false);
    }
    utils::core::Flags<io::Direction> directions() const override {
        using Directions = utils::core::Flags<io::Direction>;
        return writable_ ? Directions(io::Direction::kRead) | io::Direction::kWrite
                         : Directions(io::Direction::kRead);
    }

    // Marks the point with a status, keeping its value; a change event only when asked.
    void setStatus(std::uint32_t code, bool raise) {
        // take may commit to the same block from the device's answering thread while toggle runs
        // this, so both take writeMutex_.
        std::lock_guard lock(writeMutex_);
        memory::WriteSentinel<memory::Array> s(block_);
        s.at<std::uint32_t>(status_) = code;
        s.at<std::string>(message_) = statusName(code);
        s.at<data::Quality>(quality_) = code == kGood ? data::Quality::kGood : data::Quality::kBad;
        // With raise, the commit also raises changed; value and time fields keep what they held.
        process::Event* events[] = {&changed_};
        if (raise)
            s.commit(data::now(), events);
        else
            s.commit(data::now());
    }

    // Hands a written value to the device, which takes it (or refuses it) when it answers.
    template <class T>
    std::error_code store(const T& value);

    // Commits a value as if the device had taken it.
    template <class T>
    void take(const T& value) {
        // For example a written 42 on an Int32 point lands here as s.at<std::int32_t>(value_) = 42
        // with status Good.
        std::lock_guard lock(writeMutex_);
        memory::WriteSentinel<memory::Array> s(block_);
        s.at<T>(value_) = value;
        s.at<std::uint32_t>(status_) = kGood;
        s.at<std::string>(message_) = "Good";
        s.at<data::Quality>(quality_) = data::Quality::kGood;
        // One timestamp serves both the time field and the commit, so the commit's time matches
        // what update, source and server time read.
        const auto now = data::now();
        s.at<data::TimePoint>(time_) = now;
        process::Event* events[] = {&changed_};
        s.commit(now, events);
    }

private:
    // Maps a "refuseWith" name to its code; any other text is an error at the value's location.
    static std::uint32_t refusal(const decoder::Value& value) {
        for (const auto& [name, code] : kRefusals)
            if (value.asString() == name) return code;
        decoder::throwAt(value.location(), std::runtime_error("unknown refusal"));
    }
    static bool known(const std::string& k) {
        // The six names "dataType" accepts; withType and dataType treat any other text as String,
        // which this check keeps from happening.
        for (const char* name : {"Int32", "Byte", "Double", "Bool", "String", "TimeStamp"})
            if (k == name) return true;
        return false;
    }
    // Calls f with a value of the point's type.
    template <class R, class F>
    R withType(F f) const {
        // Byte is carried as std::uint8_t, yet dataType reports it as an integer like Int32.
        if (keyword_ == "Int32") return f(std::int32_t{});
        if (keyword_ == "Byte") return f(std::uint8_t{});
        if (keyword_ == "Double") return f(double{});
        if (keyword_ == "Bool") return f(bool{});
        if (keyword_ == "TimeStamp") return f(data::TimePoint{});
        return f(std::string{});
    }

    std::weak_ptr<Device> device_;
    std::string keyword_;
    bool writable_ = false;
    // refuse_ stops a write in store before the device sees it, so it is not counted as a finished
    // write.
    bool refuse_ = false;
    // Passed on as the write's status: kGood lets the device take the value; any refusal code
    // skips take but still counts the write, with that code as lastWriteStatus.
    std::uint32_t refuseWith_ = kGood;
    model::Attribute valueAttribute_;
    memory::Array layout_;
    memory::Array::Handle quality_, status_, message_, time_, value_;
    memory::MemoryBlock<memory::Array> block_;
    process::Event changed_{io::Direction::kRead};
    // The device has its own blockMutex_ for its block; the two locks guard different blocks.
    std::mutex writeMutex_; // the block takes one writer at a time

    const data::DataType& dataType() const override {
        if (keyword_ == "Int32" || keyword_ == "Byte") return data::DataType::kInteger;
        if (keyword_ == "Double") return data::DataType::kFloatingPoint;
        if (keyword_ == "Bool") return data::DataType::kBoolean;
        if (keyword_ == "TimeStamp") return data::DataType::kTimeStamp;
        return data::DataType::kString;
    }
};

class Device : public skill::Element, public skill::EnableSharedFromThis<Device> {
public:
    // Joins the answering thread, so answer never runs on a destroyed device even when cleanup was
    // not called.
    ~Device() override { stopAnswering(); }

    std::shared_ptr<skill::Element> createChildElement(const skill::Element::Class& c,
                                                       skill::ElementFactory&) override;

    bool forEachAttribute(const model::ForEachAttributeFunction& visit) override {
        for (const auto* a :
             {&kConnectionStatus, &kConnectionStatusMessage, &kEndpointUrl,
              &model::Attribute::kDeviceState, &kWritesCompleted, &kLastWriteStatus})
            if (visit(*a)) return true;
        return false;
    }
    bool forEachEvent(const model::ForEachEventFunction& visit) override {
        // Visits connected and then disconnected, stopping after the first true; each pointer
        // keeps the device alive.
        return visit(process::Event::kConnected,
                     std::shared_ptr<process::Event>(shared_from_this(), &connected_)) ||
               visit(process::Event::kDisconnected,
                     std::shared_ptr<process::Event>(shared_from_this(), &disconnected_));
    }
    bool forEachTask(const model::ForEachTaskFunction& visit) override {
        return visit(process::Task::kReconnect,
                     std::shared_ptr<process::Task>(shared_from_this(), &reconnect_));
    }
    std::optional<data::ReadHandle> makeReadHandle(const model::Attribute& a) override {
        // The endpoint URL is a constant from load, so it reads even before realize builds the
        // block.
        if (a == kEndpointUrl)
            return data::ReadHandle::overConstant<std::string>(
                std::shared_ptr<const std::string>(shared_from_this(), &endpointUrl_));
        if (!block_) return data::ReadHandle(data::ReadHandle::Error::kNotAvailable);
        if (a == kConnectionStatus)
            return data::ReadHandle::overBlock<std::uint32_t>(block_.state(), status_.offset);
        if (a == kConnectionStatusMessage)
            return data::ReadHandle::overBlock<std::string>(block_.state(), message_.offset);
        if (a == model::Attribute::kDeviceState)
            return data::ReadHandle::overBlock<bool>(block_.state(), state_.offset);
        if (a == kWritesCompleted)
            return data::ReadHandle::overBlock<std::uint32_t>(block_.state(), completed_.offset);
        if (a == kLastWriteStatus)
            return data::ReadHandle::overBlock<std::uint32_t>(block_.state(), lastStatus_.offset);
        return std::nullopt;
    }
    skill::ElementCategory category() const override { return skill::ElementCategory::kDevice; }
    void load(decoder::Object& config, config::Context&) override {
        // Any other key fails the load; a number that does not fit in an int makes std::stoi throw
        // std::out_of_range.
        for (auto& member : config) {
            if (member.name.text == "endpointUrl")
                endpointUrl_ = member.value.asString();
            else if (member.name.text == "online")
                online_ = member.value.asBool();
            else if (member.name.text == "stopAfterConnects")
                stopAfterConnects_ = std::stoi(std::string(member.value.parseNumberString()));
            else if (member.name.text == "writeDelayMs")
                writeDelay_ = std::chrono::milliseconds(
                    std::stoi(std::string(member.value.parseNumberString())));
            else if (member.name.text == "answersWrites")
                answersWrites_ = member.value.asBool();
            else
                config::throwUnknownParameterError(member.name);
        }
        // endpointUrl_ starts empty, so a device without "endpointUrl" fails the load.
        if (endpointUrl_.empty())
            decoder::throwAt(config.location(),
                             std::runtime_error("fake device missing endpointUrl"));
    }
    void realize() override {
        status_ = layout_.appendElement(sizeof(std::uint32_t), alignof(std::uint32_t));
        message_ = layout_.appendElement(sizeof(std::string), alignof(std::string),
                                         memory::ElementOps::of<std::string>());
        state_ = layout_.appendElement(sizeof(bool), alignof(bool));
        completed_ = layout_.appendElement(sizeof(std::uint32_t), alignof(std::uint32_t));
        lastStatus_ = layout_.appendElement(sizeof(std::uint32_t), alignof(std::uint32_t));
        block_ = memory::MemoryBlock<memory::Array>(layout_, memory::memoryResources::data());
        // Starts disconnected: status Bad, state false, counts zero.
        publish(kBad, false);
    }
    void prepare() override {
        // The answering thread runs from prepare on, before the first connect, and only for a
        // device that answers late.
        if (answersLate()) answerer_ = std::thread([this] { answer(); });
        // An offline device publishes the refusal and raises nothing, so both raise counts stay
        // equal and its first reconnect connects it.
        if (online_)
            toggle(); // the first attempt
        else
            publish(kBadConnectionRejected, false);
    }
    void cleanup() override {
        // Writes still waiting for an answer are dropped, as a closed session drops them.
        stopAnswering();
        {
            std::lock_guard lock(answerMutex_);
            // Each dropped write counts as finished without its take running; for example three
            // waiting writes add three to writesCompleted and leave lastWriteStatus
            // kBadSessionClosed.
            for (std::size_t i = 0; i < waiting_.size(); ++i) finished(kBadSessionClosed);
            waiting_.clear();
        }
        // More connected than disconnected raises means the device is up, so toggle takes it down
        // and raises disconnected.
        if (connected_.raiseCount() > disconnected_.raiseCount()) toggle();
    }

    // A write to one of the points: `take` commits its value once the device took it; a point
    // that refuses writes passes its refusal as `status`. Answered at once without a delay.
    void queueWrite(std::function<void()> take, std::uint32_t status) {
        // Without a delay the write is answered on the caller's thread before queueWrite returns.
        if (!answersLate()) {
            answerWith(take, status);
            return;
        }
        {
            std::lock_guard lock(answerMutex_);
            // Due times are the queuing time plus a fixed delay, so they rise in queue order; with
            // 200 ms, writes queued at t and t+50 ms are answered at t+200 ms and t+250 ms.
            waiting_.push_back(
                {std::move(take), status, std::chrono::steady_clock::now() + writeDelay_});
        }
        // Wakes the answering thread so it looks again at the front of the queue.
        answerWake_.notify_all();
        // Tells a test that the write is on its way, which nothing else shows until its answer.
        std::fprintf(stderr, "%s holds a write\n", endpointUrl_.c_str());
    }

    // The reconnect task connects a device that is offline and, to let tests see a loss,
    // drops the connection of one that is online.
    void toggle() {
        // Two toggles at once must not decide from the same counts, so the whole step runs under
        // one lock.
        std::lock_guard lock(toggleMutex_);
        // Equal counts mean down: the first toggle, with both at zero, connects.
        const bool connect = connected_.raiseCount() == disconnected_.raiseCount();
        publish(connect ? kGood : kBad, connect);
        // Points already destroyed are skipped; each living one gets the same status as the device
        // and a change event only on connect.
        for (const auto& weak : points_)
            if (auto point = weak.lock()) point->setStatus(connect ? kGood : kBad, connect);
        (connect ? connected_ : disconnected_).raise(data::now());
        // Counts connects only; with "stopAfterConnects" 2 the second connect makes the process
        // send itself SIGTERM.
        if (connect && ++connects_ == stopAfterConnects_) ::kill(::getpid(), SIGTERM);
    }

private:
    struct Waiting {
        std::function<void()> take;
        std::uint32_t status;
        std::chrono::steady_clock::time_point due;
    };

    // Fixed from the load on, so any thread may ask.
    bool answersLate() const noexcept { return writeDelay_.count() > 0 || !answersWrites_; }

    // A refused write keeps the point's old value but still counts as finished, with its refusal
    // as status.
    void answerWith(const std::function<void()>& take, std::uint32_t status) {
        if (status == kGood) take();
        finished(status);
    }

    // The device's answering thread: each write in turn, once it is due.
    void answer() noexcept {
        // The lock is held except while a write is answered, and each wait wakes under it again.
        std::unique_lock lock(answerMutex_);
        while (!stopAnswering_) {
            // A device that never answers keeps its writes waiting here until cleanup drops them.
            if (waiting_.empty() || !answersWrites_) {
                answerWake_.wait(lock);
                continue;
            }
            // Waking early, from a new write or spuriously, only loops back to check the front
            // again.
            if (std::chrono::steady_clock::now() < waiting_.front().due) {
                answerWake_.wait_until(lock, waiting_.front().due);
                continue;
            }
            // The write leaves the queue before the lock is dropped, so cleanup cannot drop it as
            // well.
            Waiting write = std::move(waiting_.front());
            waiting_.pop_front();
            // Answering without answerMutex_ lets queueWrite go on queueing and keeps the point's
            // writeMutex_ from being taken under it.
            lock.unlock();
            try {
                answerWith(write.take, write.status);
            } catch (...) {
                // Only allocation can fail here; the write then stays unanswered.
            }
            lock.lock();
        }
    }

    void stopAnswering() {
        {
            // The flag is set under the lock so answer cannot test it just before it waits and
            // then miss the wake.
            std::lock_guard lock(answerMutex_);
            stopAnswering_ = true;
        }
        answerWake_.notify_all();
        // A second call, from the destructor after cleanup, finds the thread already joined.
        if (answerer_.joinable()) answerer_.join();
    }

    // One more write finished, with its status.
    void finished(std::uint32_t status) {
        // blockMutex_ keeps this apart from publish, which toggle may run on another thread.
        std::lock_guard lock(blockMutex_);
        memory::WriteSentinel<memory::Array> s(block_);
        ++s.at<std::uint32_t>(completed_);
        s.at<std::uint32_t>(lastStatus_) = status;
        s.commit(data::now());
    }

    // The task's only work is toggle; it holds the device by reference and is itself a member of
    // it.
    struct Reconnect final : process::Task {
        explicit Reconnect(Device& d) : device(d) {}
        void operational() override { device.toggle(); }
        Device& device;
    };

    void publish(std::uint32_t code, bool up) {
        // Only status, message and state change; the write counts keep their values.
        std::lock_guard lock(blockMutex_);
        memory::WriteSentinel<memory::Array> s(block_);
        s.at<std::uint32_t>(status_) = code;
        s.at<std::string>(message_) = statusName(code);
        s.at<bool>(state_) = up;
        s.commit(data::now());
    }

    std::string endpointUrl_;
    bool online_ = true;
    // Zero never stops the process, since connects_ is at least 1 after its first increment.
    int stopAfterConnects_ = 0;
    int connects_ = 0;
    memory::Array layout_;
    memory::Array::Handle status_, message_, state_, completed_, lastStatus_;
    memory::MemoryBlock<memory::Array> block_;
    std::mutex blockMutex_; // the block takes one writer at a time
    // A delay above zero, or answersWrites_ false, sends writes through the queue and the
    // answering thread.
    std::chrono::milliseconds writeDelay_{0};
    bool answersWrites_ = true;
    std::mutex answerMutex_;
    std::condition_variable answerWake_;
    std::deque<Waiting> waiting_;
    // Guarded by answerMutex_; once true the answering thread ends.
    bool stopAnswering_ = false;
    std::thread answerer_;
    process::Event connected_;
    process::Event disconnected_;
    // Declared after the fields it uses, and it refers to the device through *this.
    Reconnect reconnect_{*this};
    std::mutex toggleMutex_;
    // Filled by createChildElement; held weakly so a device never keeps its points alive.
    std::vector<std::weak_ptr<Point>> points_;
};

std::shared_ptr<skill::Element> Device::createChildElement(const skill::Element::Class& c,
                                                           skill::ElementFactory& factory) {
    // A device has only Point children; any other class gets nullptr.
    if (&c != &kPointClass) return nullptr;
    auto point = factory.make<Point>(weak_from_this());
    points_.push_back(point);
    return point;
}

template <class T>
std::error_code Point::store(const T& value) {
    // A refusing point answers at once, without reaching the device and without a count.
    if (refuse_) return {8, kFakeErrors};
    const auto device = device_.lock();
    if (!device) return {9, kFakeErrors};
    // Success here means only that the device has the write; a refusal by refuseWith_ shows later,
    // in lastWriteStatus alone.
    device->queueWrite(
        [point = weak_from_this(), value] {
            if (const auto p = point.lock()) p->take(value);
        },
        refuseWith_);
    return {};
}

class FakeSkill final : public skill::Skill {
public:
    std::shared_ptr<skill::Element> createElement(const skill::Element::Class& c,
                                                  skill::ElementFactory& factory) override {
        // Devices are the only top-level elements; points come from Device::createChildElement.
        if (&c != &kDeviceClass) return nullptr;
        return factory.make<Device>();
    }
};

class FakeSkillClass final : public skill::Skill::Class {
public:
    std::string_view name() const override { return "Fake"; }
    Uuid uuid() const override { return Uuid::parse("0f0e0000-0000-4000-8000-0000000000aa"); }
    void
    forEachElementClass(const std::function<void(const skill::Element::Class&)>& f) const override {
        // Lists Device before Point.
        f(kDeviceClass);
        f(kPointClass);
    }
    std::unique_ptr<skill::Skill> createSkill() const override {
        return std::make_unique<FakeSkill>();
    }
};

} // namespace

// The one object outside the anonymous namespace, so its name alone has external linkage.
const FakeSkillClass kFakeSkillClass;

} // namespace corvane::testing::fake
