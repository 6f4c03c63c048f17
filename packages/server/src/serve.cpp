/*
 * Wraps run_server for the command line. It prints the start banner, runs the server with only the
 * port given, and prints any error result. Any thrown exception becomes an error result whose text
 * is also printed.
 */
#include "zevra/server/serve.hpp"

#include <exception>

#include <fmt/format.h>

#include "support/console_log.hpp"
#include "zevra/server/run_server.hpp"

namespace zevra::server {

sdk::Status<std::string> serve(std::uint16_t port) {
  try {
    install_console_logging();  // a second serve keeps the first formatter
    print_line(fmt::format("Starting Zevra server (port {})...", port));
    print_line("Press Ctrl+C to stop");
    print_line("");
    auto result = run_server(port);
    if (!result) print_error_line(result.error());
    return result;
  } catch (const std::exception& e) {
    std::string text = fmt::format("server failure: {}", e.what());
    print_error_line(text);
    return sdk::make_err(std::move(text));
  } catch (...) {
    print_error_line("server failure");
    return sdk::make_err(std::string("server failure"));
  }
}

}  // namespace zevra::server
