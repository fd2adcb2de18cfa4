// corvane-host: loads plug-ins, builds a model from a file, runs its lifecycle and shows what
// happens. Run it with --help for the whole story.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <variant>

#include <fmt/format.h>
#include <unistd.h>

#include "browse/Browse.h"
#include "CertificateCommand.h"
#include "Diagnostics.h"
#include "EventQueue.h"
#include "Listing.h"
#include "Options.h"
#include "Output.h"
#include "PluginFacts.h"
#include "PluginLoader.h"
#include "Prompt.h"
#include "Scheduler.h"
#include "Signals.h"
#include "StderrCapture.h"
#include "Watcher.h"
#include "WriteFates.h"
#include "Writes.h"
#include "corvane/host/Model.h"

namespace corvane::host {
namespace {

// What to check for a connection that did not come up, by the status it ended with.
std::string connectionHint(std::string_view status) {
    using namespace opcUaPlugin::config;
    if (status == "BadIdentityTokenRejected")
        return fmt::format("the server takes no login of this kind on the endpoint chosen: check "
                           "\"{}\" and \"{}\", or \"{}\", and \"{}\" and \"{}\"",
                           kUserName, kPassword, kUserAuthenticationSecurityPolicy, kSecurityMode,
                           kSecurityPolicy);
    if (status == "BadUserAccessDenied") return "check the user name and password";
    if (status.starts_with("BadCertificate") || status == "BadSecurityChecksFailed")
        return fmt::format(
            "one side does not trust the other's certificate. A warning above shows the server's "
            "certificate when this side refused it, and how to trust it; without one the server "
            "refused this client: its administrator adds the \"{}\" file to the server's "
            "trusted certificates (its application URI must be the connection's \"{}\")",
            kClientCertificate, kApplicationUri);
    return "check that the server is running and that the endpoint URL, user name and security "
           "settings are right";
}

constexpr auto kPollInterval = std::chrono::milliseconds(100);

OutputFormat defaultFormat(const Options& options) {
    if (options.output) return *options.output;
    if (options.prompt) return OutputFormat::kText;
    const char* term = std::getenv("TERM");
    const bool dumb = term && std::string_view(term) == "dumb";
    return ::isatty(STDOUT_FILENO) == 1 && !dumb ? OutputFormat::kTable : OutputFormat::kText;
}

// Runs a loaded model until stopped; owns every thread of the run.
class Runner {
public:
    Runner(const Options& options, Model& model)
        : options_(options), model_(model), color_(useColor(stderr)),
          wakeup_(std::make_shared<Wakeup>()), queue_(std::make_shared<EventQueue>(wakeup_)),
          format_(defaultFormat(options)), output_(makeOutput(format_, stdout, stderr)) {
        installStopHandlers(*wakeup_);
    }
    ~Runner() { removeStopHandlers(); }

    int run() {
        // The table owns the terminal from its first frame on; diagnostics go under it.
        if (format_ == OutputFormat::kTable)
            capture_.emplace([queue = queue_](std::string line) {
                queue->push(Note{NoteLevel::kInfo, std::move(line)});
            });
        if (!step("realize", [&] { model_.realize(); })) return kExitModelError;
        watcher_.emplace(model_, queue_);
        fates_.emplace(model_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::duration<double>(options_.writeTimeout)));
        output_->begin(watcher_->connections(), watcher_->dataPoints());
        if (format_ == OutputFormat::kTable) {
            // Keys typed into the live table would be echoed into it and shift its lines.
            quietInput_.emplace(STDIN_FILENO);
            for (const auto& sample : watcher_->readDataPoints()) output_->value(sample);
        }
        if (watcher_->connections().empty() && watcher_->dataPoints().empty())
            output_->note(NoteLevel::kWarning,
                          "the model has no connections or data points to show");
        if (!watcher_->connections().empty())
            output_->note(NoteLevel::kInfo,
                          fmt::format("connecting ({} connection{})...",
                                      watcher_->connections().size(),
                                      watcher_->connections().size() == 1 ? "" : "s"));
        output_->flush();
        if (!step("prepare", [&] { model_.prepare(); })) return kExitModelError;

        show();
        for (const auto& u : watcher_->unreachable())
            output_->note(NoteLevel::kHint,
                          fmt::format("cannot connect to {}: {}; {}", u.endpointUrl, u.status,
                                      connectionHint(u.status)));
        // Reconnects go on while the writes wait: a connection that is down answers a write
        // it holds when its reconnect task discards it.
        startScheduler();
        // One at a time, each until its answer came (or the bound passed), before the run's
        // duration begins: a short run cannot end with a write still on its way.
        bool writesOk = true;
        for (const auto& text : options_.writes) {
            if (stopRequested()) break;
            writesOk = write(text) && writesOk;
        }
        startPrompt();
        loop();
        shutdown();
        return writesOk ? kExitOk : kExitWriteFailed;
    }

private:
    // Runs a lifecycle step; on failure tears the model down and reports why.
    template <class Step>
    bool step(const char* name, Step body) {
        try {
            body();
            return true;
        } catch (const std::exception& e) {
            // Torn down first, so the report lands below the table on the real error stream.
            shutdown();
            if (const auto* located = dynamic_cast<const utils::json::decoder::Exception*>(&e);
                located && !located->location().empty())
                reportModelError(stderr, e, *options_.model, color_);
            else
                reportError(stderr, fmt::format("{} failed: {}", name, e.what()), color_);
            return false;
        }
    }

    bool write(const std::string& text) {
        WriteResult result;
        if (auto assignment = splitAssignment(text)) {
            // The values keep showing while a write waits for room in a full write queue.
            const auto waitShowing = [this](std::chrono::milliseconds pause) {
                const auto until = std::chrono::steady_clock::now() + pause;
                for (auto now = std::chrono::steady_clock::now(); now < until && !stopRequested();
                     now = std::chrono::steady_clock::now()) {
                    wakeup_->wait(std::chrono::ceil<std::chrono::milliseconds>(until - now));
                    drain();
                    output_->tick();
                }
                return !stopRequested();
            };
            std::optional<WriteFates::Pending> pending;
            result = retryWhileQueueFull(
                [&] { return fates_->write(assignment->first, assignment->second, pending); },
                waitShowing);
            if (pending) result = fates_->await(std::move(result), *pending, waitShowing);
        } else {
            result.time = data::now();
            result.element = text;
            result.message = "not written: --write takes PATH=VALUE, for example "
                             "--write plc1/speed=12.5";
        }
        output_->write(result);
        return result.ok;
    }

    void startScheduler() {
        std::vector<std::shared_ptr<process::Task>> tasks;
        for (auto& [entry, task] : model_.tasks(process::Task::kReconnect))
            tasks.push_back(std::move(task));
        const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(options_.reconnectPeriod));
        scheduler_.emplace(std::move(tasks), period, [queue = queue_](const std::string& what) {
            queue->push(Note{NoteLevel::kWarning, "a reconnect task failed: " + what});
        });
    }

    void startPrompt() {
        if (!options_.prompt) return;
        output_->note(NoteLevel::kInfo, "type help for the commands");
        prompt_.emplace(
            STDIN_FILENO, [this](const std::string& line) { command(line); },
            [wakeup = wakeup_] { requestStop(*wakeup); });
    }

    // On the prompt's thread: everything it shows goes through the queue, and nothing may leave
    // the thread's function as an exception.
    void command(const std::string& line) noexcept {
        try {
            runCommand(parseCommand(line));
        } catch (const std::exception& e) {
            queue_->push(
                Note{NoteLevel::kWarning, fmt::format("the command failed: {}", e.what())});
        } catch (...) {
            queue_->push(Note{NoteLevel::kWarning, "the command failed"});
        }
    }

    void runCommand(const Command& c) {
        switch (c.kind) {
        case Command::Kind::kNone: break;
        case Command::Kind::kHelp: queue_->push(Note{NoteLevel::kInfo, kPromptHelp}); break;
        case Command::Kind::kList:
            queue_->push(Note{NoteLevel::kInfo, listElements(model_)});
            break;
        case Command::Kind::kQuit: requestStop(*wakeup_); break;
        case Command::Kind::kWrite: {
            // Waiting here, for room and then for the answer, holds back the next command: writes
            // keep the order they were typed, and the end of input comes after the last answer.
            const auto wait = [this](std::chrono::milliseconds pause) {
                const auto stopping = [this] { return stopping_.load() || stopRequested(); };
                if (stopping()) return false;
                std::this_thread::sleep_for(pause);
                return !stopping();
            };
            std::optional<WriteFates::Pending> pending;
            WriteResult result = retryWhileQueueFull(
                [&] { return fates_->write(c.target, c.value, pending); }, wait);
            if (pending) result = fates_->await(std::move(result), *pending, wait);
            queue_->push(std::move(result));
            break;
        }
        case Command::Kind::kUnknown: queue_->push(Note{NoteLevel::kWarning, c.error}); break;
        }
    }

    void loop() {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const bool bounded = options_.duration > 0;
        const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(options_.duration));
        auto nextPoll = start + kPollInterval;
        while (!stopRequested() && !output_->failed()) {
            const auto now = Clock::now();
            if (bounded && now >= end) break;
            const auto wakeAt = bounded ? std::min(nextPoll, end) : nextPoll;
            wakeup_->wait(std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now));
            if (Clock::now() >= nextPoll) {
                show();
                nextPoll += kPollInterval;
                if (nextPoll <= Clock::now()) nextPoll = Clock::now() + kPollInterval;
            } else {
                drain();
            }
            output_->tick();
        }
    }

    // Queued events first, then what only polling finds, so a poll never shows a state older
    // than an event already waiting.
    void show() {
        drain();
        if (!watcher_) return;
        for (const auto& state : watcher_->pollConnections()) output_->connection(state);
        for (const auto& sample : watcher_->pollDataPoints()) output_->value(sample);
    }

    void drain() {
        auto [items, dropped] = queue_->take();
        for (auto& item : items) {
            std::visit(
                [this](auto& i) {
                    using T = std::decay_t<decltype(i)>;
                    if constexpr (std::is_same_v<T, ValueSample>) {
                        if (!watcher_ || watcher_->isNew(i)) output_->value(i);
                    } else if constexpr (std::is_same_v<T, EventNote>) {
                        output_->event(i);
                    } else if constexpr (std::is_same_v<T, WriteResult>) {
                        output_->write(i);
                    } else {
                        output_->note(i.level, i.text);
                    }
                },
                item);
        }
        if (dropped > 0)
            output_->note(
                NoteLevel::kWarning,
                fmt::format("{} events were dropped: the output could not keep up", dropped));
    }

    // Threads first, then every handle that shares ownership of an element, then the model:
    // a connection's worker must stop before its nodes go. Idempotent.
    void shutdown() {
        if (shutDown_) return;
        shutDown_ = true;
        show(); // the last state before the stop, which may have come with it
        output_->note(NoteLevel::kInfo, "stopping...");
        output_->flush();
        stopping_.store(true); // a prompt write waiting for room or an answer gives up at once
        prompt_.reset();
        scheduler_.reset();
        fates_.reset();
        if (watcher_) watcher_->releaseElements();
        model_.teardown();
        drain(); // the disconnected events of the teardown
        output_->finish();
        quietInput_.reset();
        capture_.reset();
    }

    const Options& options_;
    Model& model_;
    bool color_;
    std::shared_ptr<Wakeup> wakeup_;
    std::shared_ptr<EventQueue> queue_;
    OutputFormat format_;
    std::unique_ptr<Output> output_;
    std::optional<Watcher> watcher_;
    std::optional<WriteFates> fates_; // used by the printing thread, then by the prompt's
    std::optional<StderrCapture> capture_;
    std::optional<QuietInput> quietInput_;
    std::optional<Scheduler> scheduler_;
    std::optional<LineReader> prompt_;
    bool shutDown_ = false;
    // Set by the printing thread, read by the prompt's.
    std::atomic<bool> stopping_{false};
};

constexpr const char* kUsage =
    "usage: corvane-host [OPTIONS] MODEL        run a model and show its values live\n"
    "       corvane-host --check MODEL          check a model file\n"
    "       corvane-host --list [MODEL]         what the plug-ins and the model offer\n"
    "       corvane-host browse URL [OPTIONS]   list a server's variables, write a model\n"
    "       corvane-host certificate [OPTIONS]  make a client certificate for secured connections\n"
    "corvane-host --help, corvane-host browse --help and corvane-host certificate --help explain "
    "every option.\n"
    "New here? scripts/demo.sh in the source tree runs a demo OPC UA server and this program "
    "on examples/demo.json.\n";

int runProgram(int argc, char** argv) {
    if (argc <= 1) {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (std::string_view(argv[1]) == "browse") return runBrowse(argc - 1, argv + 1);
    if (std::string_view(argv[1]) == "certificate") return runCertificate(argc - 1, argv + 1);
    Options options;
    if (auto status = parseOptions(argc, argv, options)) return *status;
    const bool color = useColor(stderr);

    PluginLoader loader;
    try {
        loader.load(options.plugins);
    } catch (const PluginLoadError& e) {
        reportError(stderr, e.what(), color);
        return kExitPluginError;
    }
    for (const auto& plugin : loader.plugins())
        if (plugin.skills.empty())
            std::fputs(fmt::format("warning: {} registered no skill\n", plugin.path).c_str(),
                       stderr);

    if (!options.model) {
        std::fputs(listSkills(loader).c_str(), stdout);
        return kExitOk;
    }
    const std::filesystem::path& file = *options.model;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        reportError(stderr,
                    fmt::format("model file \"{}\" not found (corvane-host --help shows what a "
                                "model file looks like)",
                                file.string()),
                    color);
        return kExitModelError;
    }
    std::unique_ptr<Model> model;
    try {
        model = Model::fromFile(file);
    } catch (const std::exception& e) {
        reportModelError(stderr, e, file, color);
        return kExitModelError;
    }

    if (options.check) {
        std::fprintf(stdout, "%s: OK\n", file.string().c_str());
        return kExitOk;
    }
    if (options.list) {
        std::fputs((listSkills(loader) + "\n" + listElements(*model)).c_str(), stdout);
        return kExitOk;
    }
    return Runner(options, *model).run();
}

} // namespace
} // namespace corvane::host

int main(int argc, char** argv) {
    try {
        return corvane::host::runProgram(argc, argv);
    } catch (const std::exception& e) {
        corvane::host::reportError(stderr, e.what(), corvane::host::useColor(stderr));
        return corvane::host::kExitModelError;
    }
}
