#include "hub/util/Util.h"

#include "engine/base/Log.h"
#include "engine/time/WallClock.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>

namespace hub {
namespace {

std::string Trimmed(const std::string& text) {
    const char* space = " \t\n\v\f\r";
    size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(space);
    return text.substr(first, last - first + 1);
}

// An integer literal: optional sign, decimal digits, nothing else.
template <class T>
std::optional<T> ParseInteger(const std::string& text) {
    std::string s = Trimmed(text);
    // std::from_chars takes a leading minus but not a plus, so one plus is removed by hand. No
    // second sign may follow it: "+7" gives 7, while "++7" and "+-7" are refused.
    bool plus = !s.empty() && s[0] == '+';
    if (plus) s.erase(0, 1);
    if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
    T value{};
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The parse must also reach the end of the text: "12.5" stops after 12 and is refused.
    // Overflow arrives as an error code.
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Follows the sign rules of ParseInteger. Exponents are accepted, so "1.5e2" gives 150, and the
// decimal point is "." whatever the locale.
std::optional<float> ParseFloat(const std::string& text) {
    std::string s = Trimmed(text);
    bool plus = !s.empty() && s[0] == '+';
    if (plus) s.erase(0, 1);
    if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return std::nullopt;
    float value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

void BadValue(const char* to, const std::string& what) {
    engine::Log::Error(std::string("Util: cannot convert ") + what + " to " + to);
}

// One engine for RandomInt and Random, seeded at first use. It has no lock, so both belong on the
// main thread; GUID keeps a guarded engine of its own.
std::mt19937& Generator() {
    static std::mt19937 generator{std::random_device{}()};
    return generator;
}

} // namespace

// Rounding follows the current floating-point mode, to nearest with ties to even.
int32_t Util::IntFromDouble(double value) {
    double rounded = std::nearbyint(value);
    // Tested after rounding, which can leave the range: 2147483647.4 becomes 2147483647 and fits,
    // 2147483647.5 becomes 2147483648 and does not. Casting a double outside the range would be
    // undefined behaviour.
    if (!std::isfinite(rounded) || rounded < std::numeric_limits<int32_t>::min() ||
        rounded > std::numeric_limits<int32_t>::max())
        return IntOutOfRange();
    return static_cast<int32_t>(rounded);
}

// The bounds are literals because the largest int64_t has no exact double: converted, it would
// become 2^63, and a "greater than" test would let 2^63 through.
int64_t Util::LongFromDouble(double value) {
    double rounded = std::nearbyint(value);
    // 2^63 itself is out of range; every double below it fits.
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return LongOutOfRange();
    return static_cast<int64_t>(rounded);
}

int32_t Util::IntOutOfRange() {
    BadValue("Int", "a value outside the 32-bit range");
    return 0;
}

int64_t Util::LongOutOfRange() {
    BadValue("Long", "a value outside the 64-bit range");
    return 0;
}

// Scales by 100, rounds to an integer (ties to even) and scales back, in double precision, so
// 1.234f gives 1.23 and 0.125f gives 0.12.
float Util::RoundTo2(float value) {
    double scaled = static_cast<double>(value) * 100.0;
    // Only infinity and NaN stop here, since a finite float times 100 fits a double; they come
    // back unchanged.
    if (!std::isfinite(scaled)) return value;
    return static_cast<float>(std::nearbyint(scaled) / 100.0);
}

std::optional<int32_t> Util::TryInt(const std::string& text) { return ParseInteger<int32_t>(text); }

std::optional<int64_t> Util::TryLong(const std::string& text) { return ParseInteger<int64_t>(text); }

int32_t Util::Int(const std::string& text) {
    // The condition tests whether a value is present, not the value itself, so "0" gives 0 without
    // an error line.
    if (auto value = ParseInteger<int32_t>(text)) return *value;
    BadValue("Int", "\"" + text + "\"");
    return 0;
}

int64_t Util::Long(const std::string& text) {
    if (auto value = ParseInteger<int64_t>(text)) return *value;
    BadValue("Long", "\"" + text + "\"");
    return 0;
}

float Util::Float(const std::string& text) {
    if (auto value = ParseFloat(text)) return RoundTo2(*value);
    BadValue("Float", "\"" + text + "\"");
    return 0.0f;
}

int32_t Util::Int(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return 0;
        case nlohmann::json::value_t::boolean: return Int(value.get<bool>());
        case nlohmann::json::value_t::number_integer: return Int(value.get<int64_t>());
        // Read as unsigned so that the range check sees the real number: 18446744073709551615 read
        // as int64_t would turn into -1 and pass.
        case nlohmann::json::value_t::number_unsigned: return Int(value.get<uint64_t>());
        case nlohmann::json::value_t::number_float: return Int(value.get<double>());
        case nlohmann::json::value_t::string: return Int(value.get<std::string>());
        default: BadValue("Int", value.dump()); return 0;
    }
}

int64_t Util::Long(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return 0;
        case nlohmann::json::value_t::boolean: return Long(value.get<bool>());
        case nlohmann::json::value_t::number_integer: return Long(value.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: return Long(value.get<uint64_t>());
        case nlohmann::json::value_t::number_float: return Long(value.get<double>());
        case nlohmann::json::value_t::string: return Long(value.get<std::string>());
        default: BadValue("Long", value.dump()); return 0;
    }
}

float Util::Float(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return 0.0f;
        case nlohmann::json::value_t::boolean: return value.get<bool>() ? 1.0f : 0.0f;
        case nlohmann::json::value_t::number_integer: return Float(value.get<int64_t>());
        case nlohmann::json::value_t::number_unsigned: return Float(value.get<uint64_t>());
        case nlohmann::json::value_t::number_float: return Float(value.get<double>());
        case nlohmann::json::value_t::string: return Float(value.get<std::string>());
        default: BadValue("Float", value.dump()); return 0.0f;
    }
}

int Util::RandomInt(int min, int max) {
    // This also keeps max - 1 from overflowing, as the smallest int is never above min.
    // RandomInt(0, 3) gives 0, 1 or 2.
    if (max <= min) return min;
    return std::uniform_int_distribution<int>(min, max - 1)(Generator());
}

float Util::Random(float min, float max) {
    if (max < min) std::swap(min, max);
    if (max == min) return min;
    // The distribution's upper end is open; the next float above max closes it.
    float value = std::uniform_real_distribution<float>(min, std::nextafter(max, std::numeric_limits<float>::max()))(Generator());
    // Cuts off the widened end, should the draw land above max.
    return std::min(value, max);
}

std::string Util::Uid(const std::string& uid) {
    size_t last = uid.rfind('_');
    // "a_b_7" gives "7", and a trailing "_" gives an empty string.
    return last == std::string::npos ? uid : uid.substr(last + 1);
}

std::string Util::GUID() {
    // Version 4 (random) layout: the version nibble is 4, the variant bits are 10.
    static std::mutex mutex;
    static std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }()};
    uint64_t high, low;
    {
        std::lock_guard lock(mutex);
        high = generator();
        low = generator();
    }
    // Sets digit 12 of the high word to 4. The next line sets the top two bits of the low word, so
    // the fourth group starts with 8, 9, a or b.
    high = (high & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
    low = (low & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    // Digits count from the most significant: digit 0 is shifted down by 60 bits, digit 12 by 12.
    // The calls below use up the 16 digits of each word in order.
    auto put = [&](uint64_t word, int fromNibble, int count) {
        for (int i = fromNibble; i < fromNibble + count; ++i) out.push_back(digits[(word >> (60 - 4 * i)) & 15]);
    };
    put(high, 0, 8);
    out.push_back('-');
    put(high, 8, 4);
    out.push_back('-');
    put(high, 12, 4);
    out.push_back('-');
    put(low, 0, 4);
    out.push_back('-');
    put(low, 4, 12);
    return out;
}

std::string Util::GetTimeString() { return std::to_string(engine::WallClock::NowMs()); }

} // namespace hub
