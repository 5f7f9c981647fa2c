// Numbers as the window's language writes them: its decimal sign and its digit grouping
// ("1,234.5" in English, "1.234,5" in German, "1 234,5" in French). Every figure the pages
// show with a decimal or a thousands separator goes through here.

const formats = new Map<string, Intl.NumberFormat>();

function formatFor(locale: string, min: number, max: number): Intl.NumberFormat {
  const key = `${locale}|${min}|${max}`;
  let format = formats.get(key);
  if (!format) {
    try {
      format = new Intl.NumberFormat(locale, { minimumFractionDigits: min, maximumFractionDigits: max });
    } catch {
      // A language tag the engine cannot read (a stored value from elsewhere) still shows a number.
      format = new Intl.NumberFormat("en", { minimumFractionDigits: min, maximumFractionDigits: max });
    }
    formats.set(key, format);
  }
  return format;
}

// `n` rounded to at most `max` decimals, trailing zeros dropped unless `min` keeps them
// (numberText(1.5, "de", 2) is "1,5"; numberText(1, "de", 1, 1) is "1,0").
export function numberText(n: number, locale = "en", max = 0, min = 0): string {
  return formatFor(locale, Math.min(min, max), max).format(n);
}
