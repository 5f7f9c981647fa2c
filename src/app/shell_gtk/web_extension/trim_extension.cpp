// Runs in the web process of the program's pages. A page's load leaves the C allocator holding
// the memory it freed (the parser's, the style and font set-up's) for reuse, and an idle window
// never reuses it: a while after the last page's document has loaded, the free memory goes back
// to the system, once. Nothing runs at any other time, so a repaint keeps the allocator's reuse.
#include <glib.h>
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

namespace {

// How long after the last document's load the free memory goes back: long enough for the page's
// first views and their first answers to have been drawn.
constexpr guint kTrimAfterLoadSeconds = 3;

guint g_trim = 0;

gboolean trim(gpointer) {
  g_trim = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void on_document_loaded(WebKitWebPage*, gpointer) {
  if (g_trim != 0) g_source_remove(g_trim);
  g_trim = g_timeout_add_seconds(kTrimAfterLoadSeconds, trim, nullptr);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "document-loaded", G_CALLBACK(on_document_loaded), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
