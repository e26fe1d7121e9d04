#pragma once
// Identifiers handed to clients (Engine.IO session ids, Socket.IO socket ids).
// They are capabilities: whoever knows a polling sid can post into that
// session, so they come from the operating system's secure generator.
#include <string>

namespace orbia::sio {

// 15 random bytes as 20 URL-safe base64 characters. Throws std::runtime_error
// when the secure generator fails (never falls back to a weak source).
std::string random_id();

}  // namespace orbia::sio
