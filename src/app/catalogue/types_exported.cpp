// The exported types the commands refer to, in their least form: name, identity, a line of
// documentation and the members as the records declare them.
#include "catalogue/named_types.h"

namespace vellumio::catalogue {
namespace {

// Builds compile-time descriptions of the program's exported types: their members, variants, wire
// form, identity and documentation. The unnamed namespace first sets up small shared type
// expressions, then the arrays of members and variants that use them, and the NamedType objects in
// namespace types are made from those arrays. Links run both ways, because an expression made with
// reference() names a NamedType that is defined further down. No start-up code runs for any of
// this, since constexpr and constinit demand constant initialisation. Order matters in the first
// part, where an expression must come after the ones it is built from. The texts are data too, so
// editing a name, a flag or a doc string changes the description that readers of the catalogue
// receive.
constexpr TypeExpr kText = scalar(Scalar::Text);
constexpr TypeExpr kBoolean = scalar(Scalar::Boolean);
// An optional expression says that the value may be null. That a key may be left out altogether is
// a separate matter, expressed by a flag in the member's row, so a member can have one property,
// both or neither. The operand must already be defined, because this is evaluated as a constant
// expression.
constexpr TypeExpr kOptText = optional(kText);
// Members that use this are lists that may be empty but not null. A reader can loop over them
// without a null test, and a writer with nothing to say gives an empty list.
constexpr TypeExpr kListText = list(kText);
constexpr TypeExpr kUint32 = scalar(Scalar::Uint32);
constexpr TypeExpr kFloat64 = scalar(Scalar::Float64);
constexpr TypeExpr kUint64 = scalar(Scalar::Uint64);
// The object named here is only declared at this point; its definition stands in namespace types
// below. A constant expression may refer to such an object but may not read its contents, so
// reference() cannot look at its name or members while this line is evaluated. The same holds for
// the other references, and it is what allows types to mention one another whatever the order of
// their definitions.
constexpr TypeExpr kEventFilters = reference(types::EventFilters);
constexpr TypeExpr kOptUint32 = optional(kUint32);
constexpr TypeExpr kInt64 = scalar(Scalar::Int64);
constexpr TypeExpr kOptInt64 = optional(kInt64);
constexpr TypeExpr kIconTint = reference(types::IconTint);
constexpr TypeExpr kIconValue = reference(types::IconValue);
constexpr TypeExpr kOptIconValue = optional(kIconValue);
constexpr TypeExpr kCoverValue = reference(types::CoverValue);
constexpr TypeExpr kOptCoverValue = optional(kCoverValue);
constexpr TypeExpr kFolderKind = reference(types::FolderKind);
constexpr TypeExpr kNoteKind = reference(types::NoteKind);
constexpr TypeExpr kPageAssetKind = reference(types::PageAssetKind);
constexpr TypeExpr kOptUint64 = optional(kUint64);
constexpr TypeExpr kAgentStep = reference(types::AgentStep);
constexpr TypeExpr kListAgentStep = list(kAgentStep);
// Three layers are stacked here: a reference to AgentStep, a list of those, and an optional around
// the list. A value can therefore be null, an empty list or a filled one, and a reader has to cope
// with all three.
constexpr TypeExpr kOptListAgentStep = optional(kListAgentStep);
constexpr TypeExpr kFolderPermission = reference(types::FolderPermission);
constexpr TypeExpr kUserInfo = reference(types::UserInfo);
constexpr TypeExpr kDependencyEffect = reference(types::DependencyEffect);
constexpr TypeExpr kTriggerKind = reference(types::TriggerKind);
constexpr TypeExpr kQuietHours = reference(types::QuietHours);
constexpr TypeExpr kOptQuietHours = optional(kQuietHours);
constexpr TypeExpr kPayloadPart = reference(types::PayloadPart);
constexpr TypeExpr kListPayloadPart = list(kPayloadPart);
// Unlike the references around it, this describes a record whose members are laid directly into
// the enclosing object instead of sitting under a key of their own. It is used by one row, in
// kAction_webhookFields, which also sets the flag for merging; change the two together.
constexpr TypeExpr kFlatWebhookAction = inline_record(types::WebhookAction);
constexpr TypeExpr kTrigger = reference(types::Trigger);
constexpr TypeExpr kAction = reference(types::Action);
constexpr TypeExpr kSandboxMode = reference(types::SandboxMode);
constexpr TypeExpr kTrustMode = reference(types::TrustMode);
constexpr TypeExpr kDelivery = reference(types::Delivery);
constexpr TypeExpr kFailurePolicy = reference(types::FailurePolicy);
constexpr TypeExpr kRunState = reference(types::RunState);
constexpr TypeExpr kDeliveredTo = reference(types::DeliveredTo);
constexpr TypeExpr kOptDeliveredTo = optional(kDeliveredTo);
constexpr TypeExpr kRoutineFrontmatter = reference(types::RoutineFrontmatter);
constexpr TypeExpr kRoutineRun = reference(types::RoutineRun);
constexpr TypeExpr kOptRoutineRun = optional(kRoutineRun);
constexpr TypeExpr kRunStats = reference(types::RunStats);
constexpr TypeExpr kBlockedReason = reference(types::BlockedReason);
constexpr TypeExpr kOptBlockedReason = optional(kBlockedReason);

// A row gives name, type, two flags and a documentation text. The first flag marks a key that may
// be missing, the second a member merged into its parent; a row that stops early leaves the rest
// to the defaults of FieldDescription. All the rows here set the first flag, so an object with no
// keys is still a valid set of filters. title_matches is optional as well, so it may be absent,
// null or a text.
constexpr FieldDescription kEventFiltersFields[] = {
    {"external_guests_only", kBoolean, true, false,
     " Any attendee outside the user's own email domain."},
    {"requires_conferencing_url", kBoolean, true, false},
    {"title_matches", kOptText, true, false},
    {"calendars", kListText, true, false},
    {"skip_declined", kBoolean, true, false,
     " Skip events the user has declined; off by default, since declining a meeting and still "
     "wanting the preparation is a normal thing to want."},
};

// The index is described as text, not as a number, so callers have to pass it back as the text
// they received and should not do arithmetic on it or sort by it numerically.
constexpr FieldDescription kAudioDeviceFields[] = {
    {"index", kText},
    {"name", kText},
    {"is_default", kBoolean},
};

// installed and stale are to be read together: installed without stale is a working link,
// installed with stale is a link to another binary, and stale has no meaning of its own when
// installed is false. link_path is plain text, not optional, because it also names the place where
// a link would go; a filled path is therefore no proof that a link exists.
constexpr FieldDescription kCliStateFields[] = {
    {"installed", kBoolean, false, false,
     " True when a link named `vellumio` to the program's own command-line tool lies on the search "
     "path (PATH)."},
    {"link_path", kText, false, false, " The symlink path, if installed (or where it would go)."},
    {"target_dir", kText, false, false,
     " The PATH dir chosen for install (first writable candidate)."},
    {"stale", kBoolean, false, false, " Installed but pointing at a different/old binary path."},
};

// detected, configured and stale answer three different questions, so one cannot be derived from
// another. For example, detected true with configured false is a client that is present but has no
// entry yet, while configured and stale both true is an entry that needs to be written again.
constexpr FieldDescription kClientStateFields[] = {
    {"id", kText, false, false,
     " claude-code\n"
     " claude-desktop\n"
     " cursor\" or \"codex"},
    {"label", kText, false, false,
     " Claude Code\n"
     " Claude Desktop\n"
     " Cursor\" or \"Codex CLI"},
    {"config_path", kText, false, false, " The client's configuration file."},
    {"detected", kBoolean, false, false, " The client was found on the machine."},
    {"configured", kBoolean, false, false, " Its configuration holds the MCP server entry."},
    {"stale", kBoolean, false, false, " The entry is there but out of date."},
};

// Use id, not name, to address a vault: the name is just the last directory of the path, and two
// vaults in different places can share it. The states combine freely, so a vault can be installed,
// stale and disabled at once. A plugin does its work only when installed and enabled are both
// true, and installed_version has to be checked for null before it is compared.
constexpr FieldDescription kObsidianVaultStateFields[] = {
    {"id", kText, false, false,
     " Obsidian's own key for this vault, used to address install/uninstall."},
    {"name", kText, false, false,
     " Directory name, which is what Obsidian shows in its vault switcher."},
    {"path", kText},
    {"exists", kBoolean, false, false,
     " False when the recorded folder is gone: a vault deleted or moved outside Obsidian stays in "
     "\"obsidian.json\" indefinitely."},
    {"installed", kBoolean},
    {"stale", kBoolean, false, false,
     " Set when installed but older than the version this app carries."},
    {"installed_version", kOptText, false, false, " Version in the vault, when installed."},
    {"enabled", kBoolean, false, false,
     " Whether the plugin is enabled in `community-plugins.json`.\n"
     " Installed but disabled is a real state: Obsidian then ignores the plugin entirely."},
};

// avatar is JSON inside a text member, so a reader parses the outer object first and then this
// text a second time. Its empty case is an empty text, not null, and must be caught before the
// second parse, since an empty text is not valid JSON. accent_color does use null.
constexpr FieldDescription kWorkspaceIdentityFields[] = {
    {"name", kText, true, false},
    {"avatar", kText, true, false,
     " JSON-encoded AvatarValue; empty => initials fallback.\n"
     " (the avatar as JSON text; empty means the workspace shows its initials)."},
    {"accent_color", kOptText, true, false},
};

// These rows carry a name and an empty documentation text but no members, so the name is the whole
// value. The spelling is therefore the contract: renaming a tint makes values already stored under
// the old name unknown.
constexpr VariantDescription kIconTintVariants[] = {
    {"default", ""}, {"gray", ""}, {"brown", ""},  {"orange", ""}, {"yellow", ""},
    {"green", ""},   {"blue", ""}, {"purple", ""}, {"pink", ""},   {"red", ""},
};

constexpr FieldDescription kIconValue_emojiFields[] = {
    {"value", kText},
};
// tint is neither optional nor flagged as omissible, so the choice of no particular colour still
// has to be written out as \"default\", as in
// {\"kind\":\"lucide\",\"name\":\"star\",\"tint\":\"default\"}.
constexpr FieldDescription kIconValue_lucideFields[] = {
    {"name", kText},
    {"tint", kIconTint},
};
constexpr FieldDescription kIconValue_imageFields[] = {
    {"path", kText},
};
// The name of each row doubles as the value of the tag that IconValue declares, \"kind\". The tag
// is deliberately not a row in the member arrays, because the internal representation already
// accounts for it; adding it there would describe the same key twice.
constexpr VariantDescription kIconValueVariants[] = {
    {"emoji", "", std::nullopt, false, kIconValue_emojiFields},
    {"lucide", "", std::nullopt, false, kIconValue_lucideFields},
    {"image", "", std::nullopt, false, kIconValue_imageFields},
};

constexpr FieldDescription kCoverValue_galleryFields[] = {
    {"id", kText},
};
constexpr FieldDescription kCoverValue_imageFields[] = {
    {"path", kText},
};
constexpr FieldDescription kCoverValue_urlFields[] = {
    {"href", kText},
};
// Each variant keeps its source under a different key: id for the gallery, path for an image, href
// for a url. A reader must look at the tag first and only then pick the key, since a key of one
// variant does not exist in the others.
constexpr VariantDescription kCoverValueVariants[] = {
    {"gallery", "", std::nullopt, false, kCoverValue_galleryFields},
    {"image", "", std::nullopt, false, kCoverValue_imageFields},
    {"url", "", std::nullopt, false, kCoverValue_urlFields},
};

// The two kinds carry no data of their own, so whatever sets a meeting folder apart has to be
// found through the other members of the folder and not here.
constexpr VariantDescription kFolderKindVariants[] = {
    {"regular", ""},
    {"meeting", ""},
};

// Because the id is a path, moving or renaming a folder gives it another id, and the parent_id of
// its direct children changes with it; ids should not be kept across such an operation.
// cover_position is a plain floating-point number and its type carries no range: 0.25 means a
// quarter of the way down, and a value that did not come through the front-end may still need
// clamping.
constexpr FieldDescription kFolderFields[] = {
    {"id", kText, false, false, " The folder's id: its path below the vault's folder root."},
    {"parent_id", kOptText, false, false, " Null for a top-level folder."},
    {"name", kText},
    {"icon", kOptIconValue, false, false, " Null when the folder has no icon."},
    {"cover", kOptCoverValue, false, false, " Null when it has no cover."},
    {"cover_position", kFloat64, false, false,
     " Vertical position of the cover image, a fraction from 0 (top) to 1 (bottom); the front-end "
     "clamps what it sends to that range."},
    {"position", kInt64, false, false, " Order among its siblings."},
    {"kind", kFolderKind},
    {"created_at", kText, false, false, " Time stamp."},
    {"updated_at", kText, false, false, " Time stamp."},
};

constexpr FieldDescription kNoteKindFields[] = {
    {"id", kText},           {"folder_id", kText},       {"title", kText},
    {"file_path", kText},    {"content_hash", kOptText}, {"kind", kNoteKind},
    {"icon", kOptIconValue}, {"cover", kOptCoverValue},  {"cover_position", kFloat64},
    {"created_at", kText},   {"updated_at", kText},
};

// The keys of content_hash, icon and cover are expected to be present even when the value is null,
// as none of the rows sets the flag for a missing key. cover_position is not optional, so a number
// is given even for a note without a cover and has to be ignored there.
constexpr FieldDescription kNoteFields[] = {
    {"id", kText},           {"folder_id", kText},       {"title", kText},
    {"file_path", kText},    {"content_hash", kOptText}, {"kind", kNoteKind},
    {"icon", kOptIconValue}, {"cover", kOptCoverValue},  {"cover_position", kFloat64},
    {"created_at", kText},   {"updated_at", kText},
};

constexpr FieldDescription kPageRef_noteFields[] = {
    {"id", kText},
};
constexpr FieldDescription kPageRef_folderFields[] = {
    {"id", kText},
};
constexpr FieldDescription kPageRef_sessionFields[] = {
    {"id", kText},
};
// All three variants have the same single member, so the tag alone tells them apart.
// {\"kind\":\"note\",\"id\":\"x\"} and {\"kind\":\"folder\",\"id\":\"x\"} are different pages, and
// an id passed on without its kind is ambiguous.
constexpr VariantDescription kPageRefVariants[] = {
    {"note", "", std::nullopt, false, kPageRef_noteFields},
    {"folder", "", std::nullopt, false, kPageRef_folderFields},
    {"session", "", std::nullopt, false, kPageRef_sessionFields},
};

// \"other\" takes in whatever is neither image nor video, so code that switches on the kind needs
// a useful answer for it and cannot treat it as an error.
constexpr VariantDescription kPageAssetKindVariants[] = {
    {"image", ""},
    {"video", ""},
    {"other", ""},
};

// The caller must go on with the filename given here and not with the one it uploaded: if a page
// already has a plan.png, the second one is stored under a name with a suffix. The two paths have
// different bases and are not interchangeable, relative_path being for the text of the page and
// vault_path for loading a preview. markdown already contains relative_path, so it is inserted as
// it stands.
constexpr FieldDescription kPageAssetUploadFields[] = {
    {"filename", kText, false, false,
     " Filename as it landed on disk (after sanitization + collision suffix)."},
    {"relative_path", kText, false, false,
     " Relative path from the page directory; what gets stored in markdown."},
    {"vault_path", kText, false, false,
     " The path relative to the vault, rooted at \"vault/\"; the front-end resolves it with "
     "`resolve_vault_asset` and turns it into an address the web view can load, for a preview."},
    {"kind", kPageAssetKind, false, false,
     " Classification used by the inserter to pick markdown shape."},
    {"markdown", kText, false, false,
     " Ready-to-insert markdown snippet referencing `relative_path`."},
};

// kind is described as plain text, so the description does not limit it to a closed set and a
// reader should have a fallback. folder_name is given beside folder_id, which spares a second
// lookup, but it is the name at the time of the search and folder_id is the one to act on.
constexpr FieldDescription kNoteSearchResultFields[] = {
    {"note_id", kText},   {"title", kText},       {"kind", kText},
    {"folder_id", kText}, {"folder_name", kText}, {"updated_at", kText},
};

// Just one of the five values means that access exists. not_determined, unsupported and unknown
// are neither a yes nor a no, so test for \"granted\"; a test for anything but \"denied\" would
// take those three for permission.
constexpr VariantDescription kMeetingPermissionStatusVariants[] = {
    {"granted", ""}, {"denied", ""}, {"not_determined", ""}, {"unsupported", ""}, {"unknown", ""},
};

// transcription_text stays filled when post-processing has run, so a reader that wants the best
// text takes post_processed_text and falls back to the transcript when it is null. timestamp
// counts seconds, whereas script dates in a web view count milliseconds: 86400 here is one day
// after the epoch and becomes 86400000 there.
constexpr FieldDescription kHistoryEntryFields[] = {
    {"id", kInt64, false, false, " Row id."},
    {"file_name", kText, false, false, " The recording's audio file."},
    {"timestamp", kInt64, false, false,
     " When the dictation was saved, in seconds since 1970-01-01 UTC."},
    {"saved", kBoolean, false, false, " Kept by the user."},
    {"title", kText},
    {"transcription_text", kText, false, false, " The transcript."},
    {"post_processed_text", kOptText, false, false,
     " The text after language-model post-processing, null when none ran."},
    {"post_process_prompt", kOptText, false, false, " The prompt that post-processing used."},
};

// degraded qualifies a success and does not signal a failure: the file exists at rel_path in both
// cases, and the flag just tells the interface to add a warning to its message.
constexpr FieldDescription kCaptureResultFields[] = {
    {"rel_path", kText, false, false, " Where the capture landed, relative to the vault."},
    {"display_name", kText, false, false, " The name to show in the toast."},
    {"degraded", kBoolean, false, false, " Extraction was degraded."},
};

// The flagged rows may be missing from an entry, while path, folder, title, source_type,
// captured_at and summarized must be there. original is a bare file name and not a path, so it has
// to be resolved against the directory that holds the capture. duration_secs is a count of whole
// seconds, so 90 stands for a minute and a half.
constexpr FieldDescription kCaptureEntryFields[] = {
    {"path", kText},
    {"folder", kText},
    {"title", kText},
    {"source_url", kOptText, true, false},
    {"normalized_url", kOptText, true, false},
    {"source_type", kText},
    {"captured_at", kText},
    {"summarized", kBoolean},
    {"read", kBoolean, true, false,
     " True once the user has opened/read this capture (frontmatter `read_at`)."},
    {"author", kOptText, true, false},
    {"duration_secs", kOptUint64, true, false, " None (length of captured media, in seconds)."},
    {"original", kOptText, true, false,
     " Sibling binary filename (pdf/docx/audio original), when present."},
};

// These names begin with a capital, unlike the variants of most enumerations here, and they are
// matched as written: \"safari\" is not one of them.
constexpr VariantDescription kBrowserVariants[] = {
    {"Safari", ""}, {"Chrome", ""}, {"Arc", ""}, {"Edge", ""}, {"Brave", ""},
};

// BrowserNotRunning says nothing about the permission, just that it could not be asked for, so a
// caller should not store it as a refusal. The capitals are part of the values, in contrast to the
// \"not_determined\" of kMeetingPermissionStatusVariants.
constexpr VariantDescription kAutomationStatusVariants[] = {
    {"Granted", ""},
    {"Denied", ""},
    {"NotDetermined", ""},
    {"BrowserNotRunning", ""},
};

// The three template members are plain text ids and not references to ProcessingTemplate, so the
// description does not guarantee that a template with that id exists. Code that resolves a bundle
// has to look up each id and decide what to do when one of them is not found.
constexpr FieldDescription kMeetingTemplateBundleFields[] = {
    {"id", kText, false, false, " Bundle id."},
    {"name", kText},
    {"description", kText},
    {"title_template_id", kText, false, false, " The `ProcessingTemplate` that writes the title."},
    {"summary_template_id", kText, false, false, " The one that writes the summary."},
    {"action_items_template_id", kText, false, false, " The one that writes the action items."},
    {"is_builtin", kBoolean, false, false,
     " Shipped with the program rather than made by the user."},
    {"sort_order", kInt64, false, false, " Position in lists."},
    {"created_at", kText, false, false, " Time stamp."},
    {"updated_at", kText, false, false, " Time stamp."},
};

// json_schema decides how the answer is to be read: null means free text, and then schema_name,
// which is not optional, still has to be given although there is no schema to name. session_kinds
// must be split at its commas and compared item by item. With \"meeting,voice_memo\", a plain
// search for \"memo\" would succeed, although neither of the two items equals it.
constexpr FieldDescription kProcessingTemplateFields[] = {
    {"id", kText, false, false, " Template id."},
    {"name", kText},
    {"description", kText},
    {"system_prompt", kText, false, false, " The system prompt sent to the model."},
    {"default_prompt", kText, false, false, " The template's prompt text."},
    {"json_schema", kOptText, false, false,
     " JSON schema text for structured output; null for free text."},
    {"schema_name", kText, false, false, " The name of that schema."},
    {"extract_field", kOptText, false, false,
     " The field of the structured answer whose value is the result."},
    {"session_kinds", kText, false, false,
     " The `SessionKind` values the template applies to, as one comma-separated text (for example "
     "\"meeting,voice_memo,recorded_import\")."},
    {"output_type", kText, false, false, " The kind of output the template produces."},
    {"is_builtin", kBoolean, false, false, " Shipped with the program."},
    {"sort_order", kInt64, false, false, " Position in lists."},
    {"created_at", kText, false, false, " Time stamp."},
    {"updated_at", kText, false, false, " Time stamp."},
};

// model and provider_id are null where no model is on record for a message, so a reader cannot
// rely on them to tell the sides of a conversation apart; role is there for that.
constexpr FieldDescription kChatMessageFields[] = {
    {"id", kText},       {"session_id", kText},     {"role", kText},       {"content", kText},
    {"model", kOptText}, {"provider_id", kOptText}, {"created_at", kText},
};

constexpr FieldDescription kAgentStep_thinkingFields[] = {
    {"text", kText},
};
// args is described as text, so whatever structure it holds is invisible to the catalogue and has
// to be parsed separately by a reader that wants more than to display it.
constexpr FieldDescription kAgentStep_tool_callFields[] = {
    {"id", kText},
    {"name", kText},
    {"args", kText},
};
// ok reports how the tool fared and is separate from the \"error\" variant, so a step with ok
// false is still a normal tool_result. The id and name repeat the keys of the tool_call variant,
// which lets a reader set a result beside its call.
constexpr FieldDescription kAgentStep_tool_resultFields[] = {
    {"id", kText},
    {"name", kText},
    {"ok", kBoolean},
    {"preview", kText},
};
constexpr FieldDescription kAgentStep_messageFields[] = {
    {"text", kText},
};
constexpr FieldDescription kAgentStep_doneFields[] = {
    {"text", kText},
};
constexpr FieldDescription kAgentStep_errorFields[] = {
    {"message", kText},
};
// cached_tokens may be missing while the other two counts may not. Steps are read back from stored
// conversations, so dropping the flag would make a stored step without that key unreadable.
constexpr FieldDescription kAgentStep_usageFields[] = {
    {"input_tokens", kUint32},
    {"output_tokens", kUint32},
    {"cached_tokens", kUint32, true, false},
};
// The tag for these variants is \"type\", and none of their member arrays uses that key, which has
// to stay so. A value looks like
// {\"type\":\"tool_result\",\"id\":\"7\",\"name\":\"search\",\"ok\":true,\"preview\":\"3 hits\"}.
// Mind the near clash of words: the \"message\" variant keeps its content under text, while the
// \"error\" variant keeps its content under message.
constexpr VariantDescription kAgentStepVariants[] = {
    {"thinking", "", std::nullopt, false, kAgentStep_thinkingFields},
    {"tool_call", "", std::nullopt, false, kAgentStep_tool_callFields},
    {"tool_result", "", std::nullopt, false, kAgentStep_tool_resultFields},
    {"message", "", std::nullopt, false, kAgentStep_messageFields},
    {"done", "", std::nullopt, false, kAgentStep_doneFields},
    {"error", "", std::nullopt, false, kAgentStep_errorFields},
    {"usage", "", std::nullopt, false, kAgentStep_usageFields},
};

// steps is optional but not flagged as omissible, so a message without a trace carries an explicit
// null. There is no session id here, unlike in kChatMessageFields; a message on its own does not
// say which conversation it belongs to.
constexpr FieldDescription kAgentChatMessageFields[] = {
    {"id", kText},       {"role", kText},       {"content", kText},
    {"model", kOptText}, {"created_at", kText}, {"steps", kOptListAgentStep},
};

// id depends on how the list was built: an item shown as 3 can come back as 2 once an earlier item
// is gone. item_id is unique only inside its own file, so \"a1\" can occur in many meetings, and
// just the pair of meeting_id and item_id names one item. The members about the person and the due
// date may be null, so sorting or grouping by them needs a place for entries without a value.
constexpr FieldDescription kCommitmentEntryFields[] = {
    {"id", kInt64, false, false,
     " A display counter assigned while the list is built; it means nothing on disk."},
    {"item_id", kText, false, false,
     " The item's own id within `action-items.yml` (e.g. `\"a1\"`).\n"
     " Acting on an item (closing it) needs this together with `meeting_id`; `id` cannot be used "
     "for that."},
    {"meeting_id", kText, false, false, " The meeting the item belongs to."},
    {"meeting_title", kOptText},
    {"meeting_date", kOptText},
    {"person_slug", kOptText, false, false, " The person who owes it."},
    {"person_name", kOptText},
    {"text", kText},
    {"status", kText},
    {"due_date", kOptText},
    {"commitment_type", kText},
    {"created_at", kText},
};

// matched_text is to be read with matched_field, which says what part of the session the text was
// found in; the session is identified by session_id, as titles and dates can repeat.
constexpr FieldDescription kCrossMeetingResultFields[] = {
    {"session_id", kText},    {"title", kText},        {"date", kText},
    {"matched_field", kText}, {"matched_text", kText},
};

// Identify a person by slug and use name for display, since two people can share a name. last_seen
// is text and not optional, so there is no null to test for.
constexpr FieldDescription kPersonListEntryFields[] = {
    {"slug", kText},
    {"name", kText},
    {"meeting_count", kInt64},
    {"last_seen", kText},
};

// The variants are not listed by strength, as \"none\" comes last, after \"editor\". Code that
// compares rights by their position in this table would rank having no access highest, so compare
// by name.
constexpr VariantDescription kFolderPermissionVariants[] = {
    {"viewer", ""},
    {"editor", ""},
    {"none", ""},
};

// A key that is missing from permission falls to the lowest right and not to the highest, so an
// answer that omits it grants nothing. Keep that direction if the default is ever touched.
constexpr FieldDescription kSharedFolderFields[] = {
    {"id", kText, false, false, " The shared folder's id at the product's cloud."},
    {"folder_path", kText, false, false, " The folder's path in the vault."},
    {"s3_prefix", kText, false, false,
     " The object-storage prefix under which its files are stored."},
    {"permission", kFolderPermission, true, false,
     " The user's right on it; a missing key reads as \"none\"."},
};

// No row is flagged as omissible, so the caller has to state each choice and a forgotten switch is
// an error instead of a silent default. Choosing the video also publishes the sound, because the
// audio track is inside it, whatever include_audio says. For expires_in_days, 7 is a link for one
// week and null one that lasts; zero is not another way to write null.
constexpr FieldDescription kShareOptionsFields[] = {
    {"include_summary", kBoolean, false, false, " Publish the summary."},
    {"include_transcript", kBoolean, false, false, " Publish the transcript."},
    {"include_notes", kBoolean, false, false, " Publish the notes."},
    {"include_actions", kBoolean, false, false, " Publish the action items."},
    {"include_decisions", kBoolean, false, false, " Publish the decisions."},
    {"include_speakers", kBoolean, false, false, " Publish the speaker names."},
    {"include_audio", kBoolean, false, false, " Publish the audio."},
    {"include_video", kBoolean, false, false,
     " Publish the meeting's screen recording.\n"
     " The MP4 already carries the audio track, so when this is set the separate \".wav\" upload "
     "is skipped."},
    {"include_chapters", kBoolean, false, false,
     " Publish the `## Chapters` outline.\n"
     " Off by default in the share dialog: chapters are derived from on-screen text, so they can "
     "carry whatever else was visible during the meeting."},
    {"expires_in_days", kOptInt64, false, false,
     " Days until the link expires; null for a link without expiry."},
};

constexpr VariantDescription kExportFormatVariants[] = {
    {"markdown", ""},
    {"text", ""},
    {"docx", ""},
};

// Everything except id can be null, so a display needs its own chain of fallbacks, for example
// from display_name to email to id. The keys themselves are still expected, as no row is flagged
// as omissible.
constexpr FieldDescription kUserInfoFields[] = {
    {"id", kText, false, false, " The account's user id."},
    {"email", kOptText},
    {"display_name", kOptText},
    {"avatar_url", kOptText},
    {"provider", kOptText, false, false, " The sign-in provider."},
};

// refresh_token and expires_at can each be null independently, so a session may have a known
// expiry and no means of renewal, or the reverse. A null expiry is not an expiry of 0: treating it
// as 0 would make the token look long expired. Compare the value with a clock in seconds, not
// milliseconds.
constexpr FieldDescription kAuthSessionFields[] = {
    {"access_token", kText, false, false, " The access token."},
    {"refresh_token", kOptText, false, false, " The refresh token."},
    {"expires_at", kOptInt64, false, false,
     " Expiry of the access token, in seconds since 1970-01-01 UTC."},
    {"user", kUserInfo, false, false, " The signed-in user."},
};

constexpr VariantDescription kAppleCalendarStatusVariants[] = {
    {"not_determined", ""},       {"authorized", ""},
    {"write_only", ""},           {"denied", ""},
    {"restricted", ""},           {"unsupported_platform", ""},
    {"unsupported_platform", ""},
};

// status is plain text, so the list in its documentation is the only place that names the values.
// Keep UNKNOWN apart from NOT_CONNECTED: the first means that the state could not be read, and
// showing it as a lost connection would send the user to reconnect an account that may be working.
// connected_account_id is null when there is no account to name.
constexpr FieldDescription kConnectorStatusFields[] = {
    {"toolkit", kText},
    {"display_name", kText},
    {"auth", kText},
    {"provisioning", kText},
    {"configured", kBoolean, false, false,
     " False when the cloud has no authentication configuration for this toolkit: it is offered "
     "but cannot currently be connected."},
    {"needs_user_api_key", kBoolean, true, false,
     " True when connecting needs an API key from the user, because the toolkit is an API-key "
     "toolkit for which the program's cloud holds no credential."},
    {"connected_account_id", kOptText},
    {"status", kText, false, false,
     " One of \"ACTIVE\", \"INITIATED\", \"EXPIRED\", \"FAILED\", \"INACTIVE\", \"NOT_CONNECTED\", "
     "or \"UNKNOWN\" when Composio was unreachable."},
};

// Two values cover the whole range, so a tool that both reads and changes something belongs under
// \"write\"; \"read\" promises that it changes nothing in the account.
constexpr VariantDescription kToolAccessVariants[] = {
    {"read", ""},
    {"write", ""},
};

constexpr FieldDescription kConnectorLimitFields[] = {
    {"key", kText},
    {"label", kText},
    {"description", kText},
    {"enabled", kBoolean},
};

constexpr VariantDescription kDependencyEffectVariants[] = {
    {"pauses", ""},
    {"degrades", ""},
};

// enabled is a member because routines that are switched off can be listed as well; effect says
// what losing the connector would do to them. tools holds just the part of the routine's tools
// that comes from this connector, so its length is not the total number of tools.
constexpr FieldDescription kDependantFields[] = {
    {"routine_id", kText},
    {"routine_name", kText},
    {"enabled", kBoolean},
    {"effect", kDependencyEffect},
    {"tools", kListText, false, false, " Which of this routine's tools come from the connector."},
};

// These names are also the values that decide which other members of kTriggerFields matter, so
// renaming one affects more than a label: stored routine files spell the kind the same way.
constexpr VariantDescription kTriggerKindVariants[] = {
    {"schedule", ""},      {"event_upcoming", ""}, {"meeting_started", ""},
    {"meeting_ended", ""}, {"manual", ""},
};

// A window that passes midnight cannot be tested with start below time below end. Take 20:00 to
// 07:00, in minutes 1200 to 420: 23:30 is 1410 and 03:00 is 180, both inside, since a time is
// inside when it is later than 1200 or earlier than 420; noon is 720 and outside. A window within
// one day, such as 13:00 to 15:00, needs both conditions at once instead.
constexpr FieldDescription kQuietHoursFields[] = {
    {"start", kText, false, false, " `HH:MM`, 24-hour."},
    {"end", kText},
};

// Only kind is required. The description does not tie the other members to a kind, so lead_minutes
// can appear beside \"manual\" and simply has no meaning there. min_gap_minutes applies on top of
// the trigger: with a floor of 30, a firing at 10:00 rules out another at 10:20.
constexpr FieldDescription kTriggerFields[] = {
    {"kind", kTriggerKind},
    {"lead_minutes", kOptUint32, true, false, " Minutes before the event, for `event_upcoming`."},
    {"filters", kEventFilters, true, false},
    {"quiet_hours", kOptQuietHours, true, false, " Never fire inside this nightly window."},
    {"min_gap_minutes", kOptUint32, true, false,
     " Floor on the gap between two firings, whatever the trigger says."},
};

constexpr VariantDescription kPayloadPartVariants[] = {
    {"summary", ""},    {"action_items", ""}, {"attendees", ""},
    {"transcript", ""}, {"notes", ""},        {"links", ""},
};

// With the handle \"abc\" the secret is looked up under the key \"webhook_secret/abc\", so a
// routine file copied to another machine arrives without its secret, and that case has to be
// handled when the webhook is sent. url is the only member that must be given. A missing include
// and an empty one both leave the envelope alone to be sent.
constexpr FieldDescription kWebhookActionFields[] = {
    {"url", kText},
    {"secret_ref", kOptText, true, false,
     " A handle into the `settings` table of the meetings database (the key \"webhook_secret/\" "
     "followed by the handle), never the secret itself, because the routine file syncs to object "
     "storage."},
    {"include", kListPayloadPart, true, false,
     " An empty list is legitimate: the envelope alone is a usable ping."},
};

// This is the only row that sets the second flag. Because of it the name \"webhook\" never appears
// as a key, and the members of WebhookAction sit next to the tag, as in
// {\"kind\":\"webhook\",\"url\":\"...\",\"include\":[\"summary\"]}.
constexpr FieldDescription kAction_webhookFields[] = {
    {"webhook", kFlatWebhookAction, false, true},
};
// The agent variant has no member array, so its full value is {\"kind\":\"agent\"}. What the agent
// is told to do is not part of the action; the instructions are a member of kRoutineViewFields.
constexpr VariantDescription kActionVariants[] = {
    {"agent", ""},
    {"webhook", "", std::nullopt, false, kAction_webhookFields},
};

constexpr VariantDescription kSandboxModeVariants[] = {
    {"sandboxed", ""},
    {"unrestricted", ""},
};

// \"autonomous\" is not a blanket permission by itself: kRoutineFrontmatterFields lists
// separately, in autonomous_grants, the connector tools that it covers. The two have to be checked
// together.
constexpr VariantDescription kTrustModeVariants[] = {
    {"read_only", ""},
    {"approval", ""},
    {"autonomous", ""},
};

// All the rows may be missing, but a missing key is not the same as false: into_meeting counts as
// true when absent, so switching it off means writing false explicitly. meeting_doc has an effect
// only when into_meeting is on. quiet_when_empty overrides the others, so with notify true and a
// folder set, a run that has nothing to say produces neither notification nor note.
constexpr FieldDescription kDeliveryFields[] = {
    {"notify", kBoolean, true, false, " Surface the result in the app when the run finishes."},
    {"save_note_folder", kOptText, true, false,
     " Vault folder id to save each run into as a note; null saves nothing."},
    {"quiet_when_empty", kBoolean, true, false,
     " Skip both the notification and the note when the run produced nothing worth saying."},
    {"into_meeting", kBoolean, true, false,
     " Write the answer into the meeting the run fired for (its Prep section before the meeting, "
     "its Follow-up section after) instead of a loose note; applies only when a run has a meeting, "
     "so it is inert for scheduled and manual routines; on by default, also when absent from older "
     "files."},
    {"meeting_doc", kBoolean, true, false,
     " With `into_meeting`, store the answer as its own document inside the meeting instead of a "
     "section, for output too long to sit in the notes."},
};

constexpr VariantDescription kFailurePolicyVariants[] = {
    {"retry_twice_then_tell", ""},
    {"tell_me", ""},
    {"stay_quiet", ""},
};

// Only id, display_name and trigger must be present; the remaining keys may be missing. A new row
// should be flagged as omissible too, or the files written before it existed would no longer fit
// the description. The schedule text stands here and not inside the trigger, so a trigger of kind
// \"schedule\" depends on a member of the outer record, and timezone belongs to that reading as
// well.
constexpr FieldDescription kRoutineFrontmatterFields[] = {
    {"id", kText},
    {"display_name", kText},
    {"enabled", kBoolean, true, false},
    {"trigger", kTrigger},
    {"action", kAction, true, false, " What happens when the trigger fires. Absent means `Agent`."},
    {"schedule", kOptText, true, false,
     " The cron, interval or one-shot schedule string, for the trigger kind \"schedule\"."},
    {"timezone", kText, true, false},
    {"tools", kListText, true, false,
     " Tool slugs the routine may use, vault tools and connector tools alike."},
    {"sandbox", kSandboxMode, true, false},
    {"trust", kTrustMode, true, false},
    {"autonomous_grants", kListText, true, false,
     " Connector tools covered by an unlocked autonomy grant; empty unless `trust` is "
     "\"autonomous\"."},
    {"model", kOptText, true, false, " Model override; null uses the user's default agent model."},
    {"delivery", kDelivery, true, false},
    {"on_failure", kFailurePolicy, true, false},
    {"shortcut", kOptText, true, false,
     " Global shortcut that runs this routine by hand, for `Manual`."},
};

// Three of the states are final: succeeded, failed and cancelled. A test for anything but
// \"running\" does not mean that a run is over, because queued and waiting_for_user are not
// running either and still go on later.
constexpr VariantDescription kRunStateVariants[] = {
    {"queued", ""},    {"running", ""}, {"waiting_for_user", ""},
    {"succeeded", ""}, {"failed", ""},  {"cancelled", ""},
};

constexpr VariantDescription kDeliveredToVariants[] = {
    {"note", ""},
    {"meeting_section", ""},
    {"meeting_doc", ""},
};

// queued_at is required while started_at and finished_at can be null, which fits a run that is
// still waiting or in progress, so check both before computing a duration. With input_tokens 1000
// and cached_tokens 400 the input is 1000 in total, 600 of it not from the cache; adding the two
// would count 400 twice. In the same way writes is a part of tool_calls and cannot exceed it.
// trigger_kind is plain text, so it is not held to the values of TriggerKind.
constexpr FieldDescription kRoutineRunFields[] = {
    {"id", kText},
    {"routine_id", kText},
    {"state", kRunState},
    {"trigger_kind", kText},
    {"trigger_context", kOptText},
    {"agent_chat_id", kOptText},
    {"pending_approval", kOptText},
    {"had_write_decision", kBoolean},
    {"queued_at", kInt64},
    {"started_at", kOptInt64},
    {"finished_at", kOptInt64},
    {"error", kOptText},
    {"answer", kOptText, false, false,
     " The run's final text; null for a run that never got that far."},
    {"input_tokens", kOptUint32, false, false,
     " Tokens the provider billed; null means the provider reported none, which is not the same as "
     "zero and must not be shown as \"free\"."},
    {"output_tokens", kOptUint32},
    {"cached_tokens", kOptUint32, false, false,
     " Of `input_tokens`, how many were served from the prompt cache: a subset, not an addition."},
    {"tool_calls", kUint32},
    {"writes", kUint32, false, false,
     " How many of those tool calls could change something; the number that makes an unattended "
     "run reviewable, since zero writes is a run one can stop reading."},
    {"model", kOptText, false, false,
     " Which model actually ran it, recorded per run because the routine's model setting can "
     "change afterwards."},
    {"delivered_to", kOptDeliveredTo, false, false,
     " Where the output was put, so that the log can link to it; null for a run that was only "
     "shown as a notification or delivered nowhere."},
};

// clean is a part of total, so with 10 finished runs and 8 clean ones the rate is 80 percent; a
// routine that has not finished a run has a total of 0, which must be caught before dividing. A
// history without a successful run has no median, so median_ms has to be tested for null even when
// total is above zero.
constexpr FieldDescription kRunStatsFields[] = {
    {"total", kUint32, false, false, " Finished runs of any outcome."},
    {"clean", kUint32, false, false, " Of those, the ones that succeeded."},
    {"median_ms", kOptInt64, false, false,
     " Median wall-clock duration of successful runs, in milliseconds."},
};

// kind decides which other member is of use: toolkits for \"disconnected\", detail for
// \"last_run_failed\". toolkits is not optional, so a reason of the second kind still has to give
// a list, which can be empty, whereas detail can be null.
constexpr FieldDescription kBlockedReasonFields[] = {
    {"kind", kText, false, false, " One of \"disconnected\" and \"last_run_failed\"."},
    {"toolkits", kListText, false, false,
     " Toolkit slugs the user needs to reconnect, for `disconnected`."},
    {"detail", kOptText, false, false, " The failure message, for `last_run_failed`."},
};

// frontmatter is nested and not merged, so the routine's name is found at
// frontmatter.display_name. last_run is null for a routine without runs and otherwise holds a full
// RoutineRun. A null blocked_reason means that nothing stands in the way, and a null next_run_at
// does not mean that the routine is switched off; enabled, inside the frontmatter, tells that.
constexpr FieldDescription kRoutineViewFields[] = {
    {"frontmatter", kRoutineFrontmatter},
    {"instructions", kText},
    {"earned_autonomy_runs", kUint32, false, false,
     " Completed approval runs that reached a write decision."},
    {"autonomy_unlocked", kBoolean},
    {"last_run", kOptRoutineRun},
    {"next_run_at", kOptInt64, false, false,
     " Next firing as a Unix timestamp.\n"
     " Null for triggers without a clock: event, meeting-ended and manual routines fire \"when it "
     "happens\"."},
    {"run_stats", kRunStats},
    {"required_toolkits", kListText, false, false,
     " Toolkits this routine's tools require, connected or not."},
    {"blocked_reason", kOptBlockedReason},
};

// \"pending\" is not yet an outcome, so a display that knows only success and failure needs a
// third state for it.
constexpr VariantDescription kWebhookDeliveryStateVariants[] = {
    {"pending", ""},
    {"delivered", ""},
    {"failed", ""},
};

}  // namespace

namespace types {

// The arguments are the exported name, a 64-bit FNV-1a hash of the qualified name as identity,
// documentation, source location, shape and member array. constinit makes the compiler reject an
// initialiser that would need to run at start-up, so other static objects can use these during
// their own initialisation. A const object at namespace scope would normally be private to its
// source; these are visible elsewhere because they were already declared when the expressions
// above referred to them.
constinit const NamedType EventFilters{"EventFilters",
                                       fnv1a64("vellumio::catalogue::types::EventFilters"),
                                       " Which upcoming events a routine cares about.\n"
                                       " The same filters decide which meetings get a vault stub "
                                       "made in advance: no routine match, no stub.",
                                       "src/app/catalogue/types_exported.cpp:688:1",
                                       ShapeKind::Record,
                                       kEventFiltersFields};
// The exported name and the hashed name differ here: the front-end sees AudioDevice, the identity
// comes from AudioDeviceEntry. The hash is taken from a text and not from the type, so renaming
// the type in its header does not change it, while editing this text does.
constinit const NamedType AudioDevice{"AudioDevice",
                                      fnv1a64("vellumio::commands::AudioDeviceEntry"),
                                      "",
                                      "src/app/commands/audio/device_commands.h:24:1",
                                      ShapeKind::Record,
                                      kAudioDeviceFields};
constinit const NamedType CliState{"CliState",
                                   fnv1a64("vellumio::commands::CliState"),
                                   "",
                                   "src/app/commands/cli/cli_link.h:24:1",
                                   ShapeKind::Record,
                                   kCliStateFields};
constinit const NamedType ClientState{"ClientState",
                                      fnv1a64("vellumio::commands::mcp::ClientState"),
                                      "",
                                      "src/app/commands/mcp/mcp_clients.h:29:1",
                                      ShapeKind::Record,
                                      kClientStateFields};
constinit const NamedType ObsidianVaultState{
    "ObsidianVaultState",
    fnv1a64("vellumio::commands::obsidian::ObsidianVaultState"),
    " One Obsidian vault, and where its copy of the plugin stands.",
    "src/app/commands/obsidian/obsidian_plugin.h:35:1",
    ShapeKind::Record,
    kObsidianVaultStateFields};
constinit const NamedType WorkspaceIdentity{"WorkspaceIdentity",
                                            fnv1a64("vellumio::vault::WorkspaceIdentity"),
                                            "",
                                            "src/domain/vault/workspace.h:29:1",
                                            ShapeKind::Record,
                                            kWorkspaceIdentityFields};
// For an enumeration the member slot stays empty, and the representation, the tag name and the
// variants follow. With the external representation and an empty tag, a variant without members is
// just its name, so a tint is written as \"blue\" and not as an object.
constinit const NamedType IconTint{"IconTint",
                                   fnv1a64("vellumio::vault::IconTint"),
                                   "",
                                   "src/domain/vault/notes/chrome.h:34:1",
                                   ShapeKind::Enumeration,
                                   {},
                                   Representation::External,
                                   "",
                                   {},
                                   kIconTintVariants};
// With the internal representation the tag lies among the variant's own members, as in
// {\"kind\":\"image\",\"path\":\"...\"}. No variant may therefore have a member of its own called
// \"kind\", as the two would land on the same key.
constinit const NamedType IconValue{"IconValue",
                                    fnv1a64("vellumio::vault::IconValue"),
                                    "",
                                    "src/domain/vault/notes/chrome.h:55:1",
                                    ShapeKind::Enumeration,
                                    {},
                                    Representation::Internal,
                                    "kind",
                                    {},
                                    kIconValueVariants};
constinit const NamedType CoverValue{"CoverValue",
                                     fnv1a64("vellumio::vault::CoverValue"),
                                     "",
                                     "src/domain/vault/notes/chrome.h:92:1",
                                     ShapeKind::Enumeration,
                                     {},
                                     Representation::Internal,
                                     "kind",
                                     {},
                                     kCoverValueVariants};
constinit const NamedType FolderKind{"FolderKind",
                                     fnv1a64("vellumio::catalogue::types::FolderKind"),
                                     "",
                                     "src/app/catalogue/types_exported.cpp:757:1",
                                     ShapeKind::Enumeration,
                                     {},
                                     Representation::External,
                                     "",
                                     {},
                                     kFolderKindVariants};
constinit const NamedType Folder{"Folder",
                                 fnv1a64("vellumio::vault::Folder"),
                                 "",
                                 "src/domain/vault/notes/mod.h:36:1",
                                 ShapeKind::Record,
                                 kFolderFields};
constinit const NamedType NoteKind{"NoteKind",
                                   fnv1a64("vellumio::catalogue::types::NoteKind"),
                                   "",
                                   "src/app/catalogue/types_exported.cpp:773:1",
                                   ShapeKind::Record,
                                   kNoteKindFields};
constinit const NamedType Note{"Note",
                               fnv1a64("vellumio::vault::Note"),
                               "",
                               "src/domain/vault/notes/mod.h:57:1",
                               ShapeKind::Record,
                               kNoteFields};
// This is an enumeration with data and not a record with a kind and an id, although the written
// form looks the same. A fourth kind of page with other members can therefore be added without
// touching the present ones.
constinit const NamedType PageRef{"PageRef",
                                  fnv1a64("vellumio::vault::PageRef"),
                                  "",
                                  "src/domain/vault/notes/chrome.h:129:1",
                                  ShapeKind::Enumeration,
                                  {},
                                  Representation::Internal,
                                  "kind",
                                  {},
                                  kPageRefVariants};
constinit const NamedType PageAssetKind{"PageAssetKind",
                                        fnv1a64("vellumio::catalogue::types::PageAssetKind"),
                                        "",
                                        "src/app/catalogue/types_exported.cpp:795:1",
                                        ShapeKind::Enumeration,
                                        {},
                                        Representation::External,
                                        "",
                                        {},
                                        kPageAssetKindVariants};
constinit const NamedType PageAssetUpload{"PageAssetUpload",
                                          fnv1a64("vellumio::catalogue::types::PageAssetUpload"),
                                          "",
                                          "src/app/catalogue/types_exported.cpp:805:1",
                                          ShapeKind::Record,
                                          kPageAssetUploadFields};
constinit const NamedType NoteSearchResult{"NoteSearchResult",
                                           fnv1a64("vellumio::catalogue::types::NoteSearchResult"),
                                           "",
                                           "src/app/catalogue/types_exported.cpp:811:1",
                                           ShapeKind::Record,
                                           kNoteSearchResultFields};
// The external form makes each status a bare text, so it can be compared directly without
// unpacking an object first.
constinit const NamedType MeetingPermissionStatus{
    "MeetingPermissionStatus",
    fnv1a64("vellumio::catalogue::types::MeetingPermissionStatus"),
    "",
    "src/app/catalogue/types_exported.cpp:817:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kMeetingPermissionStatusVariants};
constinit const NamedType HistoryEntry{"HistoryEntry",
                                       fnv1a64("vellumio::managers::HistoryEntry"),
                                       "",
                                       "src/services/managers/history/history.h:36:1",
                                       ShapeKind::Record,
                                       kHistoryEntryFields};
constinit const NamedType CaptureResult{
    "CaptureResult",
    fnv1a64("vellumio::capture::CaptureResult"),
    " What an ingest hands back to the capture dialog: the file's place in the vault, the name a "
    "toast shows for it, and whether extraction came out degraded (a thin page, a video without "
    "captions), so that the interface can say so.",
    "src/services/capture/page_capture.h:29:1",
    ShapeKind::Record,
    kCaptureResultFields};
constinit const NamedType CaptureEntry{"CaptureEntry",
                                       fnv1a64("vellumio::vault::cache::CaptureEntry"),
                                       "",
                                       "src/domain/vault/cache/captures_index.h:25:1",
                                       ShapeKind::Record,
                                       kCaptureEntryFields};
constinit const NamedType Browser{"Browser",
                                  fnv1a64("vellumio::catalogue::types::Browser"),
                                  "",
                                  "src/app/catalogue/types_exported.cpp:849:1",
                                  ShapeKind::Enumeration,
                                  {},
                                  Representation::External,
                                  "",
                                  {},
                                  kBrowserVariants};
constinit const NamedType AutomationStatus{
    "AutomationStatus",
    fnv1a64("vellumio::catalogue::types::AutomationStatus"),
    " Automation permission status\n"
    " Only a stub on this platform: `check_browser_automation` answers \"NotDetermined\" for every "
    "browser.",
    "src/app/catalogue/types_exported.cpp:859:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kAutomationStatusVariants};
// The bundle holds no prompts itself. It leads to them in two steps, from one of its template ids
// to a ProcessingTemplate and from there to that template's prompt texts, so an edited template
// affects every bundle that names it.
constinit const NamedType MeetingTemplateBundle{
    "MeetingTemplateBundle",
    fnv1a64("vellumio::catalogue::types::MeetingTemplateBundle"),
    " A named set of title, summary and action-item processing templates that a meeting "
    "post-processing pass runs together, each result spliced into its own managed section of the "
    "meeting document.",
    "src/app/catalogue/types_exported.cpp:872:1",
    ShapeKind::Record,
    kMeetingTemplateBundleFields};
constinit const NamedType ProcessingTemplate{"ProcessingTemplate",
                                             fnv1a64("vellumio::vault::ProcessingTemplate"),
                                             "",
                                             "src/domain/vault/templates/template.h:23:1",
                                             ShapeKind::Record,
                                             kProcessingTemplateFields};
constinit const NamedType ChatMessage{"ChatMessage",
                                      fnv1a64("vellumio::catalogue::types::ChatMessage"),
                                      "",
                                      "src/app/catalogue/types_exported.cpp:887:1",
                                      ShapeKind::Record,
                                      kChatMessageFields};
// The tag is \"type\" here, while the other internally tagged types in this catalogue use
// \"kind\"; a shared reader has to take the key from the description. Since steps are kept in
// conversation files, renaming the tag, a variant or a member would leave the stored ones
// unreadable, and a new member should be flagged as omissible.
constinit const NamedType AgentStep{
    "AgentStep",
    fnv1a64("vellumio::llm::agent::AgentStep"),
    " A single step in the agent's reasoning trace, streamed to the user interface as it happens; "
    "also stored in the conversation's JSON-lines file (under the key \"steps\" of a message's "
    "extra data) and returned by `get_agent_conversation`, which is why the type is read as well "
    "as written. Every variant carries named fields.",
    "src/services/llm/agent/step.h:35:1",
    ShapeKind::Enumeration,
    {},
    Representation::Internal,
    "type",
    {},
    kAgentStepVariants};
constinit const NamedType AgentChatMessage{
    "AgentChatMessage",
    fnv1a64("vellumio::llm::agent::AgentChatMessage"),
    " A persisted chat message, with the reasoning trace for assistant turns.",
    "src/services/llm/agent/chat_message.h:18:1",
    ShapeKind::Record,
    kAgentChatMessageFields};
constinit const NamedType CommitmentEntry{"CommitmentEntry",
                                          fnv1a64("vellumio::llm::agent::CommitmentEntry"),
                                          "",
                                          "src/services/llm/agent/commitments/commitments.h:41:1",
                                          ShapeKind::Record,
                                          kCommitmentEntryFields};
constinit const NamedType CrossMeetingResult{"CrossMeetingResult",
                                             fnv1a64("vellumio::graph::CrossMeetingResult"),
                                             "",
                                             "src/services/graph/research.h:26:1",
                                             ShapeKind::Record,
                                             kCrossMeetingResultFields};
constinit const NamedType PersonListEntry{"PersonListEntry",
                                          fnv1a64("vellumio::graph::PersonListEntry"),
                                          "",
                                          "src/services/graph/people.h:25:1",
                                          ShapeKind::Record,
                                          kPersonListEntryFields};
// The name \"none\" is an ordinary value of this enumeration and not a null, so a member of this
// type always states a right, even when that right is to do nothing.
constinit const NamedType FolderPermission{"FolderPermission",
                                           fnv1a64("vellumio::catalogue::types::FolderPermission"),
                                           "",
                                           "src/app/catalogue/types_exported.cpp:932:1",
                                           ShapeKind::Enumeration,
                                           {},
                                           Representation::External,
                                           "",
                                           {},
                                           kFolderPermissionVariants};
constinit const NamedType SharedFolder{"SharedFolder",
                                       fnv1a64("vellumio::catalogue::types::SharedFolder"),
                                       "",
                                       "src/app/catalogue/types_exported.cpp:942:1",
                                       ShapeKind::Record,
                                       kSharedFolderFields};
constinit const NamedType ShareOptions{"ShareOptions",
                                       fnv1a64("vellumio::catalogue::types::ShareOptions"),
                                       "",
                                       "src/app/catalogue/types_exported.cpp:948:1",
                                       ShapeKind::Record,
                                       kShareOptionsFields};
constinit const NamedType ExportFormat{
    "ExportFormat",
    fnv1a64("vellumio::catalogue::types::ExportFormat"),
    " File format for an exported meeting.\n"
    " PDF is absent because the program can read PDF but has no PDF writer, and a variant without "
    "a renderer would offer a format in the interface that fails at save time.",
    "src/app/catalogue/types_exported.cpp:954:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kExportFormatVariants};
constinit const NamedType UserInfo{"UserInfo",
                                   fnv1a64("vellumio::auth::UserInfo"),
                                   " The signed-in user as the front-end is shown it.",
                                   "src/services/auth/account.h:17:1",
                                   ShapeKind::Record,
                                   kUserInfoFields};
// The user is nested as a reference to UserInfo, so a member added there also becomes part of the
// session that is passed in; flag it as omissible if sessions without it must still be accepted.
constinit const NamedType AuthSession{
    "AuthSession",
    fnv1a64("vellumio::auth::AuthSession"),
    " The session the front-end passes to the back end once the hosted sign-in has finished.",
    "src/services/auth/store.h:43:1",
    ShapeKind::Record,
    kAuthSessionFields};
constinit const NamedType AppleCalendarStatus{
    "AppleCalendarStatus",
    fnv1a64("vellumio::catalogue::types::AppleCalendarStatus"),
    "",
    "src/app/catalogue/types_exported.cpp:980:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kAppleCalendarStatusVariants};
constinit const NamedType ConnectorStatus{"ConnectorStatus",
                                          fnv1a64("vellumio::connectors::ConnectorStatus"),
                                          "",
                                          "src/services/connectors/service.h:50:1",
                                          ShapeKind::Record,
                                          kConnectorStatusFields};
constinit const NamedType ToolAccess{"ToolAccess",
                                     fnv1a64("vellumio::catalogue::types::ToolAccess"),
                                     " Whether a tool can change state in the connected account.",
                                     "src/app/catalogue/types_exported.cpp:997:1",
                                     ShapeKind::Enumeration,
                                     {},
                                     Representation::External,
                                     "",
                                     {},
                                     kToolAccessVariants};
constinit const NamedType ConnectorLimit{"ConnectorLimit",
                                         fnv1a64("vellumio::commands::connectors::ConnectorLimit"),
                                         " A limit and whether it is currently on.",
                                         "src/app/commands/connectors/settings_commands.h:27:1",
                                         ShapeKind::Record,
                                         kConnectorLimitFields};
// The effect is a property of one routine's use of one connector and not of the routine as a
// whole, which is why it is a member of Dependant: the same routine can pause without one
// connector and merely degrade without another.
constinit const NamedType DependencyEffect{"DependencyEffect",
                                           fnv1a64("vellumio::catalogue::types::DependencyEffect"),
                                           " How a routine fares if a connector goes away.",
                                           "src/app/catalogue/types_exported.cpp:1013:1",
                                           ShapeKind::Enumeration,
                                           {},
                                           Representation::External,
                                           "",
                                           {},
                                           kDependencyEffectVariants};
constinit const NamedType Dependant{"Dependant",
                                    fnv1a64("vellumio::commands::connectors::Dependant"),
                                    " A routine that uses a connector.",
                                    "src/app/commands/connectors/settings_commands.h:41:1",
                                    ShapeKind::Record,
                                    kDependantFields};
constinit const NamedType TriggerKind{
    "TriggerKind",
    fnv1a64("vellumio::catalogue::types::TriggerKind"),
    " What starts a routine.\n"
    " \"manual\" is the default as the only kind that cannot fire by itself, the same reasoning "
    "that makes \"sandboxed\" and \"read_only\" the defaults.",
    "src/app/catalogue/types_exported.cpp:1029:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kTriggerKindVariants};
constinit const NamedType QuietHours{
    "QuietHours",
    fnv1a64("vellumio::routines::QuietHours"),
    " A nightly window in which a routine must not fire, in the routine's own timezone.\n"
    " Wrapping past midnight (20:00 to 07:00) is the usual case, so the window is defined by "
    "containment, not by ordering.",
    "src/services/routines/definition.h:70:1",
    ShapeKind::Record,
    kQuietHoursFields};
// This is a plain record whose kind is an ordinary member, not a tagged enumeration like Action.
// The settings for quiet hours and the smallest gap can therefore be shared by all the kinds of
// trigger without being repeated for each.
constinit const NamedType Trigger{"Trigger",
                                  fnv1a64("vellumio::routines::Trigger"),
                                  "",
                                  "src/services/routines/definition.h:76:1",
                                  ShapeKind::Record,
                                  kTriggerFields};
constinit const NamedType PayloadPart{
    "PayloadPart",
    fnv1a64("vellumio::catalogue::types::PayloadPart"),
    " Which part of a meeting a webhook payload carries.\n"
    " A closed set rather than free-form text: the values are checkboxes in the editor and keys of "
    "a documented payload, so a typo in a hand-edited routine file fails to parse instead of "
    "silently dropping a part.",
    "src/app/catalogue/types_exported.cpp:1057:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kPayloadPartVariants};
// The type stands on its own here and is also merged into the webhook variant of Action. A member
// added to its array shows up beside that variant's tag, so none may be called \"kind\".
constinit const NamedType WebhookAction{"WebhookAction",
                                        fnv1a64("vellumio::routines::WebhookAction"),
                                        " An HTTP destination and what to send it.",
                                        "src/services/routines/definition.h:89:1",
                                        ShapeKind::Record,
                                        kWebhookActionFields};
// The written form is flat: the tag \"kind\" picks the variant, and the webhook's members follow
// at the same level. When the whole action is missing from a routine, that is settled by the flag
// on the action row of kRoutineFrontmatterFields, not by this type.
constinit const NamedType Action{
    "Action",
    fnv1a64("vellumio::catalogue::types::Action"),
    " What a routine does when its trigger fires.\n"
    " \"agent\" is the default, and a routine file without any action (every file written before "
    "webhooks existed) reads as an agent routine, with no migration and no schema version change.",
    "src/app/catalogue/types_exported.cpp:1077:1",
    ShapeKind::Enumeration,
    {},
    Representation::Internal,
    "kind",
    {},
    kActionVariants};
// This answers for the machine alone. A routine that is \"unrestricted\" here can still be
// \"read_only\" towards the connected accounts, so a check for one must not stand in for a check
// for the other.
constinit const NamedType SandboxMode{"SandboxMode",
                                      fnv1a64("vellumio::catalogue::types::SandboxMode"),
                                      " What the routine may do to the user's machine.",
                                      "src/app/catalogue/types_exported.cpp:1090:1",
                                      ShapeKind::Enumeration,
                                      {},
                                      Representation::External,
                                      "",
                                      {},
                                      kSandboxModeVariants};
constinit const NamedType TrustMode{
    "TrustMode",
    fnv1a64("vellumio::catalogue::types::TrustMode"),
    " What the routine may do to the user's connected accounts.\n"
    " Independent of `SandboxMode`: answering mail while never touching the disk is a normal wish, "
    "and a single combined scale could not express it.",
    "src/app/catalogue/types_exported.cpp:1100:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kTrustModeVariants};
constinit const NamedType Delivery{"Delivery",
                                   fnv1a64("vellumio::routines::Delivery"),
                                   " Where a run's output goes.",
                                   "src/services/routines/definition.h:101:1",
                                   ShapeKind::Record,
                                   kDeliveryFields};
constinit const NamedType FailurePolicy{"FailurePolicy",
                                        fnv1a64("vellumio::catalogue::types::FailurePolicy"),
                                        " What happens when a run fails.",
                                        "src/app/catalogue/types_exported.cpp:1119:1",
                                        ShapeKind::Enumeration,
                                        {},
                                        Representation::External,
                                        "",
                                        {},
                                        kFailurePolicyVariants};
// This describes what is stored in the routine's file. State that is worked out, such as the next
// firing or the reason for a block, belongs in RoutineView; putting it here would write it to the
// file, where it would age.
constinit const NamedType RoutineFrontmatter{"RoutineFrontmatter",
                                             fnv1a64("vellumio::routines::RoutineFrontmatter"),
                                             "",
                                             "src/services/routines/definition.h:111:1",
                                             ShapeKind::Record,
                                             kRoutineFrontmatterFields};
constinit const NamedType RunState{"RunState",
                                   fnv1a64("vellumio::catalogue::types::RunState"),
                                   "",
                                   "src/app/catalogue/types_exported.cpp:1135:1",
                                   ShapeKind::Enumeration,
                                   {},
                                   Representation::External,
                                   "",
                                   {},
                                   kRunStateVariants};
// The internal representation is chosen although the variants have no members, so a value is an
// object with a \"kind\" key, as in {\"kind\":\"note\"}, and not a bare text like the values of
// RunState. Comparing the value directly with \"note\" would fail.
constinit const NamedType DeliveredTo{"DeliveredTo",
                                      fnv1a64("vellumio::routines::DeliveredTo"),
                                      " Where a run's output was put.",
                                      "src/services/routines/claim.h:91:1",
                                      ShapeKind::Enumeration,
                                      {},
                                      Representation::Internal,
                                      "kind",
                                      {},
                                      kDeliveredToVariants};
constinit const NamedType RoutineRun{"RoutineRun",
                                     fnv1a64("vellumio::routines::RoutineRun"),
                                     "",
                                     "src/services/routines/claim.h:130:1",
                                     ShapeKind::Record,
                                     kRoutineRunFields};
// The three numbers belong to one routine and are nested in RoutineView under run_stats. They
// count finished runs, so a run that is queued or waiting does not appear in them, even though it
// may be the one shown as last_run.
constinit const NamedType RunStats{"RunStats",
                                   fnv1a64("vellumio::catalogue::types::RunStats"),
                                   " Headline numbers for a routine's run history.",
                                   "src/app/catalogue/types_exported.cpp:1161:1",
                                   ShapeKind::Record,
                                   kRunStatsFields};
constinit const NamedType BlockedReason{
    "BlockedReason",
    fnv1a64("vellumio::catalogue::types::BlockedReason"),
    " Why a routine cannot run at the moment.\n"
    " Worked out on every read instead of stored, since a stored flag would go stale as soon as "
    "the user reconnected the account.",
    "src/app/catalogue/types_exported.cpp:1167:1",
    ShapeKind::Record,
    kBlockedReasonFields};
// This is the widest type in the catalogue's chain: it reaches RoutineFrontmatter, RoutineRun,
// RunStats and BlockedReason, and through the first also Trigger, Action and Delivery. A change in
// one of those changes what the interface receives here, so follow the references before altering
// a member.
constinit const NamedType RoutineView{
    "RoutineView",
    fnv1a64("vellumio::catalogue::types::RoutineView"),
    " A routine plus the derived state the UI needs but the file does not store.",
    "src/app/catalogue/types_exported.cpp:1176:1",
    ShapeKind::Record,
    kRoutineViewFields};
// The states track the sending of a webhook and are separate from RunState, so a delivery state
// should not be read as the outcome of a routine's run.
constinit const NamedType WebhookDeliveryState{
    "WebhookDeliveryState",
    fnv1a64("vellumio::catalogue::types::WebhookDeliveryState"),
    "",
    "src/app/catalogue/types_exported.cpp:1183:1",
    ShapeKind::Enumeration,
    {},
    Representation::External,
    "",
    {},
    kWebhookDeliveryStateVariants};

}  // namespace types
}  // namespace vellumio::catalogue
