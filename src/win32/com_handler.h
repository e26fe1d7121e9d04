// WebView2 reports results and events through small COM callback objects.
// Handler<I, Args...> implements interface I (one Invoke(Args...) method)
// over a std::function; the object deletes itself with its last reference.
#pragma once

#include <windows.h>
#include <unknwn.h>  // IUnknown, which the lean <windows.h> leaves out

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace orbia::win32 {

// One COM interface's IUnknown: answers for IUnknown and `iids` (the
// interface and those it extends, one chain of single inheritance), and
// deletes the object with its last reference.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iids_{iid} {}
  explicit ComObject(std::initializer_list<IID> iids) : iids_(iids) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    const bool known =
        IsEqualIID(riid, IID_IUnknown) ||
        std::any_of(iids_.begin(), iids_.end(), [&](const IID& iid) { return IsEqualIID(riid, iid); });
    if (known) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::vector<IID> iids_;
  std::atomic<ULONG> refs_{1};
};

template <typename Interface, typename... Args>
class Handler final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static Interface* make(const IID& iid, Function fn) { return new Handler(iid, std::move(fn)); }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;  // an exception must never cross into WebView2
    }
  }

 private:
  Handler(const IID& iid, Function fn) : ComObject<Interface>(iid), fn_(std::move(fn)) {}
  Function fn_;
};

// Takes ownership of one reference and releases it at the end of scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* p) : p_(p) {}
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComRef& operator=(ComRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// `from` as interface `iid`, or empty when it does not offer it (an older
// runtime's object, say).
template <typename T>
ComRef<T> query(IUnknown* from, const IID& iid) {
  ComRef<T> out;
  if (from) from->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
  return out;
}

}  // namespace orbia::win32
