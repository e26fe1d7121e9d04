#include "password_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace orbia::app {

namespace {

std::optional<std::string> read_line_no_echo(const std::string& prompt) {
  std::cerr << prompt << std::flush;
  termios old{};
  const bool tty = tcgetattr(STDIN_FILENO, &old) == 0;
  if (tty) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  const bool got = static_cast<bool>(std::getline(std::cin, line));
  if (tty) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    std::cerr << "\n";
  }
  if (!got) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

std::optional<std::string> read_new_password(const std::string& prompt) {
  if (!isatty(STDIN_FILENO)) {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  auto first = read_line_no_echo(prompt + ": ");
  if (!first) return std::nullopt;
  auto second = read_line_no_echo("Repite la contraseña: ");
  if (!second || *first != *second) {
    std::cerr << "Las contraseñas no coinciden.\n";
    return std::nullopt;
  }
  return first;
}

}  // namespace orbia::app
