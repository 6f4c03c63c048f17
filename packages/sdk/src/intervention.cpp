/*
 * Renders an Intervention as one line of debug text of the form `Kind { name: value, ... }`. fmt
 * visits the kind variant and, for each alternative, chains Record calls that append straight into
 * the caller's string. Text is quoted and escaped, enum values appear as bare names, and optional
 * values as None or Some(...). The field order in each chain is the order in the output.
 */
#include "zevra/sdk/intervention.hpp"

#include <charconv>
#include <string>

#include "zevra/sdk/text.hpp"
#include "overloaded.hpp"

namespace zevra::sdk {

namespace {

using detail::Overloaded;

// Builds `Kind { name: value, ... }` one field at a time.
class Record {
 public:
  // Opens the record at once; end() writes the closing brace, so each chain must finish with end()
  // or the text stays open.
  Record(std::string& out, std::string_view kind) : out_(out) {
    out_ += kind;
    out_ += " { ";
  }
  void end() { out_ += " }"; }
  // Copying is removed because a Record only refers to the caller's string and carries the comma
  // state with it.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  Record& text(std::string_view name, const std::string& v) {
    key(name);
    write_debug_quoted(out_, v);
    return *this;
  }
  Record& ratio(std::string_view name, double v) {
    key(name);
    write_debug_number(out_, v);
    return *this;
  }
  Record& number(std::string_view name, std::uint64_t v) {
    key(name);
    append_u64(v);
    return *this;
  }
  Record& uuid(std::string_view name, const Uuid& v) {
    key(name);
    v.write(out_);
    return *this;
  }
  // Written without quotes, for enum names such as `Budget`.
  Record& name(std::string_view name, std::string_view v) {
    key(name);
    out_ += v;
    return *this;
  }
  Record& list(std::string_view name, const std::vector<std::string>& v) {
    key(name);
    write_debug_list(out_, v);
    return *this;
  }
  // Absent prints None and present wraps the quoted text, e.g. `new_model: Some("x")`.
  Record& opt_text(std::string_view name, const std::optional<std::string>& v) {
    key(name);
    if (!v) {
      out_ += "None";
    } else {
      out_ += "Some(";
      write_debug_quoted(out_, *v);
      out_ += ')';
    }
    return *this;
  }
  Record& opt_number(std::string_view name, const std::optional<std::uint64_t>& v) {
    key(name);
    if (!v) {
      out_ += "None";
    } else {
      out_ += "Some(";
      append_u64(*v);
      out_ += ')';
    }
    return *this;
  }

 private:
  // Every field after the first is preceded by ", ", e.g. `Nudge { message: "hi", reason: "go" }`.
  void key(std::string_view name) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
  }
  void append_u64(std::uint64_t v) {
    // 24 bytes hold the 20 digits of the largest uint64_t, so to_chars always has room and ec can
    // be ignored.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    out_.append(buf, end);
  }

  // Refers to the caller's string, which must outlive the Record; the temporaries in fmt end with
  // their full expression.
  std::string& out_;
  bool first_ = true;
};

}  // namespace

// A value outside the listed enumerators falls out of the switch and is named "?"; the other
// name_of functions below do the same.
std::string_view name_of(IsolationLevel v) {
  switch (v) {
    case IsolationLevel::ToolRestrict: return "ToolRestrict";
    case IsolationLevel::ContextRestrict: return "ContextRestrict";
    case IsolationLevel::FullSandbox: return "FullSandbox";
  }
  return "?";
}

std::string_view name_of(CompressionLayer v) {
  switch (v) {
    case CompressionLayer::Budget: return "Budget";
    case CompressionLayer::Snip: return "Snip";
    case CompressionLayer::Microcompact: return "Microcompact";
    case CompressionLayer::Autocompact: return "Autocompact";
  }
  return "?";
}

std::string_view name_of(DegradeLevel v) {
  switch (v) {
    case DegradeLevel::Mild: return "Mild";
    case DegradeLevel::Moderate: return "Moderate";
    case DegradeLevel::Severe: return "Severe";
  }
  return "?";
}

// Appends to out without clearing it, so several interventions can be written into one buffer.
void Intervention::fmt(std::string& out) const {
  std::visit(Overloaded{
                 [&](const Nudge& k) { Record(out, "Nudge").text("message", k.message).text("reason", k.reason).end(); },
                 [&](const Interject& k) {
                   Record(out, "Interject").text("message", k.message).text("reason", k.reason).end();
                 },
                 [&](const Compact& k) {
                   Record(out, "Compact").ratio("target_ratio", k.target_ratio).name("layer", name_of(k.layer)).end();
                 },
                 [&](const Pause& k) {
                   Record(out, "Pause").text("reason", k.reason).uuid("checkpoint_id", k.checkpoint_id).end();
                 },
                 [&](const Resume&) { out += "Resume"; },
                 [&](const Escalate& k) {
                   Record(out, "Escalate")
                       .opt_text("new_model", k.new_model)
                       .opt_number("budget_increase", k.budget_increase)
                       .text("reason", k.reason).end();
                 },
                 [&](const Fork& k) { Record(out, "Fork").number("count", k.count).list("subtasks", k.subtasks).end(); },
                 [&](const Reroute& k) { Record(out, "Reroute").text("to_node", k.to_node).text("reason", k.reason).end(); },
                 [&](const Rollback& k) {
                   Record(out, "Rollback").uuid("checkpoint_id", k.checkpoint_id).text("reason", k.reason).end();
                 },
                 [&](const Diversify& k) {
                   Record(out, "Diversify").text("alternative_approach", k.alternative_approach).end();
                 },
                 [&](const Isolate& k) {
                   Record(out, "Isolate").name("level", name_of(k.level)).text("reason", k.reason).end();
                 },
                 [&](const CircuitBreak& k) { Record(out, "CircuitBreak").text("reason", k.reason).end(); },
                 [&](const Replace& k) {
                   Record(out, "Replace").text("context_summary", k.context_summary).opt_text("new_model", k.new_model).end();
                 },
                 [&](const Degrade& k) { Record(out, "Degrade").name("level", name_of(k.level)).end(); },
                 [&](const Quarantine& k) { Record(out, "Quarantine").text("reason", k.reason).end(); },
             },
             kind);
}

// The same text as fmt, in a fresh string.
std::string Intervention::debug_text() const {
  std::string out;
  fmt(out);
  return out;
}

}  // namespace zevra::sdk
