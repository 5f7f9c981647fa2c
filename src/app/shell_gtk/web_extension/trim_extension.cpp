// Runs in the web process of the program's pages. A page's load leaves the C allocator holding
// the memory it freed (the parser's, the style and font set-up's) for reuse, and the script heap
// holding the garbage of the page's first views, and an idle window never reuses either: a while
// after the last page's document has loaded, the heap is collected and the free memory goes back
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
// of the pages is seen and the process has worked enough since the last collection to have made
// garbage worth it, the heap is fully collected (8-19 ms of the page's thread with 10,000
// meetings shown), at most once a minute, and the freed memory goes back a few seconds later. An
// idle window is left alone, and so is a hidden page's process: neither makes garbage to collect.
#include <JavaScriptCore/JavaScript.h>
#include <dlfcn.h>
#include <glib.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include <ctime>
#include <vector>

namespace {

// The engine's full collection, done at once: its library exports it, though its public header
// offers only the hint. Looked up when first needed, so that an engine without it still loads the
// extension and gets the hint.
using FullCollection = void (*)(JSContextRef);
FullCollection full_collection() {
  static const FullCollection found = [] {
    void* symbol = dlsym(RTLD_DEFAULT, "JSSynchronousGarbageCollectForDebugging");
    return symbol != nullptr ? reinterpret_cast<FullCollection>(symbol) : &JSGarbageCollect;
  }();
  return found;
}

// How long after the last document's load the heap is collected (and the free memory goes back a
// little later): long enough for the page's first views and their first answers to have been
// drawn.
constexpr guint kSettleAfterLoadSeconds = 3;
// How often a seen page's garbage may be collected, how much of the process's time spent since
// the last collection makes it worth it (a recording's shown recorder spends about a third of a
// second a minute, an idle window a tenth), and how long after it the freed memory goes back
// (the collection sweeps a little later).
constexpr guint kCollectEverySeconds = 60;
constexpr double kWorkWorthACollectionSeconds = 0.25;
constexpr guint kTrimAfterCollectSeconds = 5;

guint g_trim = 0;
guint g_settle = 0;
std::vector<WebKitWebPage*> g_pages;
WebKitScriptWorld* g_world = nullptr;
// The process's time at the end of the last full collection.
double g_worked_until = 0;

// The time this process has spent on the processor so far, its threads together.
double worked_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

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

// Fully collects the script heap through the first page that `wanted` takes; true when one did.
// The pages of one web process share one script heap: a collection through any of them
// reaches it.
template <typename Wanted>
bool collect_through(Wanted wanted) {
  for (WebKitWebPage* page : g_pages) {
    if (!wanted(page)) continue;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSGlobalContextRef global =
        webkit_frame_get_javascript_context_for_script_world(main_frame(page), g_world);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (global == nullptr) continue;
    full_collection()(global);
    g_worked_until = worked_seconds();
    return true;
  }
  return false;
}

gboolean collect(gpointer) {
  if (worked_seconds() - g_worked_until < kWorkWorthACollectionSeconds) return G_SOURCE_CONTINUE;
  if (collect_through(seen)) trim_in(kTrimAfterCollectSeconds);
  return G_SOURCE_CONTINUE;
}

gboolean settle(gpointer) {
  g_settle = 0;
  collect_through([](WebKitWebPage*) { return true; });
  trim_in(kTrimAfterCollectSeconds);
  return G_SOURCE_REMOVE;
}

void on_document_loaded(WebKitWebPage*, gpointer) {
  if (g_settle != 0) g_source_remove(g_settle);
  g_settle = g_timeout_add_seconds(kSettleAfterLoadSeconds, settle, nullptr);
}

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
