#include "socketio/random_id.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "socketio/base64.h"

namespace orbia::sio {

std::string random_id() {
  std::array<unsigned char, 15> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("secure random generator unavailable");
  }
  std::string id = base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  for (char& c : id) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return id;
}

}  // namespace orbia::sio
