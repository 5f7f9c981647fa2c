// The entries of the vault's pages as the front-end sees them (workspace identity, folders,
// notes, icons, covers, uploaded assets, note search hits), of the processing templates and
// their bundles, of stored conversations with the agent's step trace, and of a cross-meeting
// search hit. Each entry names the C++ type that carries the value over the boundary; the
// serialisers of those types are tested against these entries.
#include "catalogue/named_types.h"
#include "catalogue/type_exprs.h"
#include "catalogue/wire_entries.h"
#include "commands/page_assets/page_assets.h"
#include "db/chat_message.h"
#include "graph/research.h"
#include "vault/folders/folder_ops.h"
#include "vault/notes/mod.h"
#include "vault/notes/note_search.h"
#include "vault/templates/template_bundles.h"
#include "vault/workspace.h"

namespace vellumio::catalogue {

// The page records' enumerations, chrome and nested records, for the fields that carry them.
VELLUMIO_WIRE_NAMED_AS(vault::FolderKind, types::FolderKind)
VELLUMIO_WIRE_NAMED_AS(vault::NoteKind, types::NoteKind)
VELLUMIO_WIRE_NAMED_AS(vault::IconTint, types::IconTint)
VELLUMIO_WIRE_NAMED_AS(vault::IconValue, types::IconValue)
VELLUMIO_WIRE_NAMED_AS(vault::CoverValue, types::CoverValue)
VELLUMIO_WIRE_NAMED_AS(vault::Folder, types::Folder)
VELLUMIO_WIRE_NAMED_AS(commands::page_assets::PageAssetKind, types::PageAssetKind)

namespace {

constexpr TypeExpr kAgentStep = reference(types::AgentStep);
constexpr TypeExpr kListAgentStep = list(kAgentStep);
constexpr TypeExpr kOptListAgentStep = optional(kListAgentStep);

// ---- Templates and conversations ----------------------------------------------------------

constexpr FieldDescription kAgentChatMessageFields[] = {
    {"id", kText},       {"role", kText},       {"content", kText},
    {"model", kOptText}, {"created_at", kText}, {"steps", kOptListAgentStep},
};

// ---- The agent's step trace ----------------------------------------------------------------

constexpr FieldDescription kStepTextFields[] = {{"text", kText}};
constexpr FieldDescription kToolCallFields[] = {{"id", kText}, {"name", kText}, {"args", kText}};
// The agent loop that writes this step repeats the call's `name` beside its `id`, so the step
// carries both.
constexpr FieldDescription kToolResultFields[] = {
    {"id", kText}, {"name", kText}, {"ok", kBoolean}, {"preview", kText}};
constexpr FieldDescription kErrorStepFields[] = {{"message", kText}};
constexpr FieldDescription kUsageFields[] = {
    {"input_tokens", kUint32},
    {"output_tokens", kUint32},
    {"cached_tokens", kUint32, true, false,
     " Of `input_tokens`, how many came from the prompt cache.\n"
     " It may be missing and then reads as zero, since traces recorded before the cache was "
     "counted must still be read."},
};

constexpr VariantDescription kAgentStepVariants[] = {
    {"thinking", " The model's reasoning/thinking tokens for this turn.", std::nullopt, false,
     kStepTextFields},
    {"tool_call", " The model requested a tool call (before it runs).", std::nullopt, false,
     kToolCallFields},
    {"tool_result",
     " A tool finished: `id` and `name` repeat the call's, `ok` is false when it failed or was "
     "denied, and `preview` is a shortened, readable form of the result for the trace.",
     std::nullopt, false, kToolResultFields},
    {"message", " Interim assistant text emitted alongside tool calls.", std::nullopt, false,
     kStepTextFields},
    {"done", " The agent produced its final answer.", std::nullopt, false, kStepTextFields},
    {"error", " A fatal error ended the run.", std::nullopt, false, kErrorStepFields},
    {"usage",
     " What one turn cost, when the provider reported it.\n"
     " It travels in the step stream rather than in the run's result, so that a reader that "
     "skips step types it does not know needs no change, and a run that fails part-way still "
     "accounts for the tokens it has spent.",
     std::nullopt, false, kUsageFields},
};

// ---- A cross-meeting search hit ------------------------------------------------------------

// ---- Vault pages ---------------------------------------------------------------------------

constexpr FieldDescription kImagePathFields[] = {{"path", kText}};
constexpr FieldDescription kPageIdFields[] = {{"id", kText}};
constexpr VariantDescription kPageRefVariants[] = {
    {"note", "", std::nullopt, false, kPageIdFields},
    {"folder", "", std::nullopt, false, kPageIdFields},
    {"session", "", std::nullopt, false, kPageIdFields},
};

}  // namespace

// The note field-list builder: the `Note` entry's body, and through it the fields that the
// notes-with-text record flattens into its own.
std::span<const FieldDescription> note_fields() { return wire_entry::Fields<vault::Note>::value; }

namespace types {

constinit const NamedType MeetingTemplateBundle = VELLUMIO_WIRE_ENTRY(
    vault, MeetingTemplateBundle,
    " Three processing templates under one name, for the title, the summary and the action "
    "items of a meeting: a post-processing pass runs them together and puts each result into "
    "its own managed section of the meeting document.");
constinit const NamedType ProcessingTemplate = VELLUMIO_WIRE_ENTRY(vault, ProcessingTemplate, "");
constinit const NamedType ChatMessage = VELLUMIO_WIRE_ENTRY(db, ChatMessage, "");
constinit const NamedType AgentChatMessage =
    record_type("AgentChatMessage", fnv1a64("vellumio::llm::agent::AgentChatMessage"),
                " A persisted chat message, with the reasoning trace for assistant turns.",
                "src/services/llm/agent/chat_message.h:18:1", kAgentChatMessageFields);

constinit const NamedType AgentStep = enumeration_type(
    "AgentStep", fnv1a64("vellumio::llm::agent::AgentStep"),
    " One step of the agent's reasoning trace, streamed to the interface as it happens.\n"
    " The same steps are kept in the conversation's JSON-lines file (under \"steps\" of a "
    "message's extra data) and come back from `get_agent_conversation`, so the type is read as "
    "well as written.",
    "src/services/llm/agent/step.h:35:1", kAgentStepVariants, Representation::Internal, "type");
constinit const NamedType CrossMeetingResult = VELLUMIO_WIRE_ENTRY(graph, CrossMeetingResult, "");

constinit const NamedType WorkspaceIdentity = VELLUMIO_WIRE_ENTRY(vault, WorkspaceIdentity, "");
constinit const NamedType IconTint = VELLUMIO_WIRE_ENTRY(vault, IconTint, "");
constinit const NamedType IconValue = VELLUMIO_WIRE_ENTRY(vault, IconValue, "");
constinit const NamedType CoverValue = VELLUMIO_WIRE_ENTRY(vault, CoverValue, "");
constinit const NamedType FolderKind = VELLUMIO_WIRE_ENTRY(vault, FolderKind, "");
constinit const NamedType Folder = VELLUMIO_WIRE_ENTRY(vault, Folder, "");
constinit const NamedType TreeFolder = VELLUMIO_WIRE_ENTRY(vault, TreeFolder, "");
constinit const NamedType NoteKind = VELLUMIO_WIRE_ENTRY(vault::cache, NoteKind, "");
constinit const NamedType Note = VELLUMIO_WIRE_ENTRY(vault, Note, "");
constinit const NamedType PageRef = enumeration_type(
    "PageRef", fnv1a64("vellumio::vault::PageRef"), "", "src/domain/vault/notes/chrome.h:145:1",
    kPageRefVariants, Representation::Internal, "kind");
constinit const NamedType PageAssetKind =
    VELLUMIO_WIRE_ENTRY(commands::page_assets, PageAssetKind, "");
constinit const NamedType PageAssetUpload =
    VELLUMIO_WIRE_ENTRY(commands::page_assets, PageAssetUpload, "");
constinit const NamedType NoteSearchResult = VELLUMIO_WIRE_ENTRY(vault, NoteSearchResult, "");

}  // namespace types
}  // namespace vellumio::catalogue
