/*
 * Converts health scores and their parts to and from JSON. The kDimensions table drives both
 * directions for HealthDimensions: each entry pairs a key with a member pointer that is either
 * required or optional. serialize writes every entry as an object member, while deserialize reads
 * an object by key or an array by position. Trends are written as their name and read from either
 * a bare name or a one-member object whose value is null. HealthScore::deserialize reads its four
 * members in turn and prefixes nested errors with `health score: `, and every reader turns a
 * caught std::exception into an error result.
 */
#include "zevra/sdk/health.hpp"

#include "record_fields.hpp"
#include "zevra/sdk/text.hpp"

#include <array>
#include <exception>
#include <string>

namespace zevra::sdk {

namespace {

// Outside text quoted and escaped, so a refusal message stays on one line.
std::string quote_outside(std::string_view s) {
  std::string out;
  write_debug_quoted(out, s);
  return out;
}

// Indexed by the enum's value: name_of looks names up by it and deserialize casts a found position
// back to HealthTrend, so this order must follow the enumerators.
constexpr std::array<std::string_view, 3> kTrendNames = {"Improving", "Stable", "Degrading"};

// Exactly one of the two pointers is set per entry, and which one is set decides whether null is
// allowed.
struct DimensionField {
  std::string_view name;
  double HealthDimensions::*required;
  std::optional<double> HealthDimensions::*optional;
};

// Declared order, which the array form follows.
constexpr std::array<DimensionField, 12> kDimensions = {{
    {"token_efficiency", &HealthDimensions::token_efficiency, nullptr},
    {"latency", &HealthDimensions::latency, nullptr},
    {"cost", &HealthDimensions::cost, nullptr},
    {"accuracy", &HealthDimensions::accuracy, nullptr},
    {"orchestration", &HealthDimensions::orchestration, nullptr},
    {"communication", nullptr, &HealthDimensions::communication},
    {"security", &HealthDimensions::security, nullptr},
    {"reliability", &HealthDimensions::reliability, nullptr},
    {"context_quality", &HealthDimensions::context_quality, nullptr},
    {"memory", nullptr, &HealthDimensions::memory},
    {"compliance", &HealthDimensions::compliance, nullptr},
    {"diversity", nullptr, &HealthDimensions::diversity},
}};

// One score: `v` is null when the member is missing (object form).
Status<> read_dimension(const DimensionField& d, const Json* v, HealthDimensions& out) {
  // Optional score: a missing member and an explicit null both clear it, e.g. {"memory": null}
  // gives std::nullopt.
  if (d.optional) {
    if (!v || v->is_null()) {
      out.*d.optional = std::nullopt;
      return Unit{};
    }
    auto n = read_number(*v);
    if (!n) return make_err("dimension `" + std::string(d.name) + "` must be a number or null");
    out.*d.optional = *n;
    return Unit{};
  }
  // Required score: absence is its own error, while a null that is present fails read_number and
  // is reported as not a number.
  if (!v) return make_err("missing dimension `" + std::string(d.name) + "`");
  auto n = read_number(*v);
  if (!n) return make_err("dimension `" + std::string(d.name) + "` must be a number");
  out.*d.required = *n;
  return Unit{};
}

}  // namespace

std::string_view name_of(HealthTrend t) {
  auto i = static_cast<std::size_t>(t);
  // A value outside the three names gives "?" rather than reading past the table.
  return i < kTrendNames.size() ? kTrendNames[i] : std::string_view("?");
}

Json serialize(HealthTrend t) { return Json(std::string(name_of(t))); }

Result<HealthTrend> deserialize_health_trend(const Json& v) {
  try {
    std::string_view name;
    if (auto s = read_string(v)) {
      name = *s;
    } else if (v.is_object()) {
      // The unit-variant object form: {"Stable": null}.
      if (v.size() != 1) return make_err(std::string("health trend object must hold exactly one member"));
      auto it = v.begin();
      if (!it.value().is_null()) return make_err(std::string("health trend object's value must be null"));
      const auto& key = it.key();
      // The object form matches its key with the same exact, case-sensitive comparison as the
      // string form below.
      for (std::size_t i = 0; i < kTrendNames.size(); ++i) {
        if (key == kTrendNames[i]) return static_cast<HealthTrend>(i);
      }
      return make_err("unknown health trend " + quote_outside(key));
    } else {
      return make_err(std::string("health trend must be a string, got ") + v.type_name());
    }
    for (std::size_t i = 0; i < kTrendNames.size(); ++i) {
      if (name == kTrendNames[i]) return static_cast<HealthTrend>(i);
    }
    return make_err("unknown health trend " + quote_outside(name));
  } catch (const std::exception& e) {
    return make_err(std::string("health trend could not be read: ") + e.what());
  }
}

Json HealthDimensions::serialize() const {
  Json obj = Json::object();
  for (const auto& d : kDimensions) {
    if (d.optional) {
      const auto& v = this->*d.optional;
      // Every key is always written; an absent optional score becomes null, and so does a
      // non-finite number, via json_number.
      obj[std::string(d.name)] = v ? json_number(*v) : Json(nullptr);
    } else {
      obj[std::string(d.name)] = json_number(this->*d.required);
    }
  }
  return obj;
}

Result<HealthDimensions> HealthDimensions::deserialize(const Json& v) {
  try {
    HealthDimensions out;
    if (v.is_object()) {
      for (const auto& d : kDimensions) {
        // find_member returns null for a missing key, which read_dimension treats as absent;
        // members outside the table are ignored.
        auto r = read_dimension(d, find_member(v, d.name), out);
        if (!r) return make_err(std::move(r.error()));
      }
      return out;
    }
    if (v.is_array()) {
      // Position is the only link to a dimension, so the length must be exactly twelve.
      if (v.size() != kDimensions.size()) {
        return make_err("health dimensions: expected an array of 12 elements, got " + std::to_string(v.size()));
      }
      const auto& a = v.get_ref<const Json::array_t&>();
      for (std::size_t i = 0; i < kDimensions.size(); ++i) {
        // In the array form every place is present; null stands for absent
        // only where the score is optional.
        auto r = read_dimension(kDimensions[i], &a[i], out);
        if (!r) return make_err(std::move(r.error()));
      }
      return out;
    }
    return make_err(std::string("health dimensions: expected an object or an array, got ") + v.type_name());
  } catch (const std::exception& e) {
    return make_err(std::string("health dimensions could not be read: ") + e.what());
  }
}

Json HealthScore::serialize() const {
  Json obj = Json::object();
  obj["agent_id"] = agent_id;
  obj["overall"] = json_number(overall);
  obj["dimensions"] = dimensions.serialize();
  obj["trend"] = zevra::sdk::serialize(trend);
  return obj;
}

// Keys are unique in a parsed value (the JSON parser keeps the last of a
// repeated key), so a repeated key cannot be told apart here.
Result<HealthScore> HealthScore::deserialize(const Json& v) {
  try {
    auto fields = detail::record_fields<4>(v, "health score", {"agent_id", "overall", "dimensions", "trend"});
    if (!fields) return make_err(std::move(fields.error()));
    const auto [agent_id, overall, dimensions, trend] = *fields;

    HealthScore out;
    auto id = read_string(*agent_id);
    if (!id) return make_err(std::string("health score: `agent_id` must be a string"));
    out.agent_id = std::string(*id);
    auto o = read_number(*overall);
    if (!o) return make_err(std::string("health score: `overall` must be a number"));
    out.overall = *o;
    auto dims = HealthDimensions::deserialize(*dimensions);
    // Nested errors keep their own text behind the prefix, e.g. `health score: missing dimension
    // `cost``.
    if (!dims) return make_err("health score: " + dims.error());
    out.dimensions = std::move(*dims);
    auto t = deserialize_health_trend(*trend);
    if (!t) return make_err("health score: " + t.error());
    out.trend = *t;
    return out;
  } catch (const std::exception& e) {
    return make_err(std::string("health score could not be read: ") + e.what());
  }
}

}  // namespace zevra::sdk
