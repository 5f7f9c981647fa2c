// Which addresses a rendered document may use. Markdown comes from notes, meetings, captured pages
// and language models, so anything it links to or shows is checked here first.

const LINK_SCHEMES = new Set(["http:", "https:", "mailto:"]);
const IMAGE_SCHEMES = new Set(["http:", "https:"]);
// The test bridge serves local files on its own origin; only a test build knows it.
const ASSET_PREFIXES =
  import.meta.env.VITE_TEST_BRIDGE === "1" ? ["asset://localhost/", "http://asset.localhost/"] : ["asset://localhost/"];

function parse(value: string): URL | null {
  try {
    // No base: a relative address has no scheme of its own and is refused.
    return new URL(value.trim());
  } catch {
    return null;
  }
}

// The link target to use, or null when the address may not be opened.
export function safeLinkHref(value: string): string | null {
  const url = parse(value);
  if (!url || !LINK_SCHEMES.has(url.protocol)) return null;
  return url.href;
}

// The image source to use, or null when the image may not be shown.
export function safeImageSrc(value: string): string | null {
  const trimmed = value.trim();
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(trimmed)) return trimmed;
  if (ASSET_PREFIXES.some((p) => trimmed.startsWith(p))) return trimmed;
  const url = parse(trimmed);
  if (!url || !IMAGE_SCHEMES.has(url.protocol)) return null;
  return url.href;
}

// True for an image source that stays on this machine (data and asset addresses): the only
// images a model's answer may draw, since a remote one is fetched the moment it is shown and
// its address can carry whatever the model read.
export function isLocalImageSrc(value: string): boolean {
  const trimmed = value.trim();
  return /^data:image\/[a-z0-9.+-]+[;,]/i.test(trimmed) || ASSET_PREFIXES.some((p) => trimmed.startsWith(p));
}
