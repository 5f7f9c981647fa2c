// The source element behind every <video> and <audio> of the program's pages. WebKit's media
// player hands an "asset://localhost/…" address to GStreamer, whose own web source takes only
// http(s) and blob addresses; this element takes the asset scheme. It asks the program, over
// the Unix socket named by VELLUMIO_MEDIA_SOCKET, for the file: the program checks the address
// against the signed-in user's scope and answers with an open descriptor of the file (read-only)
// or a refusal. The element then reads what the player asks for with pread, so seeking is a
// plain offset and memory stays at one buffer, whatever the file's size.
//
// Loaded into WebKit's web process (and GStreamer's plugin scanner); it links nothing of the
// program and shares nothing with it but the socket.
#include <fcntl.h>
#include <gst/base/gstbasesrc.h>
#include <gst/gst.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Without this variable in the environment ask_program gives up at once, and source_start reports
// the address as not handed out.
constexpr const char* kSocketVariable = "VELLUMIO_MEDIA_SOCKET";
// The limit holds for a single wait on the socket, not for the whole exchange.
constexpr int kAnswerSeconds = 5;

struct AssetSource {
  // Has to stay the first member: GObject casts between the instance and its parent rely on both
  // starting at the same address.
  GstBaseSrc parent;
  gchar* uri;
  // Owned by the element; -1 means no file is open, which source_stop, source_get_size and
  // asset_source_finalize test for.
  int fd;
  // The last size fstat gave, kept as the answer for when a later fstat fails.
  guint64 size;
};

struct AssetSourceClass {
  GstBaseSrcClass parent;
};

// Declared ahead for the cast macro; G_DEFINE_TYPE_WITH_CODE defines it further down.
GType asset_source_get_type();
#define VELLUMIO_ASSET_SOURCE(obj) \
  (G_TYPE_CHECK_INSTANCE_CAST((obj), asset_source_get_type(), AssetSource))

GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

GST_DEBUG_CATEGORY_STATIC(asset_debug);
#define GST_CAT_DEFAULT asset_debug

// What the program answered: a status ("200", "403", "404", …) and, with 200, the descriptor.
struct Answer {
  // Stays 0 when no answer came at all, which source_start reports with its general message.
  int status = 0;
  int fd = -1;
};

// Sends the address as one line and reads one reply with its control data. Failures on the way
// return the default Answer (status 0, descriptor -1); a descriptor in the result belongs to the
// caller.
Answer ask_program(const char* uri) {
  Answer answer;
  const char* path = g_getenv(kSocketVariable);
  sockaddr_un address{};
  // The length must leave room for the closing NUL, as strcpy below checks nothing: with Linux's
  // 108-byte sun_path, 107 characters fit and 108 are refused.
  if (path == nullptr || *path == '\0' || std::strlen(path) >= sizeof(address.sun_path))
    return answer;
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return answer;
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  timeval limit{kAnswerSeconds, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(sock);
    return answer;
  }
  std::string request = std::string(uri) + "\n";
  // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the web
  // process. A partial send counts as a failure.
  if (send(sock, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
    close(sock);
    return answer;
  }
  char text[64] = {};
  // Room for one descriptor, aligned because the CMSG macros read the bytes as a cmsghdr.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  // One byte is held back so that the zero-filled text stays terminated for atoi, even with a full
  // read of 63 bytes.
  iovec part{text, sizeof text - 1};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // The flag marks the received descriptor close-on-exec as it arrives, leaving no moment in which
  // a child process could inherit it.
  ssize_t got = recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
  // A received descriptor is already this process's own, so closing the socket does not affect it.
  close(sock);
  if (got <= 0) return answer;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
      std::memcpy(&answer.fd, CMSG_DATA(c), sizeof(int));
  answer.status = std::atoi(text);
  // Keeps the rule source_start relies on: a descriptor is present only with status 200, so
  // testing the descriptor alone is enough.
  if (answer.status != 200 && answer.fd >= 0) {
    close(answer.fd);
    answer.fd = -1;
  }
  return answer;
}

// Opens the file for one run of the element. The call blocks while the program answers, and
// self->fd is set only once every check has passed.
gboolean source_start(GstBaseSrc* base) {
  AssetSource* self = VELLUMIO_ASSET_SOURCE(base);
  if (self->uri == nullptr) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("No address to play"), (nullptr));
    return FALSE;
  }
  Answer answer = ask_program(self->uri);
  // A status of 200 that brought no descriptor also ends here and is reported as "answer 200"; no
  // answer at all shows as "answer 0".
  if (answer.fd < 0) {
    if (answer.status == 403)
      GST_ELEMENT_ERROR(self, RESOURCE, NOT_AUTHORIZED, ("The file may not be played"),
                        ("%s", self->uri));
    else if (answer.status == 404)
      GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("The file does not exist"), ("%s", self->uri));
    else
      GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The program did not hand out the file"),
                        ("%s (answer %d)", self->uri, answer.status));
    return FALSE;
  }
  struct stat st {};
  // Only a regular file has the fixed offsets and the size that pread, seeking and source_get_size
  // build on. The descriptor is not yet in self, so it is closed here.
  if (fstat(answer.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(answer.fd);
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("The file cannot be read"), ("%s", self->uri));
    return FALSE;
  }
  self->fd = answer.fd;
  self->size = guint64(st.st_size);
  GST_DEBUG_OBJECT(self, "playing %s, %" G_GUINT64_FORMAT " bytes", self->uri, self->size);
  return TRUE;
}

gboolean source_stop(GstBaseSrc* base) {
  AssetSource* self = VELLUMIO_ASSET_SOURCE(base);
  if (self->fd >= 0) close(self->fd);
  // Back to -1 so that finalize does not close the same number again, which might by then belong
  // to another file.
  self->fd = -1;
  return TRUE;
}

gboolean source_get_size(GstBaseSrc* base, guint64* size) {
  AssetSource* self = VELLUMIO_ASSET_SOURCE(base);
  if (self->fd < 0) return FALSE;
  // A recording may still grow while it is shown.
  struct stat st {};
  if (fstat(self->fd, &st) == 0) self->size = guint64(st.st_size);
  *size = self->size;
  return TRUE;
}

gboolean source_is_seekable(GstBaseSrc*) { return TRUE; }

// Fills one buffer from the given byte offset. No file position is kept, so a read after a seek
// needs no preparation.
GstFlowReturn source_fill(GstBaseSrc* base, guint64 offset, guint length, GstBuffer* buffer) {
  AssetSource* self = VELLUMIO_ASSET_SOURCE(base);
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
  gsize filled = 0;
  // pread may return less than asked, so it is repeated until the buffer is full or the file ends.
  // At offset 131072 of a 140000-byte file, a request for 65536 gets 8928 bytes, then 0, and the
  // loop stops.
  while (filled < length) {
    ssize_t n = pread(self->fd, map.data + filled, length - filled, off_t(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      gst_buffer_unmap(buffer, &map);
      GST_ELEMENT_ERROR(self, RESOURCE, READ, (nullptr), ("%s", g_strerror(errno)));
      return GST_FLOW_ERROR;
    }
    if (n == 0) break;
    filled += gsize(n);
  }
  gst_buffer_unmap(buffer, &map);
  // Nothing at this offset means the end of the stream; a short last buffer is still delivered,
  // and the end follows with the next call.
  if (filled == 0) return GST_FLOW_EOS;
  // Cuts the buffer to the bytes read, as the rest of it was never written.
  gst_buffer_resize(buffer, 0, filled);
  GST_BUFFER_OFFSET(buffer) = offset;
  GST_BUFFER_OFFSET_END(buffer) = offset + filled;
  return GST_FLOW_OK;
}

GstURIType uri_type(GType) { return GST_URI_SRC; }

const gchar* const* uri_protocols(GType) {
  // Static because the caller receives a pointer to the list and does not free it; the null ends
  // it.
  static const gchar* protocols[] = {"asset", nullptr};
  return protocols;
}

// The caller owns the copy; g_strdup gives null for an address not yet set.
gchar* uri_get(GstURIHandler* handler) { return g_strdup(VELLUMIO_ASSET_SOURCE(handler)->uri); }

gboolean uri_set(GstURIHandler* handler, const gchar* uri, GError** error) {
  AssetSource* self = VELLUMIO_ASSET_SOURCE(handler);
  // From PAUSED on, source_start has already opened the file of the old address, and a new one
  // would not match it.
  if (GST_STATE(self) >= GST_STATE_PAUSED) {
    g_set_error(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE,
                "The address can only be set before playing");
    return FALSE;
  }
  g_free(self->uri);
  self->uri = g_strdup(uri);
  return TRUE;
}

void uri_interface_init(gpointer table, gpointer) {
  auto* iface = static_cast<GstURIHandlerInterface*>(table);
  iface->get_type = uri_type;
  iface->get_protocols = uri_protocols;
  iface->get_uri = uri_get;
  iface->set_uri = uri_set;
}

// The macro also declares the init and class_init functions and asset_source_parent_class, so the
// code using that last name has to follow it.
G_DEFINE_TYPE_WITH_CODE(AssetSource, asset_source, GST_TYPE_BASE_SRC,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_URI_HANDLER, uri_interface_init))

void asset_source_finalize(GObject* object) {
  AssetSource* self = VELLUMIO_ASSET_SOURCE(object);
  // Covers an element that is destroyed with its file still open.
  if (self->fd >= 0) close(self->fd);
  g_free(self->uri);
  // Comes last, since the parent's finalize ends the object whose fields are used above.
  G_OBJECT_CLASS(asset_source_parent_class)->finalize(object);
}

void asset_source_init(AssetSource* self) {
  self->uri = nullptr;
  // GObject hands over zeroed memory, and 0 is a valid descriptor: without this line finalize
  // could close one the element never opened.
  self->fd = -1;
  self->size = 0;
  // The default length of a read, 65536 bytes.
  gst_base_src_set_blocksize(GST_BASE_SRC(self), 64 * 1024);
}

void asset_source_class_init(AssetSourceClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = asset_source_finalize;
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  gst_element_class_add_static_pad_template(element, &src_template);
  gst_element_class_set_static_metadata(element, "Vellumio asset source", "Source/File",
                                        "Plays the program's local files from asset addresses",
                                        "Vellumio");
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  base->start = source_start;
  base->stop = source_stop;
  base->get_size = source_get_size;
  base->is_seekable = source_is_seekable;
  base->fill = source_fill;
}

gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(asset_debug, "vellumioasset", 0, "Vellumio asset source");
  return gst_element_register(plugin, "vellumioassetsrc", GST_RANK_PRIMARY,
                              asset_source_get_type());
}

}  // namespace

// Stands outside the unnamed namespace because it defines the symbols GStreamer looks up in the
// loaded module.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, vellumio, "Vellumio's asset source",
                  plugin_init, "1.0", "Proprietary", "Vellumio", "https://vellumio.invalid")
