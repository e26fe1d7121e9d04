// A stand-in for Microsoft's WebView2Loader.dll, for the Windows host's tests
// under Wine (which has no WebView2 runtime). Built from the SDK's own
// WebView2.h: the environment, controller, view, settings and event
// arguments the host uses. It reports every call to the test over a loopback
// TCP line (ORBIA_STANDIN_PORT, one JSON object per line) and takes the
// runtime's side from the test on the same line: page requests, web
// messages, navigations, new windows, downloads, process failures, keys,
// window sizes, and failures of the environment and the view. Never
// installed or shipped.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com_handler.h"
#include "pixel_bitmap.h"
#include "standin_core.h"
#include "standin_stubs.h"

namespace standin {
namespace {

// ---------------------------------------------------------------- the line

SOCKET g_socket = INVALID_SOCKET;
std::mutex g_send;
json g_config = json::object();  // failures still to inject, by name

std::string utf8(const wchar_t* text) {
  if (!text) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

LPWSTR co_string(const std::wstring& text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out) std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
  return out;
}

bool read_line(std::string& buffer, std::string& line) {
  for (;;) {
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return true;
    }
    char chunk[4096];
    const int n = recv(g_socket, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, n);
  }
}

std::string g_pending;  // read past the configuration line

// Connects once, on the first call into the loader: reports itself and
// takes the test's configuration before anything else happens.
void connect_line() {
  static bool tried = false;
  if (tried) return;
  tried = true;
  char port[16] = {};
  if (!GetEnvironmentVariableA("ORBIA_STANDIN_PORT", port, sizeof port)) return;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return;
  }
  g_socket = s;
  report({{"t", "hello"}, {"pid", GetCurrentProcessId()}});
  std::string line;
  if (read_line(g_pending, line)) g_config = json::parse(line, nullptr, false);
  if (!g_config.is_object()) g_config = json::object();
}

// Takes one injected failure of `what`: its HRESULT, or S_OK for none.
HRESULT injected(const char* what) {
  auto it = g_config.find(what);
  if (it == g_config.end() || !it->is_number_integer() || it->get<int>() <= 0) return S_OK;
  *it = it->get<int>() - 1;
  return static_cast<HRESULT>(g_config.value("hr", static_cast<long long>(E_FAIL)));
}

// ------------------------------------------------------ the UI thread's queue

constexpr UINT kRun = WM_APP + 7;
HWND g_queue = nullptr;

LRESULT CALLBACK queue_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRun) {
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lparam));
    (*fn)();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs `fn` later on the thread that created the environment, from its
// message loop, as the runtime calls back.
void post_ui(std::function<void()> fn) {
  auto* item = new std::function<void()>(std::move(fn));
  if (!PostMessageW(g_queue, kRun, 0, reinterpret_cast<LPARAM>(item))) delete item;
}

void run_command(const json& command);

void start_queue() {
  if (g_queue) return;
  WNDCLASSW cls{};
  cls.lpfnWndProc = queue_proc;
  cls.hInstance = GetModuleHandleW(nullptr);
  cls.lpszClassName = L"OrbiaStandInQueue";
  RegisterClassW(&cls);
  g_queue = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance,
                            nullptr);
  if (g_socket == INVALID_SOCKET) return;
  std::thread([] {
    std::string line;
    while (read_line(g_pending, line)) {
      json command = json::parse(line, nullptr, false);
      if (command.is_object()) post_ui([command] { run_command(command); });
    }
  }).detach();
}

// ------------------------------------------------------------ COM objects

using orbia::win32::ComObject;

template <class T>
T* keep(T* p) {
  if (p) p->AddRef();
  return p;
}

// The browser process: a new one per environment; when it "exits", every
// object of it answers as a dead runtime does.
int g_browser = 0;
std::set<int> g_dead_browsers;
constexpr HRESULT kDead = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

HRESULT call(const char* what, json details, int browser) {
  details["t"] = "call";
  details["what"] = what;
  const bool dead = g_dead_browsers.count(browser) > 0;
  if (dead) details["dead"] = true;
  report(std::move(details));
  return dead ? kDead : S_OK;
}

// A stub whose properties live in a bag: set by the stand-in, read and
// written by the host, each write reported. Properties never set read 0
// (or the given default) and the empty text.
template <class Stub>
class Bag : public ComObject<Stub> {
 public:
  Bag(std::initializer_list<IID> iids, int browser = 0, double fallback = 0)
      : ComObject<Stub>(iids), browser_(browser), fallback_(fallback) {}
  Bag* set(const char* property, double value) {
    values_[property] = value;
    return this;
  }
  Bag* set_text(const char* property, std::string value) {
    texts_[property] = std::move(value);
    return this;
  }
  double number(const char* property) { return bag_get(property); }
  bool flag(const char* property) { return bag_get(property) != 0; }
  std::string text(const char* property) { return texts_[property]; }

 protected:
  HRESULT bag_put(const char* what, const char* property, double value) override {
    values_[property] = value;
    return call(what, {{"value", value}}, browser_);
  }
  double bag_get(const char* property) override {
    const auto it = values_.find(property);
    return it != values_.end() ? it->second : fallback_;
  }
  HRESULT bag_put_text(const char* what, const char* property, LPCWSTR value) override {
    texts_[property] = utf8(value);
    return call(what, {{"value", utf8(value)}}, browser_);
  }
  LPWSTR bag_get_text(const char* property) override { return co_string(wide(texts_[property])); }

 private:
  int browser_;
  double fallback_;
  std::map<std::string, double> values_;
  std::map<std::string, std::string> texts_;
};

// Every event's arguments that need nothing but their properties.
using NavigationStarting = Bag<Stub_ICoreWebView2NavigationStartingEventArgs>;
using DownloadStarting = Bag<Stub_ICoreWebView2DownloadStartingEventArgs>;
using ProcessFailed = Bag<Stub_ICoreWebView2ProcessFailedEventArgs2>;
using KeyPressed = Bag<Stub_ICoreWebView2AcceleratorKeyPressedEventArgs2>;
using Request = Bag<Stub_ICoreWebView2WebResourceRequest>;

// The runtime's defaults: every switch on but those below.
class Settings final : public Bag<Stub_ICoreWebView2Settings9> {
 public:
  explicit Settings(int browser)
      : Bag({IID_ICoreWebView2Settings, IID_ICoreWebView2Settings2, IID_ICoreWebView2Settings3,
             IID_ICoreWebView2Settings4, IID_ICoreWebView2Settings5, IID_ICoreWebView2Settings6,
             IID_ICoreWebView2Settings7, IID_ICoreWebView2Settings8, IID_ICoreWebView2Settings9},
            browser, 1) {
    set("IsReputationCheckingRequired", 0)
        ->set("IsNonClientRegionSupportEnabled", 0)
        ->set("HiddenPdfToolbarItems", 0);
  }
};

class Response final : public Bag<Stub_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : Bag({IID_ICoreWebView2WebResourceResponse}), content_(keep(content)), headers_(std::move(headers)) {
    set("StatusCode", status)->set_text("ReasonPhrase", std::move(reason));
  }
  ~Response() override {
    if (content_) content_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    *content = keep(content_);
    return S_OK;
  }

  json describe() {
    std::string body;
    if (content_) {
      LARGE_INTEGER start{};
      content_->Seek(start, STREAM_SEEK_SET, nullptr);
      char chunk[65536];
      ULONG n = 0;
      while (SUCCEEDED(content_->Read(chunk, sizeof chunk, &n)) && n > 0) body.append(chunk, n);
    }
    return {{"status", static_cast<int>(number("StatusCode"))},
            {"reason", text("ReasonPhrase")},
            {"headers", headers_},
            {"bodyLength", body.size()},
            {"bodySha256", sha256(body)},
            {"bodyText", body.substr(0, 4096)}};
  }

 private:
  static std::string sha256(const std::string& bytes) {
    unsigned char digest[32];
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
              BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0 &&
              BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                             static_cast<ULONG>(bytes.size()), 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!ok) return {};
    std::string hex;
    char two[3];
    for (unsigned char c : digest) {
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    return hex;
  }
  IStream* content_;
  std::string headers_;
};

class ResourceRequested final : public Bag<Stub_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceRequested(const std::string& uri, const std::string& method)
      : Bag({IID_ICoreWebView2WebResourceRequestedEventArgs}),
        request_(new Request({IID_ICoreWebView2WebResourceRequest})) {
    request_->set_text("Uri", uri)->set_text("Method", method);
    set("ResourceContext", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  }
  ~ResourceRequested() override {
    request_->Release();
    if (response_) response_->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    *request = keep(request_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    *response = keep(response_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (response_) response_->Release();
    response_ = keep(response);
    return S_OK;
  }
  ICoreWebView2WebResourceResponse* response() const { return response_; }

 private:
  Request* request_;
  ICoreWebView2WebResourceResponse* response_ = nullptr;
};

class MessageReceived final : public Bag<Stub_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageReceived(std::string source, std::string json_text, std::optional<std::string> text)
      : Bag({IID_ICoreWebView2WebMessageReceivedEventArgs}), text_(std::move(text)) {
    set_text("Source", std::move(source))->set_text("WebMessageAsJson", std::move(json_text));
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) override {
    *message = text_ ? co_string(wide(*text_)) : nullptr;
    return text_ ? S_OK : E_INVALIDARG;
  }

 private:
  std::optional<std::string> text_;
};

class NewWindowRequested final : public Bag<Stub_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowRequested(std::string uri, bool user) : Bag({IID_ICoreWebView2NewWindowRequestedEventArgs}) {
    set_text("Uri", std::move(uri))->set("IsUserInitiated", user);
  }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override {
    new_window_ = window != nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    *window = nullptr;
    return S_OK;
  }
  bool new_window() const { return new_window_; }

 private:
  bool new_window_ = false;
};

// Event handlers by event name, with their registration tokens.
class Events {
 public:
  HRESULT add(const char* event, IUnknown* handler, EventRegistrationToken* token) {
    if (!handler || !token) return E_POINTER;
    token->value = ++next_;
    handlers_[event].emplace_back(token->value, keep(handler));
    report({{"t", "call"}, {"what", std::string("add_") + event}});
    return S_OK;
  }
  HRESULT remove(const char* event, EventRegistrationToken token) {
    auto& list = handlers_[event];
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->first == token.value) {
        it->second->Release();
        list.erase(it);
        break;
      }
    }
    return S_OK;
  }
  template <class Handler, class Sender, class Args>
  int raise(const char* event, Sender* sender, Args* args) {
    auto list = handlers_[event];  // a handler may remove itself
    for (auto& [token, handler] : list) static_cast<Handler*>(handler)->Invoke(sender, args);
    return static_cast<int>(list.size());
  }

 private:
  std::map<std::string, std::vector<std::pair<INT64, IUnknown*>>> handlers_;
  INT64 next_ = 0;
};

class View;
class Controller;
std::vector<Controller*> g_controllers;  // every one created, newest last; kept for the test's commands
HWND g_parent = nullptr;                 // the window the host last asked for a view in

class View final : public ComObject<Stub_ICoreWebView2_4> {
 public:
  explicit View(int browser)
      : ComObject({IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4}),
        browser_(browser),
        settings_(new Settings(browser)) {}
  ~View() override { settings_->Release(); }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    *settings = keep(settings_);
    return call("ICoreWebView2::get_Settings", {}, browser_);
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    *uri = co_string(wide(source_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    const std::string target = utf8(uri);
    const HRESULT hr = call("ICoreWebView2::Navigate", {{"uri", target}}, browser_);
    if (FAILED(hr)) return hr;
    // As the runtime: NavigationStarting from the message loop, then the
    // document is the new one unless a handler cancelled it.
    keep(this);
    post_ui([this, target] {
      navigate(target, false);
      Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    filters_.push_back(utf8(uri));
    return call("ICoreWebView2::AddWebResourceRequestedFilter", {{"uri", utf8(uri)}, {"context", context}},
                browser_);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    const HRESULT hr =
        call("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", {{"script", utf8(script)}}, browser_);
    if (FAILED(hr)) return hr;
    keep(done);
    post_ui([done] {
      done->Invoke(S_OK, L"script-1");
      done->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* done) override {
    const HRESULT hr = call("ICoreWebView2::ExecuteScript", {{"script", utf8(script)}}, browser_);
    if (FAILED(hr)) return hr;
    if (done) {
      keep(done);
      post_ui([done] {
        done->Invoke(S_OK, L"null");
        done->Release();
      });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR message) override {
    return call("ICoreWebView2::PostWebMessageAsJson", {{"json", utf8(message)}}, browser_);
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR message) override {
    return call("ICoreWebView2::PostWebMessageAsString", {{"text", utf8(message)}}, browser_);
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    return call("ICoreWebView2::OpenDevToolsWindow", {}, browser_);
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return call("ICoreWebView2::Reload", {}, browser_); }

  HRESULT on_add(const char*, const char* event, IUnknown* handler, EventRegistrationToken* token) override {
    return events_.add(event, handler, token);
  }
  HRESULT on_remove(const char*, const char* event, EventRegistrationToken token) override {
    return events_.remove(event, token);
  }

  // The runtime's side, for the test.
  bool navigate(const std::string& uri, bool user) {
    auto* args = new NavigationStarting({IID_ICoreWebView2NavigationStartingEventArgs});
    args->set_text("Uri", uri)
        ->set("IsUserInitiated", user)
        ->set("NavigationId", static_cast<double>(++navigations_));
    events_.raise<ICoreWebView2NavigationStartingEventHandler>("NavigationStarting", this, args);
    const bool cancelled = args->flag("Cancel");
    args->Release();
    report({{"t", "navigation"}, {"uri", uri}, {"cancelled", cancelled}});
    if (!cancelled) source_ = uri;
    return cancelled;
  }
  json request(const std::string& uri, const std::string& method) {
    bool filtered = false;
    for (const auto& f : filters_) {
      const auto star = f.find('*');
      filtered = filtered || uri.compare(0, star, f, 0, star) == 0;
    }
    if (!filtered) return {{"filtered", false}};
    auto* args = new ResourceRequested(uri, method);
    events_.raise<ICoreWebView2WebResourceRequestedEventHandler>("WebResourceRequested", this, args);
    json out = {{"filtered", true}, {"answered", args->response() != nullptr}};
    if (args->response()) out.update(static_cast<Response*>(args->response())->describe());
    args->Release();
    return out;
  }
  void message(const json& command) {
    std::optional<std::string> text;
    if (command.contains("text")) text = command.value("text", "");
    const std::string json_text = text ? json(*text).dump() : command.value("json", "null");
    auto* args = new MessageReceived(command.value("source", source_), json_text, text);
    events_.raise<ICoreWebView2WebMessageReceivedEventHandler>("WebMessageReceived", this, args);
    args->Release();
  }
  json new_window(const std::string& uri, bool user) {
    auto* args = new NewWindowRequested(uri, user);
    events_.raise<ICoreWebView2NewWindowRequestedEventHandler>("NewWindowRequested", this, args);
    json out = {{"handled", args->flag("Handled")}, {"newWindow", args->new_window()}};
    args->Release();
    return out;
  }
  json download(const std::string& path) {
    auto* args = new DownloadStarting({IID_ICoreWebView2DownloadStartingEventArgs});
    args->set_text("ResultFilePath", path);
    events_.raise<ICoreWebView2DownloadStartingEventHandler>("DownloadStarting", this, args);
    json out = {{"cancel", args->flag("Cancel")},
                {"path", args->text("ResultFilePath")},
                {"handled", args->flag("Handled")}};
    args->Release();
    return out;
  }
  int process_failed(int kind, int reason, int exit_code) {
    auto* args = new ProcessFailed(
        {IID_ICoreWebView2ProcessFailedEventArgs, IID_ICoreWebView2ProcessFailedEventArgs2});
    args->set("ProcessFailedKind", kind)->set("Reason", reason)->set("ExitCode", exit_code);
    const int n = events_.raise<ICoreWebView2ProcessFailedEventHandler>("ProcessFailed", this, args);
    args->Release();
    return n;
  }
  const std::string& source() const { return source_; }

 private:
  int browser_;
  Settings* settings_;
  Events events_;
  std::vector<std::string> filters_;
  std::string source_ = "about:blank";
  UINT64 navigations_ = 0;
};

class Controller final : public ComObject<Stub_ICoreWebView2Controller4> {
 public:
  Controller(HWND parent, int browser)
      : ComObject({IID_ICoreWebView2Controller, IID_ICoreWebView2Controller2, IID_ICoreWebView2Controller3,
                   IID_ICoreWebView2Controller4}),
        parent_(parent),
        browser_(browser),
        view_(new View(browser)) {}
  ~Controller() override { view_->Release(); }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    *visible = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    visible_ = visible;
    return call("ICoreWebView2Controller::put_IsVisible", {{"value", visible != FALSE}}, browser_);
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    bounds_ = bounds;
    return call("ICoreWebView2Controller::put_Bounds",
                {{"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}}}, browser_);
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) override {
    return call("ICoreWebView2Controller::put_ZoomFactor", {{"value", zoom}}, browser_);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
    return call("ICoreWebView2Controller::MoveFocus", {{"reason", reason}}, browser_);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return call("ICoreWebView2Controller::NotifyParentWindowPositionChanged", {}, browser_);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    const HRESULT hr = call("ICoreWebView2Controller::Close", {}, browser_);
    closed_ = true;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    *view = keep(static_cast<ICoreWebView2*>(view_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* colour) override {
    *colour = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
    background_ = colour;
    return call("ICoreWebView2Controller2::put_DefaultBackgroundColor",
                {{"argb", {colour.A, colour.R, colour.G, colour.B}}}, browser_);
  }

  HRESULT on_add(const char*, const char* event, IUnknown* handler, EventRegistrationToken* token) override {
    return events_.add(event, handler, token);
  }
  HRESULT on_remove(const char*, const char* event, EventRegistrationToken token) override {
    return events_.remove(event, token);
  }

  json key(const json& command) {
    // The key state the host reads with GetKeyState, as when the key came.
    BYTE saved[256];
    GetKeyboardState(saved);
    BYTE state[256];
    std::copy(saved, saved + 256, state);
    state[VK_CONTROL] = command.value("ctrl", false) ? 0x80 : 0;
    state[VK_SHIFT] = command.value("shift", false) ? 0x80 : 0;
    state[VK_MENU] = command.value("alt", false) ? 0x80 : 0;
    SetKeyboardState(state);
    const bool alt = command.value("alt", false);
    const UINT key = command.value("vk", 0u);
    const INT lparam =
        static_cast<INT>(1u | (MapVirtualKeyW(key, MAPVK_VK_TO_VSC) << 16) | (alt ? 1u << 29 : 0u));
    // A browser key unless the host says otherwise.
    auto* args = new KeyPressed(
        {IID_ICoreWebView2AcceleratorKeyPressedEventArgs, IID_ICoreWebView2AcceleratorKeyPressedEventArgs2},
        0, 1);
    args->set("Handled", 0)
        ->set("KeyEventKind",
              alt ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN : COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN)
        ->set("VirtualKey", key)
        ->set("KeyEventLParam", lparam);
    events_.raise<ICoreWebView2AcceleratorKeyPressedEventHandler>("AcceleratorKeyPressed", this, args);
    json out = {{"handled", args->flag("Handled")},
                {"browserKeyEnabled", args->flag("IsBrowserAcceleratorKeyEnabled")}};
    args->Release();
    SetKeyboardState(saved);
    return out;
  }

  View* view() const { return view_; }
  HWND parent() const { return parent_; }
  bool closed() const { return closed_; }
  int browser() const { return browser_; }
  json state() const {
    return {{"visible", visible_ == TRUE},
            {"bounds", {bounds_.left, bounds_.top, bounds_.right, bounds_.bottom}},
            {"argb", {background_.A, background_.R, background_.G, background_.B}},
            {"source", view_->source()},
            {"closed", closed_},
            {"dead", g_dead_browsers.count(browser_) > 0}};
  }

 private:
  HWND parent_;
  int browser_;
  View* view_;
  Events events_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
  bool closed_ = false;
};

class Environment final : public ComObject<Stub_ICoreWebView2Environment> {
 public:
  explicit Environment(int browser) : ComObject({IID_ICoreWebView2Environment}), browser_(browser) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    g_parent = parent;
    char colour[32] = {};
    GetEnvironmentVariableA("WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour, sizeof colour);
    const HRESULT hr =
        call("ICoreWebView2Environment::CreateCoreWebView2Controller",
             {{"parentIsWindow", IsWindow(parent) != FALSE}, {"defaultBackground", colour}}, browser_);
    if (FAILED(hr)) return hr;
    if (!done) return E_POINTER;
    const HRESULT fail = injected("failController");
    keep(done);
    const int browser = browser_;
    post_ui([done, parent, fail, browser] {
      if (FAILED(fail)) {
        done->Invoke(fail, nullptr);
      } else {
        auto* controller = new Controller(parent, browser);
        g_controllers.push_back(keep(controller));
        done->Invoke(S_OK, controller);
        controller->Release();
      }
      done->Release();
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason,
                                                      LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    *response = new Response(content, status, utf8(reason), utf8(headers));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    *version = co_string(L"131.0.2903.40");
    return S_OK;
  }

 private:
  int browser_;
};

// ---------------------------------------------------------- the test's side

Controller* current() {
  const auto open =
      std::find_if(g_controllers.rbegin(), g_controllers.rend(), [](Controller* c) { return !c->closed(); });
  return open == g_controllers.rend() ? nullptr : *open;
}

json capture(HWND window, const std::string& path) {
  RECT client;
  GetClientRect(window, &client);
  const int width = client.right;
  const int height = client.bottom;
  HDC screen = GetDC(window);
  orbia::win32::PixelBitmap shot(screen, width, height);
  const auto* pixels = shot.pixels;
  if (pixels) BitBlt(shot.dc, 0, 0, width, height, screen, 0, 0, SRCCOPY);
  GdiFlush();
  std::set<std::uint32_t> colours;
  for (int i = 0; pixels && i < width * height; ++i) colours.insert(pixels[i] & 0xFFFFFF);
  if (!path.empty() && pixels) {
    // A BMP file the test converts to look at.
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof shot.header;
    file.bfSize = file.bfOffBits + width * height * 4;
    if (FILE* out = _wfopen(wide(path).c_str(), L"wb")) {
      fwrite(&file, sizeof file, 1, out);
      fwrite(&shot.header, sizeof shot.header, 1, out);
      fwrite(pixels, 4, static_cast<std::size_t>(width) * height, out);
      fclose(out);
    }
  }
  ReleaseDC(window, screen);
  return {{"width", width}, {"height", height}, {"colours", colours.size()}};
}

// The visible top-level window of this thread: the host's, before it asked
// for a view (when creating the environment failed).
BOOL CALLBACK pick_visible(HWND window, LPARAM out) {
  if (!IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(out) = window;
  return FALSE;
}

void run_command(const json& command) {
  const std::string what = command.value("do", "");
  if (!g_parent) EnumThreadWindows(GetCurrentThreadId(), pick_visible, reinterpret_cast<LPARAM>(&g_parent));
  json out = {{"t", "done"}, {"id", command.value("id", 0)}, {"do", what}};
  Controller* controller = current();
  View* view = controller ? controller->view() : nullptr;
  if (what == "config") {
    for (const auto& [key, value] : command.items()) {
      if (key != "do" && key != "id") g_config[key] = value;
    }
  } else if (what == "state") {
    out["windowAlive"] = g_parent && IsWindow(g_parent);
    out["controllers"] = g_controllers.size();
    if (controller) out["view"] = controller->state();
    if (g_parent && IsWindow(g_parent)) {
      RECT client;
      GetClientRect(g_parent, &client);
      out["client"] = {client.left, client.top, client.right, client.bottom};
    }
  } else if (what == "resize" && g_parent) {
    SetWindowPos(g_parent, nullptr, 0, 0, command.value("width", 0), command.value("height", 0),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT client;
    GetClientRect(g_parent, &client);
    out["client"] = {client.left, client.top, client.right, client.bottom};
  } else if (what == "capture" && g_parent) {
    // Paint first, so what is read is what the window shows now.
    RedrawWindow(g_parent, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    out.update(capture(g_parent, command.value("path", "")));
  } else if (what == "click" && g_parent) {
    const LPARAM at = MAKELPARAM(command.value("x", 40), command.value("y", 40));
    SendMessageW(g_parent, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(g_parent, WM_LBUTTONUP, 0, at);
  } else if (!view) {
    out["error"] = "no view";
  } else if (what == "request") {
    out.update(view->request(command.value("uri", ""), command.value("method", "GET")));
  } else if (what == "message") {
    view->message(command);
    out["windowAliveAfter"] = IsWindow(controller->parent()) != FALSE;
  } else if (what == "navigate") {
    out["cancelled"] = view->navigate(command.value("uri", ""), command.value("user", true));
  } else if (what == "newWindow") {
    out.update(view->new_window(command.value("uri", ""), command.value("user", true)));
  } else if (what == "download") {
    out.update(view->download(command.value("path", "")));
  } else if (what == "key") {
    out.update(controller->key(command));
  } else if (what == "processFailed") {
    const int kind = command.value("kind", 0);
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
      g_dead_browsers.insert(controller->browser());
    out["handlers"] = view->process_failed(kind, command.value("reason", 0), command.value("exitCode", 1));
    out["windowAliveAfter"] = IsWindow(controller->parent()) != FALSE;
  } else {
    out["error"] = "unknown command";
  }
  report(std::move(out));
}

}  // namespace

void report(json event) {
  std::lock_guard lock(g_send);
  if (g_socket == INVALID_SOCKET) return;
  const std::string line = event.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  send(g_socket, line.data(), static_cast<int>(line.size()), 0);
}

HRESULT unhandled(const char* what) {
  report({{"t", "unhandled"}, {"what", what}});
  return E_NOTIMPL;
}

HRESULT create_environment(PCWSTR browser_folder, PCWSTR data_folder,
                           ICoreWebView2EnvironmentOptions* options,
                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  connect_line();
  start_queue();
  json details = {{"t", "call"},
                  {"what", "CreateCoreWebView2EnvironmentWithOptions"},
                  {"browserFolder", utf8(browser_folder)},
                  {"dataFolder", utf8(data_folder)}};
  if (options) {
    LPWSTR text = nullptr;
    if (SUCCEEDED(options->get_AdditionalBrowserArguments(&text))) details["arguments"] = utf8(text);
    CoTaskMemFree(text);
    text = nullptr;
    if (SUCCEEDED(options->get_TargetCompatibleBrowserVersion(&text))) details["targetVersion"] = utf8(text);
    CoTaskMemFree(text);
    ICoreWebView2EnvironmentOptions4* options4 = nullptr;
    if (SUCCEEDED(options->QueryInterface(IID_ICoreWebView2EnvironmentOptions4,
                                          reinterpret_cast<void**>(&options4)))) {
      UINT32 count = 0;
      ICoreWebView2CustomSchemeRegistration** schemes = nullptr;
      json list = json::array();
      if (SUCCEEDED(options4->GetCustomSchemeRegistrations(&count, &schemes))) {
        for (UINT32 i = 0; i < count; ++i) {
          json scheme;
          LPWSTR name = nullptr;
          BOOL secure = FALSE, authority = FALSE;
          schemes[i]->get_SchemeName(&name);
          schemes[i]->get_TreatAsSecure(&secure);
          schemes[i]->get_HasAuthorityComponent(&authority);
          scheme["name"] = utf8(name);
          CoTaskMemFree(name);
          scheme["secure"] = secure == TRUE;
          scheme["authority"] = authority == TRUE;
          UINT32 origins_count = 0;
          LPWSTR* origins = nullptr;
          json allowed = json::array();
          if (SUCCEEDED(schemes[i]->GetAllowedOrigins(&origins_count, &origins))) {
            for (UINT32 j = 0; j < origins_count; ++j) {
              allowed.push_back(utf8(origins[j]));
              CoTaskMemFree(origins[j]);
            }
            CoTaskMemFree(origins);
          }
          scheme["allowedOrigins"] = allowed;
          schemes[i]->Release();
          list.push_back(scheme);
        }
        CoTaskMemFree(schemes);
      }
      details["schemes"] = list;
      options4->Release();
    }
  }
  report(details);
  if (const HRESULT now = injected("failEnvironmentCall"); FAILED(now)) return now;
  if (!done) return E_POINTER;
  const HRESULT later = injected("failEnvironment");
  const int browser = ++g_browser;
  done->AddRef();
  post_ui([done, later, browser] {
    if (FAILED(later)) {
      done->Invoke(later, nullptr);
    } else {
      auto* environment = new Environment(browser);
      done->Invoke(S_OK, environment);
      environment->Release();
    }
    done->Release();
  });
  return S_OK;
}

}  // namespace standin

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  return standin::create_environment(browser_folder, data_folder, options, done);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  standin::connect_line();
  standin::report({{"t", "call"}, {"what", "GetAvailableCoreWebView2BrowserVersionString"}});
  *version = standin::co_string(L"131.0.2903.40");
  return S_OK;
}
