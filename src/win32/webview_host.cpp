#include "webview_host.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <vector>

#include "WebView2.h"
#include "app_config.h"
#include "app_origin.h"
#include "bridge_messages.h"
#include "bridge_script.h"
#include "com_handler.h"
#include "host_log.h"
#include "page_guard.h"
#include "page_resource.h"
#include "text_convert.h"
#include "uninstaller_search.h"
#include "webview_policy.h"

namespace orbia::win32 {
namespace {

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

LPWSTR co_string(std::wstring_view text) {
  auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  text.copy(out, text.size());
  out[text.size()] = L'\0';
  return out;
}

// Takes a string WebView2 allocated and frees it.
std::wstring take_string(LPWSTR text) {
  std::wstring out = text ? text : L"";
  CoTaskMemFree(text);
  return out;
}

// The `orbia` scheme: secure (the page is a secure context, for Web Crypto),
// with an authority (orbia://app/…), reachable only from its own origin.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration() : ComObject(IID_ICoreWebView2CustomSchemeRegistration) {}
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override {
    *name = co_string(widen(host::kAppScheme));
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
    if (!*origins) return E_OUTOFMEMORY;
    (*origins)[0] = co_string(app_origin());
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    *value = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

  static std::wstring app_origin() { return widen(host::kAppScheme) + L"://" + widen(host::kAppHost); }
};

// The environment's options: the loader asks for each version it knows.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions() : scheme_(new SchemeRegistration()) {}
  ~EnvironmentOptions() { scheme_->Release(); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    *value = co_string(browser_arguments());
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    *value = co_string(L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    // The runtime version the SDK headers were made for.
    *value = co_string(L"131.0.2903.40");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!*registrations) return E_OUTOFMEMORY;
    scheme_->AddRef();
    (*registrations)[0] = scheme_;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32,
                                                         ICoreWebView2CustomSchemeRegistration**) override {
    return S_OK;
  }

 private:
  SchemeRegistration* scheme_;
  std::atomic<ULONG> refs_{1};
};

std::wstring start_page() { return widen(host::kStartPage); }

std::wstring downloads_folder() {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_CREATE, nullptr, &path)) && path) {
    folder = path;
  }
  CoTaskMemFree(path);
  if (folder.empty()) {
    wchar_t profile[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
    if (n > 0 && n < MAX_PATH) folder = std::wstring(profile) + L"\\Downloads";
  }
  return folder;
}

void open_outside(const std::wstring& uri) {
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", uri.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) log_line("cannot open a link outside: error " + std::to_string(result));
}

}  // namespace

struct WebView::Impl {
  WinHost* app = nullptr;
  HWND window = nullptr;
  std::function<void(std::string)> failed;
  HMODULE loader = nullptr;
  ComRef<ICoreWebView2Environment> environment;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> view;
  host::RendererRestarts restarts;
  // Creation failures in a row; reset once a view exists.
  int failures = 0;
  bool gave_up = false;
  // What the window shows while there is no page.
  std::optional<std::wstring> notice;
  // Each creation attempt gets a number: the callbacks of an abandoned one
  // (failed, or replaced after a crash) change nothing.
  unsigned attempt = 0;
  UINT_PTR timer = 0;
  std::function<void()> due;

  std::wstring document() const {
    LPWSTR source = nullptr;
    if (!view || FAILED(view->get_Source(&source))) return {};
    return take_string(source);
  }

  void start();
  void create_controller();
  void on_controller(ICoreWebView2Controller* created);
  void creation_failed(const std::string& what, HRESULT error);
  void close_view();
  void show_notice(std::optional<std::wstring> text);
  void later(std::chrono::milliseconds delay, std::function<void()> fn);
  void add_handlers();
  void add_key_filter();
  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
  void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  void reply(std::string json_text);
};

namespace {

WebView::Impl* g_view = nullptr;  // the one web view, for its timer

void CALLBACK view_timer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (!g_view || g_view->timer != id) return;
  g_view->timer = 0;
  auto fn = std::move(g_view->due);
  if (fn) fn();
}

// Everything that would let a workstation user leave the page or reach the
// browser behind it is off before the first document loads. The page's own
// context menu and its text fields' editing keys stay. Script dialogs stay
// on: the page asks its staff to confirm with window.confirm().
void restrict_settings(ICoreWebView2* view) {
  ComRef<ICoreWebView2Settings> settings;
  if (FAILED(view->get_Settings(settings.put())) || !settings) {
    log_line("the web view's settings cannot be read");
    return;
  }
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_AreHostObjectsAllowed(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  // Reload, print, find, view source, developer tools, task manager; editing
  // and movement keys are not browser keys and keep working.
  if (auto settings3 = query<ICoreWebView2Settings3>(settings.get(), IID_ICoreWebView2Settings3))
    settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  if (auto settings4 = query<ICoreWebView2Settings4>(settings.get(), IID_ICoreWebView2Settings4)) {
    settings4->put_IsPasswordAutosaveEnabled(FALSE);
    settings4->put_IsGeneralAutofillEnabled(FALSE);
  }
  if (auto settings5 = query<ICoreWebView2Settings5>(settings.get(), IID_ICoreWebView2Settings5))
    settings5->put_IsPinchZoomEnabled(FALSE);
  auto settings6 = query<ICoreWebView2Settings6>(settings.get(), IID_ICoreWebView2Settings6);
  if (settings6) settings6->put_IsSwipeNavigationEnabled(FALSE);
  if (!settings6) log_line("this WebView2 runtime lacks some of the settings the page is locked down with");
}

}  // namespace

void WebView::Impl::later(std::chrono::milliseconds delay, std::function<void()> fn) {
  if (timer) KillTimer(nullptr, timer);
  due = std::move(fn);
  timer = SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), view_timer);
  if (!timer) {
    log_line("the web view's timer cannot be set (error " + std::to_string(GetLastError()) + ")");
    due = nullptr;
  }
}

void WebView::Impl::show_notice(std::optional<std::wstring> text) {
  notice = std::move(text);
  InvalidateRect(window, nullptr, FALSE);
}

void WebView::Impl::close_view() {
  if (controller) controller->Close();
  view.reset();
  controller.reset();
}

void WebView::Impl::creation_failed(const std::string& what, HRESULT error) {
  ++attempt;
  close_view();
  environment.reset();
  ++failures;
  const auto delay = creation_retry_delay(failures);
  std::string line = what + ": error " + hresult_text(error) + "; ";
  if (delay) {
    line += "trying again in " + std::to_string(delay->count() / 1000) + " s (attempt " +
            std::to_string(failures + 1) + " of " + std::to_string(kCreationAttempts + 1) + ")";
  } else {
    line += "no attempt left; a click on the window starts again";
  }
  log_line(line);
  failed(what + ": error " + hresult_text(error));
  show_notice(creation_failure_notice(error, delay));
  if (delay) {
    later(*delay, [this] { start(); });
  } else {
    gave_up = true;
  }
}

void WebView::Impl::start() {
  const unsigned mine = ++attempt;
  close_view();
  environment.reset();
  if (!loader) {
    if (const auto exe = running_executable()) {
      const auto path = exe->parent_path() / L"WebView2Loader.dll";
      loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
  }
  auto create = loader ? reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
                             GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
                       : nullptr;
  if (!create) {
    creation_failed("WebView2Loader.dll beside the program cannot be used",
                    HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    return;
  }
  // Transparent from the browser's first frame, before the view exists and
  // its own background can be set: no white rectangle while it starts.
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", L"00000000");
  auto* options = new EnvironmentOptions();
  const std::wstring data = webview_data_folder();
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  auto* done =
      Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                               [this, mine](HRESULT result,
                                                            ICoreWebView2Environment* created) -> HRESULT {
                                                 if (mine != attempt) return S_OK;
                                                 if (FAILED(result) || !created) {
                                                   creation_failed("cannot create the WebView2 environment",
                                                                   FAILED(result) ? result : E_POINTER);
                                                   return S_OK;
                                                 }
                                                 created->AddRef();
                                                 environment = ComRef<ICoreWebView2Environment>(created);
                                                 create_controller();
                                                 return S_OK;
                                               });
  const HRESULT hr = create(nullptr, data.c_str(), options, done);
  options->Release();
  done->Release();
  if (FAILED(hr) && mine == attempt) creation_failed("cannot create the WebView2 environment", hr);
}

void WebView::Impl::create_controller() {
  const unsigned mine = attempt;
  auto* made =
      Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
              ICoreWebView2Controller*>::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                              [this, mine](HRESULT result,
                                                           ICoreWebView2Controller* created) -> HRESULT {
                                                if (mine != attempt) {
                                                  // A view for an attempt given up since: not shown, not
                                                  // kept.
                                                  if (created) created->Close();
                                                  return S_OK;
                                                }
                                                if (FAILED(result) || !created) {
                                                  creation_failed("cannot create the web view",
                                                                  FAILED(result) ? result : E_POINTER);
                                                } else {
                                                  on_controller(created);
                                                }
                                                return S_OK;
                                              });
  const HRESULT hr = environment->CreateCoreWebView2Controller(window, made);
  made->Release();
  if (FAILED(hr) && mine == attempt) creation_failed("cannot create the web view", hr);
}

void WebView::Impl::on_controller(ICoreWebView2Controller* created) {
  created->AddRef();
  controller = ComRef<ICoreWebView2Controller>(created);
  controller->get_CoreWebView2(view.put());
  if (!view) {
    creation_failed("the web view has no CoreWebView2", E_NOINTERFACE);
    return;
  }
  failures = 0;
  gave_up = false;
  // Transparent: what the page leaves clear around its card shows the
  // desktop (the window is composed with per-pixel alpha, or cut to the card).
  if (auto controller2 = query<ICoreWebView2Controller2>(controller.get(), IID_ICoreWebView2Controller2))
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
  restrict_settings(view.get());
  RECT bounds;
  GetClientRect(window, &bounds);
  controller->put_Bounds(bounds);
  controller->put_IsVisible(TRUE);
  add_key_filter();
  add_handlers();
  show_notice(std::nullopt);

  // The bridge first, then the page: the script must be in place before the
  // start document is created.
  const std::wstring script = widen(host::bridge_script_for(app->contract->router()));
  const unsigned mine = attempt;
  auto* added =
      Handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>::make(
          IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
          [this, mine](HRESULT result, LPCWSTR) -> HRESULT {
            if (mine != attempt || !view) return S_OK;
            if (FAILED(result))
              log_line("the bridge script could not be added: error " + hresult_text(result));
            view->Navigate(start_page().c_str());
            return S_OK;
          });
  view->AddScriptToExecuteOnDocumentCreated(script.c_str(), added);
  added->Release();
  controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView::Impl::add_key_filter() {
  // Behind the setting above, whatever a runtime counts as a browser key:
  // these never reach the browser.
  EventRegistrationToken token;
  auto* pressed = Handler<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
                          ICoreWebView2AcceleratorKeyPressedEventArgs*>::
      make(IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
           [](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) -> HRESULT {
             UINT key = 0;
             INT lparam = 0;
             args->get_VirtualKey(&key);
             args->get_KeyEventLParam(&lparam);
             const bool alt = (static_cast<UINT>(lparam) >> 29) & 1;
             const bool ctrl = GetKeyState(VK_CONTROL) < 0;
             const bool shift = GetKeyState(VK_SHIFT) < 0;
             if (is_blocked_browser_key(key, ctrl, shift, alt)) args->put_Handled(TRUE);
             return S_OK;
           });
  controller->add_AcceleratorKeyPressed(pressed, &token);
  pressed->Release();
}

void WebView::Impl::add_handlers() {
  EventRegistrationToken token;
  const std::wstring filter = SchemeRegistration::app_origin() + L"/*";
  view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  auto* requested = Handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                            ICoreWebView2WebResourceRequestedEventArgs*>::
      make(IID_ICoreWebView2WebResourceRequestedEventHandler,
           [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
             ComRef<ICoreWebView2WebResourceRequest> request;
             if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
             LPWSTR uri = nullptr;
             LPWSTR method = nullptr;
             request->get_Uri(&uri);
             request->get_Method(&method);
             const PageResource page = page_resource_for(take_string(method), take_string(uri));
             ComRef<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(page.body.data()),
                                                    static_cast<UINT>(page.body.size())));
             ComRef<ICoreWebView2WebResourceResponse> response;
             if (environment &&
                 SUCCEEDED(environment->CreateWebResourceResponse(
                     body.get(), page.status, page.reason.c_str(), page.headers.c_str(), response.put()))) {
               args->put_Response(response.get());
             }
             return S_OK;
           });
  view->add_WebResourceRequested(requested, &token);
  requested->Release();

  auto* message = Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                          ICoreWebView2WebMessageReceivedEventArgs*>::
      make(IID_ICoreWebView2WebMessageReceivedEventHandler,
           [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
             on_message(args);
             return S_OK;
           });
  view->add_WebMessageReceived(message, &token);
  message->Release();

  // No second view, ever: a web or mail address the user clicked goes to
  // the desktop's browser, anything else is dropped.
  auto* new_window = Handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                             ICoreWebView2NewWindowRequestedEventArgs*>::
      make(IID_ICoreWebView2NewWindowRequestedEventHandler,
           [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
             args->put_Handled(TRUE);
             LPWSTR uri = nullptr;
             BOOL user = FALSE;
             args->get_Uri(&uri);
             args->get_IsUserInitiated(&user);
             const std::wstring address = take_string(uri);
             if (host::opens_outside(narrow(address), user == TRUE)) open_outside(address);
             return S_OK;
           });
  view->add_NewWindowRequested(new_window, &token);
  new_window->Release();

  // A top-level document of another origin never replaces the page.
  auto* navigation = Handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                             ICoreWebView2NavigationStartingEventArgs*>::
      make(IID_ICoreWebView2NavigationStartingEventHandler,
           [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
             LPWSTR uri = nullptr;
             args->get_Uri(&uri);
             if (!host::is_app_document(narrow(take_string(uri)))) {
               log_line("kept the page; a document of another origin tried to replace it");
               args->put_Cancel(TRUE);
             }
             return S_OK;
           });
  view->add_NavigationStarting(navigation, &token);
  navigation->Release();

  // Downloads land in the user's Downloads folder and overwrite nothing.
  if (auto view4 = query<ICoreWebView2_4>(view.get(), IID_ICoreWebView2_4)) {
    auto* download = Handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                             ICoreWebView2DownloadStartingEventArgs*>::
        make(IID_ICoreWebView2DownloadStartingEventHandler,
             [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
               LPWSTR suggested = nullptr;
               args->get_ResultFilePath(&suggested);
               const std::filesystem::path proposed(take_string(suggested));
               const std::wstring folder = downloads_folder();
               if (folder.empty()) {
                 args->put_Cancel(TRUE);
                 log_line("download cancelled: no Downloads folder");
                 return S_OK;
               }
               std::error_code ec;
               std::filesystem::create_directories(folder, ec);
               const std::string path = host::download_path(
                   narrow(folder), narrow(proposed.filename().wstring()), [](const std::string& p) {
                     std::error_code e;
                     return std::filesystem::exists(std::filesystem::path(widen(p)), e);
                   });
               const std::wstring target = std::filesystem::path(widen(path)).make_preferred().wstring();
               args->put_ResultFilePath(target.c_str());
               return S_OK;
             });
    view4->add_DownloadStarting(download, &token);
    download->Release();
  }

  auto* process =
      Handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
              ICoreWebView2ProcessFailedEventArgs*>::make(IID_ICoreWebView2ProcessFailedEventHandler,
                                                          [this](ICoreWebView2*,
                                                                 ICoreWebView2ProcessFailedEventArgs* args)
                                                              -> HRESULT {
                                                            on_process_failed(args);
                                                            return S_OK;
                                                          });
  view->add_ProcessFailed(process, &token);
  process->Release();
}

void WebView::Impl::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  const std::string sender = narrow(take_string(source));
  LPWSTR text = nullptr;
  const std::string message =
      SUCCEEDED(args->TryGetWebMessageAsString(&text)) ? narrow(take_string(text)) : "";
  const auto reply_id = bridge_reply_id(message);
  const bool allowed = bridge_message_allowed(sender, narrow(document()));
  host::Completion done(
      [this, reply_id](nlohmann::json value) {
        if (reply_id) run_on_main([this, text = bridge_answer(*reply_id, value)] { reply(text); });
      },
      [this, reply_id](std::string error) {
        if (reply_id) run_on_main([this, text = bridge_failure(*reply_id, error)] { reply(text); });
      });
  app->contract->router().handle(message, allowed, done);
}

void WebView::Impl::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  std::string why(process_failure_name(kind));
  if (auto details =
          query<ICoreWebView2ProcessFailedEventArgs2>(args, IID_ICoreWebView2ProcessFailedEventArgs2)) {
    COREWEBVIEW2_PROCESS_FAILED_REASON reason{};
    int exit_code = 0;
    details->get_Reason(&reason);
    details->get_ExitCode(&exit_code);
    why += " (reason " + std::to_string(static_cast<int>(reason)) + ", exit code " +
           std::to_string(exit_code) + ")";
  }
  const FailureRepair repair = repair_after_process_failure(kind);
  if (repair == FailureRepair::None) {
    log_line("the web view reports: " + why + "; the runtime starts it again, the page stays");
    return;
  }
  const auto delay = restarts.after_death(host::RendererRestarts::Clock::now());
  log_line("the web view reports: " + why + "; " +
           (repair == FailureRepair::NewEnvironment ? "a new browser process" : "a new view") + " in " +
           std::to_string(delay.count()) + " ms");
  // Never torn down inside WebView2's own callback: from the message loop.
  later(delay, [this, repair] {
    if (!app->window.load()) return;
    if (repair == FailureRepair::NewEnvironment || !environment) {
      start();
      return;
    }
    ++attempt;
    close_view();
    show_notice(restarting_notice());
    create_controller();
  });
}

void WebView::Impl::reply(std::string json_text) {
  // Answers go to the app's own document only.
  if (!view || !host::is_app_document(narrow(document()))) return;
  view->PostWebMessageAsJson(widen(json_text).c_str());
}

WebView::WebView(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebView::~WebView() {
  if (g_view == impl_.get()) g_view = nullptr;
}

WebView* WebView::create(WinHost& app, HWND window, std::function<void(std::string)> failed) {
  auto impl = std::make_unique<Impl>();
  impl->app = &app;
  impl->window = window;
  impl->failed = std::move(failed);
  auto* view = new WebView(std::move(impl));
  g_view = view->impl_.get();
  view->impl_->start();
  return view;
}

void WebView::resize() {
  if (!impl_->controller) return;
  RECT bounds;
  GetClientRect(impl_->window, &bounds);
  impl_->controller->put_Bounds(bounds);
}

void WebView::moved() {
  if (impl_->controller) impl_->controller->NotifyParentWindowPositionChanged();
}

void WebView::focus() {
  if (impl_->controller) impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

ICoreWebView2* WebView::core() const { return impl_->view.get(); }

const std::wstring* WebView::notice() const { return impl_->notice ? &*impl_->notice : nullptr; }

void WebView::clicked() {
  if (!impl_->gave_up) return;
  impl_->gave_up = false;
  impl_->failures = 0;
  log_line("starting the web view again at the user's request");
  impl_->start();
}

void WebView::raise_event(std::string_view event) {
  // The top document's main world only, and only while it is the app's.
  if (!impl_->view || !host::is_app_document(narrow(impl_->document()))) return;
  auto* ignored = Handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>::make(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) -> HRESULT { return S_OK; });
  impl_->view->ExecuteScript(widen(host_event_script(event)).c_str(), ignored);
  ignored->Release();
}

std::wstring webview_data_folder() {
  const auto base = local_app_data();
  if (!base) return {};
  return (*base / widen(host::kApplicationId) / L"WebView2").wstring();
}

}  // namespace orbia::win32
