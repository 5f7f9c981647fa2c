// The yardstick of bench/window_bench.mjs's weight: one GTK window holding one WebKitGTK view of
// a static page, with the engine's defaults, as small as a windowed web program can be. The
// bench starts it on the same desktop and weighs it the same way, so the program's figures can
// be read against what the web engine alone costs on that machine.
//
// With --clock the page's text moves once a second, as a recording's timer does, which tells
// what the engine itself keeps of a page that draws a little forever; with --poll the page also
// asks its window for a text of about a kilobyte each second through a script message answered
// with a reply, as the recorder's poll asks the program.
//
// With --as-program the engine draws as the program has it draw: no GPU for the view, and the
// web process handing its drawn pages over in shared memory rather than through EGL buffers.
// That alone halves the web process, so the program is best read against this form.
//
//   window_yardstick [--clock | --poll] [--as-program]   (runs until it is stopped)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string>

namespace {

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Yardstick</title>"
    "<style>html,body{margin:0;background:#1e1e1e;color:#ddd;font:15px sans-serif}"
    "main{padding:32px}</style></head><body><main><h1>Yardstick</h1>"
    "<p>One window, one view, one static page.</p></main></body></html>";

constexpr const char* kClockPage =
    "<!doctype html><html><head><meta charset=utf-8><title>Yardstick</title>"
    "<style>html,body{margin:0;background:#1e1e1e;color:#ddd;font:15px sans-serif}"
    "main{padding:32px}</style></head><body><main><h1>Yardstick</h1>"
    "<p>One window, one view, one clock: <span id=clock>00:00</span></p></main>"
    "<script>const started=Date.now();const clock=document.getElementById('clock');"
    "const two=(n)=>String(n).padStart(2,'0');setInterval(()=>{const "
    "s=Math.floor((Date.now()-started)/1000);"
    "clock.textContent=two(Math.floor(s/60))+':'+two(s%60);},1000);</script></body></html>";

// The clock page with a poll: each second it asks for the answer and reads it as the bridge does.
constexpr const char* kPollScript =
    "<script>setInterval(()=>{window.webkit.messageHandlers.yardstick.postMessage('poll')"
    ".then((text)=>JSON.parse(text));},1000);</script>";

gboolean on_poll(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  static const std::string answer = [] {
    std::string text = "{\"ok\":{\"id\":\"a1b2c3\",\"title\":\"";
    text.append(900, 'x');
    return text + "\"}}";
  }();
  JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool clock = false;
  bool poll = false;
  bool as_program = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--clock") == 0) clock = true;
    if (std::strcmp(argv[i], "--poll") == 0) clock = poll = true;
    if (std::strcmp(argv[i], "--as-program") == 0) as_program = true;
  }
  // As the program's shell does, before the first view (its web process takes the environment).
  if (as_program) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Yardstick");
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (poll) {
    g_signal_connect(content, "script-message-with-reply-received::yardstick", G_CALLBACK(on_poll),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "yardstick",
                                                                           nullptr);
  }
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  if (as_program)
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), view);
  const std::string page = std::string(clock ? kClockPage : kPage) + (poll ? kPollScript : "");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
