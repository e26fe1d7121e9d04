// The host with a start-up probe: prints "READY" once the page's own scripts
// have run, then carries on as the program does.
#include <cstdio>

#include "host_app.h"

namespace {

void on_probe(WebKitUserContentManager*, gpointer, gpointer) {
  std::printf("READY\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  orbia::host::HostExtras extras;
  extras.configure_content = [](WebKitUserContentManager* content) {
    webkit_user_content_manager_register_script_message_handler(content, "orbiaBenchProbe");
    g_signal_connect(content, "script-message-received::orbiaBenchProbe", G_CALLBACK(on_probe), nullptr);
    WebKitUserScript* probe = webkit_user_script_new(
        "window.webkit.messageHandlers.orbiaBenchProbe.postMessage('ready');",
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
  };
  return orbia::host::run_host(argc, argv, extras);
}
