// Heading ids: readable, stable slugs, numbered when the same words head several sections.
export function slugify(text: string): string {
  return text
    .toLowerCase()
    .normalize("NFD")
    .replace(/\p{M}+/gu, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 80)
    .replace(/-+$/g, "");
}

// The ids of a run of headings in document order; null where a heading gets none.
export function headingIds(texts: string[]): (string | null)[] {
  const seen = new Map<string, number>();
  return texts.map((text) => {
    if (!text.trim()) return null;
    const slug = slugify(text);
    if (!slug) return null;
    const count = seen.get(slug) ?? 0;
    seen.set(slug, count + 1);
    return count === 0 ? slug : `${slug}-${count}`;
  });
}
