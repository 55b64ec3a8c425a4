// A Mumble Link record, a host link record and a host whose log is recorded:
// what pre_render reads, laid out at the game's and the host's offsets.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "addon/host.h"
#include "records/host_api.h"
#include "addon/pre_render.h"

namespace mistveil::testing {

struct LinkRecords {
    alignas(8) std::array<unsigned char, 5460> mumble{};  // the game's full record size
    alignas(8) std::array<unsigned char, 16> host{};

    LinkRecords() {
        set_in_gameplay(true);
        set_identity(u"{\"name\":\"Tarn\",\"uisz\":2}");
    }

    template <class T>
    void put(std::size_t offset, const T& value) {
        std::memcpy(mumble.data() + offset, &value, sizeof value);
    }

    void set_position(float x, float y, float z) {
        put(link_position_offset, x);
        put(link_position_offset + 4, y);
        put(link_position_offset + 8, z);
    }
    void set_in_gameplay(bool on) { host[host_link_in_gameplay_offset] = on ? 1 : 0; }
    // Up to 256 units; exactly 256 leaves no NUL.
    void set_identity(const std::u16string& text) {
        std::memset(mumble.data() + link_identity_offset, 0, 2 * link_identity_units);
        std::memcpy(mumble.data() + link_identity_offset, text.data(), 2 * std::min(text.size(), link_identity_units));
    }
    void set_ui_state(std::uint32_t bits) { put(link_ui_state_offset, bits); }
    void set_map(std::uint32_t id, std::uint32_t type) {
        put(link_map_id_offset, id);
        put(link_map_type_offset, type);
    }
};

struct LoggedLine {
    std::int32_t level;
    std::string channel;
    std::string message;
};

// Installs itself as the process's host for its lifetime.
class RecordingHost {
public:
    RecordingHost() {
        current_ = this;
        api.log = [](std::int32_t level, const char* channel, const char* message) {
            current_->lines.push_back({level, channel, message});
        };
        previous_ = host_api;
        host_api = &api;
    }
    ~RecordingHost() {
        host_api = previous_;
        current_ = nullptr;
    }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    HostApi api{};
    std::vector<LoggedLine> lines;

private:
    static inline RecordingHost* current_ = nullptr;
    HostApi* previous_ = nullptr;
};

}  // namespace mistveil::testing
