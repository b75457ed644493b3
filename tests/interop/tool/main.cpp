// qz_interop_tool: answers the line protocol of protocol.hpp on standard input and output, so that
// scripts built on independent implementations can drive this library request by request.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "protocol.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  std::vector<qz_interop::Command> commands;
  std::ranges::copy(qz_interop::mlkem_commands(), std::back_inserter(commands));
  std::ranges::copy(qz_interop::xeddsa_commands(), std::back_inserter(commands));
  std::ranges::copy(qz_interop::argon2_commands(), std::back_inserter(commands));

  std::string line;
  while (true) {
    const qz_interop::LineRead read = qz_interop::read_request_line(std::cin, line);
    if (read == qz_interop::LineRead::EndOfInput) break;
    const std::string answer = read == qz_interop::LineRead::TooLong ? std::string("error request line too long")
                                                                     : qz_interop::answer_request(line, commands);
    // One flush per answer: the driver waits for each line before sending the next request.
    std::cout << answer << '\n' << std::flush;
  }
  return 0;
}
