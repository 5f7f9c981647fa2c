// The pages' content-security policy, the one list the build writes into every page's meta element
// and into dist/csp.txt, which the program's asset server sends as the header of every page.
//
// Scripts come only from the pages' own origin, so neither a note's markdown nor a captured page
// can run code; local files are shown and read (the PDF viewer's byte ranges) only through the
// asset origin; frames only from the video and audio players the editor embeds; outside
// connections only to the configured sign-in and help-chat services.

// Where the windowed shell serves local files (convertFileSrc in src/lib/shell.ts).
export const APP_ASSET_ORIGIN = "asset://localhost";
// Where the test bridge serves them (frontend/tests/support), in test builds only.
export const TEST_ASSET_ORIGIN = "http://asset.localhost";

// The embed players' hosts: YouTube, Vimeo, Loom and Spotify.
export const EMBED_FRAME_HOSTS = [
  "https://www.youtube.com",
  "https://www.youtube-nocookie.com",
  "https://player.vimeo.com",
  "https://www.loom.com",
  "https://open.spotify.com",
] as const;

export interface CspOptions {
  // The origins local files are served from.
  assetOrigins: readonly string[];
  // Addresses of the hosted sign-in service and the help chat service (build settings); only
  // their origins enter the policy.
  connectHosts?: readonly (string | undefined)[];
}

// The origin ("https://host[:port]") of a configured service address. A value that is not an
// http(s) address is refused, so a typo in a build setting cannot widen the policy.
export function serviceOrigin(address: string): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    throw new Error(`not a service address: ${JSON.stringify(address)}`);
  }
  if (url.protocol !== "https:" && url.protocol !== "http:") {
    throw new Error(`not a service address: ${JSON.stringify(address)}`);
  }
  return url.origin;
}

export function contentSecurityPolicy(options: CspOptions): string {
  const assets = options.assetOrigins.join(" ");
  const connect = [
    "'self'",
    ...options.assetOrigins,
    ...new Set(
      (options.connectHosts ?? [])
        .filter((h): h is string => typeof h === "string" && h.trim() !== "")
        .map((h) => serviceOrigin(h.trim())),
    ),
  ];
  const directives = [
    "default-src 'self'",
    "script-src 'self'",
    // Style sheets only from the pages' own files: no inline <style> element nor style attribute
    // in markup. The editor's base sheet ships with the bundle for that reason.
    "style-src 'self'",
    "object-src 'none'",
    "base-uri 'none'",
    `img-src 'self' data: blob: ${assets} https:`,
    `media-src 'self' blob: ${assets}`,
    `frame-src ${EMBED_FRAME_HOSTS.join(" ")}`,
    `connect-src ${connect.join(" ")}`,
  ];
  return directives.join("; ");
}

// The policy of a build: the test build also admits the test bridge's asset origin.
export function buildPolicy(env: {
  testBridge: boolean;
  authUrl?: string;
  helpChatUrl?: string;
}): string {
  return contentSecurityPolicy({
    assetOrigins: env.testBridge ? [APP_ASSET_ORIGIN, TEST_ASSET_ORIGIN] : [APP_ASSET_ORIGIN],
    connectHosts: [env.authUrl, env.helpChatUrl],
  });
}
