#include "support/console_log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "zevra/sdk/text.hpp"

namespace zevra::server {

namespace {

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

/// Discards everything until enabled, then writes formatted lines to fd 1.
class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  void enable(bool colour) {
    colour_.store(colour);
    enabled_.store(true);
  }
  bool enabled() const { return enabled_.load(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (!enabled_.load() || msg.level < spdlog::level::info || msg.level == spdlog::level::off) return;
    auto since = msg.time.time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    sdk::Timestamp ts{secs.count(), static_cast<std::uint32_t>(
                                        std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count())};
    write_all(1, format_console_line(ts, std::string_view(msg.payload.data(), msg.payload.size()), colour_.load()));
  }
  void flush_() override {}

 private:
  std::atomic<bool> enabled_{false};
  std::atomic<bool> colour_{false};
};

// Every character a terminal acts on (C0, DEL, C1 controls such as U+009B,
// which starts a control sequence) or that changes what it shows around it
// (bidirectional marks, embeddings, overrides and isolates, line and
// paragraph separators, other format controls but the zero-width non-joiner
// and joiner) is escaped as JSON writes it.
void append_console_text(std::string& out, std::string_view text) {
  sdk::append_escaped(out, text, sdk::EscapeForm::json);
}

void write_line(int fd, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  append_console_text(line, text);
  line += '\n';
  write_all(fd, line);
}

std::shared_ptr<ConsoleSink> console_sink() {
  static auto sink = std::make_shared<ConsoleSink>();
  return sink;
}

std::mutex g_targets_mutex;

}  // namespace

std::string console_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_console_text(out, text);
  return out;
}

void print_line(std::string_view text) { write_line(1, text); }

void print_error_line(std::string_view text) { write_line(2, text); }

std::string format_console_line(sdk::Timestamp when, std::string_view message, bool colour) {
  // RFC 3339 UTC with microseconds, as 2025-01-02T03:04:05.123456Z.
  std::string stamp = sdk::to_rfc3339(sdk::Timestamp{when.secs, 0});
  stamp.pop_back();  // the "Z"
  stamp += fmt::format(".{:06}Z", (when.nanos % 1000000000u) / 1000);
  std::string out;
  out.reserve(stamp.size() + message.size() + 12);
  if (colour) out += "\x1b[2m";
  out += stamp;
  if (colour) out += "\x1b[0m";
  out += ' ';
  append_console_text(out, message);
  out += '\n';
  return out;
}

bool install_console_logging() {
  static std::once_flag once;
  bool installed = false;
  std::call_once(once, [&] {
    const char* nc = std::getenv("NO_COLOR");
    console_sink()->enable(!(nc && *nc));
    auto logger = std::make_shared<spdlog::logger>("", console_sink());
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
    installed = true;
  });
  return installed;
}

std::shared_ptr<spdlog::logger> log_target(const std::string& target) {
  std::lock_guard lock(g_targets_mutex);
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, console_sink());
  logger->set_level(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace zevra::server
