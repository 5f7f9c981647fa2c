// Runs in the web process of the program's pages. A page's load leaves the C allocator holding
// the memory it freed (the parser's, the style and font set-up's) for reuse, and an idle window
// never reuses it: a while after the last page's document has loaded, the free memory goes back
// to the system, once.
//
// A page that is seen draws a little all along (a recording's clock each second, its poll's
// answers every other second), and the script engine collects the young garbage of that work
// but leaves what outlived a young collection (every answer's text, each about a kilobyte) to a
// full one, which so little work does not bring about for a long while: the web process grew
// ~0.4 MiB a minute for as long as the recorder's panel was shown. The engine's public word for
// it (that its garbage may be worth a full collection) is only a hint, which it weighs against
// how much was allocated of late: over a two-hour recording the process still grew ~10 MiB an
// hour, and ~17,000 small answers left ~20 MiB behind that no later hint took back. So while one
// of the pages is seen, its heap is fully collected once a minute (8-19 ms of the page's thread
// with 10,000 meetings shown, 0.03 % of its time), and the freed memory goes back a few seconds
// later. A hidden page's process is left alone: it makes no garbage to collect.
#include <JavaScriptCore/JavaScript.h>
#include <glib.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <vector>

// The engine's full collection, done at once; exported by the engine's library, though its
// public header offers only a hint that a collection may be worth it.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace {

// How long after the last document's load the free memory goes back: long enough for the page's
// first views and their first answers to have been drawn.
constexpr guint kTrimAfterLoadSeconds = 3;
// How often a seen page's garbage is offered to a full collection, and how long after it the
// freed memory goes back (the collection runs soon after the offer and sweeps a little later).
constexpr guint kCollectEverySeconds = 60;
constexpr guint kTrimAfterCollectSeconds = 5;

guint g_trim = 0;
std::vector<WebKitWebPage*> g_pages;
WebKitScriptWorld* g_world = nullptr;

gboolean trim(gpointer) {
  g_trim = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void trim_in(guint seconds) {
  if (g_trim != 0) g_source_remove(g_trim);
  g_trim = g_timeout_add_seconds(seconds, trim, nullptr);
}

// The engine marks the extension's ways into a page's frame as old, with no newer way in for a
// web-process extension; they still work, and this is the only use of them.
WebKitFrame* main_frame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Whether the document of `page` is seen, read in a script world of our own so that the page's
// scripts are neither run nor able to answer for it.
bool seen(WebKitWebPage* page) {
  WebKitFrame* frame = main_frame(page);
  if (frame == nullptr) return false;
  JSCContext* js = webkit_frame_get_js_context_for_script_world(frame, g_world);
  if (js == nullptr) return false;
  JSCValue* v = jsc_context_evaluate(js, "document.visibilityState === 'visible'", -1);
  const bool visible = v != nullptr && jsc_value_is_boolean(v) && jsc_value_to_boolean(v);
  if (v != nullptr) g_object_unref(v);
  g_object_unref(js);
  return visible;
}

gboolean collect(gpointer) {
  for (WebKitWebPage* page : g_pages) {
    if (!seen(page)) continue;
    // The pages of one web process share one script heap: a word from any of them reaches it.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef global =
        webkit_frame_get_javascript_context_for_script_world(main_frame(page), g_world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (global == nullptr) continue;
    JSSynchronousGarbageCollectForDebugging(global);
    trim_in(kTrimAfterCollectSeconds);
    break;
  }
  return G_SOURCE_CONTINUE;
}

void on_document_loaded(WebKitWebPage*, gpointer) { trim_in(kTrimAfterLoadSeconds); }

void on_page_gone(gpointer, GObject* gone) {
  std::erase(g_pages, reinterpret_cast<WebKitWebPage*>(gone));
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
  g_pages.push_back(page);
  g_object_weak_ref(G_OBJECT(page), on_page_gone, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_world = webkit_script_world_new();
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_timeout_add_seconds(kCollectEverySeconds, collect, nullptr);
}
