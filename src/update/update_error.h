#pragma once

#include <stdexcept>

namespace orbia::update {

// Every failure of a check or an installation; what() is the text the page
// receives when its promise is rejected.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orbia::update
