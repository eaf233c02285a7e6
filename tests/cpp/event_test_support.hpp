// An event store for tests that keeps every appended event, so a test reads back exactly what a
// domain published, in order. Not a store any code path uses outside the tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "events/commerce_event.hpp"
#include "events/event_store.hpp"

namespace velmora::testing {

class RecordingStore final : public events::EventStore {
public:
    std::vector<events::CommerceEvent> events;

    core::Result<std::uint64_t> append_event(const events::CommerceEvent& event) override {
        events.push_back(event);
        return events.size();
    }
    core::Result<std::vector<std::pair<std::uint64_t, events::CommerceEvent>>> events_after(std::uint64_t,
                                                                                            std::uint32_t) override {
        return {};
    }
    core::Result<std::vector<events::CommerceEvent>> events_for_entity(std::string_view, std::string_view) override {
        return {};
    }
    core::Result<std::uint64_t> latest_sequence() override { return events.size(); }
};

}  // namespace velmora::testing
