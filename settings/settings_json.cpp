#include "settings/settings_json.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>
#include <variant>

#include "settings/key_chord.h"
#include "settings/map_settings.h"
#include "settings/settings_text.h"

namespace mistveil {

namespace {

using nlohmann::json;
using Colour = float[3];

// A field's member; its type chooses how the field is read and written.
using Member = std::variant<bool Settings::*, float Settings::*, Colour Settings::*, KeyChord Settings::*,
                            MapKindSet Settings::*, MapIdSet Settings::*>;

struct Field {
    std::string_view key;  // in settings.json
    Member member;
    // What a number (each of the colour's components) is held to; its
    // default is the record's own.
    SettingBounds bounds{};
};

// One row a setting: a new one is a row here, its member in the record and
// its widget on the page. In the order the file holds them, the JSON
// library's (its keys sorted).
constexpr Field fields[] = {
    {"colour", &Settings::colour, unit_bounds},
    {"edge", &Settings::edge, edge_bounds},
    {"enabled", &Settings::enabled},
    {"map_kinds_off", &Settings::map_kinds_off},
    {"maps_off", &Settings::maps_off},
    {"minimap_opacity", &Settings::minimap_opacity, unit_bounds},
    {"mist", &Settings::mist, unit_bounds},
    {"range", &Settings::range, range_bounds},
    {"toggle_key", &Settings::toggle_key},
    {"transition", &Settings::transition, transition_bounds},
};
static_assert(std::is_sorted(std::begin(fields), std::end(fields),
                             [](const Field& a, const Field& b) { return a.key < b.key; }),
              "the rows are in the order the file holds them");

const Settings defaults{};

const Field* field_of(std::string_view key) {
    for (const Field& field : fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

// A file past this size is not read: the record never needs more.
constexpr std::size_t file_size_limit = 64 * 1024;
static_assert(file_size_limit % 1024 == 0);

// "is larger than 64 KiB", from the limit, made when the program is built so
// that reporting it allocates nothing.
constexpr auto too_large = [] {
    std::array<char, 32> text{};
    std::size_t at = 0;
    for (const char c : std::string_view("is larger than ")) text[at++] = c;
    char digits[20] = {};
    std::size_t count = 0;
    for (std::size_t kib = file_size_limit / 1024; kib != 0; kib /= 10) {
        digits[count++] = static_cast<char>('0' + kib % 10);
    }
    while (count > 0) text[at++] = digits[--count];
    for (const char c : std::string_view(" KiB")) text[at++] = c;
    return text;
}();

// A JSON number in single precision. Out-of-range doubles become infinite (and
// clamp to a bound) instead of an undefined cast.
float single(double number) {
    if (number > FLT_MAX) return HUGE_VALF;
    if (number < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(number);
}

float clamped(float value, SettingBounds bounds) {
    if (value < bounds.low) return bounds.low;
    if (value > bounds.high) return bounds.high;
    return value;
}

// A value that is no string, array or object, as the parser hands it over.
struct Scalar {
    enum Type { other, boolean, integer, unsigned_integer, floating };
    Type type = other;
    double value = 0;  // a boolean reads as 1 or 0
    std::int64_t signed_value = 0;
    std::uint64_t unsigned_value = 0;
    bool is_number() const { return type != other; }
};

// The record as a settings text gives it, taken from the parser's events: no
// tree of the text is built, so nothing has to be allocated to give one back
// (a tree's destructor allocates, and cannot report that it failed to).
// Values are taken as a tree's lookup would take them: the keys of the top
// object only, the last of a repeated key, and for "colour" the first three
// elements of an array; for "map_kinds_off" and "maps_off" each element that
// names a kind or a map, the others skipped alone. A text that is no object
// stops the parse at once. How a field's value is taken depends on its
// member's type alone (the overloads of take, element and their kin).
class SettingsEvents {
public:
    // The record to use once the whole text has parsed.
    const Settings& result() const { return found_; }

    bool null() { return value(Scalar{}); }
    bool boolean(bool on) { return value(Scalar{Scalar::boolean, on ? 1.0 : 0.0}); }
    bool number_integer(json::number_integer_t integer) {
        Scalar number{Scalar::integer, static_cast<double>(integer)};
        number.signed_value = integer;
        return value(number);
    }
    bool number_unsigned(json::number_unsigned_t integer) {
        Scalar number{Scalar::unsigned_integer, static_cast<double>(integer)};
        number.unsigned_value = integer;
        return value(number);
    }
    bool number_float(json::number_float_t number, const json::string_t&) {
        return value(Scalar{Scalar::floating, number});
    }
    bool string(json::string_t& text) { return value(text); }
    bool binary(json::binary_t&) { return value(Scalar{}); }
    bool start_object(std::size_t) { return open(false); }
    bool start_array(std::size_t) { return open(true); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& name) {
        if (depth_ == 1) field_ = field_of(name);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    // A value of the top object's current key (Scalar{}: null, binary data,
    // an array or an object). It replaces what an earlier value of the same key gave; one of
    // the wrong type gives the default.
    void take(bool Settings::*member, const Scalar& value) {
        found_.*member = value.type == Scalar::boolean ? value.value != 0 : defaults.*member;
    }
    void take(float Settings::*member, const Scalar& value) {
        found_.*member = value.is_number() ? single(value.value) : defaults.*member;
    }
    void take(Colour Settings::*member, const Scalar&) {
        std::copy(std::begin(defaults.*member), std::end(defaults.*member), found_.*member);  // an array's follow
    }
    void take(KeyChord Settings::*member, const Scalar&) { found_.*member = defaults.*member; }  // a string alone
    void take(MapKindSet Settings::*member, const Scalar&) { found_.*member = defaults.*member; }
    void take(MapIdSet Settings::*member, const Scalar&) { (found_.*member).clear(); }

    template <typename M>
    void take(M member, const std::string&) {
        take(member, Scalar{});
    }
    void take(KeyChord Settings::*member, const std::string& text) { found_.*member = parse_key_chord(text); }

    // The value of the top object's key is an array: its elements follow,
    // each of them one level down (Scalar{}: null, binary data, an array or
    // an object), then its end.
    template <typename M>
    void begin_array(M) {}
    void begin_array(Colour Settings::*) {
        colour_count_ = 0;
        colour_whole_ = true;
    }
    template <typename M>
    void element(M, const Scalar&) {}
    void element(Colour Settings::*, const Scalar& value) {
        // Only the first three count.
        if (colour_count_ < 3) {
            if (value.is_number()) {
                colour_[colour_count_] = single(value.value);
            } else {
                colour_whole_ = false;
            }
        }
        ++colour_count_;
    }
    void element(MapIdSet Settings::*member, const Scalar& value) {
        if (value.type == Scalar::integer) read_map_id(found_.*member, value.signed_value);
        if (value.type == Scalar::unsigned_integer) read_map_id(found_.*member, value.unsigned_value);
    }
    template <typename M>
    void element(M member, const std::string&) {
        element(member, Scalar{});
    }
    void element(MapKindSet Settings::*member, const std::string& name) { read_map_kind(found_.*member, name); }
    template <typename M>
    void end_array(M) {}
    void end_array(Colour Settings::*member) {
        if (colour_whole_ && colour_count_ >= 3) std::copy(colour_, colour_ + 3, found_.*member);
    }

    // A string or a scalar.
    template <typename Value>
    bool value(const Value& given) {
        if (depth_ == 0) return false;  // no object
        if (field_ == nullptr) return true;
        if (depth_ == 1) {
            std::visit([&](auto member) { take(member, given); }, field_->member);
        } else if (depth_ == 2 && in_array_) {
            std::visit([&](auto member) { element(member, given); }, field_->member);
        }
        return true;
    }

    bool open(bool array) {
        if (depth_ == 0) {
            if (array) return false;  // no object
        } else if (depth_ == 1) {
            in_array_ = array;
            if (field_ != nullptr) {
                std::visit(
                    [&](auto member) {
                        take(member, Scalar{});
                        if (array) begin_array(member);
                    },
                    field_->member);
            }
        } else if (depth_ == 2 && in_array_ && field_ != nullptr) {
            std::visit([&](auto member) { element(member, Scalar{}); }, field_->member);
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) {
            if (in_array_ && field_ != nullptr) {
                std::visit([&](auto member) { end_array(member); }, field_->member);
            }
            in_array_ = false;
        }
        return true;
    }

    Settings found_;
    std::size_t depth_ = 0;
    const Field* field_ = nullptr;  // the top object's current key; null: none of the record's
    bool in_array_ = false;         // the current key's value is an array
    std::size_t colour_count_ = 0;
    bool colour_whole_ = true;
    float colour_[3] = {};
};

// The values that a read takes are held to their bounds.
template <typename M>
void hold_to_bounds(Settings&, M, SettingBounds) {}
void hold_to_bounds(Settings& record, float Settings::*member, SettingBounds bounds) {
    record.*member = clamped(record.*member, bounds);
}
void hold_to_bounds(Settings& record, Colour Settings::*member, SettingBounds bounds) {
    for (float& component : record.*member) {
        component = clamped(component, bounds);
    }
}

// A number as the JSON library writes it: the shortest text that reads back to
// the same double, with ".0" after a whole number.
std::string number_text(float value) { return json(static_cast<double>(value)).dump(); }

// An array as the library's dump with an indent of 4 writes it in the top
// object: "[]" when empty.
class ArrayText {
public:
    void add(const std::string& element) {
        text_ += text_.size() == 1 ? "\n        " : ",\n        ";
        text_ += element;
    }
    std::string done() const { return text_.size() == 1 ? "[]" : text_ + "\n    ]"; }

private:
    std::string text_ = "[";
};

// A field's value as the file holds it.
std::string value_text(bool value) { return value ? "true" : "false"; }
std::string value_text(float value) { return number_text(value); }
std::string value_text(const Colour& colour) {
    ArrayText array;
    for (const float component : colour) array.add(number_text(component));
    return array.done();
}
std::string value_text(const KeyChord& chord) { return json(key_chord_name(chord)).dump(); }
std::string value_text(const MapKindSet& kinds) {
    ArrayText array;
    for (const MapKind kind : map_kinds) {
        // A kind's key is a plain lower-case word: quoted, it is JSON as it stands.
        if (kinds.contains(kind)) array.add(std::string("\"") + map_kind_key(kind) + "\"");
    }
    return array.done();
}
std::string value_text(const MapIdSet& ids) {
    ArrayText array;
    for (const std::uint32_t id : ids) array.add(std::to_string(id));
    return array.done();
}

struct CloseFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The file's text; false, without reading on, when it is larger than the limit.
bool read_capped(std::FILE* file, std::string& text) {
    const std::int64_t size = open_file_size(file);
    if (size > static_cast<std::int64_t>(file_size_limit)) return false;
    text = read_text_at_most(file, file_size_limit);
    return text.size() <= file_size_limit;
}

}  // namespace

SettingsReading read_settings_text(const std::string& bytes) {
    SettingsReading reading;
    if (bytes.empty()) {
        return reading;  // nothing in it to keep
    }
    const SettingsText text = settings_text_from_bytes(bytes);
    if (text.problem != nullptr) {
        reading.problem = text.problem;
        return reading;
    }
    if (text.json.empty()) {
        return reading;  // a byte-order mark alone: an empty file as an editor saves one
    }
    SettingsEvents events;
    const bool parsed = json::sax_parse(text.json, &events, json::input_format_t::json, /*strict=*/true,
                                        /*ignore_comments=*/false);
    if (parsed) {
        reading.settings = events.result();
    } else {
        // The events stop at once at a value that is no object, so the text's
        // first character tells the two failures apart.
        const std::size_t first = text.json.find_first_not_of(" \t\r\n");
        const bool object = first != std::string::npos && text.json[first] == '{';
        reading.problem = !object && json::accept(text.json) ? "holds no JSON object" : "is not valid JSON";
    }
    for (const Field& field : fields) {
        std::visit([&](auto member) { hold_to_bounds(reading.settings, member, field.bounds); }, field.member);
    }
    return reading;
}

// Written out here so that no tree is built (see SettingsEvents).
std::string settings_to_json(const Settings& value) {
    std::string text = "{\n";
    for (const Field& field : fields) {
        text += "    \"";
        text += field.key;
        text += "\": ";
        text += std::visit([&](auto member) { return value_text(value.*member); }, field.member);
        text += &field == std::end(fields) - 1 ? "\n}" : ",\n";
    }
    return text;
}

void apply_changes(const Settings& from, const Settings& to, Settings& onto) {
    for (const Field& field : fields) {
        std::visit(
            [&](auto member) {
                const auto& wanted = to.*member;
                if constexpr (std::is_array_v<std::remove_cvref_t<decltype(wanted)>>) {
                    if (!std::equal(std::begin(wanted), std::end(wanted), std::begin(from.*member))) {
                        std::copy(std::begin(wanted), std::end(wanted), std::begin(onto.*member));
                    }
                } else if (!(wanted == from.*member)) {
                    onto.*member = wanted;
                }
            },
            field.member);
    }
}

SettingsOnDisk read_settings_on_disk(const std::filesystem::path& path, const GiveUpAt& give_up_at) {
    SettingsOnDisk disk;
    const std::unique_ptr<std::FILE, CloseFile> file(open_for_reading_held(path, disk.opened, give_up_at));
    if (disk.opened == FileStep::missing) {
        disk.stamp = stamp_of_no_file();
        return disk;
    }
    if (disk.opened == FileStep::not_a_file) {
        return disk;
    }
    if (file == nullptr) {
        disk.reading.problem = disk.opened == FileStep::busy ? "is held open by another program" : "cannot be opened";
        return disk;
    }
    std::string text;
    if (!read_capped(file.get(), text)) {
        disk.reading.problem = too_large.data();
        return disk;
    }
    if (std::ferror(file.get()) != 0) {
        disk.reading.problem = "could not be read";
        return disk;
    }
    disk.stamp = stamp_of_bytes(text);
    disk.reading = read_settings_text(text);
    return disk;
}

}  // namespace mistveil
