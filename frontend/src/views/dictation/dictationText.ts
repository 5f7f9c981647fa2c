// The small texts and numbers of the dictation history: an entry's date, the player's times and
// how much of its slider shows as played.

// The entry's timestamp (seconds since 1970, a number or numeric text) as a local date and time
// in the interface language; anything that is not a number is shown as given.
export function entryDate(timestamp: unknown, locale?: string): string {
  const text = typeof timestamp === "string" ? timestamp.trim() : typeof timestamp === "number" ? String(timestamp) : "";
  const seconds = text === "" ? Number.NaN : Number(text);
  const date = new Date(seconds * 1000);
  if (!Number.isFinite(seconds) || Number.isNaN(date.getTime())) return timestamp == null ? "" : String(timestamp);
  return new Intl.DateTimeFormat(locale, {
    month: "long",
    day: "numeric",
    year: "numeric",
    hour: "2-digit",
    minute: "2-digit",
  }).format(date);
}

// "M:SS"; "0:00" when the time is unknown.
export function clockTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return "0:00";
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// The played share of the slider, 0 to 1: full within 0.1 s of the end, none while the
// duration is unknown.
export function playedShare(position: number, duration: number): number {
  if (!Number.isFinite(duration) || duration <= 0 || !Number.isFinite(position)) return 0;
  if (duration - position <= 0.1) return 1;
  return Math.min(1, Math.max(0, position / duration));
}
