#include "page_bridge.h"

#include <string>

#include "app_config.h"
#include "app_origin.h"
#include "bridge_script.h"
#include "gtk_platform.h"

namespace orbia::host {

namespace {

// Keeps the reply and its JavaScript context alive until the answer is sent,
// which may be later and from the main loop.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* app = static_cast<HostApp*>(data);
  std::string message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    message = text;
    g_free(text);
  }
  // Belt and braces beside the token: the top-level document must still be
  // the app's own when the call arrives.
  const char* uri = app->view ? webkit_web_view_get_uri(app->view) : nullptr;
  bool from_app_document = uri && is_app_document(uri);

  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  Completion done(
      [pending](nlohmann::json result) {
        run_on_main([pending, result = std::move(result)] {
          JSCValue* answer = result.is_null()
                                 ? jsc_value_new_null(pending->context)
                                 : jsc_value_new_from_json(pending->context, result.dump().c_str());
          webkit_script_message_reply_return_value(pending->reply, answer);
          g_object_unref(answer);
        });
      },
      [pending](std::string error) {
        run_on_main([pending, error = std::move(error)] {
          webkit_script_message_reply_return_error_message(pending->reply, error.c_str());
        });
      });
  app->contract->router().handle(message, from_app_document, done);
  return TRUE;
}

}  // namespace

void install_page_bridge(HostApp& app, WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeChannel, nullptr);
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeChannel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_bridge_message), &app);

  std::string script = bridge_script_for(app.contract->router());
  std::string app_pages = std::string(kAppScheme) + "://" + std::string(kAppHost) + "/*";
  const char* allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
}

void GtkPlatform::emit_event(std::string_view event) {
  if (!app_.view) return;
  const char* uri = webkit_web_view_get_uri(app_.view);
  if (!uri || !is_app_document(uri)) return;
  std::string script = "window.__orbiaHostDispatch&&window.__orbiaHostDispatch(" +
                       nlohmann::json(std::string(event)).dump() + ")";
  // The main frame's main world only: subframes never see host events.
  webkit_web_view_evaluate_javascript(app_.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

}  // namespace orbia::host
