#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "corvane/process/Task.h"
#include "corvane/skill/Skill.h"
#include "corvane/utils/json/Decoder.h"

namespace corvane::host {

// A model built from a model file:
//
//   {
//     "elements": [
//       { "name": "plc1", "skill": "OPCUAClient", "class": "Connection",
//         "config": { "endpointUrl": "opc.tcp://127.0.0.1:4840" },
//         "children": [
//           { "name": "speed", "class": "Node", "config": { ... } }
//         ] }
//     ]
//   }
//
// Top-level elements name their skill; children are made by their parent element. Every
// element is named by its path ("plc1/speed"); children that an element makes itself while it
// loads appear below it under the names it gives them.
class Model {
public:
    struct Entry {
        std::string path;
        std::string name;
        const skill::Element::Class* elementClass = nullptr;
        std::shared_ptr<skill::Element> element;
        Entry* parent = nullptr;
        std::vector<Entry*> children;
        bool synthetic = false;
    };

    // Reads, creates and loads every element. Faults are thrown as located
    // utils::json::decoder::Exceptions (or std::runtime_error where no place applies).
    static std::unique_ptr<Model> fromFile(const std::filesystem::path& file);
    static std::unique_ptr<Model> fromString(std::string_view text,
                                             std::string fileName = "<model>");

    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model(); // tears down

    // Lifecycle steps over all elements, in creation order (parents before children).
    void realize();
    void prepare();
    // Cleans up, then releases the elements parents first, so that an element that drives its
    // children (a connection's worker) has stopped before they go. Idempotent.
    void teardown();

    const std::vector<std::unique_ptr<Entry>>& entries() const noexcept { return entries_; }
    Entry* find(std::string_view path) const;

    // Every task of a role, with the entry that offers it.
    std::vector<std::pair<Entry*, std::shared_ptr<process::Task>>>
    tasks(const process::Task::Role& role) const;

private:
    class Loader; // creates and loads the entries of one document

    Model() = default;
    void build(utils::json::decoder::Document& document, const std::filesystem::path& file);

    std::vector<std::unique_ptr<skill::Skill>> skills_;
    std::vector<std::unique_ptr<Entry>> entries_;
    // Every entry by its path; the keys view the entries' own paths.
    std::unordered_map<std::string_view, Entry*> byPath_;
};

} // namespace corvane::host
