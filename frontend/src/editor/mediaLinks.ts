// A page's own files are linked relatively in its markdown ("./shot.png"), so the page keeps
// working after the data folder moves and other markdown tools find them. In the editor they
// are shown through the folder's asset address (`base`, the shell's address of the folder);
// these turn one form into the other.

const escapeForPattern = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, "\\$&");

// Relative "./" media, shown through the folder's asset address.
export function mediaLinksForDisplay(text: string, base: string | null): string {
  if (!base) return text;
  return text
    .replace(/(!\[[^\]]*\]\()\.\//g, (_all, lead: string) => `${lead}${base}/`)
    .replace(/(<video\b[^>]*?\bsrc=(["']))\.\//gi, (_all, lead: string) => `${lead}${base}/`);
}

// The folder's own files back to "./" links: the displayed form ("<base>/shot.png") and the
// form an address of the file itself takes ("<base>%2Fshot.png", the whole path encoded).
export function mediaLinksForSave(text: string, base: string | null): string {
  if (!base) return text;
  const plain = escapeForPattern(`${base}/`);
  const encoded = escapeForPattern(`${base}%2F`);
  const lead = `(!\\[[^\\]]*\\]\\(|<video\\b[^>]*?\\bsrc=["'])`;
  return text
    .replace(new RegExp(`${lead}${plain}`, "gi"), "$1./")
    .replace(new RegExp(`${lead}${encoded}([^)"'\\s]*)`, "gi"), (_all, start: string, rest: string) => `${start}./${safeDecode(rest)}`);
}

function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// An image whose address only lives in this window (a "blob:" address) cannot be read after
// the page is closed: it is left out of what is saved rather than written as if it were kept.
export function withoutUnkeptImages(text: string): string {
  return text.replace(/!\[[^\]]*\]\(blob:[^)]*\)/g, "").replace(/<img\b[^>]*\bsrc=["']blob:[^"']*["'][^>]*>/gi, "");
}

// Under load the web view sometimes fails a picture of the page's own files although the program
// answered it whole (the same address read again gives the file), and keeps that failure for the
// address. Such a picture is asked for once more under an address of its own (the program reads
// the file the same and ignores the query); the document keeps its address, and a picture that
// fails again stays broken. Nothing else is asked for again.
export const AGAIN_QUERY = "again=1";

export function addressAgain(src: string | null): string | null {
  if (!src || !/^asset:\/\//i.test(src) || src.includes(AGAIN_QUERY)) return null;
  return `${src}${src.includes("?") ? "&" : "?"}${AGAIN_QUERY}`;
}
