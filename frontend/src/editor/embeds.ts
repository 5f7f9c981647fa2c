// Which outside players a page may embed, and the one address each is shown from. Both a pasted
// link and an embed read back from a stored page go through here, so a stored iframe can never
// point anywhere but a recognised player.
export type EmbedProvider = "youtube" | "vimeo" | "loom" | "spotify";

export interface EmbedTarget {
  provider: EmbedProvider;
  id: string;
  src: string;
  aspect: string;
  allow: string | null;
}

const ALLOW: Record<EmbedProvider, string | null> = {
  youtube: "accelerometer; clipboard-write; encrypted-media; gyroscope; picture-in-picture",
  vimeo: "autoplay; fullscreen; picture-in-picture",
  loom: "fullscreen",
  spotify: null,
};

function parse(text: string): URL | null {
  const trimmed = text.trim();
  if (/\s/.test(trimmed)) return null;
  try {
    const url = new URL(trimmed);
    return url.protocol === "http:" || url.protocol === "https:" ? url : null;
  } catch {
    return null;
  }
}

function target(provider: EmbedProvider, id: string, src: string, aspect = "aspect-video"): EmbedTarget {
  return { provider, id, src, aspect, allow: ALLOW[provider] };
}

const YOUTUBE_ID = /^[A-Za-z0-9_-]{6,20}$/;

export function recogniseEmbed(text: string): EmbedTarget | null {
  const url = parse(text);
  if (!url) return null;
  const host = url.hostname.toLowerCase().replace(/^www\./, "");
  const path = url.pathname;

  if (host === "youtu.be" || host === "youtube.com" || host === "m.youtube.com" || host === "youtube-nocookie.com") {
    let id: string | null = null;
    if (host === "youtu.be") id = path.slice(1).split("/")[0] ?? null;
    else if (path === "/watch") id = url.searchParams.get("v");
    else if (path.startsWith("/embed/")) id = path.slice("/embed/".length).split("/")[0] ?? null;
    if (id && YOUTUBE_ID.test(id)) return target("youtube", id, `https://www.youtube.com/embed/${id}`);
    return null;
  }
  if (host === "vimeo.com" || host.endsWith(".vimeo.com")) {
    const m = /^\/(?:video\/)?(\d+)(?:\/.*)?$/.exec(path);
    if (m) return target("vimeo", m[1]!, `https://player.vimeo.com/video/${m[1]}`);
    return null;
  }
  if (host === "loom.com" || host.endsWith(".loom.com")) {
    const m = /^\/(?:share|embed)\/([0-9a-fA-F]+)\/?$/.exec(path);
    if (m) return target("loom", m[1]!, `https://www.loom.com/embed/${m[1]}`);
    return null;
  }
  if (host === "open.spotify.com") {
    const m = /^(?:\/embed)?\/(track|album|playlist|episode|show)\/([A-Za-z0-9]+)\/?$/.exec(path);
    if (m) {
      const kind = m[1]!;
      const aspect = kind === "track" || kind === "episode" ? "aspect-[5/1]" : "aspect-square";
      return target("spotify", `${kind}/${m[2]}`, `https://open.spotify.com/embed/${kind}/${m[2]}`, aspect);
    }
  }
  return null;
}

const MEDIA_EXT = /\.(png|jpe?g|gif|webp|avif|svg|mp4|webm|mov|m4v|ogv)$/i;

// A link straight to an image or video file, which is fetched into the vault rather than linked.
export function isDirectMediaUrl(text: string): boolean {
  const url = parse(text);
  if (!url) return false;
  const last = url.pathname.split("/").pop() ?? "";
  return MEDIA_EXT.test(last);
}
