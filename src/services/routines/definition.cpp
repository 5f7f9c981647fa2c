// Reading and writing routine files. The validity rules, the webhook destination rule and the
// time-of-day reader are in definition_rules.cpp.
#include "routines/definition.h"

#include <algorithm>
#include <boost/pfr.hpp>
#include <system_error>

#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "util/yaml.h"
#include "vault/folders/folder_kind.h"
#include "vault/frontmatter.h"

namespace vellumio::routines {
namespace {

namespace fs = std::filesystem;
using yaml::MapReader;
using yaml::MapWriter;
using yaml::Node;

// The table of wire strings for one enumeration, in enumerator order. The wire_names overloads
// near the end of the file hand it out.
template <class E>
constexpr auto kWords = wire::words_of<E>();
// Index 0 is "agent" and index 1 is "webhook", the same order as the alternatives of Action.
// read_action and action_node both rely on these two numbers, so the order must not change on one
// side alone.
constexpr auto kActionKinds = wire::alternatives_of<Action>();

// ---- Reading ---------------------------------------------------------------------------------

template <class E>
Result<E> read_enum(const Node& node) {
  // The index of the matched word is cast straight to the enumerator, which works because the
  // words stand in enumerator order and the enumerators count from 0. "approval" is word 1 of
  // TrustMode and so becomes TrustMode::Approval.
  size_t index = VL_TRY(yaml::read_variant(node, wire_names(E{})));
  return E(index);
}

// The calls on the reader only tie keys to fields; the node is first handed over in `read`. This
// is the pattern of all the record readers below.
Result<EventFilters> read_filters(const Node& node) {
  EventFilters f;
  MapReader r("EventFilters");
  r.defaulted("external_guests_only", f.external_guests_only)
      .defaulted("requires_conferencing_url", f.requires_conferencing_url)
      .optional("title_matches", f.title_matches)
      .defaulted("calendars", f.calendars)
      .defaulted("skip_declined", f.skip_declined);
  VL_TRY(r.read(node));
  return f;
}

// A window needs both ends, but their text is taken as it stands. validate_routine refuses an end
// that is not HH:MM, and quiet_hours_contain treats such a window as empty.
Result<QuietHours> read_quiet_hours(const Node& node) {
  QuietHours q;
  MapReader r("QuietHours");
  r.required("start", q.start).required("end", q.end);
  VL_TRY(r.read(node));
  return q;
}

// Only `kind` is required, and no key is tied to a particular kind here. An "event_upcoming"
// trigger without `lead_minutes` therefore loads, and it is validate_routine that refuses it.
Result<Trigger> read_trigger(const Node& node) {
  Trigger t;
  MapReader r("Trigger");
  r.required("kind", t.kind, read_enum<TriggerKind>)
      .optional("lead_minutes", t.lead_minutes)
      .defaulted("filters", t.filters, read_filters)
      .optional("quiet_hours", t.quiet_hours, read_quiet_hours)
      .optional("min_gap_minutes", t.min_gap_minutes);
  VL_TRY(r.read(node));
  return t;
}

// A mapping whose `kind` names the variant. The kind is read first, so that the other keys are
// required or ignored by the variant it names (an agent action carrying a `url` is an agent).
Result<Action> read_action(const Node& node) {
  // A scalar or a list is refused with a type error. An empty value passes this check and is left
  // to the kind reader below to judge.
  if (!node.is_mapping() && !node.is_empty_plain()) {
    return std::unexpected(yaml::invalid_type(node, "internally tagged enum Action"));
  }
  size_t kind = 0;
  MapReader kind_reader("Action");
  kind_reader.required("kind", kind,
                       [](const Node& n) { return yaml::read_variant(n, kActionKinds); });
  VL_TRY(kind_reader.read(node));
  // Index 0 is the agent, which has no settings of its own. Any other index falls through to the
  // webhook reader, so a further alternative in Action would need its own branch here.
  if (kind == 0) return AgentAction{};

  WebhookAction w;
  MapReader r("WebhookAction");
  // The first pass has already settled the kind, so this entry accepts whatever node it is given
  // and stores nothing.
  r.field("kind", true, [](const Node&) -> Status { return {}; })
      .required("url", w.url)
      .optional("secret_ref", w.secret_ref)
      .list("include", w.include, read_enum<PayloadPart>);
  VL_TRY(r.read(node));
  return w;
}

// Starts from the member initialisers of Delivery, where all the switches are on except
// `meeting_doc`.
Result<Delivery> read_delivery(const Node& node) {
  Delivery d;
  MapReader r("Delivery");
  r.defaulted("notify", d.notify)
      .optional("save_note_folder", d.save_note_folder)
      .defaulted("quiet_when_empty", d.quiet_when_empty)
      .defaulted("into_meeting", d.into_meeting)
      .defaulted("meeting_doc", d.meeting_doc);
  VL_TRY(r.read(node));
  return d;
}

// The root of the readers: nested mappings go to the functions above. Only `id`, `display_name`
// and `trigger` must be present. `schedule` stays raw text, which validate_routine later checks
// with parse_schedule.
Result<RoutineFrontmatter> read_frontmatter(const Node& node) {
  RoutineFrontmatter fm;
  MapReader r("RoutineFrontmatter");
  r.required("id", fm.id)
      .required("display_name", fm.display_name)
      .defaulted("enabled", fm.enabled)
      .required("trigger", fm.trigger, read_trigger)
      .defaulted("action", fm.action, read_action)
      .optional("schedule", fm.schedule)
      .defaulted("timezone", fm.timezone)
      .defaulted("tools", fm.tools)
      .defaulted("sandbox", fm.sandbox, read_enum<SandboxMode>)
      .defaulted("trust", fm.trust, read_enum<TrustMode>)
      .defaulted("autonomous_grants", fm.autonomous_grants)
      .optional("model", fm.model)
      .defaulted("delivery", fm.delivery, read_delivery)
      .defaulted("on_failure", fm.on_failure, read_enum<FailurePolicy>)
      .optional("shortcut", fm.shortcut);
  VL_TRY(r.read(node));
  return fm;
}

// The routine file, refused when it (or a folder on the way) is a link that leads outside the
// vault: a synced or hand-made link must not make the engine read files the vault does not hold.
Result<std::string> read_routine_file(const fs::path& vault_root, const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  // A path that cannot be resolved, such as that of a missing file, goes straight to the read
  // below, so the caller gets the read's own result.
  if (!ec) {
    // The root must be resolved as well. If /v is a link to /mnt/v, a routine resolves to a path
    // under /mnt/v, and comparing that with the unresolved /v would refuse every file in the
    // vault.
    fs::path real_root = fs::canonical(vault_root, ec);
    if (ec || !vault::path_starts_with(real, real_root)) {
      return fail("the file lies outside the vault");
    }
  }
  return read_utf8_file(path);
}

// ---- Writing ---------------------------------------------------------------------------------

Node text_or_null(const std::optional<std::string>& value) {
  // A set but empty string is still written as a string, so it stays distinct from an unset value.
  return value ? Node::string(*value) : Node::null();
}

Node u32_or_null(const std::optional<uint32_t>& value) {
  return value ? Node::unsigned_integer(*value) : Node::null();
}

// An empty vector gives an empty sequence, not null.
Node text_list(const std::vector<std::string>& values) {
  Node seq = Node::sequence();
  for (const auto& v : values) seq.push_back(Node::string(v));
  return seq;
}

// The reverse of read_enum: to_wire uses the enumerator's number as an index into the same word
// table.
template <class E>
Node wire(E value) {
  return Node::string(std::string(to_wire(value)));
}

Node filters_node(const EventFilters& f) {
  MapWriter w;
  w.boolean("external_guests_only", f.external_guests_only)
      .boolean("requires_conferencing_url", f.requires_conferencing_url)
      .node("title_matches", text_or_null(f.title_matches))
      .node("calendars", text_list(f.calendars))
      .boolean("skip_declined", f.skip_declined);
  return std::move(w).take();
}

Node trigger_node(const Trigger& t) {
  // Stays null unless a window is set, so the `quiet_hours` key is written either way.
  Node quiet = Node::null();
  if (t.quiet_hours) {
    MapWriter q;
    q.text("start", t.quiet_hours->start).text("end", t.quiet_hours->end);
    quiet = std::move(q).take();
  }
  MapWriter w;
  w.node("kind", wire(t.kind))
      .node("lead_minutes", u32_or_null(t.lead_minutes))
      .node("filters", filters_node(t.filters))
      .node("quiet_hours", std::move(quiet))
      .node("min_gap_minutes", u32_or_null(t.min_gap_minutes));
  return std::move(w).take();
}

Node action_node(const Action& action) {
  MapWriter w;
  const auto* webhook = std::get_if<WebhookAction>(&action);
  // The tag comes from the table that read_action matches against. An agent action is written with
  // this key alone, while a webhook adds its three settings after it.
  w.text("kind", std::string(kActionKinds[webhook ? 1 : 0]));
  if (webhook) {
    Node include = Node::sequence();
    for (PayloadPart p : webhook->include) include.push_back(wire(p));
    w.text("url", webhook->url)
        .node("secret_ref", text_or_null(webhook->secret_ref))
        .node("include", std::move(include));
  }
  return std::move(w).take();
}

Node delivery_node(const Delivery& d) {
  MapWriter w;
  w.boolean("notify", d.notify)
      .node("save_note_folder", text_or_null(d.save_note_folder))
      .boolean("quiet_when_empty", d.quiet_when_empty)
      .boolean("into_meeting", d.into_meeting)
      .boolean("meeting_doc", d.meeting_doc);
  return std::move(w).take();
}

// The counterpart of read_frontmatter, with the same keys in the same order. A new setting has to
// be added to both, or it is lost on the way to or from the file. Keys that reading ignored have
// no place in the record and so are not written back.
Node frontmatter_node(const RoutineFrontmatter& fm) {
  MapWriter w;
  w.text("id", fm.id)
      .text("display_name", fm.display_name)
      .boolean("enabled", fm.enabled)
      .node("trigger", trigger_node(fm.trigger))
      .node("action", action_node(fm.action))
      .node("schedule", text_or_null(fm.schedule))
      .text("timezone", fm.timezone)
      .node("tools", text_list(fm.tools))
      .node("sandbox", wire(fm.sandbox))
      .node("trust", wire(fm.trust))
      .node("autonomous_grants", text_list(fm.autonomous_grants))
      .node("model", text_or_null(fm.model))
      .node("delivery", delivery_node(fm.delivery))
      .node("on_failure", wire(fm.on_failure))
      .node("shortcut", text_or_null(fm.shortcut));
  return std::move(w).take();
}

}  // namespace

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(EventFilters);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(QuietHours);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(Trigger);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(AgentAction);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(WebhookAction);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(Delivery);
VELLUMIO_WIRE_NAMES_EVERY_MEMBER(RoutineFrontmatter);

// The argument's value is ignored; its type alone picks the overload, which is why the templates
// pass `E{}`.
std::span<const std::string_view> wire_names(TriggerKind) { return kWords<TriggerKind>; }
std::span<const std::string_view> wire_names(PayloadPart) { return kWords<PayloadPart>; }
std::span<const std::string_view> wire_names(SandboxMode) { return kWords<SandboxMode>; }
std::span<const std::string_view> wire_names(TrustMode) { return kWords<TrustMode>; }
std::span<const std::string_view> wire_names(FailurePolicy) { return kWords<FailurePolicy>; }

fs::path routine_md_path(const fs::path& vault_root, std::string_view id) {
  return vault_root / ".routines" / fs::path(std::string(id)) / "routine.md";
}

Result<Routine> parse_routine_md(std::string_view text) {
  // The splitter gets read_frontmatter as the reader for the YAML block, and the body is passed on
  // as it comes. No validity rule is applied here.
  auto parsed = VL_TRY(vault::parse_frontmatter(text, read_frontmatter));
  return Routine{std::move(parsed.frontmatter), std::move(parsed.body)};
}

Result<Routine> load_routine(const fs::path& vault_root, std::string_view id) {
  fs::path path = routine_md_path(vault_root, id);
  std::string text =
      VL_TRY_CTX(read_routine_file(vault_root, path), "reading routine {}", path.string());
  // Reading and parsing carry different contexts, so the message tells whether the file could not
  // be read or its text could not be understood.
  return with_context(parse_routine_md(text), "parsing routine {}", path.string());
}

std::vector<Routine> load_routines(const fs::path& vault_root) {
  std::vector<Routine> out;
  std::error_code ec;
  fs::directory_iterator it(vault_root / ".routines", ec);
  if (ec) return out;
  // The increment that takes an error code is used because `++` would throw. An error part way
  // ends the walk and keeps the routines gathered so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name)) continue;
    // Follows links: a linked folder inside the vault counts; load_routine refuses one that
    // leads outside.
    std::error_code status_ec;
    // Plain files and dangling links are passed over without a word. A folder that lacks a
    // routine.md goes on to load_routine, fails there and gets the warning.
    if (!fs::is_directory(it->status(status_ec)) || status_ec) continue;
    auto routine = load_routine(vault_root, name);
    if (!routine) {
      log::warn("[routines] skipping unreadable routine {}: {}", name, routine.error().message());
      continue;
    }
    out.push_back(std::move(*routine));
  }
  // Directory order is unspecified, so the list is sorted here. The comparison is by bytes:
  // "Zebra" comes before "alpha". Routines with equal names keep the order in which the directory
  // gave them.
  std::stable_sort(out.begin(), out.end(), [](const Routine& a, const Routine& b) {
    return a.frontmatter.display_name < b.frontmatter.display_name;
  });
  return out;
}

Result<std::string> routine_md_text(const RoutineFrontmatter& frontmatter,
                                    std::string_view instructions) {
  // Renders whatever it is given; the rules are checked only by a separate call to
  // validate_routine.
  return vault::render_frontmatter(frontmatter_node(frontmatter), instructions);
}

}  // namespace vellumio::routines
