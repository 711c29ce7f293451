// The floor of bench/mcp_bench.sh's start-up figure: a C++ program that reads one line from
// standard input, answers it and, like a server, ends when its input does.
#include <iostream>
#include <string>

int main() {
  std::string line;
  if (!std::getline(std::cin, line)) return 1;
  std::cout << R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}})" << '\n' << std::flush;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
