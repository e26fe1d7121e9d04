#include "completion.h"

#include <atomic>

namespace orbia::host {

struct Completion::State {
  ResolveFn resolve;
  RejectFn reject;
  std::atomic<bool> settled{false};
};

Completion::Completion(ResolveFn resolve, RejectFn reject) : state_(std::make_shared<State>()) {
  state_->resolve = std::move(resolve);
  state_->reject = std::move(reject);
}

void Completion::resolve(nlohmann::json value) const {
  if (state_->settled.exchange(true)) return;
  if (state_->resolve) state_->resolve(std::move(value));
}

void Completion::reject(std::string message) const {
  if (state_->settled.exchange(true)) return;
  if (state_->reject) state_->reject(std::move(message));
}

bool Completion::settled() const { return state_->settled.load(); }

}  // namespace orbia::host
