// Password hashing for accounts and the exit password: argon2id through
// libsodium, with its own encoded form (algorithm, parameters and salt
// travel inside the stored text).
#pragma once

#include <string>
#include <string_view>

namespace orbia::api {

std::string hash_password(std::string_view password);

// False for a wrong password and for a stored text that is not a hash.
bool verify_password(std::string_view password, const std::string& stored_hash);

// Spends about the time of one verification, so an unknown account name
// answers no faster than a wrong password for a known one.
void burn_verification_time(std::string_view password);

// A random password of `length` characters from an unambiguous alphabet.
std::string generate_password(std::size_t length);

}  // namespace orbia::api
