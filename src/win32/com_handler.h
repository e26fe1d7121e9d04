// WebView2 reports results and events through small COM callback objects.
// Handler<I, Args...> implements interface I (one Invoke(Args...) method)
// over a std::function; the object deletes itself with its last reference.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace orbia::win32 {

// One COM interface's IUnknown: answers for IUnknown and `iid`, and deletes
// the object with its last reference.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  virtual ~ComObject() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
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
  IID iid_;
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

}  // namespace orbia::win32
