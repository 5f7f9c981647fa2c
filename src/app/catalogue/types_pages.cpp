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
#include "llm/agent/chat_message.h"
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
VELLUMIO_WIRE_NAMED_AS(llm::agent::AgentStep, types::AgentStep)
VELLUMIO_WIRE_NAMED_AS(commands::page_assets::PageAssetKind, types::PageAssetKind)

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
    VELLUMIO_WIRE_ENTRY(llm::agent, AgentChatMessage,
                        " A persisted chat message, with the reasoning trace for assistant turns.");

constinit const NamedType AgentStep = VELLUMIO_WIRE_ENTRY(
    llm::agent, AgentStep,
    " One step of the agent's reasoning trace, streamed to the interface as it happens.\n"
    " The same steps are kept in the conversation's JSON-lines file (under \"steps\" of a "
    "message's extra data) and come back from `get_agent_conversation`, so the type is read as "
    "well as written.");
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
constinit const NamedType PageRef = VELLUMIO_WIRE_ENTRY(vault, PageRef, "");
constinit const NamedType PageAssetKind =
    VELLUMIO_WIRE_ENTRY(commands::page_assets, PageAssetKind, "");
constinit const NamedType PageAssetUpload =
    VELLUMIO_WIRE_ENTRY(commands::page_assets, PageAssetUpload, "");
constinit const NamedType NoteSearchResult = VELLUMIO_WIRE_ENTRY(vault, NoteSearchResult, "");

}  // namespace types
}  // namespace vellumio::catalogue
