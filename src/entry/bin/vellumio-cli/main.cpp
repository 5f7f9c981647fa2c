// vellumio-cli: read-only questions about the vault from a shell. One run, one tool call.
#include <csignal>
#include <iostream>

#include "mcp_core/cli.h"
#include "util/log.h"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  vellumio::log::set_level(vellumio::log::Level::off);
  return vellumio::mcp_core::run_cli(argc, argv, std::cout, std::cerr);
}
