#include "host_app.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "activation_service.h"
#include "app_config.h"
#include "app_scheme.h"
#include "automation.h"
#include "gtk_platform.h"
#include "host_services.h"
#include "lifecycle/process_start.h"
#include "lifecycle/restart.h"
#include "main_window.h"
#include "page_bridge.h"
#include "renderer_choice.h"
#include "update/update_config.h"
#include "x11_watchdog.h"

namespace orbia::host {
namespace {

gboolean run_function(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void run_worker_item(gpointer data, gpointer) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  (*fn)();
}

// The feed's web process holds about 65 MB of private memory after warming
// up. The conservative share (48 MB) sits below that on purpose; the strict
// one (144 MB) is twice what the feed needs.
constexpr guint kWebProcessMemoryLimitMb = 192;
constexpr double kConservativeShare = 0.25;
constexpr double kStrictShare = 0.75;

WebKitWebContext* create_web_context() {
  // The page's storage (saved login, settings, offline copies) lives in the
  // user's own data and cache folders, under the application identifier.
  std::string id(kApplicationId);
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  // The widget runs all day: WebKit's own memory pressure handler keeps the
  // web process near what the feed needs. Above the conservative share the
  // process gives back caches and free heap at each check (every 30 s), so
  // the engine's slow drift over thousands of messages is handed back instead
  // of growing the process for the rest of the day; the strict share, freeing
  // everything it can, is left for a page far larger than the feed.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kWebProcessMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, kConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(memory, kStrictShare);
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                  "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  g_object_unref(data);
  // The page speaks Spanish and formats for Guatemala whatever the session's
  // locale is; a bare C locale would otherwise reach the page as a language
  // tag Intl refuses, and every Intl formatter built from it would throw.
  const gchar* const languages[] = {"es-GT", "es", nullptr};
  webkit_web_context_set_preferred_languages(context, languages);
  return context;
}

// What the renderer choice depends on: the host's setting, WebKit's and
// Mesa's own variables, and the GPU render nodes this process could open.
RendererProbe probe_renderer() {
  RendererProbe probe;
  if (const char* setting = g_getenv(std::string(kRendererSettingName).c_str())) probe.setting = setting;
  auto collect = [](const auto& names, auto& into) {
    for (std::string_view name : names)
      if (const char* value = g_getenv(std::string(name).c_str()))
        into.emplace_back(std::string(name), value);
  };
  collect(kWebKitRendererVariables, probe.webkit_environment);
  collect(kMesaVariables, probe.gl_environment);
  if (GDir* dir = g_dir_open("/dev/dri", 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) {
      if (!g_str_has_prefix(name, "renderD")) continue;
      RenderNode node;
      node.path = std::string("/dev/dri/") + name;
      int fd = open(node.path.c_str(), O_RDWR | O_CLOEXEC);
      node.usable = fd >= 0;
      if (fd >= 0) close(fd);
      gchar* link = g_strdup_printf("/sys/class/drm/%s/device/driver", name);
      if (gchar* target = g_file_read_link(link, nullptr)) {
        gchar* driver = g_path_get_basename(target);
        node.driver = driver;
        g_free(driver);
        g_free(target);
      }
      g_free(link);
      probe.render_nodes.push_back(std::move(node));
    }
    g_dir_close(dir);
  }
  return probe;
}

}  // namespace

void run_on_main(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_function,
                             new std::function<void()>(std::move(fn)), delete_function);
}

void run_on_worker(std::function<void()> fn) {
  static GThreadPool* pool = g_thread_pool_new(run_worker_item, nullptr, 4, FALSE, nullptr);
  g_thread_pool_push(pool, new std::function<void()>(std::move(fn)), nullptr);
}

int run_host(int argc, char** argv, const HostExtras& extras) {
  // 1. Single instance, before anything else: a second start needs no display.
  lifecycle::remember_start(argc, argv);
  // A copy started by a relaunch waits (briefly) for its predecessor to let
  // go of the port; any other start tries once.
  std::unique_ptr<ActivationListener> activation;
  lifecycle::bind_with_relaunch_retry([&] {
    activation = ActivationListener::bind(kActivationPort);
    return activation != nullptr;
  });
  if (!activation) {
    send_activation(kActivationPort);
    return 0;
  }

  // 2. Build the application. Positioning, keep-above and the screen-edge
  // strip need X11, so GDK uses it even on a Wayland session. The program
  // reads no options, GTK's included: the arguments are only passed on.
  XInitThreads();
  gdk_set_allowed_backends("x11");
  g_set_prgname(std::string(kApplicationId).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: cannot open the X display (DISPLAY=%s)\n", std::string(kProductName).c_str(),
                 g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "");
    return 1;
  }

  // Lives until the process ends; threads and callbacks keep pointers to it.
  auto* app = new HostApp();
  app->activation = std::move(activation);
  for (int i = 1; i < argc; ++i) app->args.emplace_back(argv[i]);
  app->platform = new GtkPlatform(*app);
  app->contract = new HostContract(new_bridge_token(), app->platform->seams(), update::packaged_settings);
  install_host_services(*app);

  // Before the first web view exists: its settings carry the choice.
  const RendererProbe probe = probe_renderer();
  const RendererChoice renderer = choose_renderer(probe);
  app->renderer = renderer.path;
  std::fprintf(stderr, "%s: %s\n", std::string(kProductName).c_str(), describe(renderer).c_str());

  const auto at_start = webkit_variable_at_start(probe, renderer);
  if (at_start) g_setenv(at_start->first.c_str(), at_start->second.c_str(), TRUE);
  app->context = create_web_context();
  if (at_start) g_unsetenv(at_start->first.c_str());
  register_app_scheme(app->context);
  app->automation = automation_requested();
  if (app->automation) enable_automation(*app);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_page_bridge(*app, content);
  if (extras.configure_content) extras.configure_content(content);

  // 3. The main window with the start page.
  create_main_window(*app, content);
  g_object_unref(content);

  // 4. Start-up callback, now that the window exists.
  for (auto& started : app->on_started) started();
  try {
    start_activation_service(*app);
    if (app->window) start_watchdog(*app);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "%s: cannot start a background thread: %s\n", std::string(kProductName).c_str(),
                 e.what());
    return 1;
  }

  // 5. The event loop, until the main window is gone.
  gtk_main();
  app->shutting_down = true;
  app->activation->stop();
  return 0;
}

}  // namespace orbia::host
