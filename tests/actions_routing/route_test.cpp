// Routing one dictation: surface detection from the application and the page host, the template
// and theme from the routing settings, and the log line and event of a route.
#include "actions/routing/route.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "settings/app_settings.h"

namespace vellumio::actions {
namespace {

using S = DictationSurface;
using Opt = std::optional<std::string>;

TEST(SurfaceFromKey, ExactLowerCaseKeysOnly) {
  for (auto [key, surface] : {std::pair{"chat", S::kChat},
                              {"email", S::kEmail},
                              {"docs", S::kDocs},
                              {"notes", S::kNotes},
                              {"code", S::kCode},
                              {"default", S::kDefault}}) {
    EXPECT_EQ(surface_from_key(key), surface) << key;
    EXPECT_EQ(surface_key(surface), key);
  }
  // Neither case nor blanks are forgiven here, unlike template and theme ids, which routing trims.
  // That strictness is why the overrides "Email" and "Chat" further down are ignored instead of
  // being read as surfaces.
  for (auto bad : {"Chat", " chat", "chat ", "EMAIL", "", "terminal"})
    EXPECT_EQ(surface_from_key(bad), std::nullopt) << bad;
  EXPECT_EQ(surface_cursor_label(S::kNotes), "Notes");
  EXPECT_EQ(surface_cursor_label(S::kDefault), std::nullopt);
}

TEST(DomainMatches, Table) {
  struct Case {
    const char* host;
    const char* pattern;
    bool match;
  };
  // The host comes first and the relation is one-way: "x.y.a.com" matches the pattern "a.com",
  // while the host "com" does not match it although the pattern ends with it.
  const Case cases[] = {
      {"a.com", "a.com", true},
      {"www.a.com", "a.com", true},
      {"www.www.a.com", "a.com", true},    // every leading "www." goes
      {"a.com", "www.a.com", true},        // from the pattern too
      {"x.y.a.com", "a.com", true},        // any subdomain
      {"ba.com", "a.com", false},          // ends with it, but not after a dot
      {"a.com.evil.org", "a.com", false},  // contains it elsewhere
      {"A.com", "a.com", false},           // case-sensitive
      {"a.com:443", "a.com", false},       // no port stripping
      {"com", "a.com", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(domain_matches(c.host, c.pattern), c.match) << c.host << " ~ " << c.pattern;
}

TEST(IsBrowserApp, ExactIdsAndFamilyPrefixes) {
  // Firefox's developer edition passes as a longer id of its family, yet a longer Chrome or Safari
  // id in the list below fails, so prefix matching must not be widened to every browser.
  for (auto id :
       {"com.apple.Safari", "com.google.Chrome", "com.brave.Browser", "com.microsoft.edgemac",
        "company.thebrowser.Browser", "org.mozilla.firefox", "org.mozilla.firefoxdeveloperedition",
        "com.operasoftware.OperaGX", "com.vivaldi.Vivaldi.snapshot"})
    EXPECT_TRUE(is_browser_app(id)) << id;
  // The answer matters to routing because a browser is judged by its page host and skips the app
  // table. The empty id counts as no browser.
  for (auto id : {"com.google.Chrome.canary", "com.apple.Safari2", "com.apple.mail", ""})
    EXPECT_FALSE(is_browser_app(id)) << id;
}

// Base settings for the routing table. The cases lean on its gaps: "notes" has no route, and chat,
// docs, code and notes have no theme.
settings::AppSettings routing_settings() {
  settings::AppSettings s;
  s.dictation_app_aware_enabled = true;
  s.dictation_processing_template_id = "  fallback_tpl ";
  // A surface without a row here takes the processing template, not the default row: notes ends
  // with "fallback_tpl", not "default_tpl".
  s.dictation_surface_routes = {{"chat", "chat_tpl"},
                                {"email", "email_tpl"},
                                {"docs", "docs_tpl"},
                                {"code", "code_tpl"},
                                {"default", "default_tpl"}};
  // The default theme is not inherited either. Code resolves to no theme, while email gets
  // "email_theme" with its blanks trimmed.
  s.dictation_surface_themes = {{"default", "default_theme"}, {"email", " email_theme "}};
  s.dictation_app_surface_overrides = {};
  s.dictation_domain_surface_overrides = {};
  s.dictation_app_themes = {};
  return s;
}

TEST(RouteDictation, Table) {
  struct Case {
    const char* name;
    std::function<void(settings::AppSettings&)> edit;
    Opt app;
    Opt domain;
    DictationRoute want;
  };
  const Opt chrome = "com.google.Chrome";
  const Case cases[] = {
      {"off: only the fallback template, no theme, even with a default route",
       [](auto& s) { s.dictation_app_aware_enabled = false; },
       "com.apple.mail",
       std::nullopt,
       {S::kDefault, "fallback_tpl", std::nullopt}},
      {"off without a fallback template",
       [](auto& s) {
         // With routing off the app is not looked at: com.apple.mail would otherwise give email,
         // its template and its theme.
         s.dictation_app_aware_enabled = false;
         // Three blanks trim to nothing, which counts as no template and gives nullopt, not an
         // empty string.
         s.dictation_processing_template_id = "   ";
       },
       std::nullopt,
       std::nullopt,
       {S::kDefault, std::nullopt, std::nullopt}},
      {"on without an app: the default route and theme",
       {},
       std::nullopt,
       std::nullopt,
       {S::kDefault, "default_tpl", "default_theme"}},
      {"the program itself is never routed",
       {},
       "com.vellumio.desktop.helper",
       std::nullopt,
       {S::kDefault, "default_tpl", "default_theme"}},
      {"app table by prefix: jetbrains is code",
       {},
       "com.jetbrains.intellij",
       std::nullopt,
       {S::kCode, "code_tpl", std::nullopt}},
      {"app table by prefix: atlassian is docs",
       {},
       "com.atlassian.jira",
       std::nullopt,
       {S::kDocs, "docs_tpl", std::nullopt}},
      {"app table by prefix: mailx is email",
       {},
       "com.apple.mailx",
       std::nullopt,
       {S::kEmail, "email_tpl", "email_theme"}},
      {"unknown app: default",
       {},
       "org.example.editor",
       std::nullopt,
       {S::kDefault, "default_tpl", "default_theme"}},
      {"override value \"Email\" is ignored and the tables decide",
       [](auto& s) {
         // Not a surface key because of the capital, so the entry is passed over and the jetbrains
         // prefix of the app table gives code.
         s.dictation_app_surface_overrides = {{"com.jetbrains.rider", "Email"}};
       },
       "com.jetbrains.rider",
       std::nullopt,
       {S::kCode, "code_tpl", std::nullopt}},
      {"a valid app override wins over the table",
       [](auto& s) {
         s.dictation_app_surface_overrides = {{"com.jetbrains.rider", "notes"}};
       },
       "com.jetbrains.rider",
       std::nullopt,
       {S::kNotes, "fallback_tpl", std::nullopt}},
      {"browser without a host: default, an invalid app override notwithstanding",
       [](auto& s) {
         s.dictation_app_surface_overrides = {{"com.google.Chrome", "Chat"}};
       },
       chrome,
       std::nullopt,
       {S::kDefault, "default_tpl", "default_theme"}},
      {"web mail host is email",
       {},
       chrome,
       "mail.google.com",
       {S::kEmail, "email_tpl", "email_theme"}},
      {"its parent domain matches no row",
       {},
       chrome,
       "google.com",
       {S::kDefault, "default_tpl", "default_theme"}},
      {"www. prefix on a code host",
       {},
       chrome,
       "www.github.com",
       {S::kCode, "code_tpl", std::nullopt}},
      {"any atlassian site is docs",
       {},
       chrome,
       "x.atlassian.net",
       {S::kDocs, "docs_tpl", std::nullopt}},
      {"the app table is not consulted for a browser",
       {},
       "org.mozilla.firefox",
       "example.org",
       {S::kDefault, "default_tpl", "default_theme"}},
      {"domain overrides: the longest matching key wins",
       [](auto& s) {
         // Two keys match the host: "example.com" with 11 characters and "chat.example.com" with
         // 16, so the second decides. "example.com.x" is longer than the first, but the host does
         // not end with it.
         s.dictation_domain_surface_overrides = {
             {"example.com", "docs"}, {"chat.example.com", "chat"}, {"example.com.x", "code"}};
       },
       chrome,
       "chat.example.com",
       {S::kChat, "chat_tpl", std::nullopt}},
      {"domain override for the parent applies to other subdomains",
       [](auto& s) {
         // wiki.example.com does not end with ".chat.example.com", so the longer key drops out and
         // the parent's docs remains.
         s.dictation_domain_surface_overrides = {{"example.com", "docs"},
                                                 {"chat.example.com", "chat"}};
       },
       chrome,
       "wiki.example.com",
       {S::kDocs, "docs_tpl", std::nullopt}},
      {"a domain override that does not parse is skipped",
       [](auto& s) {
         // The longer key matches, but "Chat" is no surface key. It must not end the search: the
         // shorter "example.com" still gives notes, which then takes the fallback template.
         s.dictation_domain_surface_overrides = {{"example.com", "notes"},
                                                 {"chat.example.com", "Chat"}};
       },
       chrome,
       "chat.example.com",
       {S::kNotes, "fallback_tpl", std::nullopt}},
      {"a blank exact app theme beats a surface theme",
       [](auto& s) {
         // An entry that is present but blank means no theme. Treating it as missing would bring
         // back "email_theme" from the surface.
         s.dictation_app_themes = {{"com.apple.mail", "  "}};
       },
       "com.apple.mail",
       std::nullopt,
       {S::kEmail, "email_tpl", std::nullopt}},
      {"an app theme by exact id, trimmed",
       [](auto& s) {
         s.dictation_app_themes = {{"com.apple.mail", " warm "}};
       },
       "com.apple.mail",
       std::nullopt,
       {S::kEmail, "email_tpl", "warm"}},
      {"a theme by domain pattern, longest key",
       [](auto& s) {
         // Keys of this map may be host patterns as well as app ids. Both match here, and 15
         // characters beat 10; the winner also goes before "email_theme".
         s.dictation_app_themes = {{"google.com", "g"}, {"mail.google.com", "gmail"}};
       },
       chrome,
       "mail.google.com",
       {S::kEmail, "email_tpl", "gmail"}},
      {"a blank surface route falls back to the processing template",
       [](auto& s) { s.dictation_surface_routes["email"] = "   "; },
       "com.apple.mail",
       std::nullopt,
       {S::kEmail, "fallback_tpl", "email_theme"}},
      {"no route and no fallback: no template",
       [](auto& s) {
         // The default route is still in the settings, yet a code surface does not borrow
         // "default_tpl"; with the fallback gone too, the template is nullopt.
         s.dictation_surface_routes.erase("code");
         s.dictation_processing_template_id = std::nullopt;
       },
       "com.microsoft.VSCode",
       std::nullopt,
       {S::kCode, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, since the edit changes it and must not leak into the next one.
    settings::AppSettings s = routing_settings();
    // Calling an empty std::function throws std::bad_function_call, and cases that run on the base
    // settings leave the edit empty.
    if (c.edit) c.edit(s);
    EXPECT_EQ(route_dictation(s, c.app, c.domain), c.want) << c.name;
  }
}

TEST(RouteDictation, LogLineAndEventPayload) {
  DictationRoute route{S::kEmail, "email_tpl", std::nullopt};
  EXPECT_EQ(route_log_line(route, "com.google.Chrome", "mail.google.com"),
            "[dictation-route] surface=email template=Some(\"email_tpl\") theme=None "
            "bundle=Some(\"com.google.Chrome\") host=Some(\"mail.google.com\")");
  // Compared as text, so member order counts. Application and host appear in the log line but not
  // in the event.
  EXPECT_EQ(route_applied_payload(route),
            R"({"surface":"email","template_id":"email_tpl","theme_id":null})");
}

}  // namespace
}  // namespace vellumio::actions
