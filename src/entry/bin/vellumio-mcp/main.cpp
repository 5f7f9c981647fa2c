// vellumio-mcp: the vault tools for outside AI clients, as JSON-RPC 2.0 over standard input
// and output. Command-line arguments are ignored; the roots come from the environment or the
// signed-in user (see mcp_core/console_roots.h).
#include <csignal>
#include <iostream>

#include "mcp_core/mcp_server.h"
#include "util/log.h"

int main() {
  // A client that closes our output must show up as a failed write (exit 1), not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  // Standard output carries only responses, and the shared code's log lines have no place in a
  // console program.
  vellumio::log::set_level(vellumio::log::Level::off);
  std::ios::sync_with_stdio(false);
  return vellumio::mcp_core::run_mcp_server(std::cin, std::cout, std::cerr);
}
