// The answer to one call from the page: resolved with a JSON value or
// rejected with an error text, exactly once. Copies share the one outcome, so
// a handler may pass it to another thread and settle it there; later attempts
// to settle are ignored.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace orbia::host {

class Completion {
 public:
  using ResolveFn = std::function<void(nlohmann::json)>;
  using RejectFn = std::function<void(std::string)>;

  Completion(ResolveFn resolve, RejectFn reject);

  void resolve(nlohmann::json value = nullptr) const;
  void reject(std::string message) const;
  bool settled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace orbia::host
