/*
 * Builds the toolkit catalogue at compile time, in layers: lists of read-only tool slugs and of
 * keywords, then the capability and limit rows that view them, then one row per toolkit that ties
 * these together. The rows hold spans and string views rather than copies, so each array must be
 * declared above the row that uses it and must keep static storage. Callers reach all of it
 * through the single span returned at the end.
 */
#include "connectors/toolkits.h"

#include <array>

namespace vellumio::connectors {
namespace {

using sv = std::string_view;

// The count is part of the type and must change with the list. A thirteenth slug under 12 does not
// compile, but removing one without lowering the count compiles and leaves an empty slug at the
// end.
constexpr std::array<sv, 12> kGmailReads = {"GMAIL_FETCH_EMAILS",
                                            "GMAIL_LIST_THREADS",
                                            "GMAIL_FETCH_MESSAGE_BY_MESSAGE_ID",
                                            "GMAIL_FETCH_MESSAGE_BY_THREAD_ID",
                                            "GMAIL_GET_ATTACHMENT",
                                            "GMAIL_GET_PROFILE",
                                            "GMAIL_LIST_LABELS",
                                            "GMAIL_LIST_DRAFTS",
                                            "GMAIL_GET_DRAFT",
                                            "GMAIL_SEARCH_PEOPLE",
                                            "GMAIL_GET_CONTACTS",
                                            "GMAIL_GET_PEOPLE"};
// Covers calendars and contacts as well as mail, in step with the label of Outlook's read
// capability.
constexpr std::array<sv, 14> kOutlookReads = {"OUTLOOK_GET_MESSAGE",
                                              "OUTLOOK_LIST_MESSAGES",
                                              "OUTLOOK_SEARCH_MESSAGES",
                                              "OUTLOOK_LIST_MAIL_FOLDERS",
                                              "OUTLOOK_LIST_CHILD_MAIL_FOLDERS",
                                              "OUTLOOK_LIST_CALENDARS",
                                              "OUTLOOK_LIST_CALENDAR_GROUPS",
                                              "OUTLOOK_LIST_CALENDAR_EVENTS",
                                              "OUTLOOK_GET_CALENDAR_EVENT",
                                              "OUTLOOK_LIST_CONTACTS",
                                              "OUTLOOK_LIST_CONTACT_FOLDERS",
                                              "OUTLOOK_GET_CONTACT",
                                              "OUTLOOK_GET_MASTER_CATEGORIES",
                                              "OUTLOOK_GET_PROFILE"};
// Slugs are listed one by one in full, since reads come under many verbs here: search, retrieve,
// get, query, fetch and list.
constexpr std::array<sv, 25> kNotionReads = {"NOTION_SEARCH_NOTION_PAGE",
                                             "NOTION_RETRIEVE_PAGE",
                                             "NOTION_GET_PAGE_MARKDOWN",
                                             "NOTION_GET_PAGE_PROPERTY_ACTION",
                                             "NOTION_QUERY_DATABASE",
                                             "NOTION_QUERY_DATABASE_WITH_FILTER",
                                             "NOTION_QUERY_DATA_SOURCE",
                                             "NOTION_FETCH_DATA",
                                             "NOTION_FETCH_DATABASE",
                                             "NOTION_FETCH_ROW",
                                             "NOTION_FETCH_BLOCK_CONTENTS",
                                             "NOTION_FETCH_ALL_BLOCK_CONTENTS",
                                             "NOTION_FETCH_BLOCK_METADATA",
                                             "NOTION_FETCH_COMMENTS",
                                             "NOTION_RETRIEVE_COMMENT",
                                             "NOTION_RETRIEVE_DATABASE_PROPERTY",
                                             "NOTION_RETRIEVE_FILE_UPLOAD",
                                             "NOTION_RETRIEVE_VIEW",
                                             "NOTION_LIST_VIEWS",
                                             "NOTION_LIST_USERS",
                                             "NOTION_LIST_FILE_UPLOADS",
                                             "NOTION_LIST_DATA_SOURCE_TEMPLATES",
                                             "NOTION_GET_VIEW_QUERY_RESULTS",
                                             "NOTION_GET_ABOUT_ME",
                                             "NOTION_GET_ABOUT_USER"};
constexpr std::array<sv, 5> kTavilyReads = {"TAVILY_SEARCH", "TAVILY_EXTRACT", "TAVILY_CRAWL",
                                            "TAVILY_MAP", "TAVILY_GET_USAGE"};

// These words sort tools by subject and do not tell a write from a read: GMAIL_LIST_LABELS
// contains LABEL and NOTION_RETRIEVE_PAGE contains PAGE, yet both are in the read lists above.
constexpr std::array<sv, 1> kLabelWords = {"LABEL"};
// Used by both Gmail and Outlook, so a word added here changes the reply capability of both.
constexpr std::array<sv, 4> kReplyWords = {"SEND", "DRAFT", "REPLY", "FORWARD"};
// Words are looked for anywhere in a slug, so a short one can match inside a longer one: MOVE is
// also found in REMOVE. Check a new word against the toolkit's other capabilities.
constexpr std::array<sv, 3> kArchiveWords = {"ARCHIVE", "TRASH", "MOVE"};
constexpr std::array<sv, 2> kEventWords = {"EVENT", "CALENDAR"};
constexpr std::array<sv, 3> kFileWords = {"MOVE", "FOLDER", "CATEGORY"};
constexpr std::array<sv, 4> kPageWords = {"PAGE", "BLOCK", "APPEND", "INSERT"};
// DATA_SOURCE needs its own entry: a slug such as NOTION_QUERY_DATA_SOURCE does not contain
// DATABASE.
constexpr std::array<sv, 4> kRowWords = {"ROW", "COMMENT", "DATABASE", "DATA_SOURCE"};

// The read row stands first, as ToolkitDef requires, and has no keywords; its tools are those
// named in kGmailReads. A count larger than the number of rows would add a row with an empty label
// and read access.
constexpr std::array<CapabilityDef, 4> kGmailCapabilities = {{
    {"Read threads, labels and contacts", {}, ToolAccess::kRead},
    {"Apply and remove labels", kLabelWords, ToolAccess::kWrite},
    {"Draft and send replies", kReplyWords, ToolAccess::kWrite},
    {"Archive and move threads", kArchiveWords, ToolAccess::kWrite},
}};
constexpr std::array<CapabilityDef, 4> kOutlookCapabilities = {{
    {"Read mail, calendars and contacts", {}, ToolAccess::kRead},
    {"Draft and send replies", kReplyWords, ToolAccess::kWrite},
    {"Create and change calendar events", kEventWords, ToolAccess::kWrite},
    {"File and move messages", kFileWords, ToolAccess::kWrite},
}};
// The two write rows can overlap: a slug with both INSERT and ROW contains a word of each, so the
// order of the rows can matter to whoever takes the first match.
constexpr std::array<CapabilityDef, 3> kNotionCapabilities = {{
    {"Read the pages and databases you shared", {}, ToolAccess::kRead},
    {"Create and update pages", kPageWords, ToolAccess::kWrite},
    {"Add rows and comments", kRowWords, ToolAccess::kWrite},
}};
// With no write row, a tool outside kTavilyReads has no capability here to describe it.
constexpr std::array<CapabilityDef, 1> kTavilyCapabilities = {{
    {"Search the web and read public pages", {}, ToolAccess::kRead},
}};

// The key ties a row to the user's stored choice, so renaming one would lose that choice, while
// the label and description are free to change. The last value is the default: recent_only starts
// on, skip_personal off.
constexpr std::array<ConnectorLimitDef, 2> kGmailLimits = {{
    {"recent_only", "Only mail from the last 90 days",
     "Older threads stay out of every routine's reach", true},
    {"skip_personal", "Skip threads labelled Personal", "Excluded before anything is read", false},
}};
// Shares the key "recent_only" with Gmail, so a key names a limit only together with its toolkit.
constexpr std::array<ConnectorLimitDef, 1> kOutlookLimits = {{
    {"recent_only", "Only mail from the last 90 days",
     "Older messages stay out of every routine's reach", true},
}};

// Row order is the order of listing. Each slug must match the prefix of its read tools, as GMAIL
// does in GMAIL_GET_DRAFT. The empty braces at the end of a row mean that the toolkit has no
// limits to switch.
constexpr std::array<ToolkitDef, 4> kToolkits = {{
    {"GMAIL", "Gmail", kGmailReads, kGmailCapabilities,
     "permanently delete mail, change account settings, or add forwarding rules", kGmailLimits},
    {"OUTLOOK", "Outlook (mail)", kOutlookReads, kOutlookCapabilities,
     "permanently delete mail or change mailbox rules", kOutlookLimits},
    {"NOTION",
     "Notion",
     kNotionReads,
     kNotionCapabilities,
     "reach any page you have not shared with Vellumio",
     {}},
    {"TAVILY",
     "Web search",
     kTavilyReads,
     kTavilyCapabilities,
     "see anything of yours \u2014 it only reads the public web",
     {}},
}};

}  // namespace

// Views the static table without copying it, so the span and everything it leads to can be kept
// for the whole run.
std::span<const ToolkitDef> toolkit_catalog() { return kToolkits; }

}  // namespace vellumio::connectors
