// How the transcript names and marks speakers: the label shown for a raw diarization name,
// whether the line is the user's own, the avatar's initials and its colour class.

// "SPEAKER_2" and "speaker_2" read as "Speaker 2"; the number is kept as written. The user's own
// lines ("me", "You") read as `you`, the page's word for it, when one is given.
export function speakerLabel(raw: string | null | undefined, you?: string): string {
  const name = raw ?? "";
  if (name === "") return "Speaker";
  if (you !== undefined && isUserSpeaker(name)) return you;
  const numbered = /^(?:SPEAKER|speaker)_(\d+)$/.exec(name);
  return numbered ? `Speaker ${numbered[1]}` : name;
}

export function isUserSpeaker(raw: string | null | undefined): boolean {
  const name = raw ?? "";
  return name.toLowerCase() === "me" || name === "You";
}

export function speakerInitials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return "?";
  if (words.length === 1) return Array.from(words[0]).slice(0, 2).join("").toUpperCase();
  const first = Array.from(words[0])[0];
  const last = Array.from(words[words.length - 1])[0];
  return `${first}${last}`.toUpperCase();
}

// h = h × 31 + code over the UTF-16 code units, wrapping as a signed 32-bit integer.
export function hash31(text: string): number {
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) | 0;
  return h;
}

// Avatar colour class 1…5, from the raw name so a renamed label keeps its colour.
export function speakerColourClass(raw: string | null | undefined): number {
  return (Math.abs(hash31(raw ?? "")) % 5) + 1;
}
