#include "automation.h"

#include <cstdio>

#include "app_config.h"

namespace orbia::host {
namespace {

WebKitWebView* hand_out_main_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<HostApp*>(data);
  // The session drives the one existing page; it never gets a second window.
  return app->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(std::string(kVersion).c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_out_main_view), data);
}

}  // namespace

bool automation_requested() { return g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr; }

void enable_automation(HostApp& app) {
  webkit_web_context_set_automation_allowed(app.context, TRUE);
  g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), &app);
}

}  // namespace orbia::host
