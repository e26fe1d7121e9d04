// The probe both benchmark programs carry: a user script that tells the
// program, on stdout, when the page's scripts have run ("READY") and each
// time the feed appends messages to its history ("APPEND <n>"), so the
// benchmark counts rotations from outside without automation attached.
//
// Until the first-run questions are answered (the registration stored and,
// where a host offers docking, a dock side), it also reports where their
// controls are ("ASK registration X Y" / "ASK dock X Y", window coordinates
// of the control to click, "ASK none", then "ASK done"), each time that changes, so the
// benchmark answers them with the pointer and keyboard as a user would.
// Once answered it looks no more.
//
// ORBIA_BENCH_LOCAL_STORAGE, a JSON object of text values, is written into
// the page's local storage before its scripts run: a workstation in daily
// use has long answered its first-run questions.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdio>

namespace orbia::bench {

inline constexpr const char* kProbeScript = R"JS(
(() => {
  const post = (m) => window.webkit.messageHandlers.orbiaBenchProbe.postMessage(m);
  post('ready');
  const history = document.getElementById('chat-history');
  if (!history) return;
  new MutationObserver((records) => {
    let added = 0;
    for (const r of records) added += r.addedNodes.length;
    if (added > 0) post('append ' + added);
  }).observe(history, { childList: true });

  const visible = (el) => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
  const centre = (el) => { const r = el.getBoundingClientRect(); return `${Math.round(r.x + r.width / 2)} ${Math.round(r.y + r.height / 2)}`; };
  const answered = () => localStorage.getItem('orbia_user_code') !== null
    && (localStorage.getItem('orbia_posicion_pantalla') !== null || !(window.orbiaHost && window.orbiaHost.invoke));
  let last = '';
  const look = setInterval(() => {
    if (answered()) { clearInterval(look); post('ask done'); return; }
    // The dock question's layer lies above the registration's.
    const dock = document.querySelector('.orbia-dock-prompt .swal2-confirm');
    const field = document.getElementById('reg-device-name');
    const now = visible(dock) ? `dock ${centre(dock)}` : visible(field) ? `registration ${centre(field)}` : 'none';
    if (now !== last) post('ask ' + (last = now));
  }, 250);
})();
)JS";

inline void on_probe_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  if (g_str_equal(text, "ready")) {
    std::printf("READY\n");
  } else if (g_str_has_prefix(text, "append ")) {
    std::printf("APPEND %s\n", text + 7);
  } else if (g_str_has_prefix(text, "ask ")) {
    std::printf("ASK %s\n", text + 4);
  }
  g_free(text);
  std::fflush(stdout);
}

inline void add_probe(WebKitUserContentManager* content) {
  if (const char* seed = g_getenv("ORBIA_BENCH_LOCAL_STORAGE")) {
    gchar* code = g_strdup_printf(
        "for (const [k, v] of Object.entries(%s)) if (localStorage.getItem(k) === null) localStorage.setItem(k, v);",
        seed);
    WebKitUserScript* storage =
        webkit_user_script_new(code, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, storage);
    webkit_user_script_unref(storage);
    g_free(code);
  }
  webkit_user_content_manager_register_script_message_handler(content, "orbiaBenchProbe");
  g_signal_connect(content, "script-message-received::orbiaBenchProbe", G_CALLBACK(on_probe_message),
                   nullptr);
  WebKitUserScript* probe =
      webkit_user_script_new(kProbeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
}

}  // namespace orbia::bench
